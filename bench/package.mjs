// The package: the .deb's size and installed size, and how much of each the
// executable, the Node runtime and the web bundle take (each part also
// compressed on its own with xz, as in the package); the AppImage's size
// against it. Then the program as installed, and the AppImage mounted with
// FUSE, against build/stage in the same run, interleaved, medians: from
// process start to the splash page's first paint, and to the lesson page.
// As root, also the AppImage where FUSE cannot be used (/dev/fuse hidden in
// a mount namespace): its first start, which extracts the image, and the
// starts after it, to the splash page.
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
const appimage = join(packages, readdirSync(packages).find((name) => name.endsWith("-x86_64.AppImage")));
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
const runtimeBytes = Number(execFileSync(appimage, ["--appimage-offset"], { encoding: "utf8" }));
const appimageBytes = statSync(appimage).size;
console.log(`${relative(repo, appimage)}: ${MiB(appimageBytes)}, ${(appimageBytes / packed).toFixed(3)} × the .deb ` +
  `(goal at most 1.1: ${appimageBytes <= 1.1 * packed ? "met" : "missed"}); runtime ${(runtimeBytes / 1024).toFixed(0)} KiB`);

// The installed program if the package is installed, else the unpacked one.
const shipped = existsSync("/usr/lib/palavero/palavero") ? "/usr/lib/palavero/palavero" : join(lib, "palavero");
const asRoot = process.getuid() === 0;
// The AppImage without FUSE, in a cache of the benchmark's: emptied before
// each first start, kept for the later ones.
const cacheHome = mkdtempSync(join(tmpdir(), "palavero-bench-cache-"));
const withoutFuse = ["unshare", "-m", "sh", "-c", 'mount --bind /dev/null /dev/fuse && exec "$0"', appimage];
const contenders = {
  shipped: { command: [shipped], views: ["splash", "lesson"] },
  stage: { command: [join(stage, "palavero")], views: ["splash", "lesson"] },
  AppImage: { command: [appimage], views: ["splash", "lesson"] },
  ...(asRoot ? {
    "extracting AppImage": { command: withoutFuse, views: ["splash"], before: () => removeTree(join(cacheHome, "palavero-appimage")) },
    "extracted AppImage": { command: withoutFuse, views: ["splash"] },
  } : {}),
};
const points = { splash: ["400", "250", "0f1115"], lesson: ["620", "300", "7da4ff"] };
const display = await startDisplay();
const results = Object.fromEntries(Object.keys(contenders).map((name) => [name, { splash: [], lesson: [] }]));
try {
  for (let i = 0; i < runs; i++) {
    const names = Object.keys(contenders);
    for (const name of i % 2 ? names.reverse() : names) {
      for (const view of contenders[name].views) {
        contenders[name].before?.();
        const { home, env } = runEnv(display, { XDG_CACHE_HOME: cacheHome });
        try {
          const out = execFileSync(probe, [...points[view], "1", "--", ...contenders[name].command],
            { env, encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] });
          results[name][view].push(JSON.parse(out));
        } finally {
          removeTree(home);
        }
        await new Promise((r) => setTimeout(r, 300));  // let the port go
      }
    }
  }
} finally {
  await display.stop();
  removeTree(root);
  removeTree(cacheHome);
}
console.log(`\nstart-up, ${runs} interleaved runs each, medians (shipped: ${shipped})`);
const figure = (name, view, key) => median(results[name][view].map((r) => r[key]));
const row = (label, name, view, key, scale, unit, goal) => {
  const s = figure(name, view, key) / scale;
  const b = figure("stage", view, key) / scale;
  const met = goal ? `   (goal at most ${goal}: ${s / b <= goal ? "met" : "missed"})` : "";
  console.log(`  ${label.padEnd(42)} ${s.toFixed(1).padStart(7)} ${unit}   build/stage ${b.toFixed(1).padStart(7)} ${unit}   ratio ${(s / b).toFixed(2)}${met}`);
};
row("shipped: process start → splash", "shipped", "splash", "paint_ms", 1, "ms");
row("shipped: process start → lesson", "shipped", "lesson", "paint_ms", 1, "ms");
row("shipped: peak RSS of the shell, lesson", "shipped", "lesson", "hwm_kib", 1024, "MiB");
row("shipped: RSS of the tree, lesson shown", "shipped", "lesson", "tree_rss_kib", 1024, "MiB");
row("AppImage, mounted: process start → splash", "AppImage", "splash", "paint_ms", 1, "ms", 1.2);
row("AppImage, mounted: process start → lesson", "AppImage", "lesson", "paint_ms", 1, "ms");
row("AppImage, mounted: RSS of the tree, lesson", "AppImage", "lesson", "tree_rss_kib", 1024, "MiB");
if (asRoot) {
  row("AppImage, first start without FUSE → splash", "extracting AppImage", "splash", "paint_ms", 1, "ms");
  row("AppImage, later starts without FUSE → splash", "extracted AppImage", "splash", "paint_ms", 1, "ms");
}
