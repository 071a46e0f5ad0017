// Restart with the demo web application: from the "Restart the app" button
// until the new instance shows the lesson page again (read back from the X
// server), against a cold start of the program to the same page. Interleaved
// runs, medians. Goal: a restart takes at most a cold start + 300 ms.
// Usage: node bench/restart.mjs [runs]   (after a build)
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { repo, stage, removeTree, launch, waitFor, mainWindow, grab, countColour, ACCENT,
  processesOf, stopInstances } from "../tests/e2e/harness.mjs";
import { interleaved, median, runEnv, coldStart, LESSON_POINT } from "./common.mjs";

const runs = Number(process.argv[2] ?? 8);
const probe = join(repo, "build/bench/paint_probe");
const program = join(stage, "palavero");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const cold = (display) => coldStart(display, 0).paint_ms;

async function restart(display) {
  const { home, env } = runEnv(display);
  const app = await launch(display, { home, env, quiet: true });
  try {
    const id = await mainWindow(display, app);
    await waitFor(() => { const image = grab(display, id); return image && countColour(image, ACCENT, 12) > 20000; },
      { what: "the lesson page", timeout: 30000 });
    await sleep(500);  // the page's script has attached its handlers
    execFileSync("xdotool", ["windowactivate", "--sync", id], { env: display.env });
    // "Restart the app" is the ninth button of the page. The first key also
    // loads the spelling dictionaries: that happens before the clock starts.
    execFileSync("xdotool", ["key", ...Array(9).fill("Tab")], { env: display.env });
    await sleep(500);
    const out = execFileSync(probe, ["--reappear", ...LESSON_POINT, "--", "xdotool", "key", "Return"], { env: display.env, encoding: "utf8" });
    return JSON.parse(out).ms;
  } finally {
    await stopInstances(processesOf(program, [app.child.pid]));
    await app.stop();
    removeTree(home);
  }
}

// A pause between runs lets the port go.
const results = await interleaved(runs, { cold, restart }, { pause: 300 });

const c = median(results.cold);
const r = median(results.restart);
console.log(`restart with the demo application, ${runs} interleaved runs each, medians`);
console.log(`cold start → lesson page shown           ${c.toFixed(1)} ms`);
console.log(`Restart button → lesson page shown again ${r.toFixed(1)} ms`);
console.log(`restart − cold start                     ${(r - c).toFixed(1)} ms (goal: at most 300 ms)`);
console.log("all (ms): cold", results.cold.map((v) => v.toFixed(1)).join(" "));
console.log("          restart", results.restart.map((v) => v.toFixed(1)).join(" "));
