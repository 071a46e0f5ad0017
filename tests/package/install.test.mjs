// The .deb as a user gets it: checked, installed with apt, started from
// /usr/bin on a machine whose search path has no Node, stopped, purged.
// Needs root (or sudo) and the package built by scripts/package.sh.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, statSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  repo, startDisplay, launch, mainWindow, grab, countColour, ACCENT, waitFor, alive, serverOf, removeTree,
} from "../e2e/harness.mjs";

const packages = join(repo, "build-release", "packages");
const deb = readdirSync(packages).find((name) => /^palavero_.*_amd64\.deb$/.test(name));
const rpm = readdirSync(packages).find((name) => /^palavero-.*\.x86_64\.rpm$/.test(name));
const asRoot = (command, args) => execFileSync(process.getuid() === 0 ? command : "sudo",
  process.getuid() === 0 ? args : [command, ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });

// /usr/bin without Node (on Debian 12 /bin is the same directory).
function pathWithoutNode() {
  const bin = mkdtempSync(join(tmpdir(), "palavero-nonode-"));
  for (const name of readdirSync("/usr/bin"))
    if (!/^(node|nodejs|npm|npx|corepack)$/.test(name)) symlinkSync(join("/usr/bin", name), join(bin, name));
  return bin;
}

// "not-installed", or nothing when dpkg has never heard of the package.
function dpkgStatus() {
  try {
    return execFileSync("dpkg-query", ["-W", "-f=${db:Status-Status}", "palavero"],
      { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return "";
  }
}

let display, bin, installed = false;
before(async () => {
  assert.ok(deb, `a .deb in ${packages}: run scripts/package.sh`);
  const status = dpkgStatus();
  assert.ok(status === "" || status === "not-installed",
    `a palavero package is on this machine (${status}); this test would purge it`);
  installed = true; // from here on, whatever palavero is on the machine came from this test
  asRoot("apt-get", ["install", "-y", "-q", join(packages, deb)]);
  display = await startDisplay();
  bin = pathWithoutNode();
});
after(async () => {
  await display?.stop();
  if (bin) removeTree(bin);
  if (!installed) return;
  asRoot("apt-get", ["purge", "-y", "-q", "palavero"]);
  assert.equal(existsSync("/usr/lib/palavero"), false, "/usr/lib/palavero is gone after the purge");
});

test("lintian finds no errors, and the launcher is a valid desktop entry", { timeout: 180000 }, () => {
  let report = "";
  try {
    report = execFileSync("lintian", ["--no-tag-display-limit", join(packages, deb)], { encoding: "utf8" });
  } catch (error) {
    report = `${error.stdout}${error.stderr}`;  // lintian exits non-zero on errors
  }
  assert.deepEqual(report.split("\n").filter((line) => line.startsWith("E:")), [], report);
  execFileSync("desktop-file-validate", ["/usr/share/applications/palavero.desktop"]);
  assert.equal(readFileSync("/usr/lib/palavero/bundle-type", "utf8"), "deb\n");
});

// Root runs the installer: only root may change it, or the action that names it.
test("the update installer and its polkit action are root's, in the .deb and the .rpm", () => {
  const installer = "/usr/lib/palavero/palavero-install-update";
  const action = "/usr/share/polkit-1/actions/com.palavero.desktop.install-update.policy";
  for (const [path, mode] of [[installer, 0o755], [action, 0o644]]) {
    const about = statSync(path);
    assert.deepEqual([about.uid, about.gid, (about.mode & 0o7777).toString(8)], [0, 0, mode.toString(8)], path);
  }
  const listed = execFileSync("rpm",
    ["-qp", "--qf", "[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILENAMES}\n]", join(packages, rpm)],
    { encoding: "utf8" }).split("\n");
  assert.ok(listed.includes(`-rwxr-xr-x root:root ${installer}`), listed.join("\n"));
  assert.ok(listed.includes(`-rw-r--r-- root:root ${action}`), listed.join("\n"));
  assert.ok(!listed.some((line) => / \/usr\/share\/polkit-1(\/actions)?$/.test(line)),
    "polkit's own directories are not the package's");
});

test("/usr/bin/palavero answers --version without a display", () => {
  assert.equal(execFileSync("/usr/bin/palavero", ["--version"], { encoding: "utf8", env: { PATH: bin } }), "Palavero 0.1.7\n");
});

test("started without a Node on the path, it shows the demo application and leaves no server behind", { timeout: 120000 }, async () => {
  const app = await launch(display, { dir: "/usr/bin", env: { PATH: bin } });
  let server;
  try {
    await waitFor(() => app.log().includes("[sidecar] Next.js server ready on 127.0.0.1:"),
      { what: "the web application's server", timeout: 60000 });
    server = serverOf(app.child.pid, "/usr/lib/palavero");
    assert.ok(server, "the server runs on the package's own Node");
    const id = await mainWindow(display, app);
    await waitFor(() => { const image = grab(display, id); return image && countColour(image, ACCENT, 12) > 20000; },
      { what: "the lesson page", timeout: 30000 });
    assert.match(app.logFile, /\/com\.palavero\.desktop\/logs\/Palavero\.log$/);
    assert.ok(app.log().length > 0, "the log in the user's data directory");
  } finally {
    await app.stop();
  }
  await waitFor(() => !alive(server), { what: "the server to be gone", timeout: 5000 });
});
