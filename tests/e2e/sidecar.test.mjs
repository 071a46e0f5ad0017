// The web application server's start, hand-off, output, failure and stop,
// with stand-in servers in a staged copy and with the demo application.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import {
  startDisplay, launch, mainWindow, grab, waitFor, stageCopy, readReport, alive, showsRestartButton,
  countColour, textBox, ACCENT, LOG_LINE, memoryKiB, serverOf as serverProcessOf, removeTree, instancesOf, processesWhere, centreOfColour, stopInstances,
  stage, tryRun,
} from "./harness.mjs";

const WATCHDOG = "data:text/javascript,const parent=Number(process.env.PALAVERO_PARENT_PID);if(parent){setInterval(()=>{try{process.kill(parent,0)}catch{process.exit(0)}},2000).unref();const input=process.stdin;input.on('end',()=>process.exit(0)).on('error',()=>{}).resume();if(input.unref)input.unref()}" +
  "setTimeout(()=>import('node:module').then((m)=>m.flushCompileCache?.()),10000).unref();";

let display;
let startFailedText = null;  // the start-failure view's text extent, to tell the views apart
before(async () => { display = await startDisplay(); });
after(async () => { await display?.stop(); });

const logged = (app, text) => waitFor(() => app.log().includes(text), { what: `log: ${text}`, timeout: 40000 });
const serverOf = (report) => waitFor(() => readReport(report).find((e) => e.kind === "started"), { what: "the server" });

// Waits for the failure view; gives the extent of its text.
async function failureViewShown(app) {
  const id = await mainWindow(display, app);
  const image = await waitFor(() => { const image = grab(display, id); return image && showsRestartButton(image) && image; },
    { what: "the failure view", timeout: 10000 });
  return textBox(image);
}

// Starts the program on a staged copy with a stand-in server.
async function withFake(options, body) {
  const copy = stageCopy(options.stage);
  const home = mkdtempSync(join(tmpdir(), "palavero-e2e-"));
  const report = join(home, "report.jsonl");
  const app = await launch(display, { ...options.launch, dir: copy.dir, home, env: { ...options.env, FAKE_REPORT: report } });
  try {
    await body(app, report, copy.dir);
  } finally {
    const server = readReport(report).find((e) => e.kind === "started");
    await app.stop();
    if (server) {
      await waitFor(() => !alive(server.pid), { what: "the server to end", timeout: 5000 });
    }
    copy.remove();
  }
}

test("a server that exits with code 1 before it is ready: termination line, failure report, failure view", { timeout: 60000 }, async () => {
  await withFake({ env: { FAKE_MODE: "exit1" } }, async (app) => {
    await logged(app, "[palavero_desktop_lib][ERROR] [sidecar] failed to start: Next.js server exited before it was ready\n");
    const log = app.log();
    assert.match(log, /\[palavero_desktop_lib\]\[INFO\] \[next\] fake server starting\n/);
    assert.match(log, /\[palavero_desktop_lib\]\[WARN\] \[next\] fake warning line\n/);
    assert.match(log, /\[palavero_desktop_lib\]\[WARN\] \[next\] sidecar terminated: code=Some\(1\) signal=None\n/);
    assert.ok(log.indexOf("sidecar terminated") < log.indexOf("failed to start"));
    assert.equal(log.match(/failed to start/g).length, 1, "reported once");
    startFailedText = await failureViewShown(app);
  });
});

test("the failure view's Restart button starts the program again", { timeout: 60000 }, async () => {
  await withFake({ env: { FAKE_MODE: "exit1" } }, async (app, report, dir) => {
    await failureViewShown(app);
    const id = await mainWindow(display, app);
    const [bx, by] = centreOfColour(grab(display, id), ACCENT);
    execFileSync("xdotool", ["mousemove", "--window", id, String(bx), String(by), "click", "1"], { env: display.env });
    const exe = join(dir, "palavero");
    let fresh = [];
    try {
      assert.deepEqual(await Promise.race([app.exited, sleep(15000).then(() => null)]), { code: 0, signal: null });
      // The parent of the second server (GLib's helper processes on the way
      // to it run the same executable for a moment).
      const second = await waitFor(() => readReport(report).filter((e) => e.kind === "started")[1],
        { what: "the new instance's server", timeout: 30000 });
      fresh = [Number(second.env.PALAVERO_PARENT_PID)];
      assert.deepEqual(await instancesOf(exe, [app.child.pid]), fresh, "one new instance");
    } finally {
      await stopInstances(fresh);
    }
  });
});

test("hand-off, the bridge from the server's page, then SIGKILL of the server: the stopped view", { timeout: 60000 }, async () => {
  let stoppedText;
  await withFake({ env: { FAKE_MODE: "ready" } }, async (app, report) => {
    const bridge = await waitFor(() => readReport(report).find((e) => e.kind === "bridge"), { what: "the page's report" });
    const port = app.log().match(/Next\.js server ready on 127\.0\.0\.1:(\d+)/)[1];
    assert.equal(bridge.href, `http://127.0.0.1:${port}/`);
    assert.ok(bridge.userAgent.endsWith(" PalaveroDesktop/1.0"), bridge.userAgent);
    const result = Object.fromEntries(bridge.results.map((r) => [r.name, r]));
    assert.equal(result["app|version"].ok, "0.1.7");
    assert.deepEqual(result["window|inner_size"].ok, { width: 1280, height: 800 });
    assert.equal(result["window|close"].err, "Command window|close not allowed by ACL");
    assert.equal(result["spawner|execute"].err, "Command spawner|execute not allowed by ACL");
    assert.equal(result["Restart_app"].err, "Command Restart_app not found");
    assert.deepEqual(result.ping.ok, { n: 1 });
    assert.equal(result["window|set_focus"].ok, null);
    assert.equal(typeof result["window|current_monitor"].ok.scaleFactor, "number");

    const server = await serverOf(report);
    process.kill(server.pid, "SIGKILL");
    await logged(app, "[palavero_desktop_lib][WARN] [next] sidecar terminated: code=None signal=Some(9)\n");
    stoppedText = await failureViewShown(app);
    assert.doesNotMatch(app.log(), /failed to start/);
  });
  // The "stopped working" wording, not the start-failure one.
  if (!startFailedText) {
    await withFake({ env: { FAKE_MODE: "exit1" } }, async (failed) => { startFailedText = await failureViewShown(failed); });
  }
  assert.notDeepEqual(stoppedText, startFailedText);
});

// Loaded into the program: notes each change of the environment made while a second thread runs.
const ENV_WATCH = join(stage, "..", "tests", "shell", "libenv_watch.so");

test("nothing changes the environment while another thread runs; the launcher's startup id still reaches the window", { timeout: 60000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), "palavero-env-"));
  const changes = join(home, "changes.txt");
  try {
    await withFake({ env: { FAKE_MODE: "ready", LD_PRELOAD: ENV_WATCH, ENV_WATCH_REPORT: changes, DESKTOP_STARTUP_ID: "launcher-1_TIME42",
      DESKTOP_AUTOSTART_ID: "session-7" } },
      async (app, report) => {
        await waitFor(() => readReport(report).find((e) => e.kind === "bridge"), { what: "the lesson page" });
        // GTK marks the program's windows with the id it got (and ends the
        // notification with it as the window maps).
        const windows = () => (tryRun("xdotool", ["search", "--all", "--pid", String(app.child.pid)], display.env) ?? "")
          .trim().split("\n").filter(Boolean);
        await waitFor(() => windows().some((id) =>
          tryRun("xprop", ["-id", id, "_NET_STARTUP_ID"], display.env)?.includes('"launcher-1_TIME42"')),
        { what: "the startup id on the program's windows" });
        // The server is started without them: the launch was ours.
        const server = await serverOf(report);
        const inherited = readFileSync(`/proc/${server.pid}/environ`, "utf8").split("\0");
        assert.deepEqual(inherited.filter((e) => /^DESKTOP_(STARTUP|AUTOSTART)_ID=/.test(e)), []);
        const text = () => (existsSync(changes) ? readFileSync(changes, "utf8") : "");
        app.child.kill("SIGTERM");
        await app.exited;
        assert.match(text(), new RegExp(`^loaded in pid ${app.child.pid}$`, "m"), "the watcher was in the program");
        assert.deepEqual(text().split(/(?=^pid |^loaded )/m).filter((entry) => entry.startsWith(`pid ${app.child.pid}:`)), []);
      });
  } finally {
    removeTree(home);
  }
});

test("the server gets exactly its arguments, directory and environment", { timeout: 60000 }, async () => {
  await withFake({ env: { FAKE_MODE: "ready", PORT: "1", HOSTNAME: "elsewhere", NODE_ENV: "development", FAKE_INHERITED: "kept" } },
    async (app, report, dir) => {
      const server = await serverOf(report);
      await logged(app, "Next.js server ready on");
      const bundle = join(dir, "resources", "standalone");
      const argv = readFileSync(`/proc/${server.pid}/cmdline`, "utf8").split("\0").slice(0, -1);
      assert.deepEqual(argv, [join(dir, "node"), "--import", WATCHDOG, "apps/web/server.js"]);
      assert.equal(readlinkSync(`/proc/${server.pid}/cwd`), bundle);
      const port = app.log().match(/ready on 127\.0\.0\.1:(\d+)/)[1];
      assert.deepEqual({ ...server.env, PALAVERO_SIDECAR_NONCE: undefined }, {
        PALAVERO_PARENT_PID: String(app.child.pid), PORT: port, HOSTNAME: "127.0.0.1", NODE_ENV: "production",
        PALAVERO_SIDECAR_NONCE: undefined, FAKE_INHERITED: "kept",
        NODE_COMPILE_CACHE: join(app.home, "cache", "com.palavero.desktop", "node-compile-cache"),
      });
      const nonce = server.env.PALAVERO_SIDECAR_NONCE;
      assert.match(nonce, /^[0-9a-f]{32}$/);
      const log = app.log();
      assert.ok(!log.includes(nonce), "the nonce is never logged");
      assert.ok(log.includes(`[sidecar] spawning Node on port ${port}, cwd=${bundle}\n`));
      assert.ok(log.indexOf("spawning Node") < log.indexOf("[next]"));
      assert.ok(log.indexOf("spawning Node") < log.indexOf("ready on"));
      for (const line of log.trimEnd().split("\n")) assert.match(line, LOG_LINE);
    });
});

test("a missing bundle or a missing node fails the start with the reason", { timeout: 60000 }, async () => {
  await withFake({ stage: { server: null } }, async (app, report, dir) => {
    await logged(app, `[ERROR] [sidecar] failed to start: standalone bundle missing: ${join(dir, "resources", "standalone")}\n`);
    assert.doesNotMatch(app.log(), /spawning Node/);
    await failureViewShown(app);
  });
  await withFake({ stage: { node: false } }, async (app, report, dir) => {
    await logged(app, `[ERROR] [sidecar] failed to start: failed to spawn ${join(dir, "node")}: No such file or directory\n`);
    assert.match(app.log(), /spawning Node/);
    await failureViewShown(app);
  });
});

for (const [how, quit] of [
  ["closing its window", (app, id) => {
    execFileSync("xdotool", ["windowactivate", "--sync", id], { env: display.env });
    execFileSync("xdotool", ["key", "alt+F4"], { env: display.env });
  }],
  ["SIGTERM", (app) => app.child.kill("SIGTERM")],
]) {
  test(`quitting the app by ${how} kills the server at once, not its watchdog`, { timeout: 60000 }, async () => {
    await withFake({ env: { FAKE_MODE: "ready" } }, async (app, report) => {
      const server = await serverOf(report);
      await logged(app, "Next.js server ready on");
      const id = await mainWindow(display, app);
      const quitAt = Date.now();
      quit(app, id);
      // Bounded, so that a program that stays is reported with its log and
      // stopped, instead of holding the port for the tests after it.
      const ended = await Promise.race([app.exited, sleep(20000).then(() => null)]);
      assert.ok(ended, `still running 20 s after ${how}; its log ends:\n${app.log().split("\n").slice(-12).join("\n")}`);
      assert.equal(ended.code, 0);
      // The watchdog would need up to 2 s; the exit handler's SIGKILL is immediate.
      await waitFor(() => !alive(server.pid), { what: "the server to be killed", timeout: 1000 });
      assert.ok(Date.now() - quitAt < 1500, `took ${Date.now() - quitAt} ms`);
      assert.equal(readReport(report).find((e) => e.kind === "exit"), undefined, "the server ran its exit hook");
    });
  });
}

test("one 300 MB line from the server is logged in pieces without the program's memory growing", { timeout: 120000 }, async (t) => {
  await withFake({ env: { FAKE_MODE: "longline" }, launch: { quiet: true } }, async (app, report) => {
    await waitFor(() => readReport(report).find((e) => e.kind === "bridge"), { what: "the lesson page" });
    // Measured with the page on the screen: showing it is not the line's cost.
    const id = await mainWindow(display, app);
    await waitFor(() => {
      const image = grab(display, id);
      return image && countColour(image, [0x20, 0x40, 0x60], 8) > image.width * image.height / 2;
    }, { what: "the lesson page shown" });
    const before = memoryKiB(app.child.pid, "VmHWM");
    const port = app.log().match(/ready on 127\.0\.0\.1:(\d+)/)[1];
    await fetch(`http://127.0.0.1:${port}/long-line`);
    await waitFor(() => app.log().includes("[INFO] [next] long line done\n"), { what: "the line after the long one", timeout: 90000 });
    const peak = memoryKiB(app.child.pid, "VmHWM");
    const grew = (peak - before) / 1024;
    t.diagnostic(`peak ${(before / 1024).toFixed(1)} MiB before the line, ${(peak / 1024).toFixed(1)} MiB after`);
    assert.ok(grew < 64, `peak memory rose by ${grew.toFixed(1)} MiB over ${(before / 1024).toFixed(1)} MiB`);
    // The pieces are 64 KiB each: none passes the file's 40000-byte limit by much.
    for (const line of app.log().trimEnd().split("\n")) assert.ok(line.length < 65536 + 100, `a line of ${line.length} bytes`);
  });
});

test("the port warning: with 47816 held by another program, a random port for this session", { timeout: 60000 }, async () => {
  const holder = createServer();
  await new Promise((done) => holder.listen(47816, "127.0.0.1", done));
  try {
    await withFake({ env: { FAKE_MODE: "ready" } }, async (app) => {
      await logged(app, "[palavero_desktop_lib][WARN] [sidecar] port 47816 is taken; using a random port for this session\n");
      await logged(app, "Next.js server ready on");
      const port = Number(app.log().match(/ready on 127\.0\.0\.1:(\d+)/)[1]);
      assert.notEqual(port, 47816);
    });
  } finally {
    holder.close();
  }
});

test("a cookie and a stored item of the web application survive a restart; nothing is written where the program was started", { timeout: 90000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), "palavero-e2e-"));
  const cwd = mkdtempSync(join(tmpdir(), "palavero-cwd-"));
  const copy = stageCopy();
  const report = join(home, "report.jsonl");
  const run = async () => {
    const app = await launch(display, { dir: copy.dir, home, cwd, env: { FAKE_MODE: "storage", FAKE_REPORT: report } });
    const seen = readReport(report).filter((e) => e.kind === "stored").length;
    await waitFor(() => readReport(report).filter((e) => e.kind === "stored").length > seen, { what: "the page to store", timeout: 30000 });
    await sleep(1500);  // as a user would, some time after signing in
    app.child.kill("SIGTERM");
    await app.exited;
  };
  try {
    await run();
    await run();
    const found = readReport(report).filter((e) => e.kind === "storage");
    assert.deepEqual(found.map((e) => [e.cookie, e.local]), [["", null], ["session=signed-in", "yes"]]);
    assert.deepEqual(readdirSync(cwd), [], "files were written under the working directory");
    assert.ok(existsSync(join(home, "data", "com.palavero.desktop", "cookies.sqlite")), "cookies under the data directory");
  } finally {
    removeTree(home);
    removeTree(cwd);
    copy.remove();
  }
});

test("when the app is killed outright, the watchdog ends the server with code 0 within about 2 s", { timeout: 60000 }, async () => {
  await withFake({ env: { FAKE_MODE: "ready" } }, async (app, report) => {
    const server = await serverOf(report);
    await logged(app, "Next.js server ready on");
    const killed = Date.now();
    app.child.kill("SIGKILL");
    const exit = await waitFor(() => readReport(report).find((e) => e.kind === "exit"), { what: "the watchdog", timeout: 5000 });
    assert.equal(exit.code, 0);
    assert.ok(Date.now() - killed < 4000, `took ${Date.now() - killed} ms`);  // its probe runs every 2 s
    await waitFor(() => !alive(server.pid), { what: "the server to be gone", timeout: 1000 });
  });
});

test("the demo web application is shown at http://127.0.0.1:47816/; its server keeps its compiled code for the next start", { timeout: 90000 }, async () => {
  const app = await launch(display);
  let server;
  try {
    await logged(app, "[palavero_desktop_lib][INFO] [sidecar] Next.js server ready on 127.0.0.1:47816\n");
    server = serverProcessOf(app.child.pid);
    assert.ok(server, "the server is this program's child");
    const id = await mainWindow(display, app);
    // The lesson page: a row of blue buttons, more accent than the splash page ever has.
    await waitFor(() => { const image = grab(display, id); return image && countColour(image, ACCENT, 12) > 20000; },
      { what: "the lesson page", timeout: 15000 });
    assert.match(app.log(), /\[INFO\] \[next\] .*Next\.js/);
    // Written while the server runs: it is killed at the end, which Node's own writing at exit misses.
    const kept = join(app.home, "cache", "com.palavero.desktop", "node-compile-cache");
    const files = (dir) => readdirSync(dir, { recursive: true, withFileTypes: true }).filter((e) => e.isFile()).length;
    await waitFor(() => existsSync(kept) && files(kept) > 20, { what: `the compiled code in ${kept}`, timeout: 30000, interval: 500 });
  } finally {
    await app.stop();
  }
  await waitFor(() => !alive(server), { what: "this run's server to be gone", timeout: 5000 });
});

// Servers started by the given program, found by what it passes them (a
// server killed early never gets to report).
function serversOf(parent) {
  return processesWhere((pid) =>
    readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`PALAVERO_PARENT_PID=${parent}`) && alive(pid));
}

// The server starts before the window exists, so every early end must take it along.
test("no server is left by an early end: SIGTERM at a dozen moments of the first second, no display, a failed setup", { timeout: 120000 }, async (t) => {
  const copy = stageCopy();
  const ends = [];
  try {
    const endOf = async (what, options, end) => {
      const home = mkdtempSync(join(tmpdir(), "palavero-e2e-"));
      options.prepare?.(home);
      const app = await launch(options.display === undefined ? display : options.display,
        { dir: copy.dir, home, env: { FAKE_MODE: "ready", ...options.env }, quiet: true });
      try {
        await end?.(app);
        const late = setTimeout(() => app.child.kill("SIGKILL"), 10000);
        const exited = await app.exited;
        clearTimeout(late);
        assert.equal(exited.signal === "SIGKILL", false, `${what}: the program had to be killed`);
        const left = await waitFor(() => serversOf(app.child.pid).length === 0, { timeout: 1000, interval: 20 })
          .then(() => []).catch(() => serversOf(app.child.pid));
        const spawned = app.log().includes("[sidecar] spawning Node");
        ends.push(`${what}: ${exited.signal ?? exited.code}${spawned ? ", server started" : ""}`);
        assert.deepEqual(left, [], `${what}: servers left after a second`);
        // The server starts within the first 100 ms: later ends all had one to take along.
        if (options.spawns) assert.ok(spawned, `${what}: no server had been started`);
      } finally {
        await app.stop();
      }
    };
    for (let at = 0; at < 1200; at += 100)
      await endOf(`SIGTERM at ${at} ms`, { spawns: at >= 200 }, async (app) => { await sleep(at); app.child.kill("SIGTERM"); });
    await endOf("no display", { display: null, env: { WAYLAND_DISPLAY: undefined } });
    // A file where the desktop entry's folder belongs fails the setup.
    await endOf("failed setup", { spawns: true, prepare: (home) => {
      mkdirSync(join(home, "data"), { recursive: true });
      writeFileSync(join(home, "data", "applications"), "");
    } });
  } finally {
    t.diagnostic(ends.join(", "));
    copy.remove();
  }
});
