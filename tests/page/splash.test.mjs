// The splash page's own script, run on the real page in jsdom.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { JSDOM } from "jsdom";

const html = readFileSync(new URL("../../assets/index.html", import.meta.url), "utf8");

function load({ language = "en-US", hash = "", failedBefore = false, invoke } = {}) {
  const dom = new JSDOM(html, {
    url: "http://localhost/" + hash,
    runScripts: "dangerously",
    pretendToBeVisual: true,
    beforeParse(window) {
      Object.defineProperty(window.navigator, "language", { get: () => language });
      if (failedBefore) window.pvStartupFailed = true;
      window.webshell = { invoke: invoke ?? (() => new Promise(() => {})) };
    },
  });
  const { document } = dom.window;
  const text = (id) => document.getElementById(id).textContent;
  return {
    window: dom.window,
    document,
    lang: document.documentElement.lang,
    starting: text("starting-text"),
    title: text("failed-title"),
    body: text("failed-body"),
    button: document.getElementById("restart"),
    failureShown: () =>
      document.getElementById("starting").hidden && !document.getElementById("failed").hidden,
  };
}

const english = {
  lang: "en",
  starting: "Starting Palavero…",
  failedTitle: "Palavero couldn’t start",
  stoppedTitle: "Palavero stopped working",
  failedBody: "Something stopped the app from starting. Restarting it usually fixes this.",
  stoppedBody: "The app stopped unexpectedly. Restart it to carry on.",
  restart: "Restart",
};
const russian = {
  lang: "ru",
  starting: "Запускаем Palavero…",
  failedTitle: "Не удалось запустить Palavero",
  stoppedTitle: "Palavero перестал работать",
  failedBody: "Что-то помешало приложению запуститься. Обычно помогает перезапуск.",
  stoppedBody: "Приложение неожиданно остановилось. Перезапустите его, чтобы продолжить.",
  restart: "Перезапустить",
};

test("language picks the text set and the root lang", () => {
  const cases = [
    ["ru-RU", russian], ["RU", russian], ["ru", russian],
    ["en-US", english], ["uk", english], ["", english], [undefined, english], ["be-RU", english],
  ];
  for (const [language, texts] of cases) {
    const page = load({ language });
    assert.equal(page.lang, texts.lang, `lang for ${language}`);
    assert.equal(page.starting, texts.starting, `start-up line for ${language}`);
    assert.equal(page.title, texts.failedTitle, `title for ${language}`);
    assert.equal(page.body, texts.failedBody, `body for ${language}`);
    assert.equal(page.button.textContent, texts.restart, `button for ${language}`);
  }
});

// Whether [hidden] beats the panels' flex display is checked in the real
// engine by the end-to-end tests; jsdom's cascade ignores !important.
test("start-up view shows and leaves one global behind", () => {
  const page = load();
  assert.equal(page.failureShown(), false);
  assert.deepEqual(Object.keys(page.window).filter((k) => k.startsWith("pv")), ["pvShowStartupFailure"]);
});

test("#stopped shows the stopped wording at once", () => {
  for (const [language, texts] of [["en", english], ["ru-RU", russian]]) {
    const page = load({ language, hash: "#stopped" });
    assert.ok(page.failureShown());
    assert.equal(page.title, texts.stoppedTitle);
    assert.equal(page.body, texts.stoppedBody);
    assert.equal(page.document.activeElement, page.button);
  }
  // Only the exact fragment counts.
  assert.equal(load({ hash: "#stopped2" }).failureShown(), false);
  assert.equal(load({ hash: "#Stopped" }).failureShown(), false);
});

test("a failure flagged before the script ran shows the start-failed wording", () => {
  const page = load({ failedBefore: true });
  assert.ok(page.failureShown());
  assert.equal(page.title, english.failedTitle);
});

test("the shell's failure script switches a showing page, any number of times", () => {
  const page = load();
  const script = "window.pvStartupFailed=true;window.pvShowStartupFailure&&window.pvShowStartupFailure()";
  assert.equal(script.length, 86);
  page.window.eval(script);
  page.window.eval(script);
  assert.ok(page.failureShown());
  assert.equal(page.document.activeElement, page.button);
});

test("restart disables the button until the request is rejected", async () => {
  const calls = [];
  let reject;
  const page = load({
    language: "ru",
    hash: "#stopped",
    invoke: (name, args) => {
      calls.push([name, args]);
      return new Promise((_, no) => { reject = no; });
    },
  });
  page.button.click();
  assert.equal(page.button.disabled, true);
  assert.equal(JSON.stringify(calls), JSON.stringify([["restart_app", {}]]));
  reject("Command restart_app not found");
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.equal(page.button.disabled, false);
  assert.equal(page.button.textContent, "Перезапустить");
  assert.ok(page.failureShown());
});

test("a bridge that throws counts as a rejected restart", async () => {
  const page = load({ hash: "#stopped", invoke: () => { throw new Error("no bridge"); } });
  page.button.click();
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.equal(page.button.disabled, false);
});
