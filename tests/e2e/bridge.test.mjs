// Pages that try to use rights that are not theirs, or to break the bridge,
// against the real program with stand-in servers.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import {
  startDisplay, launch, waitFor, stageCopy, readReport, alive, mainWindow, windowGeometry, tryRun, repo,
} from "./harness.mjs";

let display, copy;
before(async () => { display = await startDisplay(); copy = stageCopy(); });
after(async () => { await display?.stop(); copy?.remove(); });

// Runs the program with a stand-in server page; gives what the page reported.
async function pageReport(mode, kind, body = async () => {}) {
  const home = mkdtempSync(join(tmpdir(), "palavero-e2e-"));
  const report = join(home, "report.jsonl");
  const app = await launch(display, { dir: copy.dir, home, env: { FAKE_MODE: mode, FAKE_REPORT: report } });
  try {
    const found = await waitFor(() => readReport(report).find((e) => e.kind === kind || e.kind === "page-error"),
      { what: `the page's ${kind} report`, timeout: 30000 });
    assert.notEqual(found.kind, "page-error", found.error);
    await body(app, report, found);
    return found;
  } finally {
    await app.stop();
  }
}

test("a remote page and the frames inside it get no right they were not granted", { timeout: 60000 }, async () => {
  const found = await pageReport("hostile", "hostile");
  assert.equal(found.execute.err, "Command spawner|execute not allowed by ACL");
  // Over the cap by its length, refused before it is read; at the cap, read (and not a message).
  assert.deepEqual(found.sizes, {
    longer: "bridge message too large: at least 4194305 bytes, at most 4194304",
    atCap: "invalid bridge message",
    wideBytes: "bridge message too large: 4194306 bytes, at most 4194304",
  });
  for (const frame of ["data", "srcdoc"]) {
    const seen = found.frames[frame];
    assert.equal(seen?.api, "undefined", `${frame} frame: the page API is for top-level documents only`);
    // Refused, or not answered at all; never the window's size.
    const result = seen?.result ?? "no answer";
    assert.doesNotMatch(result, /width/, `${frame} frame was answered with main's rights: ${result}`);
    assert.match(result, /not allowed by ACL|no answer|rejected/, `${frame}: ${result}`);
  }
});

test("frames of any origin inside the lesson page cannot command the desktop", { timeout: 60000 }, async () => {
  await pageReport("frames", "frames", async (app, report, found) => {
    const commands = ["minimize_bypassing_pip", "set_pip_above_fullscreen", "open_annotation_overlay",
      "fit_annotation_panel", "close_annotation_overlay", "animate_to_pip_corner", "set_minimize_to_pip",
      "start_oauth_loopback_server", "restart_app"];
    assert.deepEqual(Object.keys(found.frames).sort(), ["127.0.0.1", "127.0.0.2", "data", "srcdoc"],
      `frames that reported (from ${found.origins})`);
    for (const [name, frame] of Object.entries(found.frames)) {
      assert.equal(frame.api, "undefined", `${name} frame: the page API is for top-level documents only`);
      for (const command of commands)
        assert.deepEqual(JSON.parse(frame.answers[command]), { err: `Command ${command} not allowed by ACL` },
          `${name} frame, ${command}`);
    }
    // Nothing happened on screen, and the program is the one that started.
    await sleep(1000);
    const id = await mainWindow(display, app);
    const props = tryRun("xprop", ["-id", id, "WM_STATE", "_NET_FRAME_EXTENTS"], display.env) ?? "";
    assert.match(props, /window state: Normal/, "the lesson window was not minimised");
    assert.doesNotMatch(props, /_NET_FRAME_EXTENTS\(CARDINAL\) = 0, 0, 0, 0/, "the lesson window keeps its frame");
    assert.equal(tryRun("xdotool", ["search", "--all", "--pid", String(app.child.pid), "--name", "^Annotation$"],
      display.env), null, "no overlay window");
    assert.ok(alive(app.child.pid), "no restart");
    assert.equal(readReport(report).filter((e) => e.kind === "started").length, 1, "one server, never a second");
  });
});

test("a page that sends the window to the internal pages while asking to run a program runs nothing", { timeout: 60000 }, async () => {
  await pageReport("navigate", "navigate", async (app, report, found) => {
    await sleep(1000);  // any late command would have run by now
    assert.equal(existsSync(report + ".marker"), false, "a program ran for the page");
    assert.deepEqual(found.answers, ["Command spawner|execute not allowed by ACL"]);
    assert.match(found.href, /^http:\/\/127\.0\.0\.1:\d+\/$/, "the page stays where it was");
    assert.match(app.log(), /\[webshell\]\[WARN\] window main: a page's navigation to app:\/\/localhost\/ was refused\n/);
  });
});

test("a message nested 300,000 levels deep is refused, the program stays up and answers the next one", { timeout: 60000 }, async () => {
  await pageReport("deep", "deep", async (app, report, found) => {
    assert.deepEqual(JSON.parse(found.tooDeep), { err: "bridge message nested too deeply: more than 256 levels" });
    assert.deepEqual(found.inside, { name: "event|emit", ok: null });
    assert.equal(found.depth, 250, "the event arrived whole");
    assert.equal(app.child.exitCode, null);
    assert.ok(alive(app.child.pid));
  });
});

test("a file dropped on the window goes to the page as an event; the page stays", { timeout: 60000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), "palavero-e2e-"));
  const report = join(home, "report.jsonl");
  const file = join(home, "lesson notes.txt");
  writeFileSync(file, "notes");
  const app = await launch(display, { dir: copy.dir, home, env: { FAKE_MODE: "drop", FAKE_REPORT: report } });
  const source = spawn(join(repo, "build", "tests", "shell", "drag_source"), [file], { env: display.env, stdio: "ignore" });
  try {
    await waitFor(() => readReport(report).some((e) => e.kind === "listening"), { what: "the page to listen", timeout: 30000 });
    const target = await mainWindow(display, app);
    const from = await waitFor(() => tryRun("xdotool", ["search", "--name", "^drag source$"], display.env)?.trim().split("\n")[0],
      { what: "the drag source" });
    const xdotool = (...args) => execFileSync("xdotool", args, { env: display.env });
    xdotool("windowmove", "--sync", from, "1500", "100");
    xdotool("windowactivate", "--sync", target);
    const to = windowGeometry(display, target);
    xdotool("mousemove", "--sync", "1600", "200");
    xdotool("mousedown", "1");
    // A person's drag: several moves, each a little further.
    for (let step = 1; step <= 10; step++) {
      xdotool("mousemove", String(1600 - step * 60), String(200 + step * 30));
      await sleep(50);
    }
    xdotool("mousemove", String(to.x + 300), String(to.y + 200));
    await sleep(300);
    xdotool("mouseup", "1");
    const dropped = await waitFor(() => readReport(report).find((e) => e.kind === "dropped"), { what: "the drop event" });
    assert.deepEqual(dropped.payload.paths, [file]);
    assert.deepEqual(dropped.payload.position, { x: 300, y: 200 });
    await sleep(500);
    assert.match(dropped.href, /^http:\/\/127\.0\.0\.1:\d+\/$/);
    assert.ok(!readReport(report).some((e) => e.kind === "page-error"));
    assert.equal(readReport(report).filter((e) => e.kind === "listening").length, 1, "the page was not loaded again");
  } finally {
    source.kill();
    await app.stop();
  }
});
