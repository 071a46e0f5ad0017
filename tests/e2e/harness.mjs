// Starts the real program under Xvfb and openbox and observes it from
// outside: X11 window properties, screen pixels, processes and files.
import { spawn, execFileSync } from "node:child_process";
import {
  mkdtempSync, rmSync, existsSync, readFileSync, readdirSync, readlinkSync, mkdirSync, copyFileSync, chmodSync, symlinkSync,
  appendFileSync,
  realpathSync, writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const repo = resolve(new URL("../..", import.meta.url).pathname);
// Another build's stage can be tried with the same tests.
export const stage = process.env.PALAVERO_E2E_STAGE ?? join(repo, "build", "stage");

export const LOG_LINE = /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[^\]]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] /;
export const SPLASH_BACKGROUND = [0x0f, 0x11, 0x15];
export const ACCENT = [0x7d, 0xa4, 0xff];

// `what` names the condition in the failure, or is a function saying what was seen last.
export async function waitFor(check, { timeout = 15000, interval = 100, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === "function" ? what() : what}`);
    await sleep(interval);
  }
}

// Runs a command to completion; null when it fails.
export function tryRun(command, args, env = process.env) {
  try {
    return execFileSync(command, args, { env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return null;
  }
}

export async function startDisplay({ windowManager = true } = {}) {
  // A key xdotool holds down past the repeat delay, on a busy machine, must
  // not come twice: the delay is 10 s (Xvfb ignores `xset r off`). Without
  // -noreset the server resets whenever its last client leaves: a window
  // manager connecting just as the first check for it left was refused.
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-ardelay", "10000",
    "-noreset"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  return displayOf(server, "Xvfb", { windowManager });
}

// The dummy video driver's X server: its outputs are monitors that GTK
// sees as monitors (Xvfb's --setmonitor ones have no output and GTK
// ignores them). Xorg with a configuration of its own needs root.
const XORG_DUMMY = `Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 8192 4096
  EndSubSection
EndSection
`;
export const canStartMonitors = process.getuid?.() === 0;

// `monitors`: [{ x, y, width, height }], the first one primary.
// `windowManager`: "openbox", "mutter" (GNOME's, as the X11 manager) or
// false. Mutter lays the outputs out as it likes: `display.monitors()`
// tells the layout it ended up with.
export async function startMonitors(monitors, { windowManager = "openbox" } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "palavero-xorg-"));
  writeFileSync(join(dir, "xorg.conf"), XORG_DUMMY);
  const server = spawn("Xorg", ["-displayfd", "3", "-config", join(dir, "xorg.conf"), "-logfile", join(dir, "Xorg.log"),
    "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const display = await displayOf(server, "Xorg", { windowManager: false, cleanup: () => removeTree(dir) });
  try {
    const xrandr = (...args) => execFileSync("xrandr", args, { env: display.env, stdio: ["ignore", "pipe", "pipe"] });
    const outputs = [];
    for (const [i, m] of monitors.entries()) {
      const mode = `pv${m.width}x${m.height}`;
      if (!outputs.some((o) => o.mode === mode)) {
        const line = execFileSync("gtf", [String(m.width), String(m.height), "60"], { encoding: "utf8" })
          .match(/Modeline "[^"]*"\s+(.*)/)[1].trim().split(/\s+/);
        xrandr("--newmode", mode, ...line);
      }
      xrandr("--addmode", `DUMMY${i}`, mode);
      outputs.push({ mode, args: ["--output", `DUMMY${i}`, "--mode", mode, "--pos", `${m.x}x${m.y}`] });
    }
    const layOut = () => xrandr(...outputs.flatMap((o) => o.args), "--output", "DUMMY0", "--primary");
    const laidOut = () => JSON.stringify(monitorsOf(display)) === JSON.stringify(monitors);
    layOut();
    await waitFor(laidOut, { what: `${monitors.length} monitors` });
    if (windowManager) await display.startWindowManager(windowManager);
    // Mutter starts by choosing modes of its own; a layout set after it
    // started, it keeps.
    if (!laidOut()) {
      layOut();
      await waitFor(laidOut, { what: () => `the monitors laid out again, under ${windowManager}: ${JSON.stringify(monitorsOf(display))}` });
    }
  } catch (error) {
    await display.stop();
    throw error;
  }
  return display;
}

// The monitors as RandR has them now, in its order.
export function monitorsOf(display) {
  const text = tryRun("xrandr", ["--listmonitors"], display.env) ?? "";
  return [...text.matchAll(/ (\d+)\/\d+x(\d+)\/\d+\+(-?\d+)\+(-?\d+) /g)]
    .map(([, width, height, x, y]) => ({ x: Number(x), y: Number(y), width: Number(width), height: Number(height) }));
}

// The monitor a rectangle is on, as the program judges it: the one it
// overlaps most, else the nearest.
export function monitorOf(rect, monitors) {
  const overlap = (a, al, b, bl) => Math.max(0, Math.min(a + al, b + bl) - Math.max(a, b));
  const gap = (a, al, b, bl) => (a + al <= b ? b - (a + al) : b + bl <= a ? a - (b + bl) : 0);
  let best = -1, bestArea = 0, bestDistance = Infinity;
  monitors.forEach((m, i) => {
    const area = overlap(rect.x, rect.width, m.x, m.width) * overlap(rect.y, rect.height, m.y, m.height);
    const distance = gap(rect.x, rect.width, m.x, m.width) ** 2 + gap(rect.y, rect.height, m.y, m.height) ** 2;
    if (area > bestArea || (area === 0 && bestArea === 0 && distance < bestDistance)) {
      best = i; bestArea = area; bestDistance = distance;
    }
  });
  return best;
}

const ended = (child) => new Promise((done) => (child.exitCode !== null || child.signalCode !== null ? done() : child.on("exit", done)));
async function stopProcess(child) {
  child.kill();
  await ended(child);
}

async function displayOf(server, name, { windowManager, cleanup = () => {} }) {
  let number = "";
  server.stdio[3].on("data", (chunk) => (number += chunk));
  await waitFor(() => number.includes("\n"), { what: name, timeout: 10000 }).catch(async (error) => {
    await stopProcess(server);
    cleanup();
    throw error;
  });
  const display = `:${number.trim()}`;
  const env = { ...process.env, DISPLAY: display };
  let wm = null;
  const result = {
    display,
    env,
    pid: server.pid,
    monitors: () => monitorsOf(result),
    async startWindowManager(kind = "openbox") {
      // The first synthetic key moves the core keyboard onto the XTEST
      // device: a keymap change, which a window manager answers by
      // grabbing its key bindings anew, and a key sent meanwhile (the
      // test's Alt+F4) slips past them to the window. Before the manager
      // runs, that change is over.
      execFileSync("xdotool", ["key", "shift"], { env });
      // Mutter on a bus of its own, in a process group of its own so that it
      // goes with the bus.
      const options = { env, stdio: ["ignore", "ignore", "pipe"], detached: true };
      wm = kind === "mutter"
        ? spawn("dbus-run-session", ["--", "mutter", "--x11", "--replace"], options)
        : spawn("openbox", [], options);
      let said = "";
      wm.stderr.on("data", (chunk) => (said = (said + chunk).slice(-2000)));
      await waitFor(() => {
        if (wm.exitCode !== null || wm.signalCode !== null) throw new Error(`${kind} ended (${wm.exitCode ?? wm.signalCode}): ${said}`);
        return tryRun("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], env)?.includes("window id");
      }, { what: () => `${kind}: ${said}`, timeout: 30000 });
    },
    async stop() {
      if (wm) {
        try { process.kill(-wm.pid, "SIGTERM"); } catch {}
        await ended(wm);
      }
      await stopProcess(server);
      cleanup();
    },
  };
  // A display whose window manager did not come up is no use, and its
  // server would keep the test process alive.
  if (windowManager) await result.startWindowManager().catch(async (error) => {
    await result.stop();
    throw error;
  });
  return result;
}

// What a program started on a fresh `home` is given: its folders there, a
// plain locale, and the renderer that works under Xvfb.
export function homeEnv(home) {
  return {
    HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"), LANG: "C.UTF-8", WEBKIT_DISABLE_DMABUF_RENDERER: "1",
  };
}

// `cwd` defaults to the temporary home; `quiet` sends standard output nowhere.
// `program` is dir's palavero unless given (an AppImage file); `user`
// ({ uid, gid }) runs it as another user, who is given the home.
export async function launch(display, {
  env = {}, args = [], dir = stage, program = join(dir, "palavero"), home, cwd, quiet = false, user,
} = {}) {
  home ??= mkdtempSync(join(tmpdir(), "palavero-e2e-"));
  mkdirSync(join(home, "data"), { recursive: true });
  if (user) execFileSync("chown", ["-R", `${user.uid}:${user.gid}`, home]);
  const base = { ...process.env };
  for (const key of ["LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "XDG_DATA_HOME", "XDG_CONFIG_HOME"]) delete base[key];
  const childEnv = {
    ...base,
    ...homeEnv(home),
    ...(display ? { DISPLAY: display.display } : {}),
    ...env,
  };
  if (!display) delete childEnv.DISPLAY;
  // A variable given as undefined is left out, as a user without it has it.
  for (const [key, value] of Object.entries(childEnv)) if (value === undefined) delete childEnv[key];
  // Run in the temporary home, so relative paths (a relative XDG_DATA_HOME) land there.
  const child = spawn(program, args,
    { cwd: cwd ?? home, env: childEnv, stdio: ["ignore", quiet ? "ignore" : "pipe", "pipe"], ...user });
  let stdout = "";
  let stderr = "";
  child.stdout?.on("data", (chunk) => (stdout += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((done) => child.on("exit", (code, signal) => done({ code, signal })));
  const logFile = join(childEnv.XDG_DATA_HOME.startsWith("/") ? childEnv.XDG_DATA_HOME : join(home, ".local/share"),
    "com.palavero.desktop", "logs", "Palavero.log");
  return {
    child,
    home,
    env: childEnv,
    exited,
    logFile,
    stdout: () => stdout,
    stderr: () => stderr,
    // The file may be between its deletion and its new start (size limit).
    log: () => {
      try {
        return readFileSync(logFile, "utf8");
      } catch {
        return "";
      }
    },
    // As a session ends it: SIGTERM, then SIGKILL if it lingers.
    // Its helpers (the web engine's processes, the server) are waited for
    // too: one still writing its storage would race the removal of the home.
    async stop() {
      const helpers = alive(child.pid) ? descendantsOf(child.pid) : [];
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const late = setTimeout(() => child.kill("SIGKILL"), 3000);
        await exited;
        clearTimeout(late);
      }
      await exited;
      await waitFor(() => !helpers.some(alive), { timeout: 5000 }).catch(() => {
        for (const pid of helpers.filter(alive)) {
          try {
            process.kill(pid, "SIGKILL");
          } catch {
            // ended meanwhile
          }
        }
      });
      removeTree(home);
    },
  };
}

// The program's top-level window (not GTK's hidden leader window).
export async function mainWindow(display, app, title = "Palavero") {
  return waitFor(() => {
    const ids = tryRun("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(app.child.pid), "--name", `^${title}$`], display.env);
    return ids?.trim().split("\n")[0] || null;
  }, { what: "the main window" });
}

export function windowGeometry(display, id) {
  const info = tryRun("xwininfo", ["-id", id], display.env) ?? "";
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))?.[1]);
  return { x: field("Absolute upper-left X"), y: field("Absolute upper-left Y"), width: field("Width"), height: field("Height") };
}

// The annotation overlay's windows of a program.
export function overlayWindows(display, pid) {
  const ids = tryRun("xdotool", ["search", "--all", "--pid", String(pid), "--name", "^Annotation$"], display.env) ?? "";
  return ids.trim().split("\n").filter(Boolean);
}

// A window as the X server and the window manager have it.
export function describeWindow(display, id) {
  const info = tryRun("xwininfo", ["-id", id], display.env) ?? "";
  const props = tryRun("xprop", ["-id", id, "_NET_WM_STATE", "_NET_WM_DESKTOP", "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS",
    "WM_STATE"], display.env) ?? "";
  return {
    id,
    ...windowGeometry(display, id),
    depth: Number(info.match(/Depth:\s+(\d+)/)?.[1]),
    mapped: /Map State: IsViewable/.test(info),
    state: props.match(/_NET_WM_STATE\(ATOM\) = (.*)/)?.[1] ?? "",
    desktop: props.match(/_NET_WM_DESKTOP\(CARDINAL\) = (\d+)/)?.[1],
    frame: props.match(/_NET_FRAME_EXTENTS\(CARDINAL\) = (.*)/)?.[1],
    iconic: /window state: Iconic/.test(props),
  };
}

export function windowName(display, id) {
  return tryRun("xprop", ["-id", id, "_NET_WM_NAME"], display.env)?.match(/= "(.*)"/)?.[1];
}

// The window's pixels as the X server has them.
export function grab(display, id) {
  const { width, height } = windowGeometry(display, id);
  try {
    const pixels = execFileSync("import", ["-silent", "-window", id, "-depth", "8", "rgb:-"], {
      env: display.env, maxBuffer: 64 << 20, stdio: ["ignore", "pipe", "ignore"],
    });
    return pixels.length === width * height * 3 ? { width, height, pixels } : null;
  } catch {
    return null;
  }
}

export function countColour(image, [r, g, b], tolerance = 6) {
  let count = 0;
  const p = image.pixels;
  for (let i = 0; i < p.length; i += 3)
    if (Math.abs(p[i] - r) <= tolerance && Math.abs(p[i + 1] - g) <= tolerance && Math.abs(p[i + 2] - b) <= tolerance) count++;
  return count;
}

// The bounding box of light grey pixels: the page's text.
export function textBox(image) {
  const { width, height, pixels: p } = image;
  let left = width, right = -1, top = height, bottom = -1;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 3;
      if (p[i] > 90 && Math.abs(p[i] - p[i + 2]) < 24 && Math.abs(p[i + 1] - p[i + 2]) < 24) {
        left = Math.min(left, x); right = Math.max(right, x); top = Math.min(top, y); bottom = Math.max(bottom, y);
      }
    }
  return right < 0 ? null : { left, right, top, bottom, width: right - left + 1 };
}

// Waits until the splash page covers most of the window.
export async function waitForSplash(display, id) {
  return waitFor(() => {
    const image = grab(display, id);
    return image && countColour(image, SPLASH_BACKGROUND, 3) > image.width * image.height * 0.8 ? image : null;
  }, { what: "the splash page", timeout: 20000, interval: 200 });
}

// A copy of the stage whose web application server is a fixture script
// (or missing), so misbehaving servers can be tried.
export function stageCopy({ server = "server.js", node = true } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "palavero-stage-"));
  copyFileSync(join(stage, "palavero"), join(dir, "palavero"));
  chmodSync(join(dir, "palavero"), 0o755);
  if (node) symlinkSync(realpathSync(join(stage, "node")), join(dir, "node"));
  if (server) {
    const app = join(dir, "resources", "standalone", "apps", "web");
    mkdirSync(app, { recursive: true });
    const fixtures = join(repo, "tests", "e2e", "fixtures");
    copyFileSync(join(fixtures, server), join(app, "server.js"));
    copyFileSync(join(fixtures, "reporting.js"), join(app, "reporting.js"));
  }
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// The lines a fixture server wrote to its report file.
export function readReport(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8").trim().split("\n").filter(Boolean).map((line) => JSON.parse(line));
}

// A figure of /proc/<pid>/status in KiB, such as VmRSS or VmHWM.
export function memoryKiB(pid, field) {
  try {
    return Number(readFileSync(`/proc/${pid}/status`, "utf8").match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"))?.[1]);
  } catch {
    return NaN;
  }
}

// WebKit's own processes may still be writing their storage for a moment
// after the program has gone. A process of the program's that outlived it
// (a desktop tool it ran, when it was ended early) and still works in the
// folder, or holds a file there, is ended before the last try.
export function removeTree(dir) {
  const retrying = { recursive: true, force: true, maxRetries: 20, retryDelay: 100 };
  try {
    rmSync(dir, retrying);
  } catch (error) {
    if (error.code !== "ENOTEMPTY") throw error;
    const inside = (link) => { try { return `${readlinkSync(link)}/`.startsWith(`${dir}/`); } catch { return false; } };
    for (const pid of processesWhere((pid) => pid !== process.pid &&
      (inside(`/proc/${pid}/cwd`) || readdirSync(`/proc/${pid}/fd`).some((fd) => inside(`/proc/${pid}/fd/${fd}`))))) {
      try { process.kill(pid, "SIGKILL"); } catch {}
    }
    rmSync(dir, retrying);
  }
}

// The process ids of a process's children, whichever of its threads started them.
export function childrenOf(pid) {
  const children = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    let text = "";
    try {
      text = readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
    } catch {
      continue;  // the thread ended meanwhile
    }
    if (text) children.push(...text.split(" ").map(Number));
  }
  return children;
}

// Children, grandchildren and so on, as they stand now.
export function descendantsOf(pid) {
  const all = [];
  try {
    for (const child of childrenOf(pid)) all.push(child, ...descendantsOf(child));
  } catch {
    // gone meanwhile
  }
  return all;
}

// The web application server among them: Next.js renames its process, but
// its executable stays the stage's Node.
export function serverOf(pid, dir = stage) {
  const node = realpathSync(join(dir, "node"));
  return childrenOf(pid).find((child) => {
    try {
      return readlinkSync(`/proc/${child}/exe`) === node;
    } catch {
      return false;
    }
  });
}

// The processes for which `test(pid)` holds; one that ends meanwhile is left out.
export function processesWhere(test) {
  return readdirSync("/proc").filter((p) => /^\d+$/.test(p)).map(Number).filter((pid) => {
    try {
      return test(pid);
    } catch {
      return false;
    }
  });
}

export const parentOf = (pid) => Number(readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ")[1]);

// Processes running the given executable, other than `except`.
export function processesOf(exe, except = []) {
  return processesWhere((pid) => !except.includes(pid) && readlinkSync(`/proc/${pid}/exe`) === exe);
}

// The same, once none of them is a child of another: a child between its
// fork and its exec still runs its parent's executable for that moment,
// and was counted as a second instance (seen once in every few restarts).
// A child that stays one is an instance started by another, and fails the wait.
export async function instancesOf(exe, except = []) {
  let running = [];
  const parent = (pid) => {
    try {
      return parentOf(pid);
    } catch {
      return null;  // gone meanwhile
    }
  };
  await waitFor(() => !(running = processesOf(exe)).some((pid) => running.includes(parent(pid))), {
    what: () => `no process of ${exe} started by another: ${running.map((pid) => `${pid} (parent ${parent(pid)})`).join(", ")}`,
  });
  return running.filter((pid) => !except.includes(pid));
}

// Ends instances the test did not launch itself (a restart's) as a session
// would, and waits for them and their helpers (web engine, server): one
// still writing would race the removal of the test's home.
export async function stopInstances(pids) {
  const all = pids.flatMap((pid) => [pid, ...(alive(pid) ? descendantsOf(pid) : [])]);
  for (const pid of pids) try { process.kill(pid, "SIGTERM"); } catch {}
  await waitFor(() => all.every((pid) => !alive(pid)), { what: "the instances and their helpers gone", timeout: 15000 })
    .catch(() => { for (const pid of all) try { process.kill(pid, "SIGKILL"); } catch {} });
}

// The centre of the pixels of one colour: the splash page's Restart button.
export function centreOfColour(image, [r, g, b], tolerance = 12) {
  const { width, pixels: p } = image;
  let sx = 0, sy = 0, n = 0;
  for (let i = 0; i < p.length; i += 3)
    if (Math.abs(p[i] - r) <= tolerance && Math.abs(p[i + 1] - g) <= tolerance && Math.abs(p[i + 2] - b) <= tolerance) {
      sx += (i / 3) % width; sy += Math.floor(i / 3 / width); n++;
    }
  return n ? [Math.round(sx / n), Math.round(sy / n)] : null;
}

// Running, that is: neither gone nor a zombie waiting to be reaped.
export function alive(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "")[0] !== "Z";
  } catch {
    return false;
  }
}

// The X window shows the splash page's failure view: its Restart button.
export function showsRestartButton(image) {
  return countColour(image, ACCENT, 12) > 2000;
}

// The program with the stand-in server's driven page (its calls come from
// the web application's origin); `ask` queues a call and waits for its answer.
export async function drivenApp(display, dir, { env = {}, args = [] } = {}) {
  const home = mkdtempSync(join(tmpdir(), "palavero-e2e-"));
  const report = join(home, "report.jsonl");
  const app = await launch(display, { dir, home, args, env: { FAKE_MODE: "drive", FAKE_REPORT: report, ...env } });
  const entries = () => readReport(report);
  await waitFor(() => entries().find((e) => e.kind === "driven" || e.kind === "page-error"),
    { what: "the driven page", timeout: 30000 }).catch(async (error) => {
    const log = app.log().split("\n").slice(-15).join("\n");
    await app.stop();
    throw new Error(`${error.message}; the program's log ends:\n${log}`);
  });
  let next = 0;
  // Queues a call without waiting: restart gives no answer.
  function send(name, args = {}) {
    const id = ++next;
    appendFileSync(report + ".queue", JSON.stringify({ id, name, args }) + "\n");
    return id;
  }
  async function ask(name, args = {}) {
    const id = send(name, args);
    const answer = await waitFor(() => entries().find((e) => e.kind === "answer" && e.id === id),
      { what: `the answer to ${name}`, timeout: 15000 });
    return "err" in answer ? { err: answer.err } : { ok: answer.ok };
  }
  return { app, report, entries, ask, send };
}

// WebDriver's name for an element reference.
export const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

const freePort = () => new Promise((done) => {
  const server = createServer().listen(0, "127.0.0.1", () => {
    const { port } = server.address();
    server.close(() => done(port));
  });
});

// WebKitWebDriver on `display` with a fresh home; the program it starts
// inherits both. `body` gets `send(method, path, body)` and the program's log.
export async function withWebDriver(display, body) {
  const home = mkdtempSync(join(tmpdir(), "palavero-wd-"));
  const port = await freePort();
  const env = { ...display.env, ...homeEnv(home) };
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  const send = async (method, path, body, options = {}) => {
    const response = await fetch(base + path, {
      method, headers: { "content-type": "application/json" }, body: body && JSON.stringify(body), ...options,
    });
    return { status: response.status, value: (await response.json()).value };
  };
  const log = () => {
    try {
      return readFileSync(join(home, "data", "com.palavero.desktop", "logs", "Palavero.log"), "utf8");
    } catch {
      return "";
    }
  };
  try {
    await waitFor(() => send("GET", "/status").then((r) => r.value.ready, () => false), { what: "the driver" });
    await body({ send, log });
  } finally {
    await stopInstances(processesOf(join(stage, "palavero")));
    driver.kill();
    removeTree(home);
  }
}

// A session of the stage's program started with `args`.
export const newSession = (args) => ({
  capabilities: {
    alwaysMatch: { browserName: "Palavero", "webkitgtk:browserOptions": { binary: join(stage, "palavero"), args } },
  },
});

// A GNOME Wayland session without a screen: mutter as the compositor with
// one virtual monitor, and its XWayland. `env` is what a program started
// in that session gets; `display` and `env.XAUTHORITY` reach XWayland.
export async function startWaylandSession({ monitor = "1920x1080" } = {}) {
  const runtime = mkdtempSync(join(tmpdir(), "palavero-wayland-"));
  chmodSync(runtime, 0o700);
  // XWayland puts its socket there, as a desktop has the folder: open to all.
  mkdirSync("/tmp/.X11-unix", { recursive: true });
  chmodSync("/tmp/.X11-unix", 0o1777);
  const socket = "wayland-palavero";
  const base = { ...process.env, XDG_RUNTIME_DIR: runtime };
  delete base.DISPLAY;
  delete base.WAYLAND_DISPLAY;
  const mutter = spawn("dbus-run-session", ["--", "mutter", "--wayland", "--headless", "--virtual-monitor", monitor,
    "--wayland-display", socket], { env: base, stdio: ["ignore", "pipe", "pipe"], detached: true });
  let output = "";
  mutter.stdout.on("data", (chunk) => (output += chunk));
  mutter.stderr.on("data", (chunk) => (output += chunk));
  const stop = async () => {
    try { process.kill(-mutter.pid, "SIGTERM"); } catch {}
    await new Promise((done) => (mutter.exitCode !== null || mutter.signalCode !== null ? done() : mutter.on("exit", done)));
    removeTree(runtime);
  };
  try {
    const display = await waitFor(() => output.match(/Using public X11 display (:\d+)/)?.[1],
      { what: () => `mutter's XWayland; mutter said:\n${output}`, timeout: 30000 });
    const auth = await waitFor(() => readdirSync(runtime).find((name) => name.startsWith(".mutter-Xwaylandauth.")),
      { what: "XWayland's authority file" });
    const env = {
      XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: socket, XDG_SESSION_TYPE: "wayland", DISPLAY: display,
      XAUTHORITY: join(runtime, auth), GDK_BACKEND: undefined,
    };
    const session = { display, env: { ...process.env, ...env }, programEnv: env, output: () => output, stop };
    await waitFor(() => tryRun("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], session.env)?.includes("window id"),
      { what: "mutter managing XWayland's windows", timeout: 30000 });
    return session;
  } catch (error) {
    await stop();
    throw error;
  }
}
