// Downloads from the lesson page: where the files land, what the page
// hears, and what a broken download leaves behind.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDisplay, launch, waitFor, stageCopy, readReport, alive, descendantsOf } from "./harness.mjs";

let display, copy;
before(async () => { display = await startDisplay(); copy = stageCopy({ server: "downloads_server.js" }); });
after(async () => { await display?.stop(); copy?.remove(); });

// Runs the program on the stand-in server's page in `mode` until the page
// is done; `prepare(home)` sets up the home first.
async function downloadRun(mode, prepare, check) {
  const home = mkdtempSync(join(tmpdir(), "palavero-e2e-"));
  prepare(home);
  const report = join(home, "report.jsonl");
  const app = await launch(display, { dir: copy.dir, home, env: { FAKE_MODE: mode, FAKE_REPORT: report } });
  try {
    const done = await waitFor(() => readReport(report).find((e) => e.kind === "done" || e.kind === "page-error"),
      { what: "the page to finish its downloads", timeout: 60000 });
    assert.notEqual(done.kind, "page-error", done.error);
    const heard = (kind) => done.heard.filter((e) => e.kind === kind).map((e) => e.payload);
    await check({ app, home, done, heard });
  } finally {
    await app.stop();
  }
}

// Waits for a folder to hold just these names; what it holds.
async function settled(folder, names) {
  const list = () => (existsSync(folder) ? readdirSync(folder).sort() : null);
  await waitFor(() => JSON.stringify(list()) === JSON.stringify([...names].sort()), { timeout: 5000 }).catch(() => {});
  return list();
}

test("two downloads of one name keep their own bytes; a broken one leaves nothing; the page hears it all and stays",
  { timeout: 120000 }, async () => {
    const notes = { 1: "first notes\n".repeat(20000), 2: "second notes\n".repeat(20000) };
    await downloadRun("same-name", (home) => {
      // The download folder is not there yet: it is made on the first download.
      mkdirSync(join(home, "config"), { recursive: true });
      writeFileSync(join(home, "config", "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/dl"\n');
    }, async ({ app, home, done, heard }) => {
      const folder = join(home, "dl");
      assert.equal(done.href, done.start, "the page stays where it is");

      const started = heard("started");
      assert.equal(started.length, 3, `started: ${JSON.stringify(started)}`);
      assert.equal(new Set(started.map((s) => s.id)).size, 3, "each download has its own id");
      assert.ok(started.every((s) => Number.isInteger(s.id) && s.id > 0));
      const byUrl = (path) => started.find((s) => new URL(s.url).pathname + new URL(s.url).search === path);
      const [first, second, broken] = ["/notes?n=1", "/notes?n=2", "/broken"].map(byUrl);
      assert.ok(first && second && broken, `started: ${JSON.stringify(started)}`);
      assert.deepEqual([first.name, second.name].sort(), ["notes (1).bin", "notes.bin"]);
      assert.equal(broken.name, "broken.bin");

      // Each finished download is where the page was told, with its own bytes.
      const finished = heard("finished");
      assert.equal(finished.length, 2, `finished: ${JSON.stringify(finished)}`);
      for (const [download, bytes] of [[first, notes[1]], [second, notes[2]]]) {
        const end = finished.find((f) => f.id === download.id);
        assert.ok(end, `finished for ${download.url}`);
        assert.equal(end.path, join(folder, download.name));
        assert.equal(readFileSync(end.path, "utf8"), bytes, `the bytes of ${download.url}`);
      }

      const failed = heard("failed");
      assert.equal(failed.length, 1, `failed: ${JSON.stringify(failed)}`);
      assert.equal(failed[0].id, broken.id);
      assert.equal(typeof failed[0].error, "string");
      assert.ok(failed[0].error.length > 0);

      const progress = heard("progress");
      for (const p of progress) assert.ok(p.total === null || p.received <= p.total, `progress ${JSON.stringify(p)}`);
      assert.ok(progress.some((p) => p.id === broken.id && p.total === 200000 && p.received > 0),
        `progress of the broken download: ${JSON.stringify(progress.filter((p) => p.id === broken.id))}`);

      assert.deepEqual(await settled(folder, ["notes.bin", "notes (1).bin"]), ["notes (1).bin", "notes.bin"],
        "nothing but the two finished files: no partial file, placeholder or temporary file");
      assert.ok(!existsSync(join(home, "notes.bin")) && !existsSync(join(home, "broken.bin")), "nothing in the home folder");

      const log = app.log();
      assert.equal(log.split("\n").filter((l) => /\]\[INFO\] \[download\] .*saved as /.test(l)).length, 2, log);
      assert.equal(log.split("\n").filter((l) => /\]\[WARN\] \[download\] .*failed/.test(l)).length, 1, log);
    });
  });

test("without a download folder set, a link's download attribute names the file in ~/Downloads", { timeout: 90000 },
  async () => {
    await downloadRun("attribute", () => {}, async ({ home, done, heard }) => {
      assert.equal(done.href, done.start, "the page stays where it is");
      const finished = heard("finished");
      assert.equal(finished.length, 1, `finished: ${JSON.stringify(finished)}; failed: ${JSON.stringify(heard("failed"))}`);
      const path = join(home, "Downloads", "lesson notes.txt");
      assert.equal(finished[0].path, path);
      assert.equal(readFileSync(path, "utf8"), "plain text");
      assert.deepEqual(heard("started").map((s) => s.name), ["lesson notes.txt"]);
      assert.deepEqual(await settled(join(home, "Downloads"), ["lesson notes.txt"]), ["lesson notes.txt"]);
    });
  });

test("a download cut off by the program's end leaves nothing: gone at exit, or at the next start after a kill",
  { timeout: 120000 }, async () => {
    for (const signal of ["SIGTERM", "SIGKILL"]) {
      const home = mkdtempSync(join(tmpdir(), "palavero-e2e-"));
      const folder = join(home, "dl");
      mkdirSync(join(home, "config"), { recursive: true });
      writeFileSync(join(home, "config", "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/dl"\n');
      // The user's own files, some of them like ours at a glance: they stay.
      mkdirSync(folder);
      const own = ["empty.bin", ".download-notes.part", ".download-0123456789ABCDEF.part", "stalled (9).bin",
        "notes.wkdownload"];
      for (const name of own) writeFileSync(join(folder, name), "");
      const report = join(home, "report.jsonl");
      const first = await launch(display, { dir: copy.dir, home, env: { FAKE_MODE: "stalled", FAKE_REPORT: report } });
      await waitFor(() => readReport(report).find((e) => e.kind === "stalling"), { what: "the download under way", timeout: 30000 });
      // The placeholder, the record, and the temporary file (the web engine's name of it at least).
      const under = readdirSync(folder).filter((n) => !own.includes(n)).sort();
      assert.ok(under.includes("stalled.bin") && under.some((n) => n.endsWith(".name")) &&
        under.some((n) => n.endsWith(".part.wkdownload")), `${under}`);

      const helpers = descendantsOf(first.child.pid);
      first.child.kill(signal);
      await first.exited;
      await waitFor(() => !helpers.some(alive), { what: "the first run's helpers gone" });
      if (signal === "SIGTERM") {
        assert.deepEqual(readdirSync(folder).sort(), [...own].sort(), "removed at exit");
        await first.stop();
        continue;
      }
      // A kill leaves them (the web engine may still tidy its own file as it goes).
      const left = readdirSync(folder).filter((n) => !own.includes(n));
      assert.ok(left.includes("stalled.bin") && left.some((n) => n.endsWith(".name")), `left by the kill: ${left}`);
      const second = await launch(display, { dir: copy.dir, home, env: { FAKE_MODE: "idle", FAKE_REPORT: report } });
      try {
        await waitFor(() => JSON.stringify(readdirSync(folder).sort()) === JSON.stringify([...own].sort()),
          { what: () => `the leftovers removed at the next start: ${readdirSync(folder)}` });
      } finally {
        await second.stop();
      }
    }
  });
