// The signed apt and rpm repositories as managed machines use them: a copy
// of build-release/repository served over loopback HTTP; apt with a
// configuration of its own (its sources, lists and cache; the machine's own
// sources untouched) installs and upgrades palavero from it; dnf in an
// install root of its own reads it; both refuse what the repository's key
// did not sign. Newer versions are the release's tree packed again by CPack
// with the next version and the repository's key and source, as a release
// that names its repository is packed.
// Needs root (it installs palavero, and changes its source as an
// administrator would), the release built by scripts/package.sh with
// PALAVERO_REPOSITORY_KEY, and that key in PALAVERO_REPOSITORY_KEY (./test
// makes a throw-away one).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { createReadStream, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync,
  statSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { gunzipSync, gzipSync } from "node:zlib";
import { repo, removeTree } from "../e2e/harness.mjs";

const release = join(repo, "build-release");
const key = process.env.PALAVERO_REPOSITORY_KEY;
const CURRENT = "0.1.7";
const NEXT = "0.1.8";
const AFTER_NEXT = "0.1.9";
const SOURCE = "/etc/apt/sources.list.d/palavero.sources";
const KEYRING = "/usr/share/keyrings/palavero-archive-keyring.gpg";
const rooted = { skip: process.getuid() === 0 ? false : "needs root: it installs palavero and changes its apt source" };

// A command's status and everything it printed, for the messages of
// refusals. Never synchronous: the repository is served by this process.
function run(command, args, { env = {}, cwd } = {}) {
  const child = spawn(command, args, { cwd, env: { ...process.env, DEBIAN_FRONTEND: "noninteractive", ...env },
    stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (data) => { output += data; });
  child.stderr.on("data", (data) => { output += data; });
  return new Promise((done, failed) => {
    child.on("error", failed);
    child.on("close", (status) => done({ status, output }));
  });
}
async function ok(command, args, options) {
  const done = await run(command, args, options);
  assert.equal(done.status, 0, `${command} ${args.join(" ")}:\n${done.output}`);
  return done.output;
}

// "not-installed", or nothing when dpkg has never heard of the package.
function dpkgStatus() {
  const done = spawnSync("dpkg-query", ["-W", "-f=${db:Status-Status} ${Version}", "palavero"], { encoding: "utf8" });
  return done.status === 0 ? done.stdout : "";
}

let work, server, url, repository, otherKey, installed = false;

// Serves the folder `work` as it is at each request.
async function serve(root) {
  const http = createServer((request, response) => {
    const path = join(root, decodeURIComponent(new URL(request.url, "http://localhost").pathname));
    let size = -1;
    try {
      if (path.startsWith(`${root}/`) && statSync(path).isFile()) size = statSync(path).size;
    } catch {}
    if (size < 0) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "content-length": size });
    if (request.method === "HEAD") response.end();
    else createReadStream(path).pipe(response);
  });
  await new Promise((done) => http.listen(0, "127.0.0.1", done));
  return http;
}

// A key of a stranger, in a keyring of its own, to sign with.
function strangerKey() {
  const home = join(work, "stranger");
  mkdirSync(home, { mode: 0o700 });
  const gpg = (args, options = {}) => execFileSync("gpg", ["--batch", "--quiet", ...args],
    { env: { ...process.env, GNUPGHOME: home }, ...options });
  gpg(["--passphrase", "", "--quick-gen-key", "Someone else", "rsa3072", "sign", "never"]);
  return {
    sign: (file, out, how) => gpg(["--yes", "--armor", how, "-o", out, file]),
    exportTo: (file) => writeFileSync(file, gpg(["--armor", "--export"])),
    stop: () => spawnSync("gpgconf", ["--kill", "gpg-agent"], { env: { ...process.env, GNUPGHOME: home } }),
  };
}

// Adds packages to the served repository as a release does.
function publish(...files) {
  return ok(join(repo, "scripts", "repository.sh"), [repository, ...files],
    { env: { PALAVERO_REPOSITORY_KEY: key, PALAVERO_REPOSITORY_URL: url } });
}

// The release's tree packed again at `version`, carrying the served
// repository's key and source; quick to pack, as only the test installs it.
const made = new Map();
async function withSource(version) {
  if (!made.has(version)) {
    const out = join(work, `cpack-${version}`);
    mkdirSync(out);
    await ok("cpack", ["--config", join(release, "CPackConfig.cmake"), "-G", "DEB;RPM", "-B", out,
      "-D", `CPACK_PACKAGE_VERSION=${version}`, "-D", `CPACK_PALAVERO_REPOSITORY_FILES=${repository}`,
      "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=gzip", "-D", "CPACK_RPM_COMPRESSION_TYPE=gzip"], { cwd: out });
    const files = {};
    for (const name of readdirSync(join(out, "packages"))) {
      renameSync(join(out, "packages", name), join(work, name));
      if (name.endsWith(".deb")) files.deb = join(work, name);
      if (name.endsWith(".rpm")) files.rpm = join(work, name);
    }
    removeTree(out);
    made.set(version, files);
  }
  return made.get(version);
}

// apt with its own sources (the text given), lists and cache in a fresh
// folder, and the machine's dpkg.
function privateApt(sources) {
  const dir = mkdtempSync(join(work, "apt-"));
  const list = join(dir, "palavero.sources");
  writeFileSync(list, sources);
  return aptReading(list, dir);
}
// The same, reading the sources file `list`.
function aptReading(list, dir = mkdtempSync(join(work, "apt-"))) {
  for (const sub of ["parts", "state", "cache"]) mkdirSync(join(dir, sub));
  const options = ["-o", `Dir::Etc::SourceList=${list}`, "-o", `Dir::Etc::SourceParts=${join(dir, "parts")}`,
    "-o", `Dir::State=${join(dir, "state")}`, "-o", `Dir::Cache=${join(dir, "cache")}`,
    "-o", "APT::Sandbox::User=root", "-o", "DPkg::Lock::Timeout=600"];
  return {
    get: (...args) => run("apt-get", [...options, "-y", ...args]),
    versions: async () => (await run("apt-cache", [...options, "madison", "palavero"])).output.split("\n")
      .map((line) => line.split("|")[1]?.trim()).filter(Boolean),
  };
}

// The repository's own source for administrators, with the key where this
// test keeps it (the package has not put it in /usr/share/keyrings yet).
const sourcesAt = (address) => readFileSync(join(repository, "palavero.sources"), "utf8")
  .replace(/^URIs: .*$/m, `URIs: ${address}/apt`)
  .replace(/^Signed-By: .*$/m, `Signed-By: ${join(repository, "palavero-archive-keyring.gpg")}`);

// dnf with its own configuration and install root, reading the
// repository's own palavero.repo pointed at `address`; dnf reads a file://
// key from the machine's root, so the key is named where this test keeps it.
async function dnf(address, ...args) {
  const dir = mkdtempSync(join(work, "dnf-"));
  mkdirSync(join(dir, "repos"));
  mkdirSync(join(dir, "root"));
  writeFileSync(join(dir, "dnf.conf"), `[main]\nreposdir=${join(dir, "repos")}\n`);
  writeFileSync(join(dir, "repos", "palavero.repo"), readFileSync(join(repository, "palavero.repo"), "utf8")
    .replace(/^baseurl=.*$/m, `baseurl=${address}/rpm`)
    .replace(/^gpgkey=.*$/m, `gpgkey=file://${join(repository, "palavero-archive-keyring.asc")}`));
  try {
    return await run("dnf", ["-c", join(dir, "dnf.conf"), `--installroot=${join(dir, "root")}`, "--releasever=1", "-y", ...args]);
  } finally {
    // The agent that checked repomd.xml's signature for it.
    const cache = join(dir, "root", "var", "cache", "dnf");
    for (const name of existsSync(cache) ? readdirSync(cache) : [])
      if (existsSync(join(cache, name, "pubring")))
        spawnSync("gpgconf", ["--homedir", join(cache, name, "pubring"), "--kill", "gpg-agent"]);
  }
}

// A copy of the repository's indexes (not its packages) changed by `change`,
// served beside it; its address.
function variant(name, part, change) {
  const root = join(work, name);
  const [index, pool] = part === "apt" ? ["apt/dists", "apt/pool"] : ["rpm/repodata", null];
  cpSync(join(repository, index), join(root, index), { recursive: true });
  if (pool) symlinkSync(join(repository, pool), join(root, pool));
  change(root);
  return `${url.replace(/\/repository$/, "")}/${name}`;
}

before(async () => {
  if (rooted.skip) return;
  assert.ok(key && existsSync(key),
    "PALAVERO_REPOSITORY_KEY: the key build-release/repository is signed with (./test makes one)");
  assert.ok(existsSync(join(release, "repository", "apt", "dists", "stable", "InRelease")),
    "build-release/repository: run scripts/package.sh with PALAVERO_REPOSITORY_KEY");
  const status = dpkgStatus();
  assert.ok(status === "" || status.startsWith("not-installed"),
    `a palavero package is on this machine (${status}); this test would purge it`);
  work = mkdtempSync(join(tmpdir(), "palavero-repository-"));
  repository = join(work, "repository");
  cpSync(join(release, "repository"), repository, { recursive: true });
  server = await serve(work);
  url = `http://127.0.0.1:${server.address().port}/repository`;
  await publish(); // the files for administrators, with this address
  otherKey = strangerKey();
});
after(async () => {
  otherKey?.stop();
  try {
    if (installed) {
      if (dpkgStatus()) await ok("apt-get", ["purge", "-y", "-q", "-o", "DPkg::Lock::Timeout=600", "palavero"]);
      for (const left of ["/usr/lib/palavero", SOURCE, KEYRING, "/var/lib/palavero"])
        assert.equal(existsSync(left), false, `${left} is gone after the purge`);
    }
  } finally {
    server?.close();
    if (work) removeTree(work);
  }
});

test("the repository holds the signed indexes, the keys and the files for administrators", rooted, () => {
  const suite = join(repository, "apt", "dists", "stable");
  for (const file of ["InRelease", "Release", "Release.gpg", "main/binary-amd64/Packages",
    "main/binary-amd64/Packages.gz", "main/binary-amd64/Packages.xz"])
    assert.ok(existsSync(join(suite, file)), file);
  assert.ok(existsSync(join(repository, "apt", "pool", "main", "p", "palavero", `palavero_${CURRENT}_amd64.deb`)));
  assert.ok(existsSync(join(repository, "rpm", "repodata", "repomd.xml.asc")));
  const index = readFileSync(join(suite, "Release"), "utf8");
  for (const field of ["Suite: stable", "Components: main", "Architectures: amd64"]) assert.match(index, new RegExp(`^${field}$`, "m"));
  assert.equal(readFileSync(join(repository, "palavero.sources"), "utf8"), [
    `# Palavero desktop for Linux. To stop updates from here, add "Enabled: no".`,
    "Types: deb", `URIs: ${url}/apt`, "Suites: stable", "Components: main", "Architectures: amd64",
    `Signed-By: ${KEYRING}`, ""].join("\n"));
  const repoFile = readFileSync(join(repository, "palavero.repo"), "utf8");
  for (const line of [`baseurl=${url}/rpm`, "gpgcheck=1", "repo_gpgcheck=1", "gpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-palavero"])
    assert.match(repoFile, new RegExp(`^${line}$`, "m"));
  // The binary keyring and the armored key are the same key.
  const home = mkdtempSync(join(work, "gnupg-"));
  const fingerprints = (file) => execFileSync("gpg", ["--homedir", home, "--batch", "--with-colons", "--show-keys", file],
    { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] })
    .split("\n").filter((line) => line.startsWith("fpr:")).join("\n");
  assert.equal(fingerprints(join(repository, "palavero-archive-keyring.gpg")),
    fingerprints(join(repository, "palavero-archive-keyring.asc")));
});

test("apt refuses an index signed by another key, changed after signing, or not signed, and installs nothing", { ...rooted, timeout: 120000 }, async (t) => {
  const packagesOf = (root) => join(root, "apt", "dists", "stable", "main", "binary-amd64", "Packages");
  const rewrite = (root, change) => {
    const text = change(readFileSync(packagesOf(root), "utf8"));
    writeFileSync(packagesOf(root), text);
    writeFileSync(`${packagesOf(root)}.gz`, gzipSync(text));
    execFileSync("xz", ["-kf", packagesOf(root)]);
  };
  const cases = [
    ["signed by another key", (root) => {
      const suite = join(root, "apt", "dists", "stable");
      otherKey.sign(join(suite, "Release"), join(suite, "InRelease"), "--clearsign");
      otherKey.sign(join(suite, "Release"), join(suite, "Release.gpg"), "--detach-sign");
    }, /NO_PUBKEY[\s\S]*is not signed/],
    // Another version offered, in as many bytes (apt names a compressed
    // file of another size before it checks the hash).
    ["a Packages file changed after signing", (root) => rewrite(root,
      (text) => text.replace(/^Version: (.*)$/m, (line, version) => `Version: ${version.replace(/\d/g, "9")}`)),
    /Hash Sum mismatch|File has unexpected size/],
    ["not signed", (root) => {
      for (const name of ["InRelease", "Release.gpg"]) rmSync(join(root, "apt", "dists", "stable", name));
    }, /The repository '[^']*' is not signed/],
  ];
  for (const [name, change, refusal] of cases) {
    const apt = privateApt(sourcesAt(variant(name.replaceAll(" ", "-"), "apt", change)));
    const update = await apt.get("update");
    assert.notEqual(update.status, 0, `${name}: apt-get update fails\n${update.output}`);
    assert.match(update.output, refusal, `${name}\n${update.output}`);
    t.diagnostic(`${name}: ${update.output.split("\n").filter((line) => /^(E|W|Err):|^  \S/.test(line)).join(" | ")}`);
    const install = await apt.get("install", "palavero");
    assert.match(install.output, /Unable to locate package palavero/, `${name}\n${install.output}`);
    assert.equal(dpkgStatus().startsWith("installed"), false, `${name}: nothing installed`);
  }
});

test("apt installs N from the signed repository, and it starts", { ...rooted, timeout: 300000 }, async () => {
  const apt = privateApt(sourcesAt(url));
  const update = await apt.get("update");
  assert.equal(update.status, 0, update.output);
  assert.deepEqual(await apt.versions(), [CURRENT]);
  installed = true; // from here on, whatever palavero is on the machine came from this test
  const install = await apt.get("install", "palavero");
  assert.equal(install.status, 0, install.output);
  assert.equal(dpkgStatus(), `installed ${CURRENT}`);
  assert.equal(execFileSync("/usr/bin/palavero", ["--version"], { encoding: "utf8" }), `Palavero ${CURRENT}\n`);
  // A development build names no repository.
  assert.equal(existsSync(SOURCE) || existsSync(KEYRING), false, "no source, no keyring");
});

test("N+1 published with its source: apt upgrades to it, keeps N, and N+1's own source and key read the repository", { ...rooted, timeout: 600000 }, async () => {
  await publish((await withSource(NEXT)).deb);
  const apt = privateApt(sourcesAt(url));
  assert.equal((await apt.get("update")).status, 0);
  assert.deepEqual(await apt.versions(), [NEXT, CURRENT], "the earlier version stays, to be pinned");
  const upgrade = await apt.get("upgrade");
  assert.equal(upgrade.status, 0, upgrade.output);
  assert.equal(dpkgStatus(), `installed ${NEXT}`);
  assert.deepEqual(readFileSync(KEYRING), readFileSync(join(repository, "palavero-archive-keyring.gpg")));
  assert.equal(readFileSync(SOURCE, "utf8"), readFileSync(join(repository, "palavero.sources"), "utf8"));
  assert.equal((statSync(SOURCE).mode & 0o777).toString(8), "644");
  const own = aptReading(SOURCE);
  const update = await own.get("update");
  assert.equal(update.status, 0, update.output);
  assert.doesNotMatch(update.output, /^[WE]:/m, update.output);
  assert.deepEqual(await own.versions(), [NEXT, CURRENT]);
});

test("a source left as written follows the package; one disabled or deleted stays so through an upgrade", { ...rooted, timeout: 900000 }, async () => {
  await publish((await withSource(AFTER_NEXT)).deb);
  const apt = privateApt(sourcesAt(url));
  assert.equal((await apt.get("update")).status, 0);
  const written = readFileSync(join(repository, "palavero.sources"), "utf8");
  const cases = [
    ["left as written", () => {}, written],
    ["disabled", () => writeFileSync(SOURCE, `${readFileSync(SOURCE, "utf8")}Enabled: no\n`), `${written}Enabled: no\n`],
    ["deleted", () => rmSync(SOURCE), null],
  ];
  for (const [name, change, expected] of cases) {
    // From N+1 (pinned, as an administrator may) with its source as it is.
    if (dpkgStatus() !== `installed ${NEXT}`) {
      const pin = await apt.get("install", "--allow-downgrades", `palavero=${NEXT}`);
      assert.equal(pin.status, 0, `${name}: ${pin.output}`);
    }
    change();
    const upgrade = await apt.get("upgrade");
    assert.equal(upgrade.status, 0, `${name}: ${upgrade.output}`);
    assert.equal(dpkgStatus(), `installed ${AFTER_NEXT}`, name);
    assert.equal(existsSync(SOURCE) ? readFileSync(SOURCE, "utf8") : null, expected, name);
  }
});

test("removing the package takes the source it wrote, not one the administrator changed; purging takes any", { ...rooted, timeout: 600000 }, async () => {
  const apt = privateApt(sourcesAt(url));
  const get = async (...args) => {
    const done = await apt.get(...args);
    assert.equal(done.status, 0, `${args.join(" ")}: ${done.output}`);
  };
  await get("update");
  const written = readFileSync(join(repository, "palavero.sources"), "utf8");
  // Purged, then installed afresh: the source is written again.
  await get("purge", "palavero");
  await get("install", "palavero");
  assert.equal(readFileSync(SOURCE, "utf8"), written);
  await get("remove", "palavero");
  assert.equal(existsSync(SOURCE), false, "the source goes with the key it needs");
  assert.equal(existsSync("/var/lib/palavero"), false);
  await get("install", "palavero");
  assert.equal(readFileSync(SOURCE, "utf8"), written, "installed again, it comes back");
  writeFileSync(SOURCE, `${written}Enabled: no\n`);
  await get("remove", "palavero");
  assert.equal(readFileSync(SOURCE, "utf8"), `${written}Enabled: no\n`, "a changed source is the administrator's");
  await get("purge", "palavero");
  assert.equal(existsSync(SOURCE), false);
  assert.equal(existsSync("/var/lib/palavero"), false);
});

test("dnf reads the signed metadata: N, then N+1 once published; rpm -K finds the key's signature", { ...rooted, timeout: 600000 }, async () => {
  const listed = async () => {
    const done = await dnf(url, "-q", "repoquery", "--qf", "%{version}", "palavero");
    assert.equal(done.status, 0, done.output);
    return done.output.split("\n").filter((line) => /^\d/.test(line)).sort();
  };
  const cache = await dnf(url, "makecache");
  assert.equal(cache.status, 0, cache.output);
  assert.match(cache.output, /Metadata cache created/);
  assert.deepEqual(await listed(), [CURRENT]);
  await publish((await withSource(NEXT)).rpm);
  assert.deepEqual(await listed(), [CURRENT, NEXT]);

  const rpmdb = async (keyFile) => {
    const dir = mkdtempSync(join(work, "rpmdb-"));
    await ok("rpmkeys", ["--dbpath", dir, "--import", keyFile]);
    return async (file) => (await run("rpmkeys", ["--dbpath", dir, "--checksig", file])).output;
  };
  const ours = await rpmdb(join(repository, "palavero-archive-keyring.asc"));
  otherKey.exportTo(join(work, "stranger.asc"));
  const strangers = await rpmdb(join(work, "stranger.asc"));
  const published = join(repository, "rpm", `palavero-${CURRENT}-1.x86_64.rpm`);
  for (const [name, check, file, answer] of [
    ["published, our key", ours, published, /: digests signatures OK$/m],
    ["published, another key", strangers, published, /: digests SIGNATURES NOT OK$/m],
    ["as CPack made it", ours, join(release, "packages", `palavero-${CURRENT}-1.x86_64.rpm`), /: digests OK$/m],
  ]) assert.match(await check(file), answer, name);
});

test("dnf refuses metadata signed by another key, changed after signing, or not signed", { ...rooted, timeout: 300000 }, async (t) => {
  const repodata = (root) => join(root, "rpm", "repodata");
  const cases = [
    ["signed by another key", (root) =>
      otherKey.sign(join(repodata(root), "repomd.xml"), join(repodata(root), "repomd.xml.asc"), "--detach-sign"),
    /repomd\.xml GPG signature verification error/],
    ["repomd.xml changed after signing", (root) => {
      const file = join(repodata(root), "repomd.xml");
      writeFileSync(file, readFileSync(file, "utf8").replace(/<revision>\d+/, "<revision>1"));
    }, /repomd\.xml GPG signature verification error: Bad GPG signature/],
    ["the package list changed after signing", (root) => {
      const primary = readdirSync(repodata(root)).find((name) => name.endsWith("-primary.xml.gz"));
      const file = join(repodata(root), primary);
      writeFileSync(file, gzipSync(gunzipSync(readFileSync(file)).toString().replace(/<version [^>]*>/, `<version epoch="0" ver="99" rel="1"/>`)));
    }, /Downloading successful, but checksum doesn't match/],
    ["not signed", (root) => rmSync(join(repodata(root), "repomd.xml.asc")),
      /GPG verification is enabled, but GPG signature is not available/],
  ];
  for (const [name, change, refusal] of cases) {
    const done = await dnf(variant(`dnf-${name.replaceAll(" ", "-")}`, "rpm", change), "makecache");
    assert.notEqual(done.status, 0, `${name}: dnf makecache fails\n${done.output}`);
    assert.match(done.output, refusal, `${name}\n${done.output}`);
    t.diagnostic(`${name}: ${done.output.split("\n").filter((line) => /^(Error|  - )/.test(line)).join(" | ")}`);
  }
});

test("the .rpm with a source ships it as configuration the administrator keeps, deleted included, and imports no key", { ...rooted, timeout: 600000 }, async () => {
  const [next, afterNext] = [(await withSource(NEXT)).rpm, (await withSource(AFTER_NEXT)).rpm];
  const written = readFileSync(join(repository, "palavero.repo"), "utf8");
  const repoFile = "etc/yum.repos.d/palavero.repo";
  const disabled = written.replace(/^enabled=1$/m, "enabled=0");
  const cases = [
    ["left as written", () => {}, written],
    ["disabled", (file) => writeFileSync(file, disabled), disabled],
    ["deleted", (file) => rmSync(file), null],
  ];
  for (const [name, change, expected] of cases) {
    // An install root of its own; the program's own files are left out, as they do not matter here.
    const root = mkdtempSync(join(work, "rpmroot-"));
    const rpm = (...args) => ok("rpm", ["--root", root, "--nodeps", "--excludepath=/usr/lib/palavero", ...args]);
    await rpm("-i", next);
    assert.equal(readFileSync(join(root, repoFile), "utf8"), written, name);
    assert.equal(readFileSync(join(root, "etc/pki/rpm-gpg/RPM-GPG-KEY-palavero"), "utf8"),
      readFileSync(join(repository, "palavero-archive-keyring.asc"), "utf8"));
    assert.equal((await run("rpm", ["--root", root, "-q", "gpg-pubkey"])).status, 1, "no key imported into rpm's database");
    change(join(root, repoFile));
    await rpm("-U", afterNext);
    assert.equal(await ok("rpm", ["--root", root, "-q", "--qf", "%{VERSION}", "palavero"]), AFTER_NEXT);
    assert.equal(existsSync(join(root, repoFile)) ? readFileSync(join(root, repoFile), "utf8") : null, expected, name);
    removeTree(root);
  }
});

test("lintian finds no errors in the .deb that carries its source", { ...rooted, timeout: 180000 }, async (t) => {
  const done = await run("lintian", ["--tag-display-limit", "0", (await withSource(NEXT)).deb]);
  t.diagnostic(`lintian: ${done.output.trim() || "nothing"}`);
  assert.deepEqual(done.output.split("\n").filter((line) => line.startsWith("E:")), [], done.output);
});
