// Memory with the demo lesson shown: the proportional set size (Pss, shared
// pages divided among their users) of every process of the program's tree,
// against the least the same lesson costs: its server alone (default Node
// settings) and the page in a bare WebKitGTK window. Interleaved runs,
// medians per process.
// Usage: node bench/memory.mjs [runs]   (after a build)
import { spawn } from "node:child_process";
import { readFileSync, readlinkSync } from "node:fs";
import { basename, join } from "node:path";
import { repo, removeTree, launch, waitFor, descendantsOf } from "../tests/e2e/harness.mjs";
import { interleaved, median, runEnv, serverAlone, noteProgramSandbox, bareEnv, bareNote } from "./common.mjs";

const runs = Number(process.argv[2] ?? 3);
const settle = 4000;  // after the lesson's address is loaded
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const pssKiB = (pid) => Number(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m)[1]);
const roles = { palavero: "shell (UI process)", bare_webkit: "shell (UI process)", WebKitNetworkProcess: "network process",
  WebKitWebProcess: "web process", node: "web application server", bwrap: "sandbox helpers", "xdg-dbus-proxy": "sandbox helpers" };

// Pss by role of a set of processes.
function measure(pids) {
  const byRole = {};
  for (const pid of pids) {
    try {
      const role = roles[basename(readlinkSync(`/proc/${pid}/exe`))];
      if (role) byRole[role] = (byRole[role] ?? 0) + pssKiB(pid);
    } catch {
      // a helper that ended meanwhile
    }
  }
  return byRole;
}

async function program(display) {
  const { home, env } = runEnv(display);
  const app = await launch(display, { home, env, quiet: true });
  try {
    await waitFor(() => app.log().includes("Next.js server ready on"), { what: "the hand-off", timeout: 60000 });
    await sleep(settle);
    noteProgramSandbox(app.log());
    return measure([app.child.pid, ...descendantsOf(app.child.pid)]);
  } finally {
    await app.stop();
  }
}

async function baseline(display) {
  const { home, env } = runEnv(display);
  const server = await serverAlone({ interval: 50 });
  let view;
  try {
    view = spawn(join(repo, "build/bench/bare_webkit"), ["--url", server.url], { env: bareEnv(env), stdio: "ignore" });
    await sleep(settle);
    return measure([server.pid, view.pid, ...descendantsOf(view.pid)]);
  } finally {
    if (view && view.exitCode === null && view.signalCode === null) {
      view.kill("SIGKILL");
      await new Promise((r) => view.on("exit", r));
    }
    await server.stop();
    await sleep(300);  // the web engine's helpers follow their parent
    removeTree(home);
  }
}

const results = await interleaved(runs, { program, baseline });

const mib = (kib) => (kib / 1024).toFixed(1).padStart(7);
const rows = [...new Set(Object.values(roles))];
const total = (r) => Object.values(r).reduce((a, b) => a + b, 0);
console.log(`Pss with the demo lesson shown, ${runs} interleaved runs each, medians (MiB)`);
console.log(`${"".padEnd(24)} program  baseline`);
for (const role of rows)
  console.log(`${role.padEnd(24)} ${mib(median(results.program.map((r) => r[role] ?? 0)))}   ${mib(median(results.baseline.map((r) => r[role] ?? 0)))}`);
const programTotal = median(results.program.map(total));
const baselineTotal = median(results.baseline.map(total));
console.log(`${"whole tree".padEnd(24)} ${mib(programTotal)}   ${mib(baselineTotal)}   ratio ${(programTotal / baselineTotal).toFixed(2)}`);
console.log(`baseline: the server alone with Node's defaults and the page in a bare WebKitGTK window; ${bareNote()}`);
console.log(`goal: the program's tree at most 250 MiB: ${programTotal / 1024 <= 250 ? "met" : "not met"}`);
