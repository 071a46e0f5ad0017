// The command bridge: a page calls set_minimize_to_pip 20,000 times in
// sequence in the real program, against the same sequence of bare
// WebKitGTK script messages answered at once by a handler with reply.
// Then open_annotation_overlay until all three overlay windows have drawn.
// Usage: node bench/bridge.mjs [runs] [calls]   (after a build)
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { startDisplay, repo, stageCopy, removeTree, launch, waitFor, readReport } from "../tests/e2e/harness.mjs";
import { median, runEnv, noteProgramSandbox, bareEnv, bareNote } from "./common.mjs";

const runs = Number(process.argv[2] ?? 3);
const calls = Number(process.argv[3] ?? 20000);
const copy = stageCopy();
const display = await startDisplay();

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}
const figures = (r) => {
  if (!r.isolated) console.warn("warning: a page without fine timers; per-call figures are in whole milliseconds");
  return figures_(r);
};
const figures_ = (r) => ({ median: median(r.times), p99: percentile(r.times, 0.99), perSecond: r.times.length / (r.total / 1000) });

async function program() {
  const { home, env } = runEnv(display);
  const report = join(home, "report.jsonl");
  const app = await launch(display, { dir: copy.dir, home, quiet: true,
    env: { ...env, FAKE_MODE: "bench", FAKE_REPORT: report, FAKE_CALLS: String(calls) } });
  try {
    const find = (kind) => readReport(report).find((e) => e.kind === kind || e.kind === "page-error");
    const bridge = await waitFor(() => find("bridge-bench"), { what: "the bridge figures", timeout: 600000, interval: 500 });
    if (bridge.kind === "page-error") throw new Error(bridge.error);
    const overlay = await waitFor(() => find("overlay-bench"), { what: "the overlay figures", timeout: 120000, interval: 500 });
    if (overlay.kind === "page-error") throw new Error(overlay.error);
    noteProgramSandbox(app.log());
    return { bridge, overlay };
  } finally {
    await app.stop();
  }
}

// The baseline page, served as the program's benchmark page is: isolated,
// so that its timers are finer than a millisecond.
const page = readFileSync(join(repo, "bench/bridge_page.html"));
const server = createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html", "cross-origin-opener-policy": "same-origin",
    "cross-origin-embedder-policy": "require-corp" });
  res.end(page);
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const pageUrl = `http://127.0.0.1:${server.address().port}/#${calls}`;

async function bare() {
  const { home, env } = runEnv(display);
  try {
    const out = await new Promise((done, fail) => execFile(join(repo, "build/bench/bare_webkit"), ["--handler", pageUrl],
      { env: bareEnv(env), encoding: "utf8", maxBuffer: 64 << 20 }, (error, stdout) => (error ? fail(error) : done(stdout))));
    return JSON.parse(out.trim().split("\n").pop());
  } finally {
    removeTree(home);
  }
}

const results = { palavero: [], bare: [], overlay: [] };
try {
  for (let i = 0; i < runs; i++) {
    const order = i % 2 ? ["bare", "palavero"] : ["palavero", "bare"];
    for (const name of order) {
      if (name === "bare") results.bare.push(figures(await bare()));
      else {
        const { bridge, overlay } = await program();
        results.palavero.push(figures(bridge));
        results.overlay.push(...overlay.times);
      }
    }
  }
} finally {
  server.close();
  await display.stop();
  copy.remove();
}

const m = (name, key) => median(results[name].map((r) => r[key]));
console.log(`bridge round trip, ${calls} sequential calls, ${runs} interleaved runs each, medians of the runs`);
for (const [label, key, unit, digits] of [["per call, median", "median", "ms", 3], ["per call, p99", "p99", "ms", 3], ["calls per second", "perSecond", "/s", 0]]) {
  const p = m("palavero", key), b = m("bare", key);
  console.log(`${label.padEnd(20)} palavero ${p.toFixed(digits).padStart(9)} ${unit}   bare ${b.toFixed(digits).padStart(9)} ${unit}   ratio ${(p / b).toFixed(2)}`);
}
console.log(bareNote());
console.log(`open_annotation_overlay to all three windows drawn: median ${median(results.overlay).toFixed(1)} ms over ${results.overlay.length} opens` +
  ` (min ${Math.min(...results.overlay).toFixed(1)}, max ${Math.max(...results.overlay).toFixed(1)})`);
