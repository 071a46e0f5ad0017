// An AppImage in a user's home replaced by a newer one without root: the
// splash page's updater commands (driven here by WebKit's WebDriver, the
// only way to reach that page from outside), a stand-in release server,
// and restart_app. The images are made from build/ (with its test seam for
// the updater's address and its development key) as the release's are
// made, with the release's runtime: version N, and N+1, which is N with one
// more file. Needs root, build/ and scripts/package.sh's runtime.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import {
  copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, statSync, writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  repo, startDisplay, homeEnv, waitFor, removeTree, alive, childrenOf, processesWhere, stopInstances,
} from "../e2e/harness.mjs";

const build = join(repo, "build");
const runtime = join(repo, "build-release", "appimage", "runtime");
const key = join(build, "dev-updater-key", "minisign.key");
const user = process.getuid() === 0 ? { uid: 65534, gid: 65534 } : undefined;
const give = (dir) => user && execFileSync("chown", ["-R", `${user.uid}:${user.gid}`, dir]);
const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");
const NEXT = "0.1.8";
const MARKER = "release-marker";

// The test finds the program as the runtime's child in a FUSE mount; where
// FUSE cannot be used (a container without /dev/fuse), it is skipped.
const mounting = { skip: existsSync("/dev/fuse") ? false : "FUSE cannot be used here: no /dev/fuse" };

let work, images;

// Test images pack quickly; what they hold is made as the release's is.
function appimage(dir, output) {
  execFileSync(join(repo, "scripts", "appimage.sh"), [runtime, dir, output],
    { env: { ...process.env, PALAVERO_SQUASHFS_COMPRESSION: "-comp gzip -Xcompression-level 1" }, stdio: "inherit" });
}

// A minisign signature in the form the manifest carries.
function signature(file, secretKey, version = NEXT) {
  execFileSync("minisign", ["-S", "-s", secretKey, "-m", file, "-x", `${file}.minisig`, "-t", `version:${version}`],
    { stdio: "ignore" });
  return readFileSync(`${file}.minisig`).toString("base64");
}

before(async () => {
  if (mounting.skip) return;
  for (const needed of [join(build, "stage", "palavero"), runtime, key])
    assert.ok(existsSync(needed), `${needed}: run scripts/build.sh and scripts/package.sh`);
  work = mkdtempSync(join(tmpdir(), "palavero-update-"));
  const current = join(work, "Palavero-current.AppImage");
  appimage(build, current);
  // N+1: N as --appimage-extract gives it, with one more file.
  execFileSync(current, ["--appimage-extract"], { cwd: work });
  writeFileSync(join(work, "squashfs-root", MARKER), `${NEXT}\n`);
  execFileSync("mksquashfs", [join(work, "squashfs-root"), join(work, "next.squashfs"), "-noappend", "-all-root",
    "-quiet", "-no-progress", "-comp", "gzip", "-Xcompression-level", "1"]);
  const next = join(work, `Palavero-${NEXT}-x86_64.AppImage`);
  writeFileSync(next, Buffer.concat([readFileSync(runtime), readFileSync(join(work, "next.squashfs"))]));
  removeTree(join(work, "squashfs-root"));
  // The same release cut short, and one signed with a key the program does not trust.
  const cut = join(work, "cut.AppImage");
  writeFileSync(cut, readFileSync(next).subarray(0, statSync(next).size >> 1));
  const strangerKey = join(work, "stranger.key");
  execFileSync("minisign", ["-G", "-W", "-p", join(work, "stranger.pub"), "-s", strangerKey], { stdio: "ignore" });
  const stranger = join(work, "stranger.AppImage");
  copyFileSync(next, stranger);
  images = {
    current,
    next: { file: next, signature: signature(next, key) },
    cut: { file: cut, signature: signature(cut, key) },
    stranger: { file: stranger, signature: signature(stranger, strangerKey) },
  };
});
after(() => { if (work) removeTree(work); });

// A stand-in release server announcing N+1 with whatever `offer` holds.
async function releaseServer() {
  const server = createServer((req, res) => {
    if (req.url === "/palavero-releases/desktop/updater.json") {
      const { signature: sig } = server.offer;
      res.writeHead(200, { "content-type": "application/json" });
      // Only the AppImage's key: a program that did not know it runs from one finds nothing.
      res.end(JSON.stringify({ version: NEXT, platforms: { "linux-x86_64-appimage":
        { url: `http://127.0.0.1:${server.address().port}/download`, signature: sig } } }));
    } else if (req.url === "/download" && server.offer.file) {
      res.writeHead(200, { "content-type": "application/octet-stream" });
      res.end(readFileSync(server.offer.file));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return server;
}

const freePort = () => new Promise((done) => {
  const server = createServer().listen(0, "127.0.0.1", () => {
    const { port } = server.address();
    server.close(() => done(port));
  });
});

// N in a folder of the user's home, started by a WebDriver session as the
// user; `body` gets the session and the file. A display of its own: a
// program leaves the desktop's accessibility bus on it, with an address in
// its home, which is removed at the end.
async function withInstalled(releases, body) {
  const display = await startDisplay();
  const home = mkdtempSync(join(tmpdir(), "palavero-home-"));
  const file = join(home, "Applications", "Palavero.AppImage");
  mkdirSync(join(home, "Applications"));
  mkdirSync(join(home, "data"));
  copyFileSync(images.current, file);
  give(home);
  const port = await freePort();
  const endpoint = `http://127.0.0.1:${releases.address().port}/palavero-releases/desktop/updater.json`;
  const env = { ...display.env, ...homeEnv(home), PALAVERO_TEST_UPDATE_ENDPOINT: endpoint };
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore", ...user });
  const send = async (method, path, payload) => {
    const response = await fetch(`http://127.0.0.1:${port}${path}`, {
      method, headers: { "content-type": "application/json" }, body: payload && JSON.stringify(payload),
    });
    return { status: response.status, value: (await response.json()).value };
  };
  const runtimes = () => processesWhere((pid) => readlinkSync(`/proc/${pid}/exe`).startsWith(file));
  try {
    await waitFor(() => send("GET", "/status").then((r) => r.value.ready, () => false), { what: "the driver" });
    const created = await send("POST", "/session", { capabilities: { alwaysMatch: { browserName: "Palavero",
      "webkitgtk:browserOptions": { binary: file, args: ["--automation"] } } } });
    assert.equal(created.status, 200, JSON.stringify(created.value));
    const session = `/session/${created.value.sessionId}`;
    const url = () => send("GET", `${session}/url`).then((r) => r.value);
    await waitFor(async () => (await url()).startsWith("http://127.0.0.1:"), { what: "the lesson", timeout: 120000 });
    const [runtime] = runtimes();
    const program = childrenOf(runtime).find((pid) => readlinkSync(`/proc/${pid}/exe`).endsWith("/palavero"));
    const appdir = readlinkSync(`/proc/${program}/exe`).replace(/\/palavero$/, "");
    // Back on the splash page, the one page the updater's commands are granted to:
    // its server gone, the program shows it again.
    const server = childrenOf(program).find((pid) => readlinkSync(`/proc/${pid}/exe`) === join(appdir, "node"));
    process.kill(server, "SIGKILL");
    await waitFor(async () => (await url()).startsWith("app://localhost/") && (await send("POST", `${session}/execute/sync`,
      { script: "return document.readyState === 'complete' && typeof window.webshell?.invoke === 'function'", args: [] })).value === true,
    { what: "the splash page" });
    const invoke = async (script) => (await send("POST", `${session}/execute/async`, { script: `const done = arguments[0];
      ${script}.then((ok) => done({ ok: ok ?? null }), (err) => done({ err: String(err) }));`, args: [] })).value;
    await body({ file, home, runtime, program, invoke, send, session, runtimes });
  } finally {
    await stopInstances(runtimes());
    driver.kill();
    removeTree(home);
    await display.stop();
  }
}

const update = "window.webshell.invoke('updater|check').then(() => window.webshell.invoke('updater|download_and_install'))";

test("a refused or broken update leaves the file as it was and the program running", { ...mounting, timeout: 240000 }, async () => {
  const releases = await releaseServer();
  const cases = [
    ["signed with another key", images.stranger, /signature/i],
    ["cut short, signed", images.cut, /cut short; .*Palavero\.AppImage was left as it was/],
    ["not there", { file: null, signature: images.next.signature }, /Download request failed with status: 404/],
  ];
  try {
    await withInstalled(releases, async ({ file, program, invoke }) => {
      const before = sha256(file);
      for (const [name, offer, error] of cases) {
        releases.offer = offer;
        const answer = await invoke(update);
        assert.match(answer.err ?? "", error, `${name}: ${JSON.stringify(answer)}`);
        assert.equal(sha256(file), before, `${name}: the file is as it was`);
        assert.deepEqual(readdirSync(join(file, "..")), ["Palavero.AppImage"], `${name}: nothing left beside it`);
        assert.ok(alive(program), `${name}: the program runs`);
      }
      assert.deepEqual(await invoke("window.webshell.invoke('app|version')"), { ok: "0.1.7" }, "and answers");
      assert.deepEqual(await invoke("window.webshell.invoke('app|bundle_type')"), { ok: "appimage" });
    });
  } finally {
    releases.close();
  }
});

test("N to N+1 in place: the new file is verified, replaces the running one, and restart_app starts it", { ...mounting, timeout: 240000 }, async () => {
  const releases = await releaseServer();
  releases.offer = images.next;
  try {
    await withInstalled(releases, async ({ file, runtime, program, invoke, send, session, runtimes }) => {
      const found = await invoke("window.webshell.invoke('updater|check')");
      assert.equal(found.ok?.version, NEXT, JSON.stringify(found));
      assert.deepEqual(await invoke("window.webshell.invoke('updater|download_and_install')"), { ok: null });
      assert.equal(sha256(file), sha256(images.next.file), "the file is N+1");
      const replaced = statSync(file);
      assert.deepEqual([replaced.mode & 0o777, replaced.uid], [0o755, user?.uid ?? process.getuid()]);
      assert.deepEqual(readdirSync(join(file, "..")), ["Palavero.AppImage"], "nothing left beside it");
      // The running N still reads from the file it was started from.
      assert.deepEqual(await invoke("window.webshell.invoke('app|version')"), { ok: "0.1.7" });

      await send("POST", `${session}/execute/sync`, { script: "window.webshell.invoke('restart_app'); return 1", args: [] })
        .catch(() => {});
      const [started] = await waitFor(() => { const now = runtimes().filter((pid) => pid !== runtime); return now.length && now; },
        { what: "the new instance", timeout: 30000 });
      assert.equal(readlinkSync(`/proc/${started}/exe`), file, "started from the file, not the mount");
      const newProgram = await waitFor(() => childrenOf(started).find((pid) => readlinkSync(`/proc/${pid}/exe`).endsWith("/palavero")),
        { what: "its program" });
      const appdir = readlinkSync(`/proc/${newProgram}/exe`).replace(/\/palavero$/, "");
      // Through the user's own mount, closed to root.
      assert.equal(execFileSync("cat", [join(appdir, MARKER)], { encoding: "utf8", ...user }), `${NEXT}\n`,
        "the program runs from N+1's image");
      await waitFor(() => !alive(program) && !alive(runtime), { what: "N's program and runtime gone", timeout: 15000 });
    });
  } finally {
    releases.close();
  }
});
