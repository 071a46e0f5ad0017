// The web application server's start, hand-off, output, failure and stop,
// with stand-in servers in a staged copy and with the demo application.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  startDisplay, launch, mainWindow, grab, waitFor, stageCopy, readReport, alive, showsRestartButton,
  countColour, textBox, ACCENT, LOG_LINE,
} from "./harness.mjs";

const WATCHDOG = "data:text/javascript,const parent=Number(process.env.PALAVERO_PARENT_PID);if(parent){setInterval(()=>{try{process.kill(parent,0)}catch{process.exit(0)}},2000).unref()}";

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
  const app = await launch(display, { dir: copy.dir, home, env: { ...options.env, FAKE_REPORT: report } });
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

test("quitting the app kills the server at once", { timeout: 60000 }, async () => {
  await withFake({ env: { FAKE_MODE: "ready" } }, async (app, report) => {
    const server = await serverOf(report);
    await logged(app, "Next.js server ready on");
    const id = await mainWindow(display, app);
    execFileSync("xdotool", ["windowactivate", "--sync", id], { env: display.env });
    execFileSync("xdotool", ["key", "alt+F4"], { env: display.env });
    assert.equal((await app.exited).code, 0);
    await waitFor(() => !alive(server.pid), { what: "the server to be killed", timeout: 1000 });
    // SIGKILL, not its watchdog: the server never ran its exit hook.
    assert.equal(readReport(report).find((e) => e.kind === "exit"), undefined);
  });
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

test("the demo web application is shown at http://127.0.0.1:47816/", { timeout: 90000 }, async () => {
  const app = await launch(display);
  try {
    await logged(app, "[palavero_desktop_lib][INFO] [sidecar] Next.js server ready on 127.0.0.1:47816\n");
    const id = await mainWindow(display, app);
    // The lesson page: a row of blue buttons, more accent than the splash page ever has.
    await waitFor(() => { const image = grab(display, id); return image && countColour(image, ACCENT, 12) > 20000; },
      { what: "the lesson page", timeout: 15000 });
    assert.match(app.log(), /\[INFO\] \[next\] .*Next\.js/);
  } finally {
    await app.stop();
  }
  await waitFor(() => !execFileSync("ps", ["-eo", "args"], { encoding: "utf8" }).includes("apps/web/server.js"),
    { what: "no server left", timeout: 5000 });
});
