// Launch to hand-off with the demo web application: from the program's
// start until its window shows the lesson page (read back from the X
// server), against the floor: the same server alone, from spawn to its first
// ready answer. Interleaved runs, medians. Also the peak RSS of the shell
// process and of its whole process tree once the lesson page is shown.
// Usage: node bench/handoff.mjs [runs]   (after a build)
import { execFileSync, spawn } from "node:child_process";
import { join } from "node:path";
import { randomBytes } from "node:crypto";
import { startDisplay, repo, stage, removeTree } from "../tests/e2e/harness.mjs";
import { median, runEnv } from "./common.mjs";

const runs = Number(process.argv[2] ?? 12);
const probe = join(repo, "build/bench/paint_probe");
const bundle = join(stage, "resources/standalone");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The server alone: spawn, then ask for readiness every 5 ms.
async function serverAlone() {
  const nonce = randomBytes(16).toString("hex");
  const port = 47816;
  const start = performance.now();
  const child = spawn(join(stage, "node"), ["apps/web/server.js"], {
    cwd: bundle, stdio: "ignore",
    env: { ...process.env, PORT: String(port), HOSTNAME: "127.0.0.1", NODE_ENV: "production", PALAVERO_SIDECAR_NONCE: nonce },
  });
  try {
    for (;;) {
      try {
        const response = await fetch(`http://127.0.0.1:${port}/api/desktop/sidecar`);
        if (response.status === 200 && (await response.text()) === nonce) return performance.now() - start;
      } catch {}
      await sleep(5);
    }
  } finally {
    child.kill("SIGKILL");
    await new Promise((r) => child.on("exit", r));
  }
}

const display = await startDisplay();
const shell = [];
const alone = [];
try {
  for (let i = 0; i < runs; i++) {
    const { home, env } = runEnv(display);
    const runShell = () => {
      // A point inside the lesson page's first button (accent blue).
      const out = execFileSync(probe, ["620", "300", "7da4ff", "1", "--", join(stage, "palavero")], {
        env, encoding: "utf8", stdio: ["ignore", "pipe", "inherit"],
      });
      shell.push(JSON.parse(out));
    };
    if (i % 2) { alone.push(await serverAlone()); runShell(); } else { runShell(); alone.push(await serverAlone()); }
    removeTree(home);
    await sleep(300);  // let the port go
  }
} finally {
  await display.stop();
}

const paint = median(shell.map((r) => r.paint_ms));
const floor = median(alone);
console.log(`launch to hand-off with the demo application, ${runs} interleaved runs each, medians`);
console.log(`program start → lesson page shown   ${paint.toFixed(1)} ms`);
console.log(`server alone: spawn → ready answer  ${floor.toFixed(1)} ms (floor)`);
console.log(`shell overhead                      ${(paint - floor).toFixed(1)} ms, ratio ${(paint / floor).toFixed(2)}`);
console.log(`peak RSS, shell process             ${(median(shell.map((r) => r.hwm_kib)) / 1024).toFixed(1)} MiB`);
console.log(`RSS of the whole tree, page shown   ${(median(shell.map((r) => r.tree_rss_kib)) / 1024).toFixed(1)} MiB (sum of peaks ${(median(shell.map((r) => r.tree_hwm_kib)) / 1024).toFixed(1)} MiB)`);
console.log("all (ms): shell", shell.map((r) => r.paint_ms).join(" "));
console.log("          alone", alone.map((v) => v.toFixed(1)).join(" "));
