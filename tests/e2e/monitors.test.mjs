// The annotation overlay on two monitors: its windows go on the monitor
// where the lesson window is, however it got there (moved by the user,
// by the program, or put elsewhere than asked by the window manager), and
// the web application's own panel pages fit them there. Under openbox and
// under GNOME's mutter. A new window sat at 0,0 (the left monitor) until
// the window manager placed it, and that raced the placement: every case
// runs several times in a row.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import {
  startMonitors, canStartMonitors, stageCopy, drivenApp, mainWindow, windowGeometry, waitFor, overlayWindows,
  describeWindow, repo, monitorOf, tryRun, withWebDriver, newSession, ELEMENT, processesOf, stage, startWaylandSession,
} from "./harness.mjs";

const ROUNDS = Number(process.env.OVERLAY_ROUNDS ?? 3);
const overlayPage = join(repo, "web", "apps", "web", "public", "annotate.html");

// How the lesson window (1280 x 800) gets somewhere, and where to: a
// position of its top-left corner in the monitors the display ended up
// with (mutter lays the outputs out as it likes).
//   user: a drag through the window manager, as xdotool makes it;
//   program: the page asks the program to move it;
//   refused: the program asks for a place the window manager will not put
//     it (mostly above the screen; mutter keeps a title bar on it).
// Mutter keeps a window that a client moves (xdotool too) on one monitor:
// where it does, the lesson is judged where X has it.
const layouts = [
  {
    name: "two 1920x1080 side by side",
    monitors: [{ x: 0, y: 0, width: 1920, height: 1080 }, { x: 1920, y: 0, width: 1920, height: 1080 }],
    cases: [
      { lesson: "dragged onto the right monitor", by: "user", at: ([, r]) => [r.x + 380, r.y + 150] },
      { lesson: "moved by the program to the left monitor", by: "program", at: ([l]) => [l.x + 200, l.y + 150] },
      { lesson: "dragged straddling, three quarters on the right", by: "user", at: ([, r]) => [r.x - 320, r.y + 150] },
      { lesson: "asked above the screen", by: "refused", at: ([, r]) => [r.x - 200, r.y - 2000] },
      { lesson: "then dragged to the left monitor", by: "user", at: ([l]) => [l.x + 200, l.y + 150] },
    ],
  },
  {
    name: "1280x1024 at 0,0 and 1920x1080 at 1280,400",
    monitors: [{ x: 0, y: 0, width: 1280, height: 1024 }, { x: 1280, y: 400, width: 1920, height: 1080 }],
    cases: [
      { lesson: "dragged onto the lower right monitor", by: "user", at: ([, r]) => [r.x + 220, r.y + 200] },
      // Nearest the upper left monitor as asked; wherever the window
      // manager keeps it on the screen, it is the right one's or the left's.
      { lesson: "asked above the right monitor", by: "refused", at: ([l, r]) => [r.x + 20, l.y - 700] },
      { lesson: "then dragged to the upper left monitor", by: "user", at: ([l]) => [l.x, l.y + 100] },
      { lesson: "moved by the program onto the lower right monitor", by: "program", at: ([, r]) => [r.x + 220, r.y + 200] },
    ],
  },
];

// Canvas, bar and tools: the largest, then the wider panel and the narrower.
function overlay(display, pid) {
  const all = overlayWindows(display, pid).map((id) => describeWindow(display, id))
    .sort((a, b) => b.width * b.height - a.width * a.height);
  const [canvas, ...panels] = all;
  panels.sort((a, b) => b.width - a.width);
  return { canvas, bar: panels[0], tools: panels[1], all };
}

const where = (w) => (w ? `${w.width}x${w.height}+${w.x}+${w.y}${w.mapped ? "" : " hidden"}` : "none");
const ATTENTION = "_NET_WM_STATE_DEMANDS_ATTENTION";

// The window the window manager has given the focus.
const activeWindow = (display) =>
  Number(tryRun("xprop", ["-root", "_NET_ACTIVE_WINDOW"], display.env)?.match(/window id # (0x[0-9a-f]+)/)?.[1]);

// With no panel the work area is the whole monitor. Under GNOME's mutter
// the bar has the focus (openbox leaves it with the lesson, as it always has).
function misplaced(display, o, m, { focus = false } = {}) {
  const wrong = [];
  if (o.all.length !== 3) return [`windows ${o.all.map(where).join(", ")}`];
  const centred = (start, room, size) => start + Math.trunc((room - size) / 2);
  if (where(o.canvas) !== where(m)) wrong.push(`canvas ${where(o.canvas)}`);
  if (!o.bar.mapped || o.bar.y !== m.y || o.bar.x !== centred(m.x, m.width, o.bar.width)) wrong.push(`bar ${where(o.bar)}`);
  if (!o.tools.mapped || o.tools.x !== m.x || o.tools.y !== centred(m.y, m.height, o.tools.height))
    wrong.push(`tools ${where(o.tools)}`);
  for (const [name, w] of Object.entries({ canvas: o.canvas, bar: o.bar, tools: o.tools }))
    if (w.state.includes(ATTENTION)) wrong.push(`${name} demands attention`);
  if (focus && activeWindow(display) !== Number(o.bar.id)) wrong.push(`the focus on ${activeWindow(display)}, not the bar`);
  return wrong;
}

const skip = !canStartMonitors && "Xorg's dummy driver needs root here";

for (const windowManager of ["openbox", "mutter"])
  for (const layout of layouts) {
    test(`the overlay on the lesson's monitor, ${layout.name}, under ${windowManager}`, { skip, timeout: 300000 }, async (t) => {
      const display = await startMonitors(layout.monitors, { windowManager });
      const copy = stageCopy();
      const { app, entries, ask } = await drivenApp(display, copy.dir, { env: { FAKE_OVERLAY_PAGE: overlayPage } });
      try {
        const monitors = display.monitors();
        t.diagnostic(`monitors ${monitors.map((m) => where({ ...m, mapped: true })).join(", ")}`);
        const main = await mainWindow(display, app);
        // Mutter maximises a window nearly as large as its monitor when it
        // first shows it: the lesson is brought back to its own size.
        const maximised = async () => (await ask("window|is_maximized", { label: "main" })).ok;
        if (await maximised()) {
          await ask("window|internal_toggle_maximize", { label: "main" });
          await waitFor(async () => !(await maximised()), { what: "the lesson back to its own size" });
        }
        for (const c of layout.cases) {
          const [x, y] = c.at(monitors);
          const before = windowGeometry(display, main);
          if (c.by === "user") execFileSync("xdotool", ["windowmove", main, String(x), String(y)], { env: display.env });
          else assert.deepEqual(await ask("window|set_position", { label: "main", x, y }), { ok: null }, c.lesson);
          // Answered: X has moved the lesson (where asked, or where the window
          // manager lets it be: mutter keeps a window that a program moves
          // on one monitor), and the program's idea of where it is is X's.
          let said;
          await waitFor(async () => {
            said = (await ask("window|inner_position", { label: "main" })).ok;
            const g = windowGeometry(display, main);
            const there = Math.abs(g.x - x) < 40 && Math.abs(g.y - y) < 60;
            const moved = g.x !== before.x || g.y !== before.y;
            return said.x === g.x && said.y === g.y && (there || (c.by !== "program" && moved));
          }, {
            what: () => `the lesson ${c.lesson} at ${x},${y}: the program says ${JSON.stringify(said)}, X has ${JSON.stringify(windowGeometry(display, main))}`,
          });
          for (let round = 1; round <= ROUNDS; round++) {
            // The user's click in the lesson, as the one on its drawing button.
            execFileSync("xdotool", ["mousemove", "--window", main, "640", "400", "click", "1"], { env: display.env });
            const lesson = windowGeometry(display, main);
            const m = { ...monitors[monitorOf(lesson, monitors)], mapped: true };
            const what = `lesson ${c.lesson} (${where({ ...lesson, mapped: true })}), round ${round}`;
            if (round === 1) t.diagnostic(what);
            const fitted = () => entries().filter((e) => e.kind === "fitted");
            const before = fitted().length;
            assert.deepEqual(await ask("open_annotation_overlay", { lang: "en" }), { ok: null }, what);
            // Both panel pages have fitted their windows...
            await waitFor(() => {
              const labels = fitted().slice(before).map((e) => e.label);
              return labels.includes("annotate-bar") && labels.includes("annotate-tools");
            }, { what: `${what}: both panels fitted` });
            // ...and the windows stand where they belong, none asking for attention.
            let seen = [];
            await waitFor(() => (seen = misplaced(display, overlay(display, app.child.pid), m, { focus: windowManager === "mutter" })).length === 0, {
              what: () => `${what}: the overlay on ${where(m)}, seen ${seen.join(", ")}`, timeout: 10000,
            });
            assert.doesNotMatch(describeWindow(display, main).state, new RegExp(ATTENTION), `${what}: the lesson`);
            if (round === 1 && c === layout.cases[0]) {
              // The overlay is the user's drawing layer over the screen: the
              // lesson minimised, it stays.
              assert.deepEqual(await ask("minimize_bypassing_pip"), { ok: null });
              await waitFor(() => describeWindow(display, main).iconic, { what: `${what}: the lesson minimised` });
              const o = overlay(display, app.child.pid);
              assert.deepEqual([o.canvas, o.bar].map((w) => w.mapped), [true, true], `${what}: the overlay with the lesson minimised`);
              // As the lesson comes back from sign-in (mutter restores a window it is asked to activate).
              assert.deepEqual(await ask("window|unminimize", { label: "main" }), { ok: null });
              assert.deepEqual(await ask("window|set_focus", { label: "main" }), { ok: null });
              await waitFor(() => !describeWindow(display, main).iconic, { what: `${what}: the lesson back` });
            }
            assert.deepEqual(await ask("close_annotation_overlay"), { ok: null });
            await waitFor(() => overlayWindows(display, app.child.pid).length === 0, { what: `${what}: closed` });
          }
        }
      } finally {
        await app.stop();
        copy.remove();
        await display.stop();
      }
    });
  }

// A WebDriver session's Set Window Rect moves the window from inside the
// web engine, past the program's own placement. Its clicks are made inside
// the engine, not by a user: no time of theirs reaches the window manager,
// which may leave the focus with the lesson.
for (const windowManager of ["openbox", "mutter"])
  test(`the overlay on the lesson's monitor after a WebDriver session moved it, under ${windowManager}`, { skip, timeout: 300000 }, async (t) => {
    const layout = layouts[0];
    const display = await startMonitors(layout.monitors, { windowManager });
    try {
      await withWebDriver(display, async ({ send }) => {
        const created = await send("POST", "/session", newSession(["--automation"]));
        assert.equal(created.status, 200, JSON.stringify(created.value));
        const id = created.value.sessionId;
        const find = (value) => send("POST", `/session/${id}/element`, { using: "xpath", value });
        const script = (code) => send("POST", `/session/${id}/execute/async`, {
          script: `const done = arguments[0]; ${code}.then(() => done(null), (e) => done(String(e)));`, args: [],
        });
        const draw = await waitFor(async () => (await find("//button[text()='Draw on the screen']")).value?.[ELEMENT],
          { what: "the lesson's drawing button", timeout: 60000 });
        const [pid] = processesOf(join(stage, "palavero"));
        const monitors = display.monitors();
        const main = await mainWindow(display, { child: { pid } });
        for (let round = 1; round <= ROUNDS * 2; round++) {
          const target = monitors[round % 2];
          const at = { x: target.x + 300, y: target.y + 150 };
          const moved = await send("POST", `/session/${id}/window/rect`, at);
          assert.equal(moved.status, 200, JSON.stringify(moved.value));
          const lesson = await waitFor(() => {
            const g = windowGeometry(display, main);
            return monitorOf(g, monitors) === round % 2 && g;
          }, { what: `round ${round}: the lesson moved to ${JSON.stringify(at)}` });
          const m = { ...monitors[monitorOf(lesson, monitors)], mapped: true };
          const what = `round ${round}: lesson at ${where({ ...lesson, mapped: true })}`;
          assert.equal((await send("POST", `/session/${id}/element/${draw}/click`, {})).status, 200, what);
          let seen = [];
          await waitFor(() => (seen = misplaced(display, overlay(display, pid), m)).length === 0, {
            what: () => `${what}: the overlay on ${where(m)}, seen ${seen.join(", ")}`, timeout: 15000,
          });
          assert.equal((await script("window.webshell.invoke('close_annotation_overlay')")).value, null, what);
          await waitFor(() => overlayWindows(display, pid).length === 0, { what: `${what}: closed` });
        }
        t.diagnostic(`${ROUNDS * 2} rounds, the lesson moved by Set Window Rect between ${monitors.length} monitors`);
      });
    } finally {
      await display.stop();
    }
  });

// GNOME on Wayland: the program goes through mutter's XWayland, and the
// overlay is docked on the monitor there as anywhere.
const waylandSkip = !canStartMonitors && "mutter's XWayland needs the X socket folder open to all (root here)";

test("in a GNOME Wayland session: through XWayland, the lesson, the overlay docked on the monitor, nothing demanding attention", { skip: waylandSkip, timeout: 180000 }, async () => {
  const session = await startWaylandSession();
  const copy = stageCopy();
  try {
    const { app, entries, ask } = await drivenApp(session, copy.dir, { env: { FAKE_OVERLAY_PAGE: overlayPage, ...session.programEnv } });
    try {
      const warnings = app.log().split("\n").filter((line) => line.includes("[WARN] [display]")).map((line) => line.replace(/^.*\[WARN\] /, ""));
      assert.ok(warnings[0]?.startsWith("[display] Wayland session: running through XWayland"), warnings.join("\n"));
      const main = await mainWindow(session, app);
      execFileSync("xdotool", ["mousemove", "--window", main, "640", "400", "click", "1"], { env: session.env });
      const m = { x: 0, y: 0, width: 1920, height: 1080, mapped: true };
      assert.deepEqual(await ask("open_annotation_overlay", { lang: "en" }), { ok: null });
      await waitFor(() => {
        const labels = entries().filter((e) => e.kind === "fitted").map((e) => e.label);
        return labels.includes("annotate-bar") && labels.includes("annotate-tools");
      }, { what: "both panels fitted" });
      let seen = [];
      await waitFor(() => (seen = misplaced(session, overlay(session, app.child.pid), m, { focus: true })).length === 0, {
        what: () => `the overlay on ${where(m)}, seen ${seen.join(", ")}`, timeout: 15000,
      });
      assert.doesNotMatch(describeWindow(session, main).state, new RegExp(ATTENTION), "the lesson");
    } finally {
      await app.stop();
    }
  } finally {
    copy.remove();
    await session.stop();
  }
});

test("a Wayland session whose XWayland can't be opened: the program runs on Wayland itself and says so", { skip: waylandSkip, timeout: 120000 }, async () => {
  const session = await startWaylandSession();
  const copy = stageCopy();
  try {
    // A display number nothing serves.
    const { app } = await drivenApp(session, copy.dir, { env: { ...session.programEnv, DISPLAY: ":87" } });
    try {
      const warnings = app.log().split("\n").filter((line) => line.includes("[WARN] [display]")).map((line) => line.replace(/^.*\[WARN\] /, ""));
      assert.deepEqual(warnings.slice(0, 2), [
        "[display] Wayland session: XWayland's display :87 cannot be opened, so the program runs on Wayland itself",
        "[display] running on Wayland: the compositor ignores keep-above, window placement and all-workspaces, so the annotation overlay may be covered or misplaced (without GDK_BACKEND, XWayland is used when there is one)",
      ]);
      assert.doesNotMatch(app.log(), /Failed to initialize gtk backend/);
    } finally {
      await app.stop();
    }
  } finally {
    copy.remove();
    await session.stop();
  }
});
