// The program as a keyboard and screen-reader user meets it: the real
// accessibility bus of a D-Bus session of the test's own, an AT-SPI client
// listening on it (fixtures/atspi_client.py), keys sent with xdotool.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { startDisplay, launch, waitFor, repo } from "./harness.mjs";

const LESSON_ROLES = new Set(["push button", "link", "entry"]);

let display, bus, client;
before(async () => {
  display = await startDisplay();
  bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((done) => createInterface({ input: bus.stdout }).once("line", done));
  display.env = { ...display.env, DBUS_SESSION_BUS_ADDRESS: address };
  client = startClient(display.env);
  assert.deepEqual(await client.next(), { listening: true });
});
after(async () => { client?.child.kill(); bus?.kill(); await display?.stop(); });

// The client answers each command with one JSON line, in order.
function startClient(env) {
  const child = spawn("/usr/bin/python3", [join(repo, "tests/e2e/fixtures/atspi_client.py"), "Palavero"],
    { env, stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    const value = JSON.parse(line);
    if (waiting.length) waiting.shift()(value); else lines.push(value);
  });
  const next = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((done) => waiting.push(done)));
  const ask = (request) => { child.stdin.write(`${JSON.stringify(request)}\n`); return next(); };
  return { child, next, tree: () => ask({ command: "tree" }), key: (expect, keys) => ask({ command: "key", keys, expect }) };
}

// The last control told of: a web view's own frame (a filler) takes the
// focus along with the control inside it, in either order.
const last = (answer) => answer.focus.filter((node) => node.role !== "filler").at(-1) ?? {};
const unnamed = (answer) => answer.focus.filter((node) => !node.name && node.role !== "filler");

test("the lesson by keyboard and screen reader: names, a Tab cycle without an empty stop, F6 round the overlay, Escape back", { timeout: 120000 }, async (t) => {
  // The first focus change in a page that has just come up may go unheard
  // (its tree is bound to its window after it): there only, the client's
  // reading of the tree stands in for it, and is said.
  const key = async (name, keys, { newPage = false } = {}) => {
    const answer = await client.key(name, keys);
    if (answer.focus.some((node) => node.from === "tree")) {
      assert.ok(newPage, `${keys}: the focus on ${name} not heard: ${JSON.stringify(answer.focus)}`);
      t.diagnostic(`${keys}: not heard, the tree has the focus on ${JSON.stringify(last(answer))}`);
    }
    return answer;
  };
  const app = await launch(display, { env: { DBUS_SESSION_BUS_ADDRESS: display.env.DBUS_SESSION_BUS_ADDRESS } });
  try {
    // The tree is read node by node while the page may still be changing
    // (a busy machine has it read mid-render, with a control listed twice):
    // taken once two readings in a row agree.
    const controlsOf = (seen) => seen.windows?.[0]?.nodes.filter((n) => n.focusable && LESSON_ROLES.has(n.role)) ?? [];
    let previous = null;
    const tree = await waitFor(async () => {
      const seen = await client.tree();
      const reading = JSON.stringify(controlsOf(seen));
      const settled = reading === previous && controlsOf(seen).some((n) => n.name === "Draw on the screen");
      previous = reading;
      return settled ? seen : null;
    }, { what: "the lesson in the accessibility tree", timeout: 60000 });
    assert.equal(tree.application, "Palavero");
    assert.deepEqual(tree.windows.map((w) => w.title), ["Palavero"]);

    // Every control of the lesson is named; Tab visits them in order and comes round to the first.
    const controls = controlsOf(tree);
    assert.ok(controls.length >= 10, JSON.stringify(controls));
    for (const control of controls) assert.ok(control.name, `an unnamed ${control.role}`);
    assert.equal(new Set(controls.map((c) => c.name)).size, controls.length, "a control exposed twice");
    for (const control of [...controls, controls[0]]) {
      const answer = await key(control.name, "Tab");
      assert.equal(last(answer).name, control.name, `Tab to ${control.name}: ${JSON.stringify(answer.focus)} in ${controls.map((c) => c.name).join(" / ")}`);
      assert.deepEqual(unnamed(answer), [], `an unnamed stop on the way to ${control.name}`);
    }

    // Opened from the keyboard, the overlay's bar has the focus at its first colour, by name.
    const opened = await key("Red", "Return", { newPage: true });
    assert.equal(last(opened).name, "Red", JSON.stringify(opened.focus));
    // The windows reach the tree in their own time; each is told of as it comes.
    const framesAre = (titles) => waitFor(async () => JSON.stringify((await client.tree()).windows?.map((w) => w.title)) === JSON.stringify(titles),
      { what: `the windows ${titles.join(", ")} in the accessibility tree` });
    await framesAre(["Palavero", "Annotation", "Annotation", "Annotation"]);
    let nodes = [];
    const named = (role, name) => nodes.find((n) => n.role === role && n.name === name);
    await waitFor(async () => {
      nodes = (await client.tree()).windows.flatMap((w) => w.nodes);
      return named("tool bar", "Drawing") && named("tool bar", "Drawing tools") && named("panel", "Colours");
    }, { what: () => `the named toolbars in ${JSON.stringify(nodes.filter((n) => n.role !== "push button"))}` });
    for (const colour of ["Red", "Yellow", "Blue", "Green", "White"]) assert.ok(named("toggle button", colour), colour);
    assert.ok(named("toggle button", "Red").pressed && !named("toggle button", "Yellow").pressed);
    // The lesson's results are read out as they come, without taking the focus.
    const results = nodes.find((n) => n.name === "Results");
    assert.ok(results?.attributes.includes("live:polite"), `the results list: ${JSON.stringify(results)}`);

    // F6 round the panes, Shift+F6 back; the lesson keeps the control it had.
    // The first F6 is the first focus in the tools strip's page.
    for (const [i, [keys, name]] of [["F6", "Pen"], ["F6", "Draw on the screen"], ["shift+F6", "Pen"], ["shift+F6", "Red"]].entries()) {
      const answer = await key(name, keys, { newPage: i === 0 });
      assert.equal(last(answer).name, name, `${keys}: ${JSON.stringify(answer.focus)}`);
    }
    // Escape in a panel closes the overlay, and the opening button is what is read.
    const closed = await key("Draw on the screen", "Escape");
    assert.equal(last(closed).name, "Draw on the screen", JSON.stringify(closed.focus));
    await framesAre(["Palavero"]);
  } finally {
    await app.stop();
  }
});
