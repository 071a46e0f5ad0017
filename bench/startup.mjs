// Start-up to the splash page, against a bare WebKitGTK window showing the
// same page from a custom scheme. Both are timed from outside: from process
// start until the X server shows the page's background colour. Runs are
// interleaved; medians are reported. Also the UI process's RSS and CPU use
// while the splash page's spinner turns.
// Usage: node bench/startup.mjs [runs]   (after a build)
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { startDisplay, repo, stageCopy, removeTree } from "../tests/e2e/harness.mjs";
import { median, runEnv } from "./common.mjs";

const runs = Number(process.argv[2] ?? 12);
const probe = join(repo, "build/bench/paint_probe");
// A server that never becomes ready keeps the splash page (and its spinner) up.
const copy = stageCopy();
const contenders = {
  palavero: [join(copy.dir, "palavero")],
  bare: [join(repo, "build/bench/bare_webkit"), join(repo, "assets/index.html")],
};

const display = await startDisplay();
const results = { palavero: [], bare: [] };
try {
  for (let i = 0; i < runs; i++) {
    const order = i % 2 ? ["bare", "palavero"] : ["palavero", "bare"];
    for (const name of order) {
      const { home, env } = runEnv(display, { FAKE_MODE: "hang" });
      // A point inside the window's page, away from the spinner and text.
      const out = execFileSync(probe, ["400", "250", "0f1115", "3", "--", ...contenders[name]], {
        env, encoding: "utf8", stdio: ["ignore", "pipe", "inherit"],
      });
      results[name].push(JSON.parse(out));
      removeTree(home);
    }
  }
} finally {
  await display.stop();
  copy.remove();
}

const summary = (name, key) => median(results[name].map((r) => r[key]));
const row = (label, key, unit) => {
  const p = summary("palavero", key), b = summary("bare", key);
  console.log(`${label.padEnd(28)} palavero ${p.toFixed(1).padStart(8)} ${unit}   bare ${b.toFixed(1).padStart(8)} ${unit}   ratio ${(p / b).toFixed(2)}`);
};
console.log(`start-up to the splash page, ${runs} interleaved runs each, medians`);
row("process start → page shown", "paint_ms", "ms");
row("UI process RSS, spinning", "rss_kib", "KiB");
row("UI process CPU, spinning", "cpu_percent", "%");
console.log("all paint times (ms): palavero", results.palavero.map((r) => r.paint_ms).join(" "));
console.log("                         bare", results.bare.map((r) => r.paint_ms).join(" "));
