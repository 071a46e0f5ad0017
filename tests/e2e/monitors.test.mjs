// The annotation overlay on two monitors: its windows go on the lesson
// window's monitor, whichever that is, and the web application's own
// panel pages fit them there. A new window sat at 0,0 (the left monitor)
// until the window manager placed it, and that raced the placement: every
// case runs several times in a row.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import {
  startMonitors, canStartMonitors, stageCopy, drivenApp, mainWindow, windowGeometry, waitFor, overlayWindows,
  describeWindow, repo,
} from "./harness.mjs";

const ROUNDS = Number(process.env.OVERLAY_ROUNDS ?? 4);
const overlayPage = join(repo, "web", "apps", "web", "public", "annotate.html");

// Lesson positions are the main window's (1280 x 800) top-left corner.
const layouts = [
  {
    name: "two 1920x1080 side by side",
    monitors: [{ x: 0, y: 0, width: 1920, height: 1080 }, { x: 1920, y: 0, width: 1920, height: 1080 }],
    cases: [
      { lesson: "on the right monitor", at: [2300, 150], monitor: 1 },
      { lesson: "straddling, three quarters on the right", at: [1600, 150], monitor: 1 },
      { lesson: "on the left monitor", at: [200, 150], monitor: 0 },
    ],
  },
  {
    name: "1280x1024 at 0,0 and 1920x1080 at 1280,400",
    monitors: [{ x: 0, y: 0, width: 1280, height: 1024 }, { x: 1280, y: 400, width: 1920, height: 1080 }],
    cases: [
      { lesson: "on the lower right monitor", at: [1500, 600], monitor: 1 },
      { lesson: "on the upper left monitor", at: [0, 100], monitor: 0 },
    ],
  },
];

// Canvas, bar and tools in the order they were made: X gives a client's
// windows rising ids.
function overlay(display, pid) {
  const all = overlayWindows(display, pid).sort((a, b) => Number(a) - Number(b)).map((id) => describeWindow(display, id));
  return { canvas: all[0], bar: all[1], tools: all[2], all };
}

const where = (w) => (w ? `${w.width}x${w.height}+${w.x}+${w.y}${w.mapped ? "" : " hidden"}` : "none");

// With openbox and no panel the work area is the whole monitor.
function misplaced(o, m) {
  const wrong = [];
  if (o.all.length !== 3) return [`windows ${o.all.map(where).join(", ")}`];
  const centred = (start, room, size) => start + Math.trunc((room - size) / 2);
  if (where(o.canvas) !== where(m)) wrong.push(`canvas ${where(o.canvas)}`);
  if (!o.bar.mapped || o.bar.y !== m.y || o.bar.x !== centred(m.x, m.width, o.bar.width)) wrong.push(`bar ${where(o.bar)}`);
  if (!o.tools.mapped || o.tools.x !== m.x || o.tools.y !== centred(m.y, m.height, o.tools.height))
    wrong.push(`tools ${where(o.tools)}`);
  return wrong;
}

for (const layout of layouts) {
  test(`the overlay on the lesson's monitor, ${layout.name}`, { skip: !canStartMonitors && "Xorg's dummy driver needs root here", timeout: 240000 }, async () => {
    const display = await startMonitors(layout.monitors);
    const copy = stageCopy();
    const { app, entries, ask } = await drivenApp(display, copy.dir, { env: { FAKE_OVERLAY_PAGE: overlayPage } });
    try {
      const main = await mainWindow(display, app);
      for (const c of layout.cases) {
        const m = { ...layout.monitors[c.monitor], mapped: true };
        execFileSync("xdotool", ["windowmove", main, String(c.at[0]), String(c.at[1])], { env: display.env });
        await waitFor(() => {
          const g = windowGeometry(display, main);
          return Math.abs(g.x - c.at[0]) < 40 && Math.abs(g.y - c.at[1]) < 60;
        }, { what: `the lesson moved to ${c.at}` });
        for (let round = 1; round <= ROUNDS; round++) {
          const what = `lesson ${c.lesson}, round ${round}`;
          const fitted = () => entries().filter((e) => e.kind === "fitted");
          const before = fitted().length;
          assert.deepEqual(await ask("open_annotation_overlay", { lang: "en" }), { ok: null }, what);
          // Both panel pages have fitted their windows...
          await waitFor(() => {
            const labels = fitted().slice(before).map((e) => e.label);
            return labels.includes("annotate-bar") && labels.includes("annotate-tools");
          }, { what: `${what}: both panels fitted` });
          // ...and the windows stand where they belong.
          let seen = [];
          await waitFor(() => (seen = misplaced(overlay(display, app.child.pid), m)).length === 0, {
            what: () => `${what}: the overlay on ${where(m)}, seen ${seen.join(", ")}`, timeout: 10000,
          });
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
