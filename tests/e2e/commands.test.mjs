// The program's own commands, called by a stand-in server's page in the
// real program, and checked in the window manager and on the screen.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, writeFileSync, chmodSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import {
  startDisplay, launch, waitFor, stageCopy, readReport, alive, mainWindow, windowGeometry, tryRun, serverOf, drivenApp,
  processesOf, instancesOf, processesWhere, stopInstances, overlayWindows, describeWindow,
} from "./harness.mjs";

let display, copy, compositor;
before(async () => {
  display = await startDisplay();
  copy = stageCopy();
  // Transparency needs a compositing manager, as on a desktop.
  compositor = spawn("xcompmgr", [], { env: display.env, stdio: "ignore" });
  await sleep(300);
});
after(async () => { compositor?.kill(); await display?.stop(); copy?.remove(); });

const driven = (options) => drivenApp(display, copy.dir, options);

const x = (...args) => tryRun(args[0], args.slice(1), display.env) ?? "";

const annotationWindows = (pid) => overlayWindows(display, pid);
const describe = (id) => describeWindow(display, id);

// The canvas covers the screen, the bar is 58 high, the tools window 54 wide.
function overlay(pid) {
  const windows = annotationWindows(pid).map(describe);
  return {
    canvas: windows.find((w) => w.width > 1000),
    bar: windows.find((w) => w.height === 58 || (w.width > 100 && w.width < 1000)),
    tools: windows.find((w) => w.width === 54),
    count: windows.length,
  };
}

function pixel(xPos, yPos) {
  const out = execFileSync("import", ["-silent", "-window", "root", "-crop", `1x1+${xPos}+${yPos}`, "-depth", "8", "rgb:-"],
    { env: display.env });
  return [...out.subarray(0, 3)];
}

test("the annotation overlay: three windows over the monitor, shown again, fitted and closed", { timeout: 90000 }, async () => {
  const { app, entries, ask } = await driven();
  try {
    assert.ok(!app.log().includes("no compositing manager"), "a compositing manager runs here");
    assert.deepEqual(await ask("open_annotation_overlay", { lang: "ru" }), { ok: null });
    const requests = await waitFor(() => {
      const seen = entries().filter((e) => e.kind === "request").map((e) => e.url).sort();
      return seen.length === 3 ? seen : null;
    }, { what: "the three overlay pages" });
    assert.deepEqual(requests, ["bar", "canvas", "tools"].map((part) => `/annotate.html?lang=ru&part=${part}`));

    let o = await waitFor(() => {
      const found = overlay(app.child.pid);
      return found.canvas?.mapped && found.bar?.mapped && found.tools && found.bar.x === 700 ? found : null;
    }, { what: "the overlay windows in place" });
    // Xvfb's screen with openbox and no panel: the work area is the screen.
    assert.deepEqual([o.canvas.x, o.canvas.y, o.canvas.width, o.canvas.height], [0, 0, 1920, 1080]);
    assert.deepEqual([o.bar.x, o.bar.y, o.bar.width, o.bar.height], [700, 0, 520, 58]);
    assert.equal(o.tools.mapped, false, "the tools window starts hidden");
    for (const w of [o.canvas, o.bar]) {
      for (const atom of ["_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"])
        assert.match(w.state, new RegExp(atom), `${w.id}: ${w.state}`);
      assert.equal(w.desktop, "4294967295", "on every workspace");
      assert.equal(w.frame, "0, 0, 0, 0", "no frame");
    }
    assert.equal(o.canvas.depth, 32, "an alpha-capable visual");

    // Where the page draws nothing, the lesson window below shows through.
    const main = windowGeometry(display, await mainWindow(display, app));
    const behind = [main.x + Math.floor(main.width / 2), main.y + Math.floor(main.height / 2)];
    await waitFor(() => {
      const [r, g, b] = pixel(...behind);
      return Math.abs(r - 0x20) < 8 && Math.abs(g - 0x40) < 8 && Math.abs(b - 0x60) < 8;
    }, { what: `the lesson page through the canvas at ${behind} (seen ${pixel(...behind)})` });

    // A click on the drawing leaves the bar in front of it.
    execFileSync("xdotool", ["mousemove", "400", "700", "click", "1"], { env: display.env });
    await sleep(300);
    const stacking = x("xprop", "-root", "_NET_CLIENT_LIST_STACKING").match(/0x[0-9a-f]+/g).map(Number);
    assert.ok(stacking.indexOf(Number(o.bar.id)) > stacking.indexOf(Number(o.canvas.id)), "the bar above the canvas");

    // The overlay pages get no camera.
    const overlays = await waitFor(() => {
      const seen = entries().filter((e) => e.kind === "overlay");
      return seen.length === 3 ? seen : null;
    }, { what: "the overlay pages' reports" });
    for (const page of overlays) assert.doesNotMatch(page.capture, /^granted/, page.href);

    // Opening again creates nothing, shows the tools window and focuses the bar.
    assert.deepEqual(await ask("open_annotation_overlay", { lang: "en" }), { ok: null });
    o = await waitFor(() => {
      const found = overlay(app.child.pid);
      return found.tools?.mapped ? found : null;
    }, { what: "the tools window shown" });
    assert.equal(o.count, 3);
    assert.deepEqual([o.tools.x, o.tools.y, o.tools.width, o.tools.height], [0, 390, 54, 300]);
    await waitFor(() => x("xprop", "-root", "_NET_ACTIVE_WINDOW").includes(Number(o.bar.id).toString(16)),
      { what: "the bar focused" });
    assert.equal(entries().filter((e) => e.kind === "request").length, 3);

    // Fitting keeps each panel centred on its edge.
    assert.deepEqual(await ask("fit_annotation_panel", { label: "annotate-bar", width: 600, height: 58 }), { ok: null });
    assert.deepEqual(await ask("fit_annotation_panel", { label: "annotate-tools", width: 54, height: 400 }), { ok: null });
    assert.deepEqual(await ask("fit_annotation_panel", { label: "annotate-bar", width: 0, height: 58 }), { ok: null });
    assert.deepEqual(await ask("fit_annotation_panel", { label: "nobody", width: 10, height: 10 }), { ok: null });
    await waitFor(() => {
      o = overlay(app.child.pid);
      return o.bar.x === 660 && o.bar.width === 600 && o.tools.y === 340 && o.tools.height === 400;
    }, { what: `the fitted panels (bar ${o.bar.x},${o.bar.width}; tools ${o.tools.y},${o.tools.height})` });

    assert.deepEqual(await ask("close_annotation_overlay"), { ok: null });
    await waitFor(() => annotationWindows(app.child.pid).length === 0, { what: "the overlay closed" });
    assert.deepEqual(await ask("close_annotation_overlay"), { ok: null }, "closing a closed overlay");
    assert.ok(alive(app.child.pid), "the program goes on");
  } finally {
    await app.stop();
  }
});

test("the lesson window's frame goes and comes back; minimise leaves it iconic; the rest decode and answer", { timeout: 60000 }, async () => {
  const { app, ask } = await driven();
  try {
    const id = await mainWindow(display, app);
    const framed = describe(id).frame;
    assert.notEqual(framed, "0, 0, 0, 0", "openbox frames it at first");
    for (let i = 0; i < 2; i++)
      assert.deepEqual(await ask("set_pip_above_fullscreen", { enabled: true }), { ok: null });
    await waitFor(() => describe(id).frame === "0, 0, 0, 0", { what: "the frame gone" });
    assert.deepEqual(await ask("set_pip_above_fullscreen", { enabled: false }), { ok: null });
    await waitFor(() => describe(id).frame === framed, { what: "the frame back" });

    const before = windowGeometry(display, id);
    assert.deepEqual(await ask("animate_to_pip_corner", { width: 320, height: 180, margin: -5 }), { ok: null });
    assert.deepEqual(await ask("set_minimize_to_pip", { enabled: true }), { ok: null });
    assert.deepEqual(windowGeometry(display, id), before, "nothing moved");

    const errors = [
      ["set_minimize_to_pip", { enabled: 1 }, /^invalid args `enabled` for command `set_minimize_to_pip`: /],
      ["animate_to_pip_corner", { margin: 0 }, /^command animate_to_pip_corner missing required key width$/],
      ["fit_annotation_panel", { width: 1, height: 1 }, /^command fit_annotation_panel missing required key label$/],
      ["Restart_app", {}, /^Command Restart_app not found$/],
      ["restart_app ", {}, /^Command restart_app  not found$/],
    ];
    for (const [name, args, text] of errors) assert.match((await ask(name, args)).err ?? "", text, name);

    assert.deepEqual(await ask("minimize_bypassing_pip"), { ok: null });
    await waitFor(() => describe(id).iconic, { what: "the window iconic" });
    assert.deepEqual(await ask("minimize_bypassing_pip"), { ok: null }, "already minimised");
  } finally {
    await app.stop();
  }
});

test("camera and microphone: granted to the local server's page in the main window, with the finding on WebRTC in the log", { timeout: 60000 }, async () => {
  const { app, ask } = await driven({ env: { PALAVERO_TEST_MOCK_CAPTURE: "1" } });
  try {
    assert.deepEqual(await ask("media"), { ok: "granted audio,video" });
    // This machine's WebKitGTK has no RTCPeerConnection, and the log says so once.
    const warning = /\[palavero_desktop_lib\]\[WARN\] \[media\] video calls are unavailable: this WebKitGTK build has no RTCPeerConnection\n/g;
    await waitFor(() => warning.test(app.log()), { what: "the WebRTC finding" });
    assert.equal(app.log().match(warning).length, 1);
  } finally {
    await app.stop();
  }
});

test("browser sign-in: the redirect reaches the pages of every window, the browser gets the page, the lesson comes back", { timeout: 60000 }, async () => {
  const { app, entries, ask } = await driven();
  try {
    assert.deepEqual(await ask("listen", { event: "oauth-loopback-callback" }), { ok: null });
    assert.deepEqual(await ask("open_annotation_overlay", { lang: "en" }), { ok: null });
    await waitFor(() => entries().filter((e) => e.kind === "overlay").length === 3, { what: "the overlay pages listening" });
    const id = await mainWindow(display, app);
    assert.deepEqual(await ask("minimize_bypassing_pip"), { ok: null });
    await waitFor(() => describe(id).iconic, { what: "the lesson minimised" });

    const { ok: port } = await ask("start_oauth_loopback_server");
    assert.ok(Number.isInteger(port) && port > 0 && port < 65536, String(port));
    const response = await fetch(`http://127.0.0.1:${port}/callback?code=a%2Fb&state=s`);
    assert.equal(response.status, 200);
    assert.equal(response.headers.get("content-type"), "text/html; charset=utf-8");
    assert.match(await response.text(), /Sign-in complete\. Return to Palavero to continue\./);
    const url = `http://127.0.0.1:${port}/callback?code=a%2Fb&state=s`;
    const heard = await waitFor(() => {
      const events = entries().filter((e) => e.kind === "event");
      return events.length === 4 ? events : null;
    }, { what: "the event in all four pages" });
    assert.deepEqual(heard.map((e) => e.where).sort(), ["bar", "canvas", "main", "tools"]);
    for (const e of heard) assert.equal(e.payload, url);
    await waitFor(() => !describe(id).iconic, { what: "the lesson restored" });
    await assert.rejects(fetch(`http://127.0.0.1:${port}/favicon.ico`), "the port is closed after the first request");
  } finally {
    await app.stop();
  }
});

// Who listens on the preferred port ("pid command line" each): once nobody
// does, a new server can take it (it listens with address reuse, as
// servers do), whatever connections of an old instance's web engine are
// still closing there.
function preferredPortHolders() {
  const port = (47816).toString(16).toUpperCase().padStart(4, "0");
  const LISTEN = "0A";
  const sockets = ["/proc/net/tcp", "/proc/net/tcp6"].flatMap((file) =>
    readFileSync(file, "utf8").split("\n").slice(1).map((line) => line.trim().split(/\s+/))
      .filter((fields) => fields.length > 9 && fields[1].endsWith(`:${port}`) && fields[3] === LISTEN)
      .map((fields) => `socket:[${fields[9]}]`));
  if (sockets.length === 0) return [];
  const holders = processesWhere((pid) => readdirSync(`/proc/${pid}/fd`).some((fd) => {
    try {
      return sockets.includes(readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      return false;
    }
  }));
  const described = holders.map((pid) => {
    try {
      return `${pid} ${readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ").trim()}`;
    } catch {
      return `${pid}`;
    }
  });
  return described.length ? described : [`${sockets.join(", ")} of no process seen`];
}

// The old instance's server is gone, and so is whoever listened on the port.
async function oldServerAndPortGone(oldServer) {
  let holders = [];
  await waitFor(() => (!oldServer || !alive(oldServer)) && (holders = preferredPortHolders()).length === 0, {
    what: () => `the old server ${oldServer} ${oldServer && alive(oldServer) ? "still running" : "gone"}, and the port ` +
      (holders.length ? `held by ${holders.join("; ")}` : "free"),
    timeout: 20000,
  });
}

test("restart starts the program again with the same arguments, and the old one exits with status 0", { timeout: 90000 }, async () => {
  const exe = join(copy.dir, "palavero");
  const { app, send, ask } = await driven({ args: ["--first", "two words"] });
  const old = app.child.pid;
  const oldServer = serverOf(old, copy.dir);
  let fresh = [];
  send("restart_app", { ignored: true });
  try {
    const exit = await Promise.race([app.exited, sleep(15000).then(() => null)]);
    assert.deepEqual(exit, { code: 0, signal: null });
    // The new instance is the parent of the second server (GLib's helper
    // processes on the way to it run the same executable for a moment).
    const report = join(app.home, "report.jsonl");
    const second = await waitFor(() => readReport(report).filter((e) => e.kind === "started")[1],
      { what: "the new instance's server", timeout: 30000 });
    fresh = [Number(second.env.PALAVERO_PARENT_PID)];
    assert.deepEqual(await instancesOf(exe, [old]), fresh, "one new instance");
    const args = readFileSync(`/proc/${fresh[0]}/cmdline`, "utf8").split("\0").slice(1, -1);
    assert.deepEqual(args, ["--first", "two words"]);
    // It comes up with the driven page again, and answers the next call
    // (not the restart again).
    await waitFor(() => readReport(report).filter((e) => e.kind === "driven").length === 2,
      { what: "the new instance's page", timeout: 30000 });
    assert.deepEqual(await ask("set_minimize_to_pip", { enabled: false }), { ok: null });
    assert.deepEqual(await instancesOf(exe, [old]), fresh, "still the one new instance");
  } finally {
    // Whatever else runs this copy now was started by this test's restart.
    await stopInstances([...new Set([...fresh, ...processesOf(exe, [old])])]);
    await oldServerAndPortGone(oldServer).catch(() => {});
    await app.stop();
  }
});

test("restart from an AppImage starts the AppImage file; when that cannot start, the program stays and says why", { timeout: 60000 }, async () => {
  const dir = mkdtempSync(join(tmpdir(), "palavero-appimage-"));
  const image = join(dir, "Palavero.AppImage");
  const marker = join(dir, "started");
  writeFileSync(image, `#!/bin/sh\nprintf '%s\\n' "$@" > '${marker}'\n`);
  chmodSync(image, 0o755);
  // The AppImage runtime sets both for the program it mounted.
  let run = await driven({ env: { APPIMAGE: image, APPDIR: copy.dir }, args: ["palavero://lesson/7"] });
  const oldServer = serverOf(run.app.child.pid, copy.dir);
  run.send("restart_app");
  assert.deepEqual(await Promise.race([run.app.exited, sleep(15000).then(() => null)]), { code: 0, signal: null });
  await waitFor(() => existsSync(marker), { what: "the AppImage started" });
  assert.equal(readFileSync(marker, "utf8"), "palavero://lesson/7\n");
  await run.app.stop();
  // The restart ended the old server; the next instance then has its port.
  await oldServerAndPortGone(oldServer);

  run = await driven({ env: { APPIMAGE: join(dir, "missing.AppImage"), APPDIR: copy.dir } });
  try {
    const answer = await run.ask("restart_app");
    assert.match(answer.err ?? "", /missing\.AppImage|No such file/, JSON.stringify(answer));
    assert.match(run.app.log(), /\[palavero_desktop_lib\]\[ERROR\] failed to restart app: .+\n/);
    await sleep(500);
    assert.ok(alive(run.app.child.pid), "the program keeps running");
    assert.deepEqual(await run.ask("set_minimize_to_pip", { enabled: false }), { ok: null }, "and answers");
  } finally {
    await run.app.stop();
  }
});
