// The real program driven by WebKit's own WebDriver server, as a web
// application team's tests drive it: plain W3C WebDriver over HTTP.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import {
  startDisplay, stage, waitFor, processesOf, alive, serverOf, withWebDriver, newSession, ELEMENT,
} from "./harness.mjs";

const program = join(stage, "palavero");
let display;
before(async () => { display = await startDisplay(); });
after(async () => { await display?.stop(); });

const withDriver = (body) => withWebDriver(display, body);

test("a WebDriver session drives the real program: the lesson, a native call by a click, the page API, the overlay windows, and its end ends the program", { timeout: 120000 }, async (t) => {
  await withDriver(async ({ send, log }) => {
    const created = await send("POST", "/session", newSession(["--automation"]));
    assert.equal(created.status, 200, JSON.stringify(created.value));
    const { sessionId: id, capabilities } = created.value;
    t.diagnostic(`POST /session → ${JSON.stringify(capabilities)}`);
    assert.equal(capabilities.browserName, "Palavero");
    assert.equal(capabilities.browserVersion, execFileSync(program, ["--version"], { encoding: "utf8" }).trim().split(" ")[1]);
    const [pid] = processesOf(program);
    assert.ok(pid, "the program runs");
    const server = await waitFor(() => serverOf(pid), { what: "the program's server" });
    assert.match(log(), /\[WARN\] \[automation\] started with --automation: a WebDriver client may drive this program\n/);
    assert.match(log(), new RegExp(`\\[WARN\\] \\[automation\\] session ${id} started: the program is driven by it\\n`));

    // The splash page first, then the web application after the hand-off.
    const url = await waitFor(async () => {
      const { value } = await send("GET", `/session/${id}/url`);
      return value.startsWith("http://127.0.0.1:") && value;
    }, { what: "the hand-off", timeout: 30000 });
    assert.equal(url, `http://127.0.0.1:${log().match(/Next\.js server ready on 127\.0\.0\.1:(\d+)/)[1]}/`);

    const typeOf = await send("POST", `/session/${id}/execute/sync`, { script: "return typeof window.webshell.invoke", args: [] });
    assert.equal(typeOf.value, "function");
    const version = await send("POST", `/session/${id}/execute/async`, {
      script: "const done = arguments[0]; window.webshell.invoke('app|version').then(done, (e) => done('refused: ' + e));",
      args: [],
    });
    assert.equal(version.value, capabilities.browserVersion);

    // A button of the page whose handler calls a native command, once the
    // page has found the desktop (its handlers are attached by then).
    const find = (using, value) => send("POST", `/session/${id}/element`, { using, value });
    await waitFor(async () => (await find("xpath", "//p[text()='Running in the desktop app.']")).status === 200,
      { what: "the page's script" });
    const button = await waitFor(async () => {
      const found = await find("xpath", "//button[text()='Minimise to picture-in-picture']");
      return found.status === 200 && found.value[ELEMENT];
    }, { what: "the button" });
    assert.equal((await send("POST", `/session/${id}/element/${button}/click`, {})).status, 200);
    const result = await waitFor(async () => {
      const item = await find("css selector", "#results li");
      if (item.status !== 200) return false;
      return (await send("GET", `/session/${id}/element/${item.value[ELEMENT]}/text`)).value;
    }, { what: "the command's answer on the page" });
    assert.equal(result, "set_minimize_to_pip: done");

    // The overlay's three windows are windows of the session too.
    const draw = (await find("xpath", "//button[text()='Draw on the screen']")).value[ELEMENT];
    await send("POST", `/session/${id}/element/${draw}/click`, {});
    const handles = await waitFor(async () => {
      const { value } = await send("GET", `/session/${id}/window/handles`);
      return value.length === 4 && value;
    }, { what: "four windows" });
    t.diagnostic(`GET /window/handles → ${JSON.stringify(handles)}`);

    const ended = await send("DELETE", `/session/${id}`);
    t.diagnostic(`DELETE /session/${id} → ${ended.status} ${JSON.stringify(ended.value)}`);
    assert.equal(ended.status, 200);
    await waitFor(() => !alive(pid) && !alive(server), { what: "the program and its server gone", timeout: 5000 });
  });
});

test("without --automation there is no session, and the program starts as ever", { timeout: 120000 }, async () => {
  await withDriver(async ({ send, log }) => {
    const attempt = send("POST", "/session", newSession([]), { signal: AbortSignal.timeout(10000) })
      .then((r) => r, (error) => ({ error }));
    await waitFor(() => log().includes("Next.js server ready on"), { what: "the hand-off", timeout: 30000 });
    const outcome = await attempt;
    assert.ok(outcome.error || outcome.status !== 200, `a session: ${JSON.stringify(outcome)}`);
    assert.doesNotMatch(log(), /\[automation\]/);
    const [pid] = processesOf(program);
    assert.ok(pid, "the program runs");
    // The driver's inspector address reached the program, but nothing answers there.
    const address = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0")
      .find((entry) => entry.startsWith("WEBKIT_INSPECTOR_SERVER="))?.split("=")[1];
    assert.ok(address, "the driver gave an inspector address");
    const [host, port] = address.split(":");
    const reached = await new Promise((done) => {
      const socket = connect(Number(port), host, () => { socket.destroy(); done(true); });
      socket.on("error", () => done(false));
    });
    assert.equal(reached, false, `something listens on ${address}`);
  });
});
