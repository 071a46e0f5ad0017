// The package: the .deb's size and installed size, and how much of each the
// executable, the Node runtime and the web bundle take (each part also
// compressed on its own with xz, as in the package). Then the program as
// installed against build/stage in the same run, interleaved, medians: from
// process start to the splash page's first paint, and to the lesson page.
// Usage: node bench/package.mjs [runs]   (after scripts/package.sh and a build)
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { startDisplay, repo, stage, removeTree } from "../tests/e2e/harness.mjs";
import { median, runEnv } from "./common.mjs";

const runs = Number(process.argv[2] ?? 8);
const packages = join(repo, "build-release", "packages");
const deb = join(packages, readdirSync(packages).find((name) => name.endsWith("_amd64.deb")));
const probe = join(repo, "build/bench/paint_probe");
const MiB = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;

// The package's files, unpacked once.
const root = mkdtempSync(join(tmpdir(), "palavero-deb-"));
execFileSync("dpkg-deb", ["-x", deb, root]);
const lib = join(root, "usr/lib/palavero");
const parts = {
  executable: [join(lib, "palavero")],
  "Node runtime": [join(lib, "node")],
  "web bundle": [join(lib, "resources/standalone")],
};
const du = (paths) => Number(execFileSync("du", ["-sb", "--apparent-size", ...paths], { encoding: "utf8" })
  .trim().split("\n").reduce((sum, line) => sum + Number(line.split("\t")[0]), 0));
const xz = (paths) => Number(execFileSync("sh", ["-c", `tar -C / -cf - ${paths.map((p) => `'${p}'`).join(" ")} | xz -6 -T2 -c | wc -c`],
  { encoding: "utf8" }).trim());
const installed = du([root]);
const packed = statSync(deb).size;
console.log(`${relative(repo, deb)}: ${MiB(packed)} (goal under 45 MB: ${packed < 45e6 ? "met" : "missed"}), installed ${MiB(installed)}`);
let counted = 0;
for (const [name, paths] of Object.entries(parts)) {
  const size = du(paths);
  counted += size;
  const compressed = xz(paths.map((p) => p.slice(1)));
  console.log(`  ${name.padEnd(14)} installed ${MiB(size).padStart(10)} (${(100 * size / installed).toFixed(1).padStart(4)} %)` +
    `   xz alone ${MiB(compressed).padStart(9)} (${(100 * compressed / packed).toFixed(1).padStart(4)} % of the .deb)`);
}
console.log(`  ${"the rest".padEnd(14)} installed ${MiB(installed - counted).padStart(10)} (icons, launcher, documents)`);

// The installed program if the package is installed, else the unpacked one.
const shipped = existsSync("/usr/lib/palavero/palavero") ? "/usr/lib/palavero/palavero" : join(lib, "palavero");
const contenders = { shipped: shipped, stage: join(stage, "palavero") };
const points = { splash: ["400", "250", "0f1115"], lesson: ["620", "300", "7da4ff"] };
const display = await startDisplay();
const results = { shipped: { splash: [], lesson: [] }, stage: { splash: [], lesson: [] } };
try {
  for (let i = 0; i < runs; i++) {
    for (const name of i % 2 ? ["stage", "shipped"] : ["shipped", "stage"]) {
      for (const [view, point] of Object.entries(points)) {
        const { home, env } = runEnv(display);
        const out = execFileSync(probe, [...point, "1", "--", contenders[name]],
          { env, encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] });
        results[name][view].push(JSON.parse(out));
        removeTree(home);
        await new Promise((r) => setTimeout(r, 300));  // let the port go
      }
    }
  }
} finally {
  await display.stop();
  removeTree(root);
}
console.log(`\nstart-up, ${runs} interleaved runs each, medians (shipped: ${shipped})`);
const row = (label, view, key, scale, unit) => {
  const s = median(results.shipped[view].map((r) => r[key])) / scale;
  const b = median(results.stage[view].map((r) => r[key])) / scale;
  console.log(`  ${label.padEnd(30)} shipped ${s.toFixed(1).padStart(7)} ${unit}   build/stage ${b.toFixed(1).padStart(7)} ${unit}   ratio ${(s / b).toFixed(2)}`);
};
row("process start → splash", "splash", "paint_ms", 1, "ms");
row("process start → lesson", "lesson", "paint_ms", 1, "ms");
row("peak RSS of the shell, lesson", "lesson", "hwm_kib", 1024, "MiB");
row("RSS of the tree, lesson shown", "lesson", "tree_rss_kib", 1024, "MiB");
