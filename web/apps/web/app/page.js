"use client";

import { useEffect, useState } from "react";
import { SIGN_IN_PATH } from "../lib/demo-sign-in.mjs";
import { NOTES_FILE_NAME } from "../lib/lesson-notes.mjs";

const actions = [
  { label: "Draw on the screen", command: "open_annotation_overlay", args: () => ({ lang: navigator.language.startsWith("ru") ? "ru" : "en" }) },
  { label: "Stop drawing", command: "close_annotation_overlay" },
  { label: "Frameless lesson window", command: "set_pip_above_fullscreen", args: () => ({ enabled: true }) },
  { label: "Framed lesson window", command: "set_pip_above_fullscreen", args: () => ({ enabled: false }) },
  { label: "Picture-in-picture corner", command: "animate_to_pip_corner", args: () => ({ width: 320, height: 180, margin: 16 }) },
  { label: "Minimise to picture-in-picture", command: "set_minimize_to_pip", args: () => ({ enabled: true }) },
  { label: "Minimise", command: "minimize_bypassing_pip" },
  { label: "Sign in with the browser", command: "start_oauth_loopback_server", run: signIn },
  { label: "Restart the app", command: "restart_app" },
];

// The loopback round trip: a one-shot port from the app, the provider
// opened in the system browser, and the callback address it sends back.
async function signIn(say) {
  const state = crypto.randomUUID();
  let received;
  const callback = new Promise((resolve) => (received = resolve));
  // Listening before the port exists, so the callback cannot come first.
  const stop = await window.webshell.listen("oauth-loopback-callback", (event) => received(event.payload));
  try {
    const port = await window.webshell.invoke("start_oauth_loopback_server", {});
    say(`waiting for the browser on port ${port}`);
    const provider = new URL(SIGN_IN_PATH, location.origin);
    provider.searchParams.set("port", String(port));
    provider.searchParams.set("state", state);
    await window.webshell.invoke("spawner|open", { path: provider.href });
    const url = new URL(await callback);
    say(url.searchParams.get("state") === state ? `signed in, callback ${url.href}` : `refused a callback with another state: ${url.href}`);
  } finally {
    stop();
  }
}

// The first time the desktop sends `event`.
function once(event) {
  return new Promise((resolve) => {
    const stop = window.webshell.listen(event, () => {
      stop.then((unlisten) => unlisten());
      resolve();
    });
  });
}

const button = {
  padding: "0.6rem 1.2rem", border: 0, borderRadius: 999, background: "#7da4ff",
  color: "#0f1115", font: "inherit", fontWeight: 600, cursor: "pointer",
};

// What the desktop says about downloads this page started, as one line.
function useDownloadLine() {
  const [line, setLine] = useState("");
  useEffect(() => {
    if (!window.webshell) return undefined;
    const kib = (n) => `${Math.round(n / 1024)} KiB`;
    const handlers = {
      "webshell://download-started": (p) => `Downloading ${p.name}…`,
      "webshell://download-progress": (p) => `Downloading: ${kib(p.received)}${p.total ? ` of ${kib(p.total)}` : ""}`,
      "webshell://download-finished": (p) => `Saved to ${p.path}`,
      "webshell://download-failed": (p) => `The download failed: ${p.error}`,
    };
    const stops = Object.entries(handlers).map(([event, text]) =>
      window.webshell.listen(event, (e) => setLine(text(e.payload))));
    return () => stops.forEach((stop) => stop.then((unlisten) => unlisten()));
  }, []);
  return line;
}

export default function Lesson() {
  const [desktop, setDesktop] = useState(null);
  const [log, setLog] = useState([]);
  const download = useDownloadLine();

  useEffect(() => setDesktop(Boolean(window.webshell)), []);

  // `fromKeyboard`: the button was pressed with Enter or Space.
  async function run({ command, args, run: custom }, fromKeyboard) {
    const say = (text) => setLog((lines) => [`${command}: ${text}`, ...lines].slice(0, 8));
    if (!window.webshell) return say("only in the desktop app");
    // Opened from the keyboard, the drawing bar takes the focus at its first
    // control, once its page is there to take it.
    const barReady = command === "open_annotation_overlay" && fromKeyboard ? once("annotate:ready") : null;
    try {
      if (custom) return await custom(say);
      const value = await window.webshell.invoke(command, args ? args() : {});
      say(value === null ? "done" : JSON.stringify(value));
      if (barReady) {
        await window.webshell.emit("annotate:ping", null);
        await barReady;
        await window.webshell.invoke("window|set_focus", { label: "annotate-bar" });
      }
    } catch (error) {
      say(String(error));
    }
  }

  return (
    <main style={{ maxWidth: 720, margin: "0 auto", padding: "3rem 1.5rem" }}>
      <h1 style={{ fontSize: "1.5rem", margin: 0 }}>Palavero lesson</h1>
      <p style={{ opacity: 0.75 }} id="mode">
        {desktop === null ? "" : desktop ? "Running in the desktop app." : "Running in a browser tab."}
      </p>
      <section style={{ display: "flex", flexWrap: "wrap", gap: "0.75rem", margin: "1.5rem 0" }}>
        {actions.map((action) => (
          <button key={action.label} type="button" style={button} onClick={(event) => run(action, event.detail === 0)}>
            {action.label}
          </button>
        ))}
      </section>
      {/* Read out as each result comes, without taking the user from where they are. */}
      <ol id="results" aria-live="polite" aria-label="Results"
        style={{ opacity: 0.85, fontFamily: "ui-monospace, monospace", fontSize: "0.85rem" }}>
        {log.map((line, i) => <li key={i}>{line}</li>)}
      </ol>
      <section style={{ display: "grid", gap: "0.6rem", margin: "1.5rem 0" }}>
        <h2 style={{ fontSize: "1.1rem", margin: 0 }}>Beyond the lesson</h2>
        <a id="outside" href="https://example.com/" style={{ color: "#7da4ff" }}>Visit example.com (opens in your browser)</a>
        <a id="new-window" href="https://example.com/notes" target="_blank" rel="noopener" style={{ color: "#7da4ff" }}>
          Open a page in a new window
        </a>
        <a id="notes" href="/api/lesson-notes" download={NOTES_FILE_NAME} style={{ color: "#7da4ff" }}>
          Download the lesson notes
        </a>
        <p id="download" style={{ margin: 0, opacity: 0.85 }}>{download}</p>
        <label htmlFor="answer">Your answer (spelling is checked in English and Russian)</label>
        <textarea id="answer" rows={4} spellCheck style={{ font: "inherit", padding: "0.5rem", borderRadius: 8 }} />
      </section>
    </main>
  );
}
