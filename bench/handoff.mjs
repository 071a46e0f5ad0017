// Launch to hand-off with the demo web application: from the program's
// start until its window shows the lesson page (read back from the X
// server), against the floor: the same server alone, from spawn to its first
// ready answer. Interleaved runs, medians. Also the peak RSS of the shell
// process and of its whole process tree once the lesson page is shown, and
// what probing when the server writes saves: the same program beside a
// server whose output goes nowhere, found by the probe's schedule alone;
// and a start on a home used before, as every start but a user's first
// is (what the server compiled is kept: NODE_COMPILE_CACHE).
// Usage: node bench/handoff.mjs [runs]   (after a build)
import { copyFileSync, mkdtempSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { removeTree, stage } from "../tests/e2e/harness.mjs";
import { interleaved, median, coldStart, serverAlone } from "./common.mjs";

const runs = Number(process.argv[2] ?? 12);

// Sampled for a second once shown, for the RSS figures.
const program = (display) => coldStart(display, 1);

// The program finds its server's Node beside its own file: a copy of the
// program with a Node that writes nothing (one more exec of a shell).
const silentStage = mkdtempSync(join(tmpdir(), "palavero-silent-"));
copyFileSync(join(stage, "palavero"), join(silentStage, "palavero"));
symlinkSync(join(stage, "resources"), join(silentStage, "resources"));
writeFileSync(join(silentStage, "node"), `#!/bin/sh\nexec '${join(stage, "node")}' "$@" >/dev/null\n`, { mode: 0o755 });
const silent = (display) => coldStart(display, 0, { program: join(silentStage, "palavero") });

// The home's first start runs long enough for the server to keep its compiled code.
const usedHome = mkdtempSync(join(tmpdir(), "palavero-used-"));
let used = false;
async function again(display) {
  if (!used) coldStart(display, 12, { home: usedHome });
  used = true;
  return coldStart(display, 0, { home: usedHome });
}

// The server alone: spawn, then ask for readiness every 5 ms.
async function server() {
  const alone = await serverAlone();
  await alone.stop();
  return alone.ms;
}

// A pause between runs lets the port go.
let results;
try {
  results = await interleaved(runs, { program, server, silent, again }, { pause: 300 });
} finally {
  removeTree(silentStage);
  removeTree(usedHome);
}
const { program: shell, server: alone } = results;

const paint = median(shell.map((r) => r.paint_ms));
const floor = median(alone);
console.log(`launch to hand-off with the demo application, ${runs} interleaved runs each, medians`);
console.log(`program start → lesson page shown   ${paint.toFixed(1)} ms`);
console.log(`server alone: spawn → ready answer  ${floor.toFixed(1)} ms (floor)`);
console.log(`shell overhead                      ${(paint - floor).toFixed(1)} ms, ratio ${(paint / floor).toFixed(2)}`);
const quiet = median(results.silent.map((r) => r.paint_ms));
console.log(`… beside a silent server             ${quiet.toFixed(1)} ms, ratio ${(quiet / floor).toFixed(2)}: probing when the server writes saves ${(quiet - paint).toFixed(1)} ms`);
const warm = median(results.again.map((r) => r.paint_ms));
console.log(`… on a home used before              ${warm.toFixed(1)} ms, ratio ${(warm / floor).toFixed(2)}`);
console.log(`peak RSS, shell process             ${(median(shell.map((r) => r.hwm_kib)) / 1024).toFixed(1)} MiB`);
console.log(`RSS of the whole tree, page shown   ${(median(shell.map((r) => r.tree_rss_kib)) / 1024).toFixed(1)} MiB (sum of peaks ${(median(shell.map((r) => r.tree_hwm_kib)) / 1024).toFixed(1)} MiB)`);
console.log("all (ms): shell", shell.map((r) => r.paint_ms).join(" "));
console.log("          alone", alone.map((v) => v.toFixed(1)).join(" "));
console.log("         silent", results.silent.map((r) => r.paint_ms).join(" "));
console.log("          again", results.again.map((r) => r.paint_ms).join(" "));
