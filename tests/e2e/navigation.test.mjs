// Links out of the web application: what the user clicks goes to the
// desktop's browser, what a script tries goes nowhere, and the lesson stays.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay, launch, waitFor, stageCopy, readReport, mainWindow, alive } from "./harness.mjs";

let display, copy;
before(async () => { display = await startDisplay(); copy = stageCopy(); });
after(async () => { await display?.stop(); copy?.remove(); });

// A home whose default browser, mail and phone program records what it is asked to open.
function homeWithBrowser() {
  const home = mkdtempSync(join(tmpdir(), "palavero-e2e-"));
  const opened = join(home, "opened.txt");
  const browser = join(home, "browser.sh");
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(browser, 0o755);
  mkdirSync(join(home, "data", "applications"), { recursive: true });
  mkdirSync(join(home, "config"), { recursive: true });
  const types = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto", "x-scheme-handler/file"];
  writeFileSync(join(home, "data", "applications", "test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=${types.join(";")};\n`);
  writeFileSync(join(home, "config", "mimeapps.list"),
    `[Default Applications]\n${types.map((t) => `${t}=test-browser.desktop`).join("\n")}\n`);
  const read = () => { try { return readFileSync(opened, "utf8").trim().split("\n").filter(Boolean); } catch { return []; } };
  return { home, opened: read };
}

test("a click takes a link outside to the browser, a script takes the window nowhere, the lesson stays", { timeout: 90000 }, async () => {
  const { home, opened } = homeWithBrowser();
  const report = join(home, "report.jsonl");
  const app = await launch(display, { dir: copy.dir, home, env: { FAKE_MODE: "links", FAKE_REPORT: report } });
  try {
    const beats = () => readReport(report).filter((e) => e.kind === "beat");
    const first = await waitFor(() => beats()[0], { what: "the lesson page", timeout: 30000 });
    const id = await mainWindow(display, app);
    await sleep(1000); // the page's own script tries first
    const click = async (y) => {
      execFileSync("xdotool", ["mousemove", "--window", id, "200", String(y), "click", "1"], { env: display.env });
      await sleep(700);
    };
    for (const y of [45, 145, 245, 345, 445]) await click(y);

    const expected = ["https://example.com/outside", "https://example.com/blank", "https://example.com/opened",
      "mailto:teacher@example.com"];
    await waitFor(() => opened().length >= expected.length, { what: `the browser asked four times (${opened()})` });
    await sleep(500);
    assert.deepEqual(opened().sort(), [...expected].sort(), "what the browser was asked to open");
    const log = app.log();
    for (const link of expected) assert.ok(log.includes(`[webshell][INFO] [navigation] opened ${link} in the default program\n`), link);
    assert.match(log, /\[WARN\] \[navigation\] window main: a navigation to https:\/\/example\.com\/scripted refused: the user did not ask for it\n/);
    // The file link (refused by WebKit itself for a web page) and the script's
    // pop-up reached nothing: the exact list above.

    // The lesson page is still there, and still running.
    const before = beats().length;
    await waitFor(() => beats().length > before + 2, { what: "the page still beating" });
    assert.ok(beats().every((e) => e.href === first.href), "the page never left");
    assert.ok(alive(app.child.pid));

    // A link to another page of the web application navigates as ever.
    await click(545);
    const inside = await waitFor(() => readReport(report).find((e) => e.kind === "inside"), { what: "the inside page" });
    assert.equal(new URL(inside.href).origin, new URL(first.href).origin);
    assert.equal(opened().length, expected.length, "nothing more went outside");
  } finally {
    await app.stop();
  }
});
