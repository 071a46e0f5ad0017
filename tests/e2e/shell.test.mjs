// The program's window, splash page, log and lifetime, seen from outside.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  startDisplay, launch, stageCopy, mainWindow, windowGeometry, windowName, grab, waitFor, waitForSplash,
  countColour, textBox, ACCENT, LOG_LINE, serverOf, alive, childrenOf,
} from "./harness.mjs";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

// A server that never becomes ready keeps the splash page's start-up view up.
let display, copy;
before(async () => { display = await startDisplay(); copy = stageCopy(); });
after(async () => { await display?.stop(); copy?.remove(); });
const launchSplash = (options = {}) =>
  launch(display, { ...options, dir: copy.dir, env: { FAKE_MODE: "hang", ...options.env } });

const xdotool = (...args) => execFileSync("xdotool", args, { env: display.env });

test("main window: title, 1280×800, no smaller than 1024×640, splash start-up view", { timeout: 60000 }, async () => {
  const app = await launchSplash();
  try {
    const id = await mainWindow(display, app);
    assert.equal(windowName(display, id), "Palavero");
    const size = windowGeometry(display, id);
    assert.deepEqual([size.width, size.height], [1280, 800]);

    const image = await waitForSplash(display, id);
    // The start-up view: a spinner with a blue arc, no blue Restart button.
    const accent = countColour(image, ACCENT, 12);
    assert.ok(accent > 10 && accent < 600, `accent pixels ${accent}`);
    assert.ok(textBox(image), "the start-up line is drawn");

    xdotool("windowsize", id, "600", "400");
    await new Promise((r) => setTimeout(r, 500));
    const shrunk = windowGeometry(display, id);
    assert.ok(shrunk.width >= 1024 && shrunk.height >= 640, `shrunk to ${shrunk.width}×${shrunk.height}`);
  } finally {
    await app.stop();
  }
});

test("the splash page speaks Russian when the language is ru", { timeout: 90000 }, async (t) => {
  const width = async (lang) => {
    const app = await launchSplash({ env: { LANG: lang } });
    try {
      const image = await waitForSplash(display, await mainWindow(display, app));
      await new Promise((r) => setTimeout(r, 300));
      return textBox(grab(display, await mainWindow(display, app))).width;
    } finally {
      await app.stop();
    }
  };
  const english = await width("C.UTF-8");
  const russian = await width("ru_RU.UTF-8");
  const englishAgain = await width("en_US.UTF-8");
  t.diagnostic(`start-up line width: English ${english}px, Russian ${russian}px`);
  assert.equal(englishAgain, english, "English renders the same line each time");
  assert.notEqual(russian, english, "Russian renders a different line");
});

test("log lines reach stdout and Palavero.log in one format, library records included", { timeout: 60000 }, async () => {
  const app = await launchSplash();
  try {
    await waitForSplash(display, await mainWindow(display, app));
    const log = await waitFor(() => app.log().includes("[DEBUG]") && app.log().includes("[sidecar]") && app.log(),
      { what: "library and program records in the log" });
    const lines = log.trimEnd().split("\n");
    for (const line of lines) assert.match(line, LOG_LINE);
    assert.ok(lines.some((l) => /\]\[GLib[^\]]*\]\[DEBUG\] /.test(l)), "a GLib debug record");
    assert.ok(lines.some((l) => l.includes("][palavero_desktop_lib][INFO] [sidecar] spawning Node on port ")),
      "a record of the program's own");
    // Standard output reaches this test through a pipe, a little after the file.
    await waitFor(() => lines.every((line) => app.stdout().includes(line + "\n")),
      { what: "the same lines on standard output", timeout: 5000 });
  } finally {
    await app.stop();
  }
});

test("a relative XDG_DATA_HOME puts the log under ~/.local/share", { timeout: 60000 }, async () => {
  const app = await launchSplash({ env: { XDG_DATA_HOME: "relative/data" } });
  try {
    await waitForSplash(display, await mainWindow(display, app));
    assert.match(app.logFile, /\/\.local\/share\/com\.palavero\.desktop\/logs\/Palavero\.log$/);
    await waitFor(() => app.log().length > 0, { what: "the log file" });
    // Nor does the web engine's data land relative to the working directory.
    assert.ok(existsSync(join(app.home, ".local/share/com.palavero.desktop")));
    assert.equal(existsSync(join(app.home, "relative")), false, "a relative/ folder was created");
  } finally {
    await app.stop();
  }
});

test("without a display the program stops with the GTK message", { timeout: 30000 }, async () => {
  const app = await launch(null, { env: { WAYLAND_DISPLAY: "" } });
  try {
    const { code } = await app.exited;
    assert.notEqual(code, 0);
    // The pipe may deliver the message a little after the exit.
    await waitFor(() => /^Failed to initialize gtk backend!/m.test(app.stderr()),
      { what: "the message on standard error", timeout: 5000 });
  } finally {
    await app.stop();
  }
});

test("--version and --help answer without a display and start nothing", { timeout: 30000 }, async () => {
  for (const [args, expected] of [[["--version"], /^Palavero 0\.1\.7\n$/], [["palavero://x", "--help"], /^Usage: palavero \[palavero:LINK\]$/m]]) {
    const app = await launch(null, { args, env: { WAYLAND_DISPLAY: "" } });
    try {
      const { code } = await app.exited;
      assert.equal(code, 0, args.join(" "));
      await waitFor(() => expected.test(app.stdout()), { what: `the answer to ${args.join(" ")}`, timeout: 5000 });
      if (args.includes("--help")) assert.ok(app.stdout().includes(`  ${app.logFile}\n`), "the log's path");
      assert.equal(existsSync(app.logFile), false, "no log was started");
    } finally {
      await app.stop();
    }
  }
});

test("start-up warnings a user can act on: no compositing manager; a Wayland session goes through XWayland", { timeout: 60000 }, async () => {
  const app = await launchSplash({ env: { WAYLAND_DISPLAY: "wayland-test", XDG_SESSION_TYPE: "wayland", GDK_BACKEND: undefined } });
  try {
    await waitForSplash(display, await mainWindow(display, app));
    const warnings = app.log().split("\n").filter((line) => line.includes("[WARN] [display]"));
    assert.deepEqual(warnings.map((line) => line.replace(/^.*\[WARN\] /, "")), [
      "[display] Wayland session: running through XWayland, so that the annotation overlay can stay on top, be placed and show on every workspace (GDK_BACKEND=wayland runs natively without these)",
      "[display] no compositing manager is running: the annotation overlay cannot be transparent and will cover the lesson",
    ]);
  } finally {
    await app.stop();
  }
});

test("closing the window ends the process; a second instance runs on its own", { timeout: 60000 }, async () => {
  const first = await launchSplash();
  const second = await launchSplash();
  try {
    const id = await mainWindow(display, first);
    const other = await mainWindow(display, second);
    assert.notEqual(id, other);
    xdotool("windowactivate", "--sync", id);  // on top, so its pixels are its own
    await waitForSplash(display, id);
    const server = await waitFor(() => serverOf(first.child.pid, copy.dir), { what: "the first instance's server" });
    xdotool("key", "alt+F4");  // the window manager's close, as a user would
    await waitFor(() => first.child.exitCode !== null || first.child.signalCode !== null,
      { what: "the first instance to end after Alt+F4" });
    assert.equal(first.child.exitCode, 0);
    await waitFor(() => !alive(server), { what: "its server to be gone", timeout: 1000 });
    assert.equal(second.child.exitCode, null, "the other instance keeps running");
  } finally {
    await first.stop();
    await second.stop();
  }
});

// The web engine's own processes inherit the program's choice.
function webProcessEnvironment(app) {
  const web = childrenOf(app.child.pid).find((pid) => readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("WebKitWebProcess"));
  if (!web) return null;
  return Object.fromEntries(readFileSync(`/proc/${web}/environ`, "utf8").split("\0").filter(Boolean)
    .map((entry) => [entry.slice(0, entry.indexOf("=")), entry.slice(entry.indexOf("=") + 1)]));
}

test("the program picks WebKit's renderer for the machine, and the user's choice wins", { timeout: 60000 }, async () => {
  const cases = [
    // This machine has no GPU render node (nor does CI's): the renderer that burns a core is turned off.
    { env: { WEBKIT_DISABLE_DMABUF_RENDERER: undefined },
      line: /\[webshell\]\[INFO\] \[render\] DMA-BUF renderer (off: no GPU render node|off: .+|on: GPU render node .+)\n/ },
    { env: { WEBKIT_DISABLE_DMABUF_RENDERER: "0" },
      line: /\[webshell\]\[INFO\] \[render\] DMA-BUF renderer as set by the user: WEBKIT_DISABLE_DMABUF_RENDERER=0\n/ },
  ];
  for (const { env, line } of cases) {
    const app = await launchSplash({ env });
    try {
      await waitForSplash(display, await mainWindow(display, app));
      const found = app.log().match(line);
      assert.ok(found, `no renderer line in: ${app.log().split("\n").filter((l) => l.includes("[render]")).join(" | ")}`);
      const web = await waitFor(() => webProcessEnvironment(app), { what: "the web process" });
      const expected = env.WEBKIT_DISABLE_DMABUF_RENDERER ?? (found[0].includes("renderer off") ? "1" : undefined);
      assert.equal(web.WEBKIT_DISABLE_DMABUF_RENDERER, expected);
    } finally {
      await app.stop();
    }
  }
});
