// CPU while the splash page's spinner turns, of the program's whole process
// tree (UI, web and network processes, and the stand-in server) and of the
// X server: the program started with no renderer variable (its own choice),
// against a bare WebKitGTK window with the DMA-BUF renderer off, and the
// program with the DMA-BUF renderer kept on by the user. Runs are
// interleaved; medians are reported.
// Usage: node bench/renderer.mjs [runs]   (after a build)
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay, repo, stageCopy, childrenOf, removeTree } from "../tests/e2e/harness.mjs";
import { median, runEnv } from "./common.mjs";

const runs = Number(process.argv[2] ?? 6);
const settle = 3000;   // start-up, then the spinner alone
const window = 4000;   // the measured stretch
const ticks = 100;     // clock ticks per second on Linux

// A server that never becomes ready keeps the splash page (and its spinner) up.
const copy = stageCopy();
const contenders = {
  "palavero, its own choice": { command: [join(copy.dir, "palavero")], env: { WEBKIT_DISABLE_DMABUF_RENDERER: undefined } },
  "bare WebKitGTK, DMA-BUF off": {
    command: [join(repo, "build/bench/bare_webkit"), join(repo, "assets/index.html")],
    env: { WEBKIT_DISABLE_DMABUF_RENDERER: "1" },
  },
  "palavero, DMA-BUF kept on": { command: [join(copy.dir, "palavero")], env: { WEBKIT_DISABLE_DMABUF_RENDERER: "0" } },
};

// user + system time of a process, in seconds.
function cpuSeconds(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ");
    return (Number(fields[11]) + Number(fields[12])) / ticks;
  } catch {
    return 0;
  }
}

function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try {
      all.push(...childrenOf(all[i]));
    } catch {}
  }
  return all;
}

const display = await startDisplay();
const results = Object.fromEntries(Object.keys(contenders).map((name) => [name, { program: [], x: [] }]));
try {
  for (let i = 0; i < runs; i++) {
    const names = Object.keys(contenders);
    const order = i % 2 ? names.reverse() : names;
    for (const name of order) {
      const { command, env: extra } = contenders[name];
      const { home, env } = runEnv(display, { FAKE_MODE: "hang", ...extra });
      for (const [key, value] of Object.entries(env)) if (value === undefined) delete env[key];
      const child = spawn(command[0], command.slice(1), { env, cwd: home, stdio: "ignore" });
      await sleep(settle);
      const pids = tree(child.pid);
      const before = pids.map(cpuSeconds).reduce((a, b) => a + b, 0);
      const xBefore = cpuSeconds(display.pid);
      await sleep(window);
      const after = tree(child.pid).map(cpuSeconds).reduce((a, b) => a + b, 0);
      const xAfter = cpuSeconds(display.pid);
      results[name].program.push(((after - before) / (window / 1000)) * 100);
      results[name].x.push(((xAfter - xBefore) / (window / 1000)) * 100);
      child.kill("SIGTERM");
      await new Promise((done) => child.once("exit", done));
      removeTree(home);
    }
  }
} finally {
  await display.stop();
  copy.remove();
}

const baseline = "bare WebKitGTK, DMA-BUF off";
console.log(`CPU while the splash spins, ${runs} interleaved runs each, medians (% of one core)`);
for (const [name, r] of Object.entries(results)) {
  const program = median(r.program), x = median(r.x);
  const base = median(results[baseline].program) + median(results[baseline].x);
  console.log(`${name.padEnd(30)} process tree ${program.toFixed(1).padStart(6)} %   X server ${x.toFixed(1).padStart(6)} %   ` +
    `together vs baseline ${((program + x) / base).toFixed(2)}`);
}
