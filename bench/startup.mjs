// Start-up to the splash page, against a bare WebKitGTK window showing the
// same page from a custom scheme. Both are timed from outside: from process
// start until the X server shows the page's background colour. Runs are
// interleaved; medians are reported. The program runs twice over: as it
// is (web pages in the bubblewrap sandbox) and with WebKit's switch that
// turns the sandbox off, which shows what the sandbox costs. Also the UI process's RSS and CPU use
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
  palavero: { command: [join(copy.dir, "palavero")] },
  unconfined: { command: [join(copy.dir, "palavero")], env: { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1" } },
  bare: { command: [join(repo, "build/bench/bare_webkit"), join(repo, "assets/index.html")] },
};
const names = Object.keys(contenders);

const display = await startDisplay();
const results = Object.fromEntries(names.map((name) => [name, []]));
try {
  for (let i = 0; i < runs; i++) {
    const order = names.map((_, k) => names[(i + k) % names.length]);
    for (const name of order) {
      const { home, env } = runEnv(display, { FAKE_MODE: "hang", ...contenders[name].env });
      // A point inside the window's page, away from the spinner and text.
      const out = execFileSync(probe, ["400", "250", "0f1115", "3", "--", ...contenders[name].command], {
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
const row = (label, key, unit, [a, b]) => {
  const x = summary(a, key), y = summary(b, key);
  console.log(`${label.padEnd(28)} ${a} ${x.toFixed(1).padStart(8)} ${unit}   ${b} ${y.toFixed(1).padStart(8)} ${unit}   ratio ${(x / y).toFixed(2)}`);
};
console.log(`start-up to the splash page, ${runs} interleaved runs each, medians`);
row("process start → page shown", "paint_ms", "ms", ["palavero", "bare"]);
row("UI process RSS, spinning", "rss_kib", "KiB", ["palavero", "bare"]);
row("UI process CPU, spinning", "cpu_percent", "%", ["palavero", "bare"]);
console.log("the sandbox's cost: the same program with the sandbox switched off");
row("process start → page shown", "paint_ms", "ms", ["palavero", "unconfined"]);
for (const name of names) console.log(`all paint times (ms) ${name.padStart(10)}:`, results[name].map((r) => r.paint_ms).join(" "));
