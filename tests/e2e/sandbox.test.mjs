// Web content in WebKit's bubblewrap sandbox where bubblewrap works, and a
// program that still starts, unconfined and saying why, where it does not.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, readlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startDisplay, stageCopy, drivenApp, waitFor, descendantsOf, parentOf } from "./harness.mjs";

const BWRAP = "/usr/bin/bwrap";
const SANDBOXED = "[webshell][INFO] [sandbox] web pages run in a bubblewrap sandbox";
const UNCONFINED = "[webshell][WARN] [sandbox] web pages run without a sandbox, with all of the user's rights: ";
const GONE_BUS = "/tmp/palavero-gone-session/at-spi/bus_0";
// Replacing /usr/bin/bwrap for one program takes a mount namespace: root.
const asRoot = process.getuid?.() === 0;

let display, copy, standIns;
before(async () => {
  display = await startDisplay();
  copy = stageCopy();
  standIns = stageWithBwrapStandIn();
});
after(async () => { await display?.stop(); copy?.remove(); standIns?.remove(); });

const exe = (pid) => readlinkSync(`/proc/${pid}/exe`);
const namespace = (pid, kind) => readlinkSync(`/proc/${pid}/ns/${kind}`);

// The processes between `pid` and the program, nearest first.
function ancestorsUpTo(pid, top) {
  const chain = [];
  for (let p = parentOf(pid); p > 1 && p !== top; p = parentOf(p)) chain.push(p);
  return chain;
}

// WebKit's processes of the program, by kind ("Web", "Network").
function webkitProcesses(app, kind) {
  return descendantsOf(app.child.pid).filter((pid) => {
    try {
      return exe(pid).endsWith(`/WebKit${kind}Process`);
    } catch {
      return false;
    }
  });
}

// How each web process of the program is confined, as the kernel sees it.
function confinement(app) {
  return webkitProcesses(app, "Web").map((pid) => ({
    pid,
    underBwrap: ancestorsUpTo(pid, app.child.pid).some((p) => exe(p) === BWRAP),
    ownPids: namespace(pid, "pid") !== namespace(app.child.pid, "pid"),
    ownNetwork: namespace(pid, "net") !== namespace(app.child.pid, "net"),
  }));
}

// A copy of the program started in a mount namespace of its own, in which
// /usr/bin/bwrap is the file BWRAP_STAND_IN names.
function stageWithBwrapStandIn() {
  const staged = stageCopy();
  copyFileSync(join(staged.dir, "palavero"), join(staged.dir, "palavero-real"));
  chmodSync(join(staged.dir, "palavero-real"), 0o755);
  writeFileSync(join(staged.dir, "palavero"), `#!/bin/sh
exec unshare -m sh -c 'mount --bind "$1" ${BWRAP} && shift && exec "$@"' sh "$BWRAP_STAND_IN" "$(dirname "$0")/palavero-real" "$@"
`);
  chmodSync(join(staged.dir, "palavero"), 0o755);
  const file = (name, text, mode) => {
    const path = join(staged.dir, name);
    writeFileSync(path, text);
    chmodSync(path, mode);
    return path;
  };
  return {
    ...staged,
    refusing: file("bwrap-refusing", "#!/bin/sh\necho 'bwrap: setting up uid map: Permission denied' >&2\nexit 1\n", 0o755),
    hanging: file("bwrap-hanging", "#!/bin/sh\nexec sleep 600\n", 0o755),
    notExecutable: file("bwrap-plain-file", "#!/bin/sh\nexit 0\n", 0o644),
  };
}

test("the lesson's web processes run under bwrap in pid and network namespaces of their own; the page, its calls and the overlay work", { timeout: 90000 }, async () => {
  const { app, entries, ask } = await drivenApp(display, copy.dir);
  try {
    assert.ok(app.log().includes(SANDBOXED), app.log());
    assert.ok(!app.log().includes("[sandbox] web pages run without"), app.log());
    let confined = confinement(app);
    assert.ok(confined.length > 0, "the program has a web process");
    for (const process of confined) assert.deepEqual(process, { pid: process.pid, underBwrap: true, ownPids: true, ownNetwork: true });
    // The network process stays outside: it reaches the lesson's server for the pages.
    for (const pid of webkitProcesses(app, "Network"))
      assert.equal(namespace(pid, "net"), namespace(app.child.pid, "net"));

    assert.deepEqual(await ask("open_annotation_overlay", { lang: "en" }), { ok: null });
    await waitFor(() => entries().filter((e) => e.kind === "request" && e.url.startsWith("/annotate.html")).length === 3,
      { what: "the three overlay pages" });
    confined = confinement(app);
    for (const process of confined) assert.ok(process.underBwrap && process.ownPids && process.ownNetwork, JSON.stringify(confined));
    assert.deepEqual(await ask("close_annotation_overlay"), { ok: null });
  } finally {
    await app.stop();
  }
});

// Each row: how bubblewrap is spoiled, and the cause the warning names.
const unconfinedCases = [
  { name: "WebKit's own switch is set", env: { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1" },
    says: "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set in the environment; unset it to confine them" },
  { name: "bwrap exits with a failure and says nothing", standIn: () => "/bin/false",
    says: `${BWRAP} refused to make a sandbox here (exit status 1); an administrator can` },
  { name: "bwrap is refused its namespaces", standIn: () => standIns.refusing,
    says: `${BWRAP} refused to make a sandbox here (exit status 1: bwrap: setting up uid map: Permission denied); an administrator can` },
  { name: "bwrap is not executable", standIn: () => standIns.notExecutable,
    says: `${BWRAP} cannot be run: Permission denied; an administrator can make it an executable file again` },
  { name: "bwrap never finishes", standIn: () => standIns.hanging,
    says: `${BWRAP} did not finish within 2000 ms; an administrator can` },
  // A session's accessibility bus that is gone: WebKit's bus proxy would fail on its folder.
  { name: "the accessibility bus named in the environment is gone", env: { AT_SPI_BUS_ADDRESS: `unix:path=${GONE_BUS}` },
    says: `the accessibility bus unix:path=${GONE_BUS} is in a folder that is gone or not this user's` },
];

for (const row of unconfinedCases) {
  test(`without a sandbox (${row.name}) the program starts, shows the lesson unconfined and says why once`,
    { timeout: 90000, skip: row.standIn && !asRoot && "replacing /usr/bin/bwrap needs root" }, async () => {
      const dir = row.standIn ? standIns.dir : copy.dir;
      const env = row.standIn ? { BWRAP_STAND_IN: row.standIn() } : row.env;
      const { app, ask } = await drivenApp(display, dir, { env });
      try {
        const warnings = app.log().split("\n").filter((line) => line.includes("[sandbox]"));
        assert.equal(warnings.length, 1, warnings.join("\n"));
        assert.ok(warnings[0].includes(UNCONFINED + row.says), warnings[0]);
        const unconfined = confinement(app);
        assert.ok(unconfined.length > 0, "the program has a web process");
        for (const process of unconfined)
          assert.deepEqual(process, { pid: process.pid, underBwrap: false, ownPids: false, ownNetwork: false });
        assert.deepEqual(await ask("fit_annotation_panel", { label: "nobody", width: 10, height: 10 }), { ok: null });
        assert.equal(app.child.exitCode, null, "the program runs on");
      } finally {
        await app.stop();
      }
    });
}
