// The desktop integrations of the real program: its URL scheme's
// registration and the commands only the splash page may call.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  startDisplay, launch, waitFor, stageCopy, mainWindow, drivenApp, grab, countColour, ACCENT,
} from "./harness.mjs";

let display, copy;
before(async () => { display = await startDisplay(); copy = stageCopy(); });
after(async () => { await display?.stop(); copy?.remove(); });

const entryOf = (app) => join(app.env.XDG_DATA_HOME, "applications", "palavero-handler.desktop");

test("each start registers palavero: with the desktop for the program that ran, not an inherited AppImage", { timeout: 60000 }, async () => {
  // What a program gets when a link is opened from another program that runs as an AppImage.
  const other = "/tmp/.mount_Other/Other.AppImage";
  const app = await launch(display,
    { dir: copy.dir, env: { FAKE_MODE: "hang", XDG_DATA_DIRS: "/nonexistent", APPIMAGE: other, APPDIR: "/tmp/.mount_Other" } });
  try {
    await mainWindow(display, app);
    const entry = await waitFor(() => { try { return readFileSync(entryOf(app), "utf8"); } catch { return false; } },
      { what: "the handler entry" });
    assert.equal(entry, [
      "[Desktop Entry]", "Type=Application", "Name=Palavero", `Exec=${join(copy.dir, "palavero")} %u`,
      "Terminal=false", "MimeType=x-scheme-handler/palavero", "NoDisplay=true", "",
    ].join("\n"));
    assert.match(app.log(), new RegExp(`\\[webshell\\]\\[INFO\\] APPIMAGE=${other.replace(/\./g, "\\.")} ignored: `));
    const handler = await waitFor(() => execFileSync("xdg-mime", ["query", "default", "x-scheme-handler/palavero"],
      { env: app.env, encoding: "utf8" }).trim(), { what: "the default handler" });
    assert.equal(handler, "palavero-handler.desktop");
  } finally {
    await app.stop();
  }
});

test("without the desktop's tools the program stops with the setup failure", { timeout: 30000 }, async () => {
  const empty = mkdtempSync(join(tmpdir(), "palavero-nopath-"));
  const app = await launch(display, { dir: copy.dir, env: { FAKE_MODE: "hang", PATH: empty } });
  try {
    const { code } = await app.exited;
    assert.notEqual(code, 0);
    await waitFor(() => /^Failed to setup app: .*update-desktop-database/m.test(app.stderr()),
      { what: "the setup failure on standard error", timeout: 5000 });
  } finally {
    await app.stop();
  }
});

test("the web application may not read the start link or use the updater, which asks nothing", { timeout: 60000 }, async () => {
  // A stand-in release server that counts what it is asked.
  const asked = [];
  const releases = createServer((req, res) => { asked.push(req.url); res.writeHead(204); res.end(); });
  await new Promise((done) => releases.listen(0, "127.0.0.1", done));
  const endpoint = `http://127.0.0.1:${releases.address().port}/palavero-releases/desktop/updater.json`;
  const { app, ask } = await drivenApp(display, copy.dir,
    { args: ["palavero://first", "palavero://second"], env: { PALAVERO_TEST_UPDATE_ENDPOINT: endpoint } });
  try {
    for (const command of ["deep-link|get_current", "updater|check", "updater|download", "updater|install",
      "updater|download_and_install"])
      assert.deepEqual(await ask(command), { err: `Command ${command} not allowed by ACL` });
    await new Promise((done) => setTimeout(done, 500));
    assert.deepEqual(asked, [], "requests to the release server");
  } finally {
    await app.stop();
    releases.close();
  }
});

test("the demo's sign-in button sends the system browser round the loopback port", { timeout: 90000 }, async () => {
  // A "system browser" that follows the provider's redirect and keeps what it saw.
  const home = mkdtempSync(join(tmpdir(), "palavero-e2e-"));
  const seen = join(home, "browser.json");
  const browser = join(home, "browser.mjs");
  writeFileSync(browser, `#!/usr/bin/env node
import { writeFileSync } from "node:fs";
const provider = await fetch(process.argv[2], { redirect: "manual" });
const callback = provider.headers.get("location");
const done = await fetch(callback);
writeFileSync(${JSON.stringify(seen)}, JSON.stringify({ opened: process.argv[2], status: provider.status, callback,
  answer: done.status, page: await done.text(), mark: process.env.PALAVERO_E2E_MARK ?? null,
  dmabuf: process.env.WEBKIT_DISABLE_DMABUF_RENDERER ?? null }));
`);
  chmodSync(browser, 0o755);
  mkdirSync(join(home, "data", "applications"), { recursive: true });
  mkdirSync(join(home, "config"), { recursive: true });
  writeFileSync(join(home, "data", "applications", "test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;\n`);
  writeFileSync(join(home, "config", "mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n");

  // Without the harness's renderer switch: the program sets it for itself,
  // and the browser it starts must not inherit it.
  const app = await launch(display, { home, env: { WEBKIT_DISABLE_DMABUF_RENDERER: undefined, PALAVERO_E2E_MARK: "inherited" } });
  try {
    const id = await mainWindow(display, app);
    await waitFor(() => { const image = grab(display, id); return image && countColour(image, ACCENT, 12) > 20000; },
      { what: "the lesson page", timeout: 30000 });
    // The eighth button of the lesson page, reached from the keyboard.
    execFileSync("xdotool", ["windowactivate", "--sync", id], { env: display.env });
    for (let i = 0; i < 8; i++) execFileSync("xdotool", ["key", "Tab"], { env: display.env });
    execFileSync("xdotool", ["key", "Return"], { env: display.env });
    const trip = await waitFor(() => { try { return JSON.parse(readFileSync(seen, "utf8")); } catch { return false; } },
      { what: "the browser's round trip", timeout: 20000 });
    const opened = new URL(trip.opened);
    // The web application's own origin (47816, or another port when that one is taken).
    assert.equal(opened.hostname + opened.pathname, "127.0.0.1/api/demo-sign-in");
    assert.equal(trip.status, 302);
    const callback = new URL(trip.callback);
    assert.equal(callback.origin, `http://127.0.0.1:${opened.searchParams.get("port")}`);
    assert.equal(callback.searchParams.get("state"), opened.searchParams.get("state"));
    assert.equal(trip.answer, 200);
    assert.match(trip.page, /<html/i);
    assert.match(app.log(), /\[render\] DMA-BUF renderer off/, "the program switched the renderer off for itself");
    assert.deepEqual([trip.mark, trip.dmabuf], ["inherited", null], "the browser's environment is the program's at start");
  } finally {
    await app.stop();
  }
});
