// Launch to hand-off with the demo web application: from the program's
// start until its window shows the lesson page (read back from the X
// server), against the floor: the same server alone, from spawn to its first
// ready answer. Interleaved runs, medians. Also the peak RSS of the shell
// process and of its whole process tree once the lesson page is shown.
// Usage: node bench/handoff.mjs [runs]   (after a build)
import { interleaved, median, coldStart, serverAlone } from "./common.mjs";

const runs = Number(process.argv[2] ?? 12);

// Sampled for a second once shown, for the RSS figures.
const program = (display) => coldStart(display, 1);

// The server alone: spawn, then ask for readiness every 5 ms.
async function server() {
  const alone = await serverAlone();
  await alone.stop();
  return alone.ms;
}

// A pause between runs lets the port go.
const { program: shell, server: alone } = await interleaved(runs, { program, server }, { pause: 300 });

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
