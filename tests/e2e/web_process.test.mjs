// What a window does when its page's web process ends, the zoom keys and
// spelling, against a stand-in server whose page reports its loads and CSS width.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  startDisplay, launch, stageCopy, mainWindow, readReport, waitFor, grab, showsRestartButton, descendantsOf, alive,
  windowGeometry, serverOf,
} from "./harness.mjs";

let display, copy;
before(async () => { display = await startDisplay(); copy = stageCopy({ server: "web_process_server.js" }); });
after(async () => { await display?.stop(); copy?.remove(); });

const xdotool = (...args) => execFileSync("xdotool", args, { env: display.env });

// The program in `home` (a fresh one by default), once its lesson page has loaded.
async function lesson(home = mkdtempSync(join(tmpdir(), "palavero-e2e-")), env = {}) {
  const report = join(home, "report.jsonl");
  const app = await launch(display, { dir: copy.dir, home, env: { FAKE_REPORT: report, ...env } });
  const entries = () => readReport(report);
  const loads = () => entries().filter((e) => e.kind === "loaded");
  await waitFor(() => loads().length > 0, { what: "the lesson page", timeout: 30000 }).catch(async (error) => {
    const log = app.log().split("\n").slice(-15).join("\n");
    await app.stop();
    throw new Error(`${error.message}; the program's log ends:\n${log}`);
  });
  const id = await mainWindow(display, app);
  // The page's CSS width as it last reported it.
  const width = () => entries().filter((e) => e.kind === "loaded" || e.kind === "width").at(-1).innerWidth;
  return { app, id, entries, loads, width, settings: join(home, "data", "com.palavero.desktop", "settings.json") };
}

// Ends the program but leaves its home for the next start.
async function quit(app) {
  const helpers = descendantsOf(app.child.pid);
  app.child.kill("SIGTERM");
  await app.exited;
  await waitFor(() => !helpers.some(alive), { what: "the program's helpers to end", timeout: 10000 });
}

// WebKit's web processes of the program (the page's, and any it keeps ready).
function webProcesses(app) {
  return descendantsOf(app.child.pid).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`).endsWith("/WebKitWebProcess");
    } catch {
      return false;
    }
  });
}

function killWebProcesses(app) {
  const pids = webProcesses(app);
  assert.ok(pids.length > 0, "the program has a web process");
  for (const pid of pids) process.kill(pid, "SIGKILL");
}

test("a page whose web process is killed loads again; killed again within a minute, the stopped view", { timeout: 90000 }, async () => {
  const { app, id, loads } = await lesson();
  try {
    const address = loads()[0].href;
    killWebProcesses(app);
    await waitFor(() => loads().length === 2, { what: "the page to load again", timeout: 20000 });
    assert.equal(loads()[1].href, address);
    const lines = app.log().split("\n");
    assert.ok(lines.some((l) => l.includes(`[webshell][ERROR] window main: the page's web process crashed; loading ${address} again`)),
      `no ERROR line in:\n${lines.slice(-10).join("\n")}`);

    killWebProcesses(app);
    await waitFor(() => { const image = grab(display, id); return image && showsRestartButton(image); },
      { what: "the stopped view's Restart button", timeout: 20000, interval: 200 });
    assert.ok(app.log().includes("[webshell][ERROR] window main: the page's web process crashed again within a minute; showing /#stopped"));
    assert.equal(loads().length, 2, "the lesson page was not loaded a third time");
  } finally {
    await app.stop();
  }
});

test("a page that allocates without end is ended at the memory limit and loaded again, then the stopped view; the program and its server stay", { timeout: 120000 }, async () => {
  const { app, id, entries, loads } = await lesson(undefined, { FAKE_HOG: "1" });
  try {
    const address = loads()[0].href;
    const server = serverOf(app.child.pid, copy.dir);
    await waitFor(() => {
      assert.ok(!entries().some((e) => e.kind === "hog-survived"), "the page held 6 GiB and was not ended");
      return loads().length === 2;
    }, { what: "the page ended and loaded again", timeout: 60000 });
    assert.ok(app.log().includes(`[webshell][ERROR] window main: the page's web process went over its memory limit; loading ${address} again`),
      app.log().split("\n").slice(-10).join("\n"));
    await waitFor(() => app.log().includes("[webshell][ERROR] window main: the page's web process went over its memory limit again within a minute; showing /#stopped"),
      { what: "the second end", timeout: 60000 });
    await waitFor(() => { const image = grab(display, id); return image && showsRestartButton(image); },
      { what: "the stopped view's Restart button", timeout: 20000, interval: 200 });
    assert.equal(app.child.exitCode, null, "the program runs on");
    assert.ok(alive(server), "the server runs on");
  } finally {
    await app.stop();
  }
});

test("Ctrl+= (+, keypad +), Ctrl+- and Ctrl+0 zoom the page however it treats keys; main's zoom holds over a restart", { timeout: 120000 }, async () => {
  let { app, id, width, settings } = await lesson();
  const home = app.home;
  try {
    const normal = width();
    // Typed as a user types, into the focused window.
    xdotool("windowactivate", "--sync", id);
    // Each key, and the zoom it leaves. Ctrl+Alt+= is another program's: the
    // key after it shows that it changed nothing.
    const steps = [
      ["ctrl+equal", 1.1], ["ctrl+plus", 1.25], ["ctrl+KP_Add", 1.5], ["ctrl+minus", 1.25], ["ctrl+KP_Subtract", 1.1],
      ["ctrl+0", 1], ["ctrl+minus", 0.9], ["ctrl+alt+equal", 0.9], ["ctrl+equal", 1], ["ctrl+equal", 1.1],
    ];
    for (const [key, zoom] of steps) {
      xdotool("key", key);
      if (key.includes("alt")) continue;
      await waitFor(() => Math.abs(width() - normal / zoom) <= 1,
        { what: `${key}: a width of ${Math.round(normal / zoom)} (it is ${width()})`, timeout: 10000 });
    }
    assert.deepEqual(JSON.parse(readFileSync(settings, "utf8")), { zoom: { main: 1.1 } });

    await quit(app);
    ({ app, width } = await lesson(home));
    assert.ok(Math.abs(width() - normal / 1.1) <= 1, `after a restart the width is ${width()}, not ${Math.round(normal / 1.1)}`);
  } finally {
    await app.stop();
  }
});

test("a settings file that cannot be read is ignored with a warning and written anew", { timeout: 60000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), "palavero-e2e-"));
  const settings = join(home, "data", "com.palavero.desktop", "settings.json");
  mkdirSync(join(settings, ".."), { recursive: true });
  writeFileSync(settings, '{"zoom":{"main":');
  const { app, id, width } = await lesson(home);
  try {
    assert.match(app.log(), /\[webshell\]\[WARN\] settings file .*settings\.json ignored: /);
    const normal = width();
    assert.equal(normal, 1280, "the page is at 100 %");
    xdotool("windowactivate", "--sync", id);
    xdotool("key", "ctrl+minus");
    await waitFor(() => Math.abs(width() - normal / 0.9) <= 1, { what: "the page to zoom out" });
    // Written as the level is kept, which may come a moment after the page shows it.
    let kept;
    await waitFor(() => {
      try {
        kept = JSON.parse(readFileSync(settings, "utf8"));
      } catch {
        return false;
      }
      return JSON.stringify(kept) === JSON.stringify({ zoom: { main: 0.9 } });
    }, { what: () => `the settings written anew, seen ${JSON.stringify(kept)}` });
  } finally {
    await app.stop();
  }
});

// WebKit underlines a misspelt word in red; nothing else on the page is red.
function redPixels(display, id) {
  const image = grab(display, id);
  if (!image) return NaN;
  let count = 0;
  for (let i = 0; i < image.pixels.length; i += 3)
    if (image.pixels[i] > 180 && image.pixels[i + 1] < 90 && image.pixels[i + 2] < 90) count++;
  return count;
}

test("misspelt English and Russian words in a text field are underlined, the dictionaries loaded at the first key", { timeout: 60000 }, async () => {
  const { app, id } = await lesson();
  try {
    xdotool("windowactivate", "--sync", id);
    const { x, y } = windowGeometry(display, id);
    xdotool("mousemove", String(x + 200), String(y + 80), "click", "1");
    // The dictionaries wait for the first key: a lesson without typing never loads them.
    assert.doesNotMatch(app.log(), /\[spelling\]/);
    for (const word of ["wrod", "превед"]) {
      xdotool("key", "ctrl+a", "BackSpace");
      await waitFor(() => redPixels(display, id) === 0, { what: "an empty field" });
      xdotool("type", "--delay", "20", `${word} `);
      await waitFor(() => redPixels(display, id) > 20, { what: `${word} underlined`, interval: 200 });
    }
    assert.match(app.log(), /\[webshell\]\[INFO\] \[spelling\] checking en_US, ru_RU\n/);
  } finally {
    await app.stop();
  }
});
