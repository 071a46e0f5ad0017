// The AppImage as a user gets it: one file, made executable and started by
// an unprivileged user (root only sets the stage). Mounted with FUSE where
// /dev/fuse works; where it does not (here: a mount namespace in which
// /dev/null is bound over /dev/fuse), run from a copy extracted once.
// Needs root and the AppImage made by scripts/package.sh.
import { test, before, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, renameSync, rmSync, statSync,
  symlinkSync, unlinkSync, writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import {
  repo, startDisplay, launch, mainWindow, grab, countColour, ACCENT, waitFor, alive, childrenOf, removeTree,
  showsRestartButton, centreOfColour, processesOf, stopInstances,
} from "../e2e/harness.mjs";

const packages = join(repo, "build-release", "packages");
const named = (pattern) => readdirSync(packages).find((name) => pattern.test(name));
const appimage = join(packages, named(/^Palavero-.*-x86_64\.AppImage$/) ?? "missing.AppImage");
const deb = join(packages, named(/^palavero_.*_amd64\.deb$/) ?? "missing.deb");
// nobody: the user the tests run the file as, when they can choose.
const user = process.getuid() === 0 ? { uid: 65534, gid: 65534 } : undefined;

// Gives a folder and all in it to the user.
const give = (dir) => user && execFileSync("chown", ["-R", `${user.uid}:${user.gid}`, dir]);
function ownFolder(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  give(dir);
  return dir;
}

const run = (args, options = {}) => spawnSync(appimage, args, { encoding: "utf8", ...user, ...options });

// Where FUSE cannot be used (a container without /dev/fuse), the tests of the mount are skipped.
const refused = existsSync(appimage) && run(["--appimage-help"]).status === 0
  ? run(["--version"], { cwd: tmpdir() }).stderr.match(/^palavero-appimage: not mounted with FUSE \((.*)\)/m)?.[1] : undefined;
const mounting = { skip: refused ? `FUSE cannot be used here: ${refused}` : false };

// Where the runtime's ELF program ends, read as the format describes it:
// the end of the section header table, or of a segment if one ends later.
function elfEnd(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const u64 = (at) => Number(view.getBigUint64(at, true));
  const u16 = (at) => view.getUint16(at, true);
  let end = u64(40) + u16(60) * u16(58);
  for (let i = 0; i < u16(56); i++) {
    const header = u64(32) + i * u16(54);
    end = Math.max(end, u64(header + 8) + u64(header + 32));
  }
  return end;
}

// The squashfs image in the file: where it starts and its bytes.
function squashfsOf(bytes) {
  const offset = elfEnd(bytes);
  const used = Number(new DataView(bytes.buffer, bytes.byteOffset + offset + 40, 8).getBigUint64(0, true));
  return { offset, bytes: bytes.subarray(offset, offset + used) };
}

// The program the runtime started (its only child) and what it was given.
function programOf(runtime) {
  const pid = childrenOf(runtime).find((child) => readlinkSync(`/proc/${child}/exe`).endsWith("/palavero"));
  if (!pid) return null;
  const env = Object.fromEntries(readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").filter(Boolean)
    .map((entry) => [entry.slice(0, entry.indexOf("=")), entry.slice(entry.indexOf("=") + 1)]));
  return { pid, env, exe: readlinkSync(`/proc/${pid}/exe`) };
}

// The user's mount is closed to root (FUSE without allow_other): the
// server is known by its executable's path alone.
const serverIn = (program, appdir) =>
  childrenOf(program).find((child) => readlinkSync(`/proc/${child}/exe`) === join(appdir, "node"));

// unshare's arguments that run `file` as the user in a mount namespace in
// which /dev/null is bound over /dev/fuse. `stage`: shell for root to run
// there first (a small file system mounted on a folder); `then`: shell run
// there after the file has ended, its status kept.
const asUser = `setpriv ${user ? `--reuid=${user.uid} --regid=${user.gid} --clear-groups` : ""} --`;
function withoutFuse(file, args = [], { stage = "", then = "" } = {}) {
  const run = `${asUser} "$0" "$@"`;
  return ["-m", "sh", "-c", `mount --bind /dev/null /dev/fuse && ${stage}${then ? `${run}; status=$?; ${then}; exit $status` : `exec ${run}`}`,
    file, ...args];
}

// A file system of 8 MiB on `dir`, the user's: too small for a copy of the image.
const small = (dir) => `mount -t tmpfs -o size=8m,mode=0700,uid=${user?.uid ?? 0},gid=${user?.gid ?? 0} palavero-small ${dir} && `;

// The name the runtime gives a copy of the squashfs image in `file`.
const keyOf = (file) => createHash("sha256").update(squashfsOf(readFileSync(file)).bytes).digest("hex");

// The cache folder's names, with each link to a copy (the key a file
// hashed before is known by) as "link to KEY".
const listing = (cache) => readdirSync(cache)
  .map((name) => name.startsWith(".file-") ? `link to ${readlinkSync(join(cache, name))}` : name).sort();

// The same files as another build makes them: only the squashfs image's
// creation time differs, and with it the image's hash.
function rebuilt(dir, name, seconds) {
  const bytes = readFileSync(appimage);
  const time = squashfsOf(bytes).offset + 8;
  bytes.writeUInt32LE(bytes.readUInt32LE(time) + seconds, time);
  const file = join(dir, name);
  writeFileSync(file, bytes, { mode: 0o755 });
  give(dir);
  return file;
}

// The flock(2) locks on a file as /proc/locks lists them: those held, and those waited for.
function locksOn(file) {
  const { dev, ino } = statSync(file, { bigint: true });
  const major = ((dev >> 8n) & 0xfffn) | ((dev >> 32n) & ~0xfffn), minor = (dev & 0xffn) | ((dev >> 12n) & ~0xffn);
  const id = ` ${[major, minor].map((n) => n.toString(16).padStart(2, "0")).join(":")}:${ino} `;
  const lines = readFileSync("/proc/locks", "utf8").split("\n").filter((line) => line.includes(id));
  return { held: lines.filter((line) => !line.includes(" -> ")), waiting: lines.filter((line) => line.includes(" -> ")) };
}

const mounted = (dir) => readFileSync("/proc/mounts", "utf8").split("\n").find((line) => line.split(" ")[1] === dir);

// The lesson's server said it is ready; else, what the program said.
const serverReady = (app) => waitFor(() => app.log().includes("[sidecar] Next.js server ready on 127.0.0.1:"), {
  what: () => `the web application's server; the log ends:\n${app.log().split("\n").slice(-8).join("\n")}\n` +
    `standard error: ${app.stderr().slice(-2000)}`,
  timeout: 120000,
});

async function showsLesson(display, pid) {
  const id = await mainWindow(display, { child: { pid } });
  await waitFor(() => { const image = grab(display, id); return image && countColour(image, ACCENT, 12) > 20000; },
    { what: "the lesson page", timeout: 60000 });
}

// A display for each test: a program leaves the desktop's accessibility
// bus on it, with an address in its home, which the next test removes.
let display;
before(() => assert.ok(existsSync(appimage), `an AppImage in ${packages}: run scripts/package.sh`));
beforeEach(async () => { display = await startDisplay(); });
afterEach(async () => { await display?.stop(); });

test("a type-2 AppImage: the runtime's ELF marked AI 2, the squashfs image where it ends, at most 1.35 × the .deb", (t) => {
  const bytes = readFileSync(appimage);
  assert.deepEqual([...bytes.subarray(0, 4)], [0x7f, 0x45, 0x4c, 0x46], "ELF");
  assert.deepEqual([...bytes.subarray(8, 11)], [0x41, 0x49, 0x02], "AI 2 in the identification's padding");
  const { offset, bytes: image } = squashfsOf(bytes);
  assert.equal(run(["--appimage-offset"]).stdout, `${offset}\n`);
  assert.equal(image.subarray(0, 4).toString("latin1"), "hsqs");
  assert.equal(offset + image.length <= bytes.length, true, "the image lies inside the file");
  assert.equal(image.readUInt16LE(20), 6, "zstd, the release's compression");
  // Only glibc is left to the machine; the rest of the runtime is inside it.
  const needed = execFileSync("readelf", ["-d", appimage], { encoding: "utf8" }).match(/\(NEEDED\).*\[(.*)\]/g);
  assert.deepEqual(needed.map((line) => line.replace(/.*\[(.*)\]/, "$1")), ["libc.so.6"]);
  const ratio = bytes.length / statSync(deb).size;
  t.diagnostic(`AppImage ${bytes.length} bytes (runtime ${offset}), .deb ${statSync(deb).size}: ${ratio.toFixed(3)}×`);
  // A download is made once and the image read at every start: size is
  // traded for unpacking speed, up to this much.
  assert.ok(ratio <= 1.35, `${ratio.toFixed(3)} times the .deb`);
});

test("the runtime's own options, and every other argument for the program", () => {
  const cases = [
    [["--appimage-version"], 0, /^Palavero AppImage runtime 0\.1\.7\n$/, /^$/],
    [["--appimage-help"], 0, /\n {2}--appimage-extract \[PATTERN\] /, /^$/],
    [["--appimage-offset", "extra"], 2, /^$/, /^palavero-appimage: too many arguments for --appimage-offset /],
    [["--appimage-mount"], 2, /^$/, /^palavero-appimage: unknown option --appimage-mount /],
    [["--version"], 0, /^Palavero 0\.1\.7\n$/, /^(palavero-appimage: not mounted with FUSE .*\n)?$/],
  ];
  for (const [args, status, stdout, stderr] of cases) {
    const result = run(args, { cwd: tmpdir() });
    assert.equal(result.status, status, args.join(" "));
    assert.match(result.stdout, stdout, args.join(" "));
    assert.match(result.stderr, stderr, args.join(" "));
  }
});

test("--appimage-extract writes the AppDir, or what a pattern names, and its AppRun starts the program", () => {
  const tree = (dir) => readdirSync(dir, { recursive: true }).sort();
  const cases = [
    [undefined, (root) => {
      assert.equal(readlinkSync(join(root, "AppRun")), "palavero");
      assert.equal(readlinkSync(join(root, ".DirIcon")), "palavero.png");
      assert.equal(readFileSync(join(root, "bundle-type"), "utf8"), "appimage\n");
      assert.equal(statSync(join(root, "node")).mode & 0o777, 0o755);
      assert.ok(existsSync(join(root, "resources/standalone/apps/web/server.js")), "the web application");
      execFileSync("desktop-file-validate", [join(root, "palavero.desktop")]);
      assert.equal(execFileSync(join(root, "AppRun"), ["--version"], { encoding: "utf8", ...user }), "Palavero 0.1.7\n");
    }],
    ["*.desktop", (root) => assert.deepEqual(tree(root), ["palavero.desktop"])],
    ["resources/icons", (root) => {
      assert.deepEqual(readdirSync(root), ["resources"]);
      assert.ok(tree(root).includes(join("resources", "icons", "32x32.png")), tree(root).join(" "));
    }],
  ];
  for (const [pattern, check] of cases) {
    const cwd = ownFolder("palavero-extract-");
    try {
      const result = run(["--appimage-extract", ...(pattern ? [pattern] : [])], { cwd });
      assert.equal(result.status, 0, result.stderr);
      check(join(cwd, "squashfs-root"));
    } finally {
      removeTree(cwd);
    }
  }
});

test("mounted with FUSE by a user: the lesson, the link handler naming the file; nothing mounted or running after", { ...mounting, timeout: 240000 }, async () => {
  const home = ownFolder("palavero-appimage-");
  const app = await launch(display, { program: appimage, home, user });
  let program, server;
  try {
    await serverReady(app);
    program = programOf(app.child.pid);
    assert.ok(program, "the runtime's child runs the AppImage's program");
    const { APPDIR: appdir, APPIMAGE: file, ARGV0: argv0 } = program.env;
    assert.deepEqual([file, argv0, program.exe], [appimage, appimage, join(appdir, "palavero")]);
    assert.match(mounted(appdir), new RegExp(`^palavero \\S+ fuse\\.palavero ro,nosuid,nodev,.*user_id=${user?.uid ?? 0},`));
    server = serverIn(program.pid, appdir);
    assert.ok(server, "the server runs on the image's Node");
    // Node would key its compiled code by this start's mount folder, never found again.
    assert.ok(!readFileSync(`/proc/${server}/environ`, "utf8").split("\0").some((e) => e.startsWith("NODE_COMPILE_CACHE=")),
      "no compile cache for a server in a mount");
    await showsLesson(display, program.pid);
    const entry = readFileSync(join(app.env.XDG_DATA_HOME, "applications", "palavero-handler.desktop"), "utf8");
    assert.match(entry, new RegExp(`^Exec=${appimage.replace(/[.]/g, "\\.")} %u$`, "m"));
  } finally {
    await app.stop();
  }
  await waitFor(() => !alive(program.pid) && !alive(server), { what: "the program and its server's end", timeout: 5000 });
  assert.equal(mounted(program.env.APPDIR), undefined, "the mount is gone");
  assert.equal(existsSync(program.env.APPDIR), false, "its folder is gone");
});

test("the runtime's child killed: its server ends, the mount goes, and the runtime says 128 + 9", { ...mounting, timeout: 240000 }, async () => {
  const home = ownFolder("palavero-appimage-");
  const app = await launch(display, { program: appimage, home, user });
  let program, server;
  try {
    await serverReady(app);
    program = programOf(app.child.pid);
    server = serverIn(program.pid, program.env.APPDIR);
    process.kill(program.pid, "SIGKILL");
    assert.deepEqual(await app.exited, { code: 137, signal: null });
  } finally {
    await app.stop();
  }
  // The runtime serves the mount until the server, which read from it, lets
  // go of it; the server's exit finishes a moment after that.
  await waitFor(() => !alive(server), { what: "the server's end", timeout: 5000 });
  assert.equal(mounted(program.env.APPDIR), undefined, "the mount is gone");
  assert.equal(existsSync(program.env.APPDIR), false, "its folder is gone");
  assert.deepEqual(app.stderr().split("\n").filter((line) => /^(fuse|palavero-appimage):/.test(line)), [],
    "nothing from the runtime or libfuse");
});

test("the runtime killed: the program ends with it, and the next start takes its dead mount away", { ...mounting, timeout: 240000 }, async () => {
  const home = ownFolder("palavero-appimage-");
  const app = await launch(display, { program: appimage, home, user });
  let program, server;
  try {
    await serverReady(app);
    program = programOf(app.child.pid);
    server = serverIn(program.pid, program.env.APPDIR);
    process.kill(app.child.pid, "SIGKILL");
    await waitFor(() => !alive(program.pid) && !alive(server), { what: "the program and its server gone" });
  } finally {
    await app.stop();
  }
  assert.ok(mounted(program.env.APPDIR), "a dead mount is left");
  assert.equal(run(["--version"], { cwd: tmpdir() }).stdout, "Palavero 0.1.7\n");
  await waitFor(() => mounted(program.env.APPDIR) === undefined, { what: "the next start to take it away" });
});

test("without FUSE it runs from a copy extracted once and named by the image's hash; a cut-off extraction never runs", { timeout: 300000 }, async () => {
  // The cache outlives each run's home.
  const cacheHome = ownFolder("palavero-cache-");
  const cache = join(cacheHome, "palavero-appimage");
  const key = keyOf(appimage);
  const appdir = join(cache, key);
  // As root only to hide the device; the file runs as the user.
  const hidden = withoutFuse(appimage);
  const start = async () => {
    const home = ownFolder("palavero-nofuse-");
    mkdirSync(join(home, "data"));
    give(home);
    const app = await launch(display, { program: "unshare", args: hidden, home, env: { XDG_CACHE_HOME: cacheHome } });
    await serverReady(app);
    return app;
  };
  const parts = () => readdirSync(cache).filter((name) => name.startsWith(`.${key}.part-`));
  try {
    // What an extraction that was cut off leaves: never run, removed.
    mkdirSync(join(cache, `.${key}.part-left`, "resources"), { recursive: true });
    give(cacheHome);
    let app = await start();
    try {
      // The runtime has become the program: one process from the start.
      assert.equal(readlinkSync(`/proc/${app.child.pid}/exe`), join(appdir, "palavero"));
      assert.deepEqual(app.stderr().split("\n").filter((line) => line.startsWith("palavero-appimage:")),
        [`palavero-appimage: not mounted with FUSE (/dev/fuse is not the FUSE device): running from a copy extracted once to ${cache}`]);
      assert.deepEqual(parts(), []);
      await showsLesson(display, app.child.pid);
    } finally {
      await app.stop();
    }
    const first = statSync(appdir);
    app = await start();
    try {
      assert.equal(readlinkSync(`/proc/${app.child.pid}/exe`), join(appdir, "palavero"));
      assert.deepEqual([statSync(appdir).ino, statSync(appdir).mtimeMs], [first.ino, first.mtimeMs], "not extracted again");
    } finally {
      await app.stop();
    }
    // The key comes from the file's link, without hashing the image again:
    // pointed at another name, the start runs from the copy there.
    const [link] = readdirSync(cache).filter((name) => name.startsWith(".file-")).map((name) => join(cache, name));
    assert.equal(readlinkSync(link), key);
    const elsewhere = join(cache, "e".repeat(64));
    renameSync(appdir, elsewhere);
    rmSync(link);
    symlinkSync(basename(elsewhere), link);
    app = await start();
    try {
      assert.equal(readlinkSync(`/proc/${app.child.pid}/exe`), join(elsewhere, "palavero"));
    } finally {
      await app.stop();
    }
    rmSync(link);
    removeTree(elsewhere);

    // Killed while it extracts: nothing under the final name.
    removeTree(appdir);
    const cut = spawn("unshare", hidden, { env: { ...process.env, XDG_CACHE_HOME: cacheHome }, stdio: "ignore" });
    await waitFor(() => parts().length > 0, { what: "an extraction under way", interval: 5, timeout: 60000 });
    cut.kill("SIGKILL");
    await new Promise((done) => cut.on("exit", done));
    assert.equal(existsSync(appdir), false, "a cut-off extraction has no final name");
    app = await start();
    try {
      assert.equal(readlinkSync(`/proc/${app.child.pid}/exe`), join(appdir, "palavero"));
      assert.deepEqual(parts(), []);
    } finally {
      await app.stop();
    }
  } finally {
    removeTree(cacheHome);
  }
});

// Starts `file` without FUSE with the cache in `cacheHome`, to its end: the
// program says its version from the copy.
function versionWithoutFuse(file, cacheHome) {
  const result = spawnSync("unshare", withoutFuse(file, ["--version"]),
    { encoding: "utf8", env: { ...process.env, XDG_CACHE_HOME: cacheHome } });
  assert.equal(result.stdout, "Palavero 0.1.7\n", result.stderr);
}

// A process holding a flock(2) lock on `file` until it is let go.
async function holdLock(file, kind) {
  const holder = spawn("flock", [`--${kind}`, file, "cat"], { stdio: ["pipe", "ignore", "ignore"] });
  const ended = new Promise((done) => holder.on("exit", done));
  await waitFor(() => locksOn(file).held.length > 0, { what: `the ${kind} lock on ${file}` });
  return { letGo: () => { holder.stdin.end(); return ended; }, kill: () => holder.kill() };
}

test("without FUSE a start removes the copies of other images that nothing uses, and what their cut-off extractions left", { timeout: 300000 }, async () => {
  const cacheHome = ownFolder("palavero-cache-");
  const cache = join(cacheHome, "palavero-appimage");
  const images = ownFolder("palavero-images-");
  const newer = rebuilt(images, "Palavero-newer.AppImage", 1);
  const newerKey = keyOf(newer);
  // Two other images: one whose start is extracting it (and holds its
  // lock), one whose extraction was cut off.
  const [busy, cut] = ["b", "c"].map((digit) => digit.repeat(64));
  let holder;
  try {
    versionWithoutFuse(appimage, cacheHome);
    for (const key of [busy, cut]) mkdirSync(join(cache, `.${key}.part-x1`, "resources"), { recursive: true });
    writeFileSync(join(cache, `.${busy}.lock`), "");
    writeFileSync(join(cache, "notes.txt"), "not the runtime's\n");
    give(cacheHome);
    holder = await holdLock(join(cache, `.${busy}.lock`), "shared");
    versionWithoutFuse(newer, cacheHome);
    assert.deepEqual(listing(cache), [`.${busy}.lock`, `.${busy}.part-x1`, `.${newerKey}.lock`, ".extraction.lock", newerKey,
      `link to ${newerKey}`, "notes.txt"].sort());
    await holder.letGo();
    // A start that finds its copy removes what it can of the others' too.
    const copy = statSync(join(cache, newerKey));
    versionWithoutFuse(newer, cacheHome);
    assert.deepEqual(listing(cache), [`.${newerKey}.lock`, ".extraction.lock", newerKey, `link to ${newerKey}`, "notes.txt"].sort());
    assert.equal(statSync(join(cache, newerKey)).ino, copy.ino, "its own copy is not extracted again");
    // The same file rewritten in place with another image: that image's
    // copy, not the one the file's link named.
    const inode = statSync(newer).ino;
    copyFileSync(appimage, newer);
    assert.equal(statSync(newer).ino, inode, "rewritten in place");
    versionWithoutFuse(newer, cacheHome);
    const key = keyOf(appimage);
    assert.deepEqual(listing(cache), [`.${key}.lock`, ".extraction.lock", key, `link to ${key}`, "notes.txt"].sort());
  } finally {
    holder?.kill();
    removeTree(cacheHome);
    removeTree(images);
  }
});

test("without FUSE on a disk with room for one copy, a new image's start removes the old copy first and keeps its own", { timeout: 300000 }, () => {
  const cacheHome = ownFolder("palavero-cache-");
  const cache = join(cacheHome, "palavero-appimage");
  const images = ownFolder("palavero-images-");
  const newer = rebuilt(images, "Palavero-newer.AppImage", 1);
  try {
    mkdirSync(cache);
    give(cacheHome);
    // 200 MiB: one copy (about 125 MiB) and not two.
    const room = `mount -t tmpfs -o size=200m,mode=0700,uid=${user?.uid ?? 0},gid=${user?.gid ?? 0} palavero-room ${cache} && `;
    const older = `${asUser} '${appimage}' --version >/dev/null && `;
    const result = spawnSync("unshare", withoutFuse(newer, ["--version"], { stage: room + older, then: `ls -A ${cache}` }),
      { encoding: "utf8", env: { ...process.env, XDG_CACHE_HOME: cacheHome } });
    assert.equal(result.status, 0, result.stderr);
    // Each, the older and then the newer, from a copy kept in the cache.
    const kept = `palavero-appimage: not mounted with FUSE (/dev/fuse is not the FUSE device): running from a copy extracted once to ${cache}`;
    assert.deepEqual(result.stderr.split("\n").filter((line) => line.startsWith("palavero-appimage:")), [kept, kept]);
    const [version, ...left] = result.stdout.trim().split("\n");
    assert.equal(version, "Palavero 0.1.7");
    assert.ok(left.includes(keyOf(newer)) && !left.includes(keyOf(appimage)), left.join(" "));
  } finally {
    removeTree(cacheHome);
    removeTree(images);
  }
});

test("without FUSE a copy is kept while a program runs from it and goes once it has ended; a start that waited while its copy was removed extracts it anew", { timeout: 300000 }, async () => {
  const cacheHome = ownFolder("palavero-cache-");
  const cache = join(cacheHome, "palavero-appimage");
  const images = ownFolder("palavero-images-");
  const other = rebuilt(images, "Palavero-other.AppImage", 1);
  const [key, otherKey] = [keyOf(appimage), keyOf(other)];
  const lock = join(cache, `.${key}.lock`);
  let remover, app;
  try {
    try {
      versionWithoutFuse(appimage, cacheHome);
      // Another image's start removing this copy: it holds the lock when
      // this start comes, and takes the copy apart under another name.
      remover = await holdLock(lock, "exclusive");
      const home = ownFolder("palavero-nofuse-");
      mkdirSync(join(home, "data"));
      give(home);
      app = await launch(display, { program: "unshare", args: withoutFuse(appimage), home, env: { XDG_CACHE_HOME: cacheHome } });
      await waitFor(() => locksOn(lock).waiting.length > 0, { what: "the start waiting for the copy's lock", timeout: 60000 });
      renameSync(join(cache, key), join(cache, `.${key}.part-gone`));
      rmSync(join(cache, `.${key}.part-gone`, "palavero"));
      unlinkSync(lock);
      await remover.letGo();
      await serverReady(app);
      assert.equal(readlinkSync(`/proc/${app.child.pid}/exe`), join(cache, key, "palavero"), "a whole copy, extracted anew");
      assert.deepEqual(readdirSync(cache).filter((name) => name.includes(".part-")), []);
      // The program holds the lock open for reading only: what it starts
      // (the web engine's sandboxed processes too) inherits it.
      const held = readdirSync(`/proc/${app.child.pid}/fd`).filter((fd) => readlinkSync(`/proc/${app.child.pid}/fd/${fd}`) === lock);
      assert.equal(held.length, 1, "the program holds its copy's lock");
      const flags = Number.parseInt(readFileSync(`/proc/${app.child.pid}/fdinfo/${held[0]}`, "utf8").match(/^flags:\s+(\d+)$/m)[1], 8);
      assert.equal(flags & 0o3, 0, "open for reading only");
      versionWithoutFuse(other, cacheHome);
      assert.ok(existsSync(join(cache, key, "palavero")), "the copy a program runs from is kept");
      assert.ok(existsSync(join(cache, otherKey, "palavero")), "the other image's copy");
    } finally {
      remover?.kill();
      await app?.stop();
    }
    // The program and its server have ended.
    versionWithoutFuse(other, cacheHome);
    assert.deepEqual(listing(cache), [`.${otherKey}.lock`, ".extraction.lock", otherKey, `link to ${otherKey}`].sort());
  } finally {
    removeTree(cacheHome);
    removeTree(images);
  }
});

test("where no copy can be kept in the cache (unwritable, full) it runs from a temporary copy, removed when it ends; nothing half-written is left", { timeout: 300000 }, async () => {
  const literal = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const said = (stderr) => stderr.split("\n").filter((line) => line.startsWith("palavero-appimage:"));
  const unmounted = "palavero-appimage: not mounted with FUSE (/dev/fuse is not the FUSE device), and no copy can be kept in";
  const temporary = (tmp) => `: running from a temporary copy in ${literal(tmp)}/palavero-copy\\.\\w{6}, removed when Palavero ends`;
  const folders = () => {
    const cacheHome = ownFolder("palavero-cache-");
    return { cacheHome, cache: join(cacheHome, "palavero-appimage"), tmp: ownFolder("palavero-tmp-") };
  };
  const made = (dir, mode = 0o700) => { mkdirSync(dir, { mode }); give(dir); };

  // The whole program, from a full cache.
  const { cacheHome, cache, tmp } = folders();
  try {
    made(cache);
    const home = ownFolder("palavero-nofuse-");
    mkdirSync(join(home, "data"));
    give(home);
    const app = await launch(display, { program: "unshare", args: withoutFuse(appimage, [], { stage: small(cache) }), home,
      env: { XDG_CACHE_HOME: cacheHome, TMPDIR: tmp, XDG_RUNTIME_DIR: undefined } });
    let program;
    try {
      await serverReady(app);
      program = programOf(app.child.pid);
      assert.ok(program, "the runtime's child runs the program");
      assert.equal(program.exe, join(program.env.APPDIR, "palavero"));
      assert.match(program.env.APPDIR, new RegExp(`^${literal(tmp)}/palavero-copy\\.\\w{6}$`));
      assert.equal(said(app.stderr()).length, 1, app.stderr());
      assert.match(said(app.stderr())[0], new RegExp(`^${literal(`${unmounted} ${cache} (cannot write `)}\\S+: ` +
        `No space left on device\\): running from a temporary copy in ${literal(program.env.APPDIR)}, removed when Palavero ends$`));
      // The cache as the runtime sees it, in its mount namespace.
      assert.deepEqual(readdirSync(`/proc/${app.child.pid}/root${cache}`).filter((name) => !name.endsWith(".lock")), []);
      await showsLesson(display, program.pid);
    } finally {
      // Ended as a session ends it, however long the removal takes.
      app.child.kill("SIGTERM");
      await app.exited;
      await app.stop();
    }
    assert.equal(alive(program.pid), false);
    assert.deepEqual(readdirSync(tmp), [], "the temporary copy is removed");
  } finally {
    removeTree(cacheHome);
    removeTree(tmp);
  }

  // Each place where it could be: what the runtime said, and what is left
  // there that is a copy or a part of one.
  const copies = (dirs) => `find ${dirs.join(" ")} -mindepth 1 -maxdepth 2 \\( -name 'palavero-copy.*' -o -name '*.part-*' ` +
    `-o -regex '.*/[0-9a-f]\\{64\\}' \\) -printf 'left: %p\\n'`;
  // `full`: the cache and the temporary folders in one small /tmp.
  const cases = [
    { what: "the cache's folder cannot be made", stage: ({ cacheHome }) => { chmodSync(cacheHome, 0o500); return ""; },
      line: ({ cache, tmp }) => `${literal(`${unmounted} ${cache} (cannot make ${cache}: Permission denied)`)}${temporary(tmp)}` },
    { what: "the cache is not writable", stage: ({ cache }) => { made(cache, 0o500); return ""; },
      line: ({ cache, tmp }) =>
        `${literal(`${unmounted} ${cache} (cannot lock ${cache}/.${keyOf(appimage)}.lock: Permission denied)`)}${temporary(tmp)}` },
    { what: "the cache is full", stage: ({ cache }) => { made(cache); return small(cache); },
      line: ({ cache, tmp }) => `${literal(`${unmounted} ${cache} (cannot write `)}\\S+: No space left on device\\)${temporary(tmp)}` },
    { what: "the cache and the temporary folders are full", full: true,
      stage: ({ cacheHome, tmp }) => `mount -t tmpfs -o size=8m,mode=1777 palavero-small /tmp && mkdir ${cacheHome} ${tmp} && ` +
        `chown ${user?.uid ?? 0}:${user?.gid ?? 0} ${cacheHome} ${tmp} && `,
      line: ({ cache }) => `${literal(`${unmounted} ${cache} (cannot write `)}\\S+: No space left on device\\) ` +
        "nor made for this run \\(in /tmp, cannot write \\S+: No space left on device\\)" },
  ];
  for (const { what, stage, line, full = false } of cases) {
    const places = folders();
    try {
      const left = copies([places.cacheHome, places.tmp, ...(full ? ["/tmp"] : [])]);
      const result = spawnSync("unshare", withoutFuse(appimage, ["--version"], { stage: stage(places), then: left }), {
        encoding: "utf8", env: { ...process.env, XDG_CACHE_HOME: places.cacheHome, TMPDIR: places.tmp, XDG_RUNTIME_DIR: undefined },
      });
      assert.equal(result.status, full ? 127 : 0, `${what}: ${result.stderr}`);
      assert.equal(result.stdout, full ? "" : "Palavero 0.1.7\n", what);
      assert.equal(said(result.stderr).length, 1, `${what}: ${result.stderr}`);
      assert.match(said(result.stderr)[0], new RegExp(`^${line(places)}$`), what);
    } finally {
      chmodSync(places.cacheHome, 0o700);
      removeTree(places.cacheHome);
      removeTree(places.tmp);
    }
  }
});

test("without FUSE Restart starts the file again: after an update from the new image's copy, and the old copy goes once the old program has ended", { timeout: 300000 }, async () => {
  const cacheHome = ownFolder("palavero-cache-");
  const cache = join(cacheHome, "palavero-appimage");
  const images = ownFolder("palavero-images-");
  const file = join(images, "Palavero.AppImage");
  copyFileSync(appimage, file);
  const newer = rebuilt(images, "Palavero-newer.AppImage", 1);
  const newerKey = keyOf(newer);
  const home = ownFolder("palavero-nofuse-");
  mkdirSync(join(home, "data"));
  give(home);
  // A server that cannot start: the failure view, with its Restart button.
  const app = await launch(display, { program: "unshare", args: withoutFuse(file), home,
    env: { XDG_CACHE_HOME: cacheHome, NODE_OPTIONS: "--require=/nonexistent" } });
  let fresh = [];
  try {
    const id = await mainWindow(display, app);
    const image = await waitFor(() => { const image = grab(display, id); return image && showsRestartButton(image) && image; },
      { what: "the failure view", timeout: 60000 });
    // The update, as the updater makes it: the new file renamed over the old.
    renameSync(newer, file);
    const [x, y] = centreOfColour(image, ACCENT);
    execFileSync("xdotool", ["mousemove", "--window", id, String(x), String(y), "click", "1"], { env: display.env });
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    const program = join(cache, newerKey, "palavero");
    fresh = await waitFor(() => { const found = processesOf(program); return found.length > 0 && found; },
      { what: "the new instance, from the new image's copy", timeout: 60000 });
    await mainWindow(display, { child: { pid: fresh[0] } });
    // Nothing the new instance holds keeps the old copy. The old one's
    // helpers (the web engine's processes hold its lock too) end a moment
    // after it.
    const oldLock = join(cache, `.${keyOf(appimage)}.lock`);
    await waitFor(() => !existsSync(oldLock) || locksOn(oldLock).held.length === 0,
      { what: "the old copy let go of by every process", timeout: 60000 });
    versionWithoutFuse(file, cacheHome);
    assert.deepEqual(listing(cache), [`.${newerKey}.lock`, ".extraction.lock", newerKey, `link to ${newerKey}`].sort());
  } finally {
    await stopInstances(fresh);
    await app.stop();
    removeTree(cacheHome);
    removeTree(images);
  }
});
