// What the benchmarks share: medians, a clean per-run environment, the
// interleaving of contenders, a cold start to the lesson page, and the
// demo's server started on its own.
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { homeEnv, removeTree, repo, startDisplay, stage } from "../tests/e2e/harness.mjs";

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// A fresh home and data folders on the benchmark's display (or those of `home`).
export function runEnv(display, extra = {}, home = mkdtempSync(join(tmpdir(), "palavero-bench-"))) {
  return {
    home,
    env: { ...display.env, ...homeEnv(home), ...extra },
  };
}

// The bare WebKitGTK window runs its pages as the program did in its last
// run here: in WebKit's sandbox, or not (each web process call then pays
// the sandbox's system call filter on both sides of a comparison).
let programSandboxed = false;
export function noteProgramSandbox(log) {
  programSandboxed = log.includes("[sandbox] web pages run in a bubblewrap sandbox");
}
export const bareEnv = (env) => ({ ...env, BARE_SANDBOX: programSandboxed ? "1" : "0" });
export const bareNote = () => `the bare window's pages ${programSandboxed ? "in WebKit's sandbox, as the program's" : "without a sandbox, as the program's"}`;

// A point inside the demo lesson page's first button, and its colour (accent blue).
export const LESSON_POINT = ["620", "300", "7da4ff"];

// A cold start of the program on a fresh home (or on `home`, kept) until
// the lesson page shows at LESSON_POINT; paint_probe then samples it for
// `seconds` and stops it. Gives paint_probe's figures.
export function coldStart(display, seconds, { program = join(stage, "palavero"), home } = {}) {
  const run = runEnv(display, {}, home);
  try {
    const out = execFileSync(join(repo, "build/bench/paint_probe"), [...LESSON_POINT, String(seconds), "--", program],
      { env: run.env, encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] });
    return JSON.parse(out);
  } finally {
    if (!home) removeTree(run.home);
  }
}

// Runs each contender `runs` times on a display of its own, in alternating
// order so that neither always goes first; gives their figures by name.
export async function interleaved(runs, contenders, { pause = 0 } = {}) {
  const display = await startDisplay();
  const names = Object.keys(contenders);
  const results = Object.fromEntries(names.map((name) => [name, []]));
  try {
    for (let i = 0; i < runs; i++) {
      for (const name of i % 2 ? [...names].reverse() : names) {
        results[name].push(await contenders[name](display));
        await new Promise((r) => setTimeout(r, pause));
      }
    }
  } finally {
    await display.stop();
  }
  return results;
}

// The demo's web application server alone, started as the program starts it
// (without the watchdog), asked for readiness every `interval` ms. Gives the
// time from spawn to its ready answer, its address and a stop that waits
// for its end.
export async function serverAlone({ interval = 5, timeout = 60000 } = {}) {
  const nonce = randomBytes(16).toString("hex");
  const port = 47816;
  const start = performance.now();
  const child = spawn(join(stage, "node"), ["apps/web/server.js"], {
    cwd: join(stage, "resources/standalone"), stdio: "ignore",
    env: { ...process.env, PORT: String(port), HOSTNAME: "127.0.0.1", NODE_ENV: "production", PALAVERO_SIDECAR_NONCE: nonce },
  });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill("SIGKILL");
    await new Promise((r) => child.on("exit", r));
  };
  try {
    while (performance.now() - start < timeout) {
      try {
        const response = await fetch(`http://127.0.0.1:${port}/api/desktop/sidecar`);
        if (response.status === 200 && (await response.text()) === nonce)
          return { ms: performance.now() - start, url: `http://127.0.0.1:${port}/`, pid: child.pid, stop };
      } catch {}
      await new Promise((r) => setTimeout(r, interval));
    }
    throw new Error(`the server alone gave no ready answer within ${timeout} ms`);
  } catch (error) {
    await stop();
    throw error;
  }
}
