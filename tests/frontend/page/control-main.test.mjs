// The control window's main view and mini bar in headless Chromium with the
// mock bridge: start-up order, the configure step, the size rule, the
// status handling, notices, start and pause. Time comes from the browser's
// fake clock (paused); nothing here waits for real time.

import { describe, test } from "../harness.mjs";
import assert from "node:assert/strict";

import { useBrowser } from "../harness.mjs";
import { TOOLTIP_DELAY_MS } from "../../../frontend/src/roles/control-tooltip.js";
import {
  MAIN_SIZE,
  MINI_SIZE,
  SUB_SIZE,
  WINDOW_OPERATIONS,
  display,
  openControl,
  sizeOperations,
  status,
  windowSource,
} from "./control-fixture.mjs";

const env = useBrowser();

const GAME = windowSource(41, "MapleStory — Henesys", true);
const VIEWER = windowSource(42, "Viewer — Episode 3 — Part 1");
const SOURCES = [display(1, "Built-in"), GAME, VIEWER];

// a three-line notice in English, taller than the room left under the main view's controls
const SIGNED_IN_RECEIPT = { signed_in: true, email: "u***@example.com", balance: 120, issue: "receipt_unknown" };

const stages = (calls) => calls.filter((call) => call.name === "client_error").map((call) => call.args.stage);

describe("start-up", () => {
  test("calls in order, nothing drawn before the account answers, the exact configure and the first size", async () => {
    const p = await openControl(env, {
      ready: false,
      sources: SOURCES,
      responses: { account_refresh: { hold: true } },
      storage: {
        "source-language": "ja",
        target: "ko",
        "display-style": "below",
        glossary: '{"HP":"체력"}',
        "last-source": JSON.stringify(VIEWER),
      },
    });
    try {
      await p.waitForCall("account_refresh");
      assert.equal(await p.page.evaluate(() => document.getElementById("app").childNodes.length), 0, "nothing drawn yet");
      await p.release("account_refresh", { result: { signed_in: true, email: "u***@example.com", balance: 120, issue: null } });
      await p.started();

      const calls = await p.calls();
      const own = calls.filter((call) => !WINDOW_OPERATIONS.includes(call.name) && !call.name.startsWith("updater."));
      assert.deepEqual(
        own.map((call) => (call.name === "event.listen" ? `listen ${call.args.event}` : call.name)),
        [
          "listen shortcut-recorded",
          "listen account",
          "listen window.focus_changed",
          "account_refresh",
          "listen status",
          "listen zone-saved",
          "get_preferences",
          "sources",
          "configure",
          "manual_zone",
          "get_status",
          "listen window.close_requested",
        ],
      );
      // the stored last choice is restored by its label, even though a suggested window exists
      assert.deepEqual(calls.find((call) => call.name === "configure").args, {
        target: "ko",
        sourceLanguage: "ja",
        mode: "chat",
        captureMode: "screen",
        displayStyle: "below",
        wholeWindow: false,
        source: { kind: "window", id: 42 },
        glossary: { HP: "체력" },
      });
      // one application of the size rule, all five operations, for the three renders of start-up
      assert.deepEqual(await p.windowOperations(), sizeOperations(MAIN_SIZE));
      assert.equal(await p.text("#app-name"), "Viewer");
      assert.equal(await p.text("#window-title"), "Episode 3 — Part 1");
      assert.equal(await p.exists(".window-card .suggested"), false);
      assert.deepEqual(p.pageErrors, []);
      assert.deepEqual(await p.violations(), []);
    } finally {
      await p.close();
    }
  });

  test("first start with empty storage: Auto, English, Overlay, no window, Start disabled, nothing configured", async () => {
    const p = await openControl(env, { sources: [display(1, "Built-in"), windowSource(5, "Notes")] });
    try {
      const view = await p.page.evaluate(() => ({
        source: document.querySelector("#source-language .dropdown-value").textContent,
        target: document.querySelector("#target .dropdown-value").textContent,
        styles: [...document.querySelectorAll(".segments button")].map((b) => [b.dataset.style, b.className, b.getAttribute("aria-pressed")]),
        card: [document.getElementById("app-name").textContent, document.getElementById("window-title").textContent],
        start: [document.getElementById("toggle").disabled, document.getElementById("toggle").textContent],
        area: document.querySelector(".area span").textContent,
        footer: document.querySelector(".shortcut-footer").textContent,
        credit: document.getElementById("credits").textContent,
        header: document.querySelector("header").className,
      }));
      assert.deepEqual(view, {
        source: "Auto",
        target: "English",
        styles: [
          ["cover", "selected", "true"],
          ["subtitle", "", "false"],
          ["below", "", "false"],
        ],
        card: ["Choose a window", ""],
        start: [true, "Start translating"],
        area: "Auto-detect area",
        footer: "Alt+Shift+T Show · Alt+Shift+S Scan · Alt+Shift+R Reply",
        credit: "120 lines left · Top up",
        header: "win",
      });
      assert.equal((await p.names()).includes("configure"), false);

      // choices without a window are stored and send nothing
      await p.click('.segments [data-style="subtitle"]');
      await p.click("#target .dropdown-trigger");
      await p.click('#target [data-value="de"]');
      await p.settle();
      assert.deepEqual(
        await p.page.evaluate(() => [localStorage.getItem("display-style"), localStorage.getItem("target")]),
        ["subtitle", "de"],
      );
      assert.equal((await p.names()).includes("configure"), false);
      assert.equal(await p.page.evaluate(() => document.querySelector(".segments .selected").dataset.style), "subtitle");
    } finally {
      await p.close();
    }
  });

  test("on a Mac the footer shows the symbol form of the shortcuts", async () => {
    const p = await openControl(env, { platform: "MacIntel" });
    try {
      assert.equal(await p.text(".shortcut-footer"), "⌥⇧T Show · ⌥⇧S Scan · ⌥⇧R Reply");
    } finally {
      await p.close();
    }
  });

  test("a failing start-up step ends the group, is reported, and the close handler is still registered", async () => {
    const p = await openControl(env, { sources: SOURCES, responses: { sources: { error: "Could not list windows" } } });
    try {
      await p.waitForCall("client_error");
      const names = await p.names();
      assert.equal(names.includes("configure"), false);
      assert.equal(names.filter((name) => name === "get_status").length, 1, "only the report's get_status");
      assert.deepEqual(stages(await p.calls()), ["settings"]);
    } finally {
      await p.close();
    }
  });
});

describe("choices of the main view", () => {
  test("a display style is stored, configured and drawn; a language is stored and configured without a redraw", async () => {
    const p = await openControl(env, { sources: SOURCES });
    try {
      await p.mark();
      await p.click('.segments [data-style="below"]');
      await p.waitForCall("manual_zone", 2);
      assert.equal((await p.since()).find((call) => call.name === "configure").args.displayStyle, "below");
      assert.equal(await p.page.evaluate(() => localStorage.getItem("display-style")), "below");
      assert.equal(await p.page.evaluate(() => document.querySelector(".segments .selected").dataset.style), "below");

      await p.page.evaluate(() => (document.getElementById("choose").dataset.mark = "same"));
      await p.click("#source-language .dropdown-trigger");
      await p.click('#source-language [data-value="zh-TW"]');
      await p.waitForCall("manual_zone", 3);
      const configures = (await p.calls()).filter((call) => call.name === "configure");
      assert.equal(configures.at(-1).args.sourceLanguage, "zh-TW");
      assert.equal(configures.at(-1).args.displayStyle, "below");
      assert.equal(await p.page.evaluate(() => localStorage.getItem("source-language")), "zh-TW");
      assert.equal(await p.page.evaluate(() => document.getElementById("choose").dataset.mark), "same", "not redrawn");
      assert.equal(await p.text("#source-language .dropdown-value"), "Traditional Chinese");
    } finally {
      await p.close();
    }
  });

  test("a refused style is still stored and shown, and the refusal is reported", async () => {
    const p = await openControl(env, { sources: SOURCES });
    try {
      await p.respond("configure", { error: "Window closed or hidden; select again" });
      await p.click('.segments [data-style="subtitle"]');
      await p.waitForCall("client_error");
      assert.equal(await p.page.evaluate(() => localStorage.getItem("display-style")), "subtitle");
      assert.equal(await p.page.evaluate(() => document.querySelector(".segments .selected").dataset.style), "subtitle");
    } finally {
      await p.close();
    }
  });

  test("Adjust configures, then opens the zone editor; zone-saved switches the area row and touches no window", async () => {
    const p = await openControl(env, { sources: SOURCES });
    try {
      await p.mark();
      await p.click("#adjust");
      await p.waitForCall("adjust_zone");
      assert.deepEqual((await p.since()).map((call) => call.name), ["configure", "manual_zone", "adjust_zone"]);

      const operations = (await p.windowOperations()).length;
      await p.deliver("zone-saved", true);
      assert.equal(await p.text(".area span"), "Custom area");
      await p.deliver("zone-saved", false);
      assert.equal(await p.text(".area span"), "Auto-detect area");
      assert.equal((await p.windowOperations()).length, operations, "two renders, no window operation");
    } finally {
      await p.close();
    }
  });

  test("a close request is prevented and hides the window", async () => {
    const p = await openControl(env);
    try {
      await p.mark();
      await p.deliver("window.close_requested", null);
      await p.waitForCall("window.hide");
      await p.settle();
      assert.deepEqual((await p.since()).map((call) => call.name), ["window.hide"]);
    } finally {
      await p.close();
    }
  });
});

describe("start, pause and the mini bar", () => {
  test("Start configures then toggles; the running state comes only from status", async () => {
    const p = await openControl(env, { sources: SOURCES });
    try {
      await p.mark();
      await p.click("#toggle");
      await p.waitForCall("start_stop");
      assert.deepEqual((await p.since()).map((call) => call.name), ["configure", "manual_zone", "start_stop"]);
      assert.equal(await p.bodyClass(), "control", "no status yet: still the main view");
      assert.equal(await p.text("#toggle"), "Start translating");
    } finally {
      await p.close();
    }
  });

  test("a running status gives the mini bar once; a repeated one nothing; stopping returns to the main view", async () => {
    const p = await openControl(env, { sources: SOURCES });
    try {
      await p.mark();
      await p.status({ running: true, message: "Running" });
      await p.settle();
      assert.equal(await p.bodyClass(), "control mini");
      assert.deepEqual(await p.since(), sizeOperations(MINI_SIZE));
      assert.deepEqual(
        await p.page.evaluate(() => [...document.querySelectorAll(".mini-inner > *")].map((e) => e.id || e.className)),
        ["expand", "drag-grip", "credits", "scan", "reply", "toggle", "error"],
      );
      assert.equal(await p.page.evaluate(() => document.getElementById("scan").dataset.tooltip), "Scan whole screen · Alt+Shift+S");
      assert.equal(await p.page.evaluate(() => document.getElementById("reply").getAttribute("aria-label")), "Reply · Alt+Shift+R");

      await p.mark();
      await p.page.evaluate(() => {
        window.__mutations = 0;
        new MutationObserver((records) => {
          window.__mutations += records.length;
        }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      await p.status({ running: true, message: "Running", ocr_ms: 40 });
      await p.settle();
      assert.deepEqual(await p.since(), [], "a repeated running status touches nothing");
      assert.equal(await p.page.evaluate(() => window.__mutations), 0, "nor anything in the page");

      await p.status({ running: false });
      await p.settle();
      assert.equal(await p.bodyClass(), "control");
      assert.deepEqual(await p.since(), sizeOperations(MAIN_SIZE));
      assert.equal(await p.exists("#toggle.start"), true);
    } finally {
      await p.close();
    }
  });

  test("starting from the settings view and stopping returns to it at 408 x 580", async () => {
    const p = await openControl(env, { sources: SOURCES });
    try {
      await p.click("#settings");
      await p.settle();
      await p.mark();
      await p.status({ running: true });
      await p.status({ running: false });
      await p.settle();
      assert.deepEqual(await p.since(), [...sizeOperations(MINI_SIZE), ...sizeOperations(SUB_SIZE)]);
      assert.equal(await p.text(".view-title h1"), "Settings");
    } finally {
      await p.close();
    }
  });

  test("expanding while running shows the main view with a green Pause; mini bar buttons call their commands", async () => {
    const p = await openControl(env, { sources: SOURCES, status: status({ running: true }) });
    try {
      assert.equal(await p.bodyClass(), "control mini", "already running at start-up");
      await p.mark();
      await p.click("#scan");
      await p.click("#reply");
      await p.click("#toggle");
      await p.waitForCall("start_stop");
      assert.deepEqual((await p.since()).map((call) => call.name), ["scan_screen", "open_reply", "configure", "manual_zone", "start_stop"]);

      await p.mark();
      await p.click("#expand");
      await p.settle();
      assert.deepEqual(await p.since(), sizeOperations(MAIN_SIZE));
      assert.equal(await p.bodyClass(), "control");
      assert.deepEqual(
        await p.page.evaluate(() => [document.getElementById("toggle").className, document.getElementById("toggle").textContent]),
        ["primary start running", "Pause"],
      );
      await p.status({ running: true });
      assert.equal(await p.bodyClass(), "control", "the mini bar comes back only at the next start");
    } finally {
      await p.close();
    }
  });

  test("a click on the bar outside its buttons expands it", async () => {
    const p = await openControl(env, { sources: SOURCES, status: status({ running: true }) });
    try {
      await p.click(".drag-grip");
      await p.settle();
      assert.equal(await p.bodyClass(), "control");
    } finally {
      await p.close();
    }
  });

  test("Pause still stops translation when the configure step before it fails", async () => {
    const p = await openControl(env, { sources: SOURCES, status: status({ running: true }) });
    try {
      await p.respond("configure", { error: "Window closed or hidden; select again" });
      await p.mark();
      await p.click("#toggle");
      await p.waitForCall("client_error");
      assert.deepEqual((await p.since()).map((call) => call.name).slice(0, 3), ["configure", "start_stop", "client_error"]);
    } finally {
      await p.close();
    }
  });

  test("a refused Start sends no start_stop and shows the status's reason", async () => {
    const p = await openControl(env, { sources: SOURCES });
    try {
      await p.respond("configure", { error: "Window closed or hidden; select again" });
      await p.respond("get_status", { result: status({ last_error: "Window closed or hidden; select again" }) });
      await p.click("#toggle");
      await p.waitForCall("client_error");
      await p.waitForCall("get_status", 2);
      await p.settle();
      assert.equal((await p.names()).includes("start_stop"), false);
      assert.deepEqual(await p.notice(), {
        card: true,
        text: "Translation could not connect. Check your internet connection.",
        button: "Retry",
        tooltip: "",
      });
    } finally {
      await p.close();
    }
  });
});

describe("a failed window operation where nothing waits for the resize", () => {
  // Each case: the status at start-up, what switches the view once
  // "window.set_size" fails, the status that the shell holds afterwards (the
  // report reads it back) and the body class that the switch leaves.
  const WARNED = status({ running: true, last_error: "Translator unavailable" });
  const cases = [
    ["a status that starts translation", status(), (p) => p.status({ running: true }), status({ running: true }), "control mini"],
    ["a status that stops translation", status({ running: true }), (p) => p.status({ running: false }), status(), "control"],
    ["the mini bar's warning button", WARNED, (p) => p.click("#error .warning"), WARNED, "control"],
  ];
  for (const [name, initial, change, held, bodyClass] of cases) {
    test(`${name}: the failure is reported once with the stage settings, and the view still changes`, async () => {
      const p = await openControl(env, { sources: SOURCES, status: initial });
      try {
        await p.respond("get_status", { result: held });
        await p.respond("window.set_size", { error: "window gone" });
        await p.mark();
        await change(p);
        await p.waitForCall("client_error");
        await p.settle();
        const since = await p.since();
        assert.deepEqual(stages(since), ["settings"]);
        const report = since.map((call) => call.name).filter((call) => ["client_error", "get_status"].includes(call));
        assert.deepEqual(report, ["client_error", "get_status"], "the report reads the status back");
        assert.equal(await p.bodyClass(), bodyClass);
        // the size counts as applied: the render after the switch does not try again
        assert.deepEqual(
          since.filter((call) => WINDOW_OPERATIONS.includes(call.name)).map((call) => call.name),
          WINDOW_OPERATIONS.slice(0, 4),
        );
      } finally {
        await p.close();
      }
    });
  }
});

/** The tooltip on screen, or null: its text, and whether it lies inside the window and clear of `anchor`. */
const shownTooltip = (p, anchor) =>
  p.page.evaluate((selector) => {
    const tip = document.querySelector(".tooltip:not([hidden])");
    if (!tip) return null;
    const rect = tip.getBoundingClientRect();
    const at = document.querySelector(selector)?.getBoundingClientRect();
    const clear = !at || rect.right <= at.left || rect.left >= at.right || rect.bottom <= at.top || rect.top >= at.bottom;
    const inside = rect.left >= 0 && rect.top >= 0 && rect.right <= innerWidth && rect.bottom <= innerHeight;
    return { text: tip.textContent, inside, clear };
  }, anchor);

const titled = (p) => p.page.evaluate(() => [...document.querySelectorAll("[title]")].map((element) => element.outerHTML));

describe("tooltips", () => {
  test("the mini bar's Pause tooltip goes with the mini bar when it gives way to the main view", async () => {
    const p = await openControl(env, { sources: SOURCES, status: status({ running: true }) });
    try {
      // The web view's own tooltip of a title outlives the element until the
      // pointer moves; no element may ask for one.
      assert.deepEqual(await titled(p), []);
      await p.fitWindow();
      await p.page.hover("#toggle");
      await p.page.clock.runFor(TOOLTIP_DELAY_MS - 1);
      assert.equal(await shownTooltip(p, "#toggle"), null, "not before the pointer has rested");
      await p.page.clock.runFor(1);
      assert.deepEqual(await shownTooltip(p, "#toggle"), { text: "Pause", inside: true, clear: true }, "beside the button in the 48 px bar");

      // The pointer stays where it is while translation stops.
      await p.status({ running: false });
      await p.settle();
      assert.equal(await p.bodyClass(), "control");
      assert.equal(await shownTooltip(p), null);
      assert.deepEqual(await titled(p), []);
    } finally {
      await p.close();
    }
  });

  test("a tooltip shows the element's own text, below it, and goes when the pointer leaves or presses", async () => {
    const p = await openControl(env, { sources: SOURCES, status: status({ running: true, last_error: "Translator unavailable" }) });
    try {
      await p.fitWindow();
      await p.page.hover("#error .warning");
      await p.page.clock.runFor(TOOLTIP_DELAY_MS);
      assert.deepEqual(await shownTooltip(p, "#error .warning"), { text: "Translator unavailable", inside: true, clear: true });
      assert.equal(await p.page.evaluate(() => document.querySelector("#error .warning").getAttribute("aria-describedby")), "tooltip");

      await p.click("#expand");
      await p.settle();
      await p.fitWindow();
      await p.page.hover("#settings");
      await p.page.clock.runFor(TOOLTIP_DELAY_MS);
      const below = await p.page.evaluate(() =>
        Math.round(document.querySelector(".tooltip").getBoundingClientRect().top - document.getElementById("settings").getBoundingClientRect().bottom),
      );
      assert.deepEqual([await shownTooltip(p, "#settings"), below], [{ text: "Settings", inside: true, clear: true }, 6]);
      await p.page.hover(".section-title");
      assert.equal(await shownTooltip(p), null, "the pointer left");
      await p.page.clock.runFor(TOOLTIP_DELAY_MS);
      assert.equal(await shownTooltip(p), null, "and nothing comes back");

      await p.page.hover("#settings");
      await p.page.clock.runFor(TOOLTIP_DELAY_MS);
      await p.page.mouse.down();
      assert.equal(await shownTooltip(p), null, "a press");
      await p.page.mouse.up();
    } finally {
      await p.close();
    }
  });
});

describe("notices", () => {
  test("a permission failure in the mini bar is a warning whose click shows the main view with the full notice", async () => {
    const message = "Window capture failed; check Screen Recording permission";
    const p = await openControl(env, { sources: SOURCES });
    try {
      await p.status({ running: true, last_error: message });
      await p.settle();
      assert.deepEqual(
        await p.page.evaluate(() => {
          const warning = document.querySelector("#error .warning");
          return [warning.textContent, warning.dataset.tooltip, warning.getAttribute("aria-label"), document.getElementById("error").textContent];
        }),
        ["⚠", message, message, "⚠"],
      );
      await p.mark();
      await p.click("#error .warning");
      await p.settle();
      assert.equal(await p.bodyClass(), "control");
      assert.deepEqual(await p.since(), sizeOperations(MAIN_SIZE));
      assert.deepEqual(await p.notice(), {
        card: true,
        text: "Allow Screen Recording to translate this window.",
        button: "Open Screen Recording settings",
        tooltip: "",
      });
      assert.equal(await p.page.evaluate(() => document.body.innerText.includes("Window capture failed")), false, "the message itself is not shown");

      await p.mark();
      await p.click("#error button");
      await p.waitForCall("open_capture_settings");
    } finally {
      await p.close();
    }
  });

  test("translation_paused shows the connection notice; Retry reloads, configures and starts", async () => {
    const p = await openControl(env, { sources: SOURCES, status: status({ last_error: "translation_paused" }) });
    try {
      assert.deepEqual(await p.notice(), {
        card: true,
        text: "Translation could not connect. Check your internet connection.",
        button: "Retry",
        tooltip: "",
      });
      await p.mark();
      await p.click("#error button");
      await p.waitForCall("start_stop");
      assert.deepEqual((await p.since()).map((call) => call.name), ["sources", "configure", "manual_zone", "configure", "manual_zone", "start_stop"]);
    } finally {
      await p.close();
    }
  });

  test("while running, Retry scans instead of starting", async () => {
    const p = await openControl(env, { sources: SOURCES, status: status({ running: true, last_error: "Translator unavailable" }) });
    try {
      await p.click("#expand");
      await p.settle();
      await p.mark();
      await p.click("#error button");
      await p.waitForCall("scan_screen");
      assert.deepEqual((await p.since()).map((call) => call.name), ["sources", "configure", "manual_zone", "scan_screen"]);
    } finally {
      await p.close();
    }
  });

  test("a new notice below the fold is scrolled into view once; a repeated one leaves the scroll alone", async () => {
    const p = await openControl(env, { sources: SOURCES, account: SIGNED_IN_RECEIPT });
    try {
      const scroll = () => p.page.evaluate(() => document.querySelector(".content").scrollTop);
      assert.ok((await scroll()) > 0, "scrolled to show the whole notice");
      await p.page.evaluate(() => (document.querySelector(".content").scrollTop = 0));
      await p.status({ ocr_ms: 12 });
      assert.equal(await scroll(), 0);
      await p.status({ last_error: "Window capture failed; check Screen Recording permission" });
      assert.equal(await scroll(), 0, "the account notice stays, so nothing new to show");
    } finally {
      await p.close();
    }
  });

  test("a reported failure brings the status, whose last error becomes the notice", async () => {
    const p = await openControl(env, { sources: SOURCES });
    try {
      await p.respond("open_pricing", { error: "Could not open the pricing page" });
      await p.respond("get_status", { result: status({ last_error: "Could not open the pricing page" }) });
      await p.click("#credits");
      await p.waitForCall("get_status", 2);
      await p.settle();
      assert.equal((await p.notice()).button, "Retry");
    } finally {
      await p.close();
    }
  });
});
