// The control window's settings view in headless Chromium with the mock
// bridge: shortcut recording, the save queue, the sliders and preview, the
// timing line, the interface language and the advanced options.

import { describe, test } from "../harness.mjs";
import assert from "node:assert/strict";

import { defaultPreferences, useBrowser } from "../harness.mjs";
import { openControl, windowSource } from "./control-fixture.mjs";

const env = useBrowser();

const SOURCES = [windowSource(7, "MapleStory — Henesys", true)];
const SHORTCUT_ERROR = "Could not save. The shortcut may already be in use.";

async function openSettings(options = {}) {
  const p = await openControl(env, { sources: SOURCES, ...options });
  await p.click("#settings");
  await p.page.waitForSelector("#font-size");
  p.chips = () => p.page.evaluate(() => [...document.querySelectorAll(".key-chip")].map((chip) => chip.textContent));
  p.saves = async () => (await p.calls()).filter((call) => call.name === "save_preferences").map((call) => call.args.preferences);
  p.recordingCalls = async () =>
    (await p.calls()).filter((call) => call.name === "set_shortcut_recording").map((call) => call.args.recording);
  p.slide = (id, value) =>
    p.page.evaluate(
      ([selector, v]) => {
        const input = document.querySelector(selector);
        input.value = String(v);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      },
      [`#${id}`, value],
    );
  p.preview = () =>
    p.page.evaluate(() => {
      const preview = document.getElementById("subtitle-preview");
      return [preview.style.fontSize, getComputedStyle(preview).backgroundColor];
    });
  return p;
}

describe("recording a shortcut", () => {
  test("Option+Command+K records Alt+Super+K; the keys reach no element meanwhile", async () => {
    const p = await openSettings();
    try {
      await p.page.evaluate(() => {
        window.__seen = [];
        document.getElementById("glossary").addEventListener("keydown", (event) => window.__seen.push(event.code));
        document.addEventListener("keydown", (event) => window.__seen.push(`document ${event.code}`));
      });
      await p.click('.key-chip[data-shortcut="1"]');
      await p.settle();
      assert.deepEqual(await p.recordingCalls(), [true]);
      assert.deepEqual(await p.chips(), ["Alt+Shift+T", "Press keys…", "Alt+Shift+R"]);

      // a dropdown trigger with the focus: ArrowDown would open it, Tab would move on
      await p.page.focus("#ui-language .dropdown-trigger");
      for (const key of ["ArrowDown", "Tab", "Alt", "Shift+Minus", "Control+Numpad5", "KeyK"]) await p.page.keyboard.press(key);
      await p.settle();
      assert.deepEqual(await p.saves(), [], "no combination yet");
      assert.equal(await p.page.evaluate(() => document.getElementById("ui-language-list").hidden), true);
      assert.equal(await p.page.evaluate(() => document.activeElement.closest("#ui-language") !== null), true);

      await p.page.keyboard.press("Alt+Meta+KeyK");
      await p.waitForCall("save_preferences");
      await p.settle();
      assert.deepEqual(await p.recordingCalls(), [true, false]);
      assert.deepEqual(await p.saves(), [{ ...defaultPreferences, shortcuts: ["Alt+Shift+T", "Alt+Super+K", "Alt+Shift+R"] }]);
      // stored as Alt+Super+K; shown in the display form away from a Mac
      assert.deepEqual(await p.chips(), ["Alt+Shift+T", "Alt+Win+K", "Alt+Shift+R"]);
      assert.deepEqual(await p.page.evaluate(() => window.__seen), [], "captured before any element or the document");

      // the copy holds it: the main view's footer shows it too
      await p.click("#back");
      assert.equal(await p.text(".shortcut-footer"), "Alt+Shift+T Show · Alt+Win+K Scan · Alt+Shift+R Reply");
    } finally {
      await p.close();
    }
  });

  test("Escape cancels, a lost focus ends it, Back tells the shell even when nothing was recorded", async () => {
    const p = await openSettings();
    try {
      await p.click('.key-chip[data-shortcut="0"]');
      await p.settle();
      await p.page.keyboard.press("Shift+Escape");
      await p.settle();
      assert.deepEqual(await p.chips(), ["Alt+Shift+T", "Alt+Shift+S", "Alt+Shift+R"]);

      await p.click('.key-chip[data-shortcut="2"]');
      await p.settle();
      await p.page.evaluate(() => window.dispatchEvent(new Event("blur")));
      assert.deepEqual(await p.chips(), ["Alt+Shift+T", "Alt+Shift+S", "Alt+Shift+R"]);
      // ended: a later combination is not taken
      await p.page.keyboard.press("Control+KeyJ");
      await p.settle();
      assert.deepEqual(await p.saves(), []);

      await p.click("#back");
      await p.settle();
      assert.deepEqual(await p.recordingCalls(), [true, false, true, false, false]);
    } finally {
      await p.close();
    }
  });

  test("a refused save shows the old shortcut and the error; the copy is unchanged", async () => {
    const p = await openSettings({ responses: { save_preferences: { error: "Could not save settings: shortcut may be in use or settings file unavailable" } } });
    try {
      await p.click('.key-chip[data-shortcut="1"]');
      await p.settle();
      await p.page.keyboard.press("Alt+Shift+KeyT");
      await p.waitForCall("save_preferences");
      await p.settle();
      assert.deepEqual(await p.chips(), ["Alt+Shift+T", "Alt+Shift+S", "Alt+Shift+R"]);
      assert.equal(await p.text("#shortcut-error"), SHORTCUT_ERROR);
      assert.equal((await p.names()).includes("client_error"), false, "shown, not reported");
      await p.respond("save_preferences", { result: null });
      await p.slide("font-size", 22);
      await p.waitForCall("save_preferences", 2);
      assert.deepEqual((await p.saves())[1].shortcuts, defaultPreferences.shortcuts);
    } finally {
      await p.close();
    }
  });

  test("the shell's event ends the recording; the same press from the keyboard afterwards is ignored; repeats are ignored", async () => {
    const p = await openSettings();
    try {
      await p.click('.key-chip[data-shortcut="2"]');
      await p.settle();
      await p.page.evaluate(() =>
        document.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyQ", key: "q", altKey: true, repeat: true, bubbles: true })),
      );
      await p.deliver("shortcut-recorded", "Alt+Shift+T");
      await p.page.keyboard.press("Alt+Shift+KeyT");
      await p.settle();
      assert.deepEqual((await p.saves()).map((record) => record.shortcuts), [["Alt+Shift+T", "Alt+Shift+S", "Alt+Shift+T"]]);
      assert.deepEqual(await p.recordingCalls(), [true, false]);
    } finally {
      await p.close();
    }
  });

  test("pressing another chip moves the recording; Shift+A with Shift alone is recorded", async () => {
    const p = await openSettings();
    try {
      await p.click('.key-chip[data-shortcut="0"]');
      await p.settle();
      await p.click('.key-chip[data-shortcut="2"]');
      await p.settle();
      assert.deepEqual(await p.chips(), ["Alt+Shift+T", "Alt+Shift+S", "Press keys…"]);
      await p.page.keyboard.press("Shift+KeyA");
      await p.waitForCall("save_preferences");
      assert.deepEqual((await p.saves())[0].shortcuts, ["Alt+Shift+T", "Alt+Shift+S", "Shift+A"]);
    } finally {
      await p.close();
    }
  });

  test("a refused start of recording is reported and records nothing", async () => {
    const p = await openSettings({ responses: { set_shortcut_recording: { error: "refused" } } });
    try {
      await p.click('.key-chip[data-shortcut="0"]');
      await p.waitForCall("client_error");
      assert.deepEqual(await p.chips(), ["Alt+Shift+T", "Alt+Shift+S", "Alt+Shift+R"]);
    } finally {
      await p.close();
    }
  });
});

describe("sliders and the save queue", () => {
  test("each input restyles the preview at once; the second save waits for the first", async () => {
    const p = await openSettings({ responses: { save_preferences: { hold: true } } });
    try {
      assert.deepEqual(
        await p.page.evaluate(() => [document.getElementById("opacity").value, document.getElementById("opacity").style.getPropertyValue("--fill")]),
        ["82", "82%"],
      );
      await p.slide("font-size", 24);
      await p.slide("opacity", 50);
      await p.settle();
      assert.deepEqual(await p.preview(), ["24px", "rgba(18, 18, 18, 0.5)"]);
      assert.equal(await p.page.evaluate(() => document.getElementById("font-size").style.getPropertyValue("--fill")), "50%");
      assert.deepEqual(await p.saves(), [{ ...defaultPreferences, font_size: 24 }], "one save in flight");

      await p.release("save_preferences", { result: null });
      await p.waitForCall("save_preferences", 2);
      assert.deepEqual((await p.saves())[1], { ...defaultPreferences, font_size: 24, opacity: 0.5 });
      await p.release("save_preferences", { result: null });
      assert.deepEqual(await p.preview(), ["24px", "rgba(18, 18, 18, 0.5)"], "nothing undone by the first answer");
    } finally {
      await p.close();
    }
  });

  test("a change made while an earlier save is in flight is saved with it, not lost", async () => {
    const p = await openSettings({ responses: { save_preferences: { hold: true } } });
    try {
      await p.click('.key-chip[data-shortcut="0"]');
      await p.settle();
      await p.page.keyboard.press("Control+Shift+F5");
      await p.waitForCall("save_preferences");
      await p.slide("font-size", 30);
      await p.release("save_preferences", { result: null });
      await p.waitForCall("save_preferences", 2);
      await p.release("save_preferences", { result: null });
      await p.settle();
      const [first, second] = await p.saves();
      assert.deepEqual(first, { ...defaultPreferences, shortcuts: ["Control+Shift+F5", "Alt+Shift+S", "Alt+Shift+R"] });
      assert.deepEqual(second, { ...first, font_size: 30 });
      assert.deepEqual((await p.chips())[0], "Ctrl+Shift+F5");
    } finally {
      await p.close();
    }
  });

  test("a refused slider save shows the error, keeps the new value, and later saves go on", async () => {
    const p = await openSettings({ responses: { save_preferences: { error: "Could not save settings" } } });
    try {
      await p.page.evaluate(() => (document.getElementById("glossary").dataset.mark = "same"));
      await p.slide("opacity", 0);
      await p.waitForCall("save_preferences");
      await p.settle();
      assert.equal(await p.text("#shortcut-error"), SHORTCUT_ERROR);
      assert.deepEqual(await p.preview(), ["20px", "rgba(18, 18, 18, 0)"]);
      assert.equal(await p.page.evaluate(() => document.getElementById("glossary").dataset.mark), "same", "not redrawn");

      await p.respond("save_preferences", { result: null });
      await p.slide("opacity", 100);
      await p.waitForCall("save_preferences", 2);
      assert.deepEqual((await p.saves())[1], { ...defaultPreferences, opacity: 1 });
      assert.deepEqual(await p.preview(), ["20px", "rgb(18, 18, 18)"]);
    } finally {
      await p.close();
    }
  });

  test("the font slider gives whole sizes from 12 to 36 only", async () => {
    const p = await openSettings();
    try {
      for (const value of [40, 11, 17.6]) await p.slide("font-size", value);
      await p.settle();
      assert.deepEqual((await p.saves()).map((record) => record.font_size), [36, 12, 18]);
    } finally {
      await p.close();
    }
  });

  test("the indicator switch saves; a refusal is reported and keeps the old value", async () => {
    const p = await openSettings({ responses: { save_preferences: { error: "refused" } } });
    try {
      await p.click("#indicator");
      await p.waitForCall("client_error");
      assert.equal((await p.saves())[0].indicator, false);
      await p.respond("save_preferences", { result: null });
      await p.slide("font-size", 21);
      await p.waitForCall("save_preferences", 2);
      assert.equal((await p.saves())[1].indicator, true);
    } finally {
      await p.close();
    }
  });
});

describe("the rest of the view", () => {
  test("the timing line: empty before a status, then rounded halves up with a dash for no model", async () => {
    const p = await openSettings();
    try {
      // start-up applied a status with zeros; a fresh page shows one too
      assert.equal(await p.text("#timing"), "0 ms / 0 ms / —");
      const cases = [
        [{ ocr_ms: 12.5, translate_ms: 840.49, model: "" }, "13 ms / 840 ms / —"],
        [{ ocr_ms: 0.49, translate_ms: 2.5, model: "llama-3.1-8b-instant" }, "0 ms / 3 ms / llama-3.1-8b-instant"],
        [{ ocr_ms: 0, translate_ms: 0, model: "<b>m</b>" }, "0 ms / 0 ms / <b>m</b>"],
      ];
      for (const [fields, want] of cases) {
        await p.status(fields);
        assert.equal(await p.text("#timing"), want);
      }
      await p.deliver("zone-saved", true);
      assert.equal(await p.text("#timing"), "0 ms / 0 ms / <b>m</b>", "kept across a redraw");
    } finally {
      await p.close();
    }
  });

  test("a status that repeats what is shown leaves the page untouched; a new timing is written", async () => {
    const p = await openSettings();
    try {
      await p.status({ ocr_ms: 12.4, translate_ms: 840 });
      await p.settle();
      // Every change to the page from here on, counted.
      await p.page.evaluate(() => {
        window.__mutations = 0;
        new MutationObserver((records) => {
          window.__mutations += records.length;
        }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      const mutations = async () => {
        await p.settle();
        return p.page.evaluate(() => window.__mutations);
      };
      // Other figures, the same rounded timing: nothing to write.
      await p.status({ ocr_ms: 11.6, translate_ms: 839.9, end_to_end_ms: 3.25, lines: 4 });
      await p.status({ ocr_ms: 12.4, translate_ms: 840 });
      assert.equal(await mutations(), 0);
      await p.status({ ocr_ms: 30, translate_ms: 840 });
      assert.equal(await p.text("#timing"), "30 ms / 840 ms / —");
      assert.ok((await mutations()) > 0, "the new timing was written");
    } finally {
      await p.close();
    }
  });

  test("before any status the timing line is empty", async () => {
    const p = await openControl(env, { sources: SOURCES, ready: false, responses: { get_status: { hold: true } } });
    try {
      await p.waitForCall("get_status");
      await p.click("#settings");
      assert.equal(await p.text("#timing"), "");
    } finally {
      await p.close();
    }
  });

  test("choosing Korean stores it and redraws everything in Korean with Advanced closed", async () => {
    const p = await openSettings();
    try {
      await p.click(".advanced summary");
      await p.click("#ui-language .dropdown-trigger");
      await p.mark();
      await p.click('#ui-language [data-value="ko"]');
      await p.settle();
      assert.equal(await p.page.evaluate(() => localStorage.getItem("ui-language")), "ko");
      assert.deepEqual(
        await p.page.evaluate(() => [
          document.querySelector(".view-title h1").textContent,
          document.querySelector(".advanced summary").textContent,
          document.querySelector(".advanced").open,
          document.getElementById("subtitle-preview").textContent,
          document.querySelector("#ui-language .dropdown-value").textContent,
        ]),
        ["설정", "고급 설정", false, "Luna: LF 2 more for PQ!", "한국어"],
      );
      assert.deepEqual((await p.since()).filter((call) => !call.name.startsWith("window.")), [], "nothing sent");
    } finally {
      await p.close();
    }
  });

  test("glossary: not JSON is neither stored nor sent; an object is stored and sent parsed", async () => {
    const p = await openSettings({ storage: { glossary: '{"Henesys":"헤네시스"}' } });
    try {
      assert.equal(await p.page.inputValue("#glossary"), '{"Henesys":"헤네시스"}');
      await p.click(".advanced summary");
      await p.mark();
      await p.page.fill("#glossary", '{"HP": "체력"');
      await p.page.focus("#debug-boxes");
      await p.waitForCall("client_error");
      assert.equal(await p.page.evaluate(() => localStorage.getItem("glossary")), '{"Henesys":"헤네시스"}');
      assert.equal((await p.since()).some((call) => call.name === "configure"), false);

      await p.page.fill("#glossary", '{"HP": "체력"}');
      await p.page.focus("#debug-boxes");
      await p.waitForCall("configure", 2);
      assert.equal(await p.page.evaluate(() => localStorage.getItem("glossary")), '{"HP": "체력"}');
      assert.deepEqual((await p.since()).find((call) => call.name === "configure").args.glossary, { HP: "체력" });
    } finally {
      await p.close();
    }
  });

  test("debug boxes are sent; whole window without a window sends nothing and rides with the next configure", async () => {
    const p = await openSettings({ sources: [] });
    try {
      await p.click(".advanced summary");
      await p.mark();
      await p.click("#debug-boxes");
      await p.click("#whole");
      await p.settle();
      assert.deepEqual(await p.since(), [{ name: "set_debug_boxes", args: { enabled: true } }]);

      await p.respond("sources", { result: SOURCES });
      await p.click("#back");
      await p.click("#choose");
      await p.page.waitForSelector("#window-list .window-card");
      await p.click("#window-list .window-card");
      await p.waitForCall("configure");
      assert.equal((await p.calls()).find((call) => call.name === "configure").args.wholeWindow, true);
      await p.click("#settings");
      assert.deepEqual(
        await p.page.evaluate(() => [document.getElementById("debug-boxes").checked, document.getElementById("whole").checked]),
        [true, true],
      );
    } finally {
      await p.close();
    }
  });
});
