// The package: the .deb's size and installed size, and how much of each the
// executable, the Node runtime and the web bundle take (each part also
// compressed on its own with xz, as in the package); the AppImage's size
// against it. Then start-up, interleaved, medians, each run on a fresh home
// and cache folder: the .deb's files as installed, build/stage, and the
// AppImage mounted with FUSE, from process start to the splash page's first
// paint and to the lesson page. As root, also the AppImage where FUSE cannot
// be used (/dev/fuse hidden in a mount namespace): its first start, which
// extracts the image, and the starts after it, which find the copy.
// Further AppImage files given after the run count (other ways of packing
// the same tree) are measured mounted beside the release's.
// Usage: node bench/package.mjs [runs] [other.AppImage...]   (after scripts/package.sh and a build)
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, relative } from "node:path";
import { startDisplay, repo, stage, removeTree } from "../tests/e2e/harness.mjs";
import { median, runEnv } from "./common.mjs";

const runs = Number(process.argv[2] ?? 8);
const others = process.argv.slice(3);
const packages = join(repo, "build-release", "packages");
const deb = join(packages, readdirSync(packages).find((name) => name.endsWith("_amd64.deb")));
const appimage = join(packages, readdirSync(packages).find((name) => name.endsWith("-x86_64.AppImage")));
const probe = join(repo, "build/bench/paint_probe");
const MiB = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;

// The package's files, unpacked once: the program as installed.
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
for (const file of [appimage, ...others]) {
  const runtimeBytes = Number(execFileSync(file, ["--appimage-offset"], { encoding: "utf8" }));
  const bytes = statSync(file).size;
  console.log(`${relative(repo, file)}: ${MiB(bytes)}, ${(bytes / packed).toFixed(3)} × the .deb; runtime ${(runtimeBytes / 1024).toFixed(0)} KiB`);
}

const asRoot = process.getuid() === 0;
// The copy a start without FUSE extracted, kept between the later starts
// and moved into each run's fresh cache folder for it.
const kept = mkdtempSync(join(tmpdir(), "palavero-bench-copy-"));
const copyIn = (cache) => join(cache, "palavero-appimage");
const withoutFuse = ["unshare", "-m", "sh", "-c", 'mount --bind /dev/null /dev/fuse && exec "$0"', appimage];
const contenders = {
  installed: { command: [join(lib, "palavero")], views: ["splash", "lesson"] },
  stage: { command: [join(stage, "palavero")], views: ["splash", "lesson"] },
  AppImage: { command: [appimage], views: ["splash", "lesson"] },
  ...Object.fromEntries(others.map((file) => [basename(file), { command: [file], views: ["splash", "lesson"] }])),
  ...(asRoot ? {
    "extracting AppImage": {
      command: withoutFuse, views: ["splash"],
      before: () => removeTree(join(kept, "palavero-appimage")),
      after: (cache) => renameSync(copyIn(cache), join(kept, "palavero-appimage")),
    },
    "extracted AppImage": {
      command: withoutFuse, views: ["splash", "lesson"],
      before: (cache) => { mkdirSync(cache, { recursive: true }); renameSync(join(kept, "palavero-appimage"), copyIn(cache)); },
      after: (cache) => renameSync(copyIn(cache), join(kept, "palavero-appimage")),
    },
  } : {}),
};
const points = { splash: ["400", "250", "0f1115"], lesson: ["620", "300", "7da4ff"] };
const display = await startDisplay();
const failures = [];
const results = Object.fromEntries(Object.keys(contenders).map((name) => [name, { splash: [], lesson: [] }]));
try {
  for (let i = 0; i < runs; i++) {
    const names = Object.keys(contenders);
    for (const name of i % 2 ? names.reverse() : names) {
      for (const view of contenders[name].views) {
        const { home, env } = runEnv(display);
        const { before, after } = contenders[name];
        try {
          before?.(env.XDG_CACHE_HOME);
          // What the program says is shown only when the run fails.
          const run = spawnSync(probe, [...points[view], "1", "--", ...contenders[name].command],
            { env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
          if (run.status === 0) {
            results[name][view].push(JSON.parse(run.stdout));
          } else {
            const log = join(env.XDG_DATA_HOME, "com.palavero.desktop/logs/Palavero.log");
            failures.push(`${name}, ${view}: no ${view} within 30 s\n${run.stderr}` +
              (existsSync(log) ? readFileSync(log, "utf8").split("\n").slice(-12).join("\n") : ""));
          }
          after?.(env.XDG_CACHE_HOME);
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
  removeTree(kept);
}
for (const failure of failures) console.log(`failed run: ${failure}`);
console.log(`\nstart-up, ${runs} interleaved runs each, medians; each run on a fresh home and cache folder`);
const figure = (name, view, key) => median(results[name][view].map((r) => r[key]));
const row = (label, name, view, key, scale, unit, goal) => {
  const s = figure(name, view, key) / scale;
  const i = figure("installed", view, key) / scale;
  const b = figure("stage", view, key) / scale;
  const met = goal ? `   (goal at most ${goal}: ${s / i <= goal ? "met" : "missed"})` : "";
  console.log(`  ${label.padEnd(46)} ${s.toFixed(1).padStart(7)} ${unit}   installed ${i.toFixed(1).padStart(7)} ${unit}` +
    ` ratio ${(s / i).toFixed(2)}   build/stage ${b.toFixed(1).padStart(7)} ${unit} ratio ${(s / b).toFixed(2)}${met}`);
};
row("installed: process start → splash", "installed", "splash", "paint_ms", 1, "ms");
row("installed: process start → lesson", "installed", "lesson", "paint_ms", 1, "ms");
row("installed: peak RSS of the shell, lesson", "installed", "lesson", "hwm_kib", 1024, "MiB");
row("installed: RSS of the tree, lesson shown", "installed", "lesson", "tree_rss_kib", 1024, "MiB");
for (const name of ["AppImage", ...others.map((file) => basename(file))]) {
  row(`${name}, mounted: start → splash`, name, "splash", "paint_ms", 1, "ms", 1.1);
  row(`${name}, mounted: start → lesson`, name, "lesson", "paint_ms", 1, "ms", 1.15);
  row(`${name}, mounted: RSS of the tree, lesson`, name, "lesson", "tree_rss_kib", 1024, "MiB");
}
if (asRoot) {
  row("AppImage, first start without FUSE → splash", "extracting AppImage", "splash", "paint_ms", 1, "ms", 2.5);
  row("AppImage, later starts without FUSE → splash", "extracted AppImage", "splash", "paint_ms", 1, "ms", 1.1);
  row("AppImage, later starts without FUSE → lesson", "extracted AppImage", "lesson", "paint_ms", 1, "ms");
}
