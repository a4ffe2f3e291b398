// The overlay role in headless Chromium: start-up order, which views it
// draws, label layout, label lifetimes, the live indicator and the
// screenshots of each style. Time comes from the browser's fake clock.

import { before, describe, test } from "../harness.mjs";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { fileURLToPath } from "node:url";

import { defaultPreferences, openPage, useBrowser } from "../harness.mjs";

const screenshots = fileURLToPath(new URL("../screenshots/", import.meta.url));

const env = useBrowser();

before(async () => {
  await mkdir(screenshots, { recursive: true });
});

function label(text, x, y, width = 200, height = 30, extra = {}) {
  return {
    vertical: false,
    text,
    bbox: { x, y, width, height },
    line_height: height,
    background: [0, 0, 0],
    foreground: "#ffffff",
    ...extra,
  };
}

function view(overrides = {}) {
  const width = overrides.width ?? 1000;
  const height = overrides.height ?? 800;
  return {
    revision: 1,
    sequence: 1,
    style: "cover",
    mode: "screen",
    width,
    height,
    zone: { x: 0, y: 0, width, height },
    labels: [],
    boxes: [],
    ...overrides,
  };
}

/** An overlay page, started and ready, with a 1000 x 800 window and the fake clock paused. */
async function overlay(options = {}) {
  const p = await openPage(env.runtime, env.server.origin, {
    query: "view=overlay",
    viewport: options.viewport ?? { width: 1000, height: 800 },
    clock: true,
    storage: options.storage,
    reducedMotion: options.reducedMotion,
    responses: { get_preferences: { result: options.preferences ?? defaultPreferences } },
    waitFor: "overlay_ready",
  });
  p.screen = (v) => p.deliver("screen", v);
  /** The drawn labels, in page order, with their inline layout. */
  p.labels = () =>
    p.page.evaluate(() =>
      [...document.querySelectorAll("#app > .source-label")].map((element) => ({
        key: element.dataset.key,
        text: element.textContent,
        html: element.innerHTML,
        vertical: element.dataset.vertical,
        leaving: element.classList.contains("leaving"),
        left: element.style.left,
        top: element.style.top,
        width: element.style.width,
        height: element.style.height,
        minHeight: element.style.minHeight,
        textAlign: element.style.textAlign,
        fontSize: element.style.fontSize,
        padding: element.style.padding,
        overflow: element.style.overflow,
        background: element.style.backgroundColor,
        offsetHeight: element.offsetHeight,
      })),
    );
  /** Tags each label element with its text so that a later check can tell the same element. */
  p.tag = () =>
    p.page.evaluate(() => {
      for (const element of document.querySelectorAll("#app > .source-label")) element.__tag = element.dataset.key;
    });
  p.tags = () =>
    p.page.evaluate(() => [...document.querySelectorAll("#app > .source-label")].map((element) => element.__tag ?? null));
  return p;
}

const pick = (labels, ...fields) => labels.map((l) => Object.fromEntries(fields.map((f) => [f, l[f]])));

describe("start-up", () => {
  test("registers every listener, then asks for the view; steps wait for each other", async () => {
    const p = await openPage(env.runtime, env.server.origin, {
      query: "view=overlay",
      responses: { get_preferences: { hold: true }, "event.listen": { hold: true } },
    });
    try {
      const state = () =>
        p.page.evaluate(() => ({
          calls: window.__mock.calls.map((call) => call.args?.event ?? call.name),
          body: document.body.className,
          indicator: document.querySelector(".live-indicator")?.hidden ?? null,
        }));
      await p.waitForCall("get_preferences");
      assert.deepEqual(await state(), { calls: ["get_preferences"], body: "overlay", indicator: null });

      await p.page.evaluate((prefs) => window.__mock.release("get_preferences", { result: prefs }), defaultPreferences);
      await p.waitForCall("event.listen");
      assert.deepEqual(await state(), { calls: ["get_preferences", "preferences"], body: "overlay", indicator: null });

      await p.page.evaluate(() => window.__mock.release("event.listen", {}));
      await p.waitForCall("event.listen", 2);
      assert.deepEqual(await state(), {
        calls: ["get_preferences", "preferences", "translation-started"],
        body: "overlay",
        indicator: true,
      });

      await p.page.evaluate(() => window.__mock.release("event.listen", {}));
      await p.waitForCall("event.listen", 3);
      assert.deepEqual((await state()).calls.at(-1), "screen");

      await p.page.evaluate(() => window.__mock.release("event.listen", {}));
      await p.waitForCall("overlay_ready");
      assert.deepEqual((await state()).calls, [
        "get_preferences",
        "preferences",
        "translation-started",
        "screen",
        "overlay_ready",
      ]);
      assert.equal(await p.page.evaluate(() => window.__mock.listening("screen")), true);
      assert.deepEqual(await p.page.evaluate(() => document.body.innerText.trim()), "", "nothing shown before a view");
    } finally {
      await p.close();
    }
  });

  test("the live indicator text is looked up once, in the language of the moment", async () => {
    const p = await overlay({ storage: { "ui-language": "ko" } });
    try {
      await p.page.evaluate(() => localStorage.setItem("ui-language", "en"));
      await p.deliver("translation-started", null);
      const indicator = await p.page.evaluate(() => {
        const aside = document.querySelector("body > aside.live-indicator");
        return {
          afterMount: aside.previousElementSibling?.id,
          html: aside.innerHTML,
          hidden: aside.hidden,
        };
      });
      assert.deepEqual(indicator, { afterMount: "app", html: '<i class="live-dot"></i> 번역 중', hidden: false });
    } finally {
      await p.close();
    }
  });
});

describe("accepting views", () => {
  test("by revision and sequence", async () => {
    const p = await overlay();
    try {
      const cases = [
        { revision: 2, sequence: 50, text: "r2s50", drawn: true, note: "the first view" },
        { revision: 2, sequence: 50, text: "same", drawn: false, note: "equal sequence" },
        { revision: 2, sequence: 49, text: "older", drawn: false, note: "lower sequence" },
        { revision: 1, sequence: 99, text: "old revision", drawn: false, note: "lower revision" },
        { revision: 3, sequence: 1, text: "r3s1", drawn: true, note: "higher revision, sequence 1" },
        { revision: 3, sequence: 2, text: "r3s2", drawn: true, note: "next sequence" },
      ];
      for (const { revision, sequence, text, drawn, note } of cases) {
        await p.screen(view({ revision, sequence, labels: [label(text, 10, 10)] }));
        const live = (await p.labels()).filter((l) => !l.leaving).map((l) => l.text);
        if (drawn) assert.deepEqual(live, [text], note);
        else assert.notDeepEqual(live, [text], note);
      }
    } finally {
      await p.close();
    }
  });

  test("a view of size 0 becomes current but draws nothing; the labels before it stay", async () => {
    const p = await overlay();
    try {
      await p.screen(view({ sequence: 1, labels: [label("kept", 10, 10)] }));
      await p.screen(view({ sequence: 5, width: 0, height: 0, zone: { x: 0, y: 0, width: 0, height: 0 }, labels: [] }));
      await p.page.clock.runFor(500);
      assert.deepEqual(pick(await p.labels(), "text", "leaving"), [{ text: "kept", leaving: false }]);
      await p.screen(view({ sequence: 4, labels: [label("late", 10, 10)] }));
      assert.deepEqual((await p.labels()).map((l) => l.text), ["kept"], "compared with the empty view");
      await p.screen(view({ sequence: 6, labels: [label("new", 10, 10)] }));
      assert.deepEqual((await p.labels()).filter((l) => !l.leaving).map((l) => l.text), ["new"]);
    } finally {
      await p.close();
    }
  });

  test("a malformed view is reported and does not shut out the next ones", async () => {
    const p = await overlay();
    try {
      await p.screen({ revision: 99, sequence: 1, labels: "not a list" });
      await p.waitForCall("client_error");
      await p.screen(view({ revision: 1, sequence: 1, labels: [label("fine", 10, 10)] }));
      assert.deepEqual((await p.labels()).map((l) => l.text), ["fine"]);
      assert.deepEqual(
        (await p.calls()).filter((c) => c.name === "client_error").map((c) => c.args),
        [{ stage: "settings" }],
      );
    } finally {
      await p.close();
    }
  });
});

describe("layout", () => {
  test("cover, below and subtitle place each label by the table", async () => {
    const p = await overlay();
    try {
      const labels = [label("A", 200, 100, 150, 30), label("B", 600, 400, 100, 20)];
      const zone = { x: 100, y: 50, width: 600, height: 550 };
      const expected = {
        cover: [
          { left: "184px", top: "90px", width: "182px", minHeight: "50px", textAlign: "left", fontSize: "24px" },
          { left: "584px", top: "390px", width: "132px", minHeight: "40px", textAlign: "left", fontSize: "16px" },
        ],
        below: [
          { left: "184px", top: "138px", width: "182px", minHeight: "0px", textAlign: "left", fontSize: "24px" },
          { left: "584px", top: "428px", width: "132px", minHeight: "0px", textAlign: "left", fontSize: "16px" },
        ],
        subtitle: [
          { left: "100px", top: "488px", width: "600px", minHeight: "0px", textAlign: "center", fontSize: "24px" },
          // spread below the first bar (488 + 51 + 4)
          { left: "100px", top: "543px", width: "600px", minHeight: "0px", textAlign: "center", fontSize: "16px" },
        ],
      };
      let sequence = 1;
      for (const [style, want] of Object.entries(expected)) {
        await p.screen(view({ sequence: sequence++, style, zone, labels }));
        const drawn = (await p.labels()).filter((l) => !l.leaving && JSON.parse(l.key)[1] === style);
        assert.deepEqual(pick(drawn, "left", "top", "width", "minHeight", "textAlign", "fontSize"), want, style);
      }
    } finally {
      await p.close();
    }
  });

  test("region mode uses the bars of the subtitle layout, with the cover's minimum height for cover", async () => {
    const p = await overlay({ viewport: { width: 380, height: 220 } });
    try {
      // A 760 x 440 region drawn into the 380 x 220 panel: a = u = 0.5.
      const labels = [label("one", 100, 100, 200, 40)];
      await p.screen(view({ mode: "region", style: "cover", width: 760, height: 440, labels }));
      assert.deepEqual(pick(await p.labels(), "left", "top", "width", "minHeight", "textAlign", "fontSize"), [
        { left: "0px", top: "156px", width: "380px", minHeight: "40px", textAlign: "center", fontSize: "16px" },
      ]);
      await p.screen(view({ mode: "region", style: "below", sequence: 2, width: 760, height: 440, labels }));
      const below = (await p.labels()).filter((l) => !l.leaving);
      assert.deepEqual(pick(below, "left", "top", "minHeight", "textAlign"), [
        { left: "0px", top: "156px", minHeight: "0px", textAlign: "center" },
      ]);
    } finally {
      await p.close();
    }
  });

  test("subtitle bars stack up from the zone's bottom and spread by their rendered height", async () => {
    const p = await overlay({ viewport: { width: 1000, height: 600 } });
    try {
      const zone = { x: 0, y: 0, width: 1000, height: 600 };
      // line size 30 gives 24 px text, 51 px bars with the style sheet's padding
      const labels = [label("first", 0, 10, 100, 30), label("second", 0, 20, 100, 30), label("third", 0, 30, 100, 30)];
      await p.screen(view({ style: "subtitle", width: 1000, height: 600, zone, labels }));
      const drawn = await p.labels();
      assert.deepEqual(drawn.map((l) => l.offsetHeight), [51, 51, 51]);
      // before spreading 440, 488, 536; the third pushed to 550 is pulled back to H - 51
      assert.deepEqual(drawn.map((l) => l.top), ["440px", "495px", "549px"]);
    } finally {
      await p.close();
    }
  });

  test("labels that would overlap are spread in drawing order", async () => {
    const p = await overlay();
    try {
      await p.screen(view({ labels: [label("lower", 110, 105, 200, 30), label("upper", 100, 100, 200, 30)] }));
      const drawn = await p.labels();
      const upper = drawn.find((l) => l.text === "upper");
      const lower = drawn.find((l) => l.text === "lower");
      assert.equal(upper.top, "90px");
      assert.equal(lower.top, `${90 + upper.offsetHeight + 4}px`);
    } finally {
      await p.close();
    }
  });

  test("font size follows the line size, the vertical scale and the preferred size", async () => {
    const cases = [
      { font_size: 20, line: 30, height: 800, want: "24px" },
      { font_size: 20, line: 10, height: 800, want: "12px" },
      { font_size: 20, line: 60, height: 800, want: "36px" },
      { font_size: 36, line: 20, height: 800, want: "28.8px" },
      { font_size: 20, line: 30, height: 1600, want: "12px", note: "image twice the window's height" },
    ];
    for (const { font_size, line, height, want, note } of cases) {
      const p = await overlay({ preferences: { ...defaultPreferences, font_size } });
      try {
        await p.screen(view({ height, labels: [label("t", 10, 10, 100, line)] }));
        assert.equal((await p.labels())[0].fontSize, want, note ?? `${font_size}/${line}`);
      } finally {
        await p.close();
      }
    }
  });

  test("the background takes the preferred opacity; a preferences event redraws at once without a new view", async () => {
    const p = await overlay({ preferences: { ...defaultPreferences, opacity: 0.5 } });
    try {
      await p.screen(view({ sequence: 3, labels: [label("t", 10, 10, 100, 30)] }));
      assert.deepEqual(pick(await p.labels(), "background", "fontSize"), [
        { background: "rgba(18, 18, 18, 0.5)", fontSize: "24px" },
      ]);
      await p.deliver("preferences", { ...defaultPreferences, opacity: 0.25, font_size: 30 });
      assert.deepEqual(pick(await p.labels(), "background", "fontSize"), [
        { background: "rgba(18, 18, 18, 0.25)", fontSize: "36px" },
      ]);
      await p.screen(view({ sequence: 3, labels: [label("not drawn", 10, 10)] }));
      assert.deepEqual((await p.labels()).map((l) => l.text), ["t"], "the redraw made no new view current");
    } finally {
      await p.close();
    }
  });

  test("a resize redraws with the new scale", async () => {
    const p = await overlay();
    try {
      await p.screen(view({ labels: [label("t", 200, 100, 100, 30)] }));
      assert.deepEqual(pick(await p.labels(), "left", "top"), [{ left: "184px", top: "90px" }]);
      await p.page.setViewportSize({ width: 500, height: 400 });
      await p.page.waitForFunction(() => document.querySelector(".source-label").style.left === "84px");
      assert.deepEqual(pick(await p.labels(), "left", "top", "fontSize"), [
        { left: "84px", top: "40px", fontSize: "12px" },
      ]);
    } finally {
      await p.close();
    }
  });

  test("a vertical label sits on its box, keeps its slot in the subtitle stack empty and is not spread", async () => {
    const p = await overlay();
    try {
      const labels = [
        label("縦", 900, 100, 60, 300, { vertical: true, line_height: 30 }),
        label("bar", 0, 500, 100, 30),
      ];
      await p.screen(view({ style: "subtitle", labels }));
      const [vertical, bar] = await p.labels();
      assert.deepEqual(pick([vertical], "vertical", "left", "top", "width", "height", "padding", "overflow", "textAlign", "fontSize"), [
        {
          vertical: "true",
          left: "900px",
          top: "100px",
          width: "60px",
          height: "300px",
          padding: "4px",
          overflow: "hidden",
          textAlign: "center",
          fontSize: "30px",
        },
      ]);
      // n = 2 counts the vertical label: the bar's top is 800 - 1 * 48 - 16
      assert.deepEqual(pick([bar], "vertical", "top", "padding", "height"), [
        { vertical: "false", top: "736px", padding: "", height: "" },
      ]);
    } finally {
      await p.close();
    }
  });

  test("a vertical label that overflows shrinks by 1 px down to the preferred size, then widens", async () => {
    const p = await overlay();
    try {
      const long = "a long translated sentence that cannot fit a narrow column";
      await p.screen(view({ labels: [label(long, 950, 100, 30, 60, { vertical: true, line_height: 20.5 })] }));
      const [drawn] = await p.labels();
      assert.deepEqual(pick([drawn], "fontSize", "width", "left", "height", "overflow", "top"), [
        { fontSize: "19.5px", width: "220px", left: "780px", height: "auto", overflow: "visible", top: "100px" },
      ]);
      // a smaller preferred size is searched afresh, down past it by one step
      await p.deliver("preferences", { ...defaultPreferences, font_size: 14 });
      assert.deepEqual(pick(await p.labels(), "fontSize", "width", "left"), [
        { fontSize: "13.5px", width: "220px", left: "780px" },
      ]);
      // moved to a place where it fits: the box and the result change with it
      await p.screen(view({ sequence: 2, labels: [label(long, 100, 100, 400, 300, { vertical: true, line_height: 20.5 })] }));
      assert.deepEqual(pick(await p.labels(), "fontSize", "width", "left", "height", "overflow"), [
        { fontSize: "20.5px", width: "400px", left: "100px", height: "300px", overflow: "hidden" },
      ]);
    } finally {
      await p.close();
    }
  });

  test("vertical labels of one view are fitted each on its own: the largest step that fits, or widened", async () => {
    const p = await overlay();
    try {
      const labels = [
        label("縦", 100, 100, 80, 300, { vertical: true, line_height: 40 }),
        label("縦書き", 300, 100, 40, 200, { vertical: true, line_height: 40 }),
        label("a long translated sentence that cannot fit a narrow column", 500, 100, 30, 60, { vertical: true, line_height: 40 }),
        label("bar", 0, 600, 100, 30),
      ];
      await p.screen(view({ labels }));
      // each label measured in place, at its size and one step larger
      const fitted = await p.page.evaluate(() =>
        [...document.querySelectorAll('#app > .source-label[data-vertical="true"]')].map((element) => {
          const overflowsAt = (size) => {
            const kept = element.style.fontSize;
            element.style.fontSize = `${size}px`;
            const result = element.scrollHeight > element.clientHeight || element.scrollWidth > element.clientWidth;
            element.style.fontSize = kept;
            return result;
          };
          const size = parseFloat(element.style.fontSize);
          return { size, widened: element.style.overflow === "visible", fits: overflowsAt(size) === false, larger: overflowsAt(size + 1) };
        }),
      );
      const [wide, narrow, long] = fitted;
      assert.deepEqual({ ...wide, larger: null }, { size: 36, widened: false, fits: true, larger: null }, "fits at its starting size");
      assert.ok(narrow.size < 36 && narrow.size > 20, `shrunk part way, to ${narrow.size}`);
      assert.deepEqual({ ...narrow, size: 0 }, { size: 0, widened: false, fits: true, larger: true }, "the largest step that fits");
      assert.deepEqual({ size: long.size, widened: long.widened }, { size: 20, widened: true }, "still overflows at the preferred size");
    } finally {
      await p.close();
    }
  });

  test("speaker names are bold and every text goes in as text", async () => {
    const p = await overlay();
    try {
      const texts = ["Alice: Hello", "アリス：こんにちは", "Note:", "<img src=x onerror=alert(1)>", "Bob <b>x</b>: <i>hi</i>"];
      await p.screen(view({ labels: texts.map((text, i) => label(text, 10, 10 + i * 100)) }));
      const drawn = await p.labels();
      assert.deepEqual(
        drawn.map((l) => l.html),
        [
          "<strong>Alice: </strong>Hello",
          "<strong>アリス: </strong>こんにちは",
          "Note:",
          "&lt;img src=x onerror=alert(1)&gt;",
          "<strong>Bob &lt;b&gt;x&lt;/b&gt;: </strong>&lt;i&gt;hi&lt;/i&gt;",
        ],
      );
      assert.equal(await p.page.evaluate(() => document.querySelectorAll("img, b, i:not(.live-dot)").length), 0);
    } finally {
      await p.close();
    }
  });

  test("debug boxes are drawn scaled and rebuilt by every drawing", async () => {
    const p = await overlay();
    try {
      const boxes = [
        { x: 100, y: 200, width: 300, height: 40 },
        { x: 0, y: 0, width: 10, height: 10 },
      ];
      await p.screen(view({ width: 2000, height: 1600, boxes }));
      const drawn = () =>
        p.page.evaluate(() =>
          [...document.querySelectorAll("#app > .detected-box")].map((b) => [b.style.left, b.style.top, b.style.width, b.style.height]),
        );
      assert.deepEqual(await drawn(), [
        ["50px", "100px", "150px", "20px"],
        ["0px", "0px", "5px", "5px"],
      ]);
      await p.screen(view({ sequence: 2, width: 2000, height: 1600, boxes: [] }));
      assert.deepEqual(await drawn(), []);
    } finally {
      await p.close();
    }
  });
});

describe("label lifetimes", () => {
  test("a view without labels fades every label out; 120 ms later none is left", async () => {
    const p = await overlay();
    try {
      await p.screen(view({ labels: [label("a", 10, 10), label("b", 10, 300)] }));
      await p.screen(view({ sequence: 2, labels: [] }));
      assert.deepEqual((await p.labels()).map((l) => l.leaving), [true, true]);
      await p.page.clock.runFor(119);
      assert.equal((await p.labels()).length, 2);
      await p.page.clock.runFor(1);
      assert.equal((await p.labels()).length, 0);
    } finally {
      await p.close();
    }
  });

  test("a key that comes back within 120 ms keeps its element", async () => {
    const p = await overlay();
    try {
      await p.screen(view({ labels: [label("back", 10, 10)] }));
      await p.tag();
      await p.screen(view({ sequence: 2, labels: [] }));
      await p.page.clock.runFor(60);
      await p.screen(view({ sequence: 3, labels: [label("back", 50, 50)] }));
      await p.page.clock.runFor(500);
      const drawn = await p.labels();
      assert.deepEqual(pick(drawn, "text", "leaving", "left"), [{ text: "back", leaving: false, left: "34px" }]);
      assert.deepEqual(await p.tags(), ['["back","cover",0]'], "the same element");
    } finally {
      await p.close();
    }
  });

  test("a repeated view only moves its labels; content is never written again", async () => {
    const p = await overlay();
    try {
      await p.screen(view({ labels: [label("Alice: hi", 10, 10), label("yo", 10, 300)] }));
      await p.tag();
      await p.page.evaluate(() => {
        window.__mutations = 0;
        new MutationObserver((records) => {
          window.__mutations += records.filter((r) => r.type === "childList").length;
        }).observe(document.getElementById("app"), { childList: true, subtree: true });
      });
      await p.screen(view({ sequence: 2, labels: [label("Alice: hi", 40, 10), label("yo", 10, 330)] }));
      assert.equal(await p.page.evaluate(() => window.__mutations), 0);
      assert.deepEqual(await p.tags(), ['["Alice: hi","cover",0]', '["yo","cover",0]']);
      assert.deepEqual((await p.labels()).map((l) => l.left), ["24px", "0px"]);
    } finally {
      await p.close();
    }
  });

  test("two labels with one text: when the upper one goes, the other takes over occurrence 0", async () => {
    const p = await overlay();
    try {
      await p.screen(view({ labels: [label("same", 10, 300), label("same", 10, 10)] }));
      await p.tag();
      await p.screen(view({ sequence: 2, labels: [label("same", 10, 300)] }));
      const drawn = await p.labels();
      assert.deepEqual(pick(drawn, "key", "leaving", "top"), [
        // created in drawing order: occurrence 0 first (the upper one, top 10)
        { key: '["same","cover",0]', leaving: false, top: "290px" },
        { key: '["same","cover",1]', leaving: true, top: "290px" },
      ]);
      await p.page.clock.runFor(120);
      assert.deepEqual((await p.labels()).map((l) => l.key), ['["same","cover",0]']);
    } finally {
      await p.close();
    }
  });

  test("a change of style gives every label a new element", async () => {
    const p = await overlay();
    try {
      await p.screen(view({ labels: [label("x", 10, 10)] }));
      await p.screen(view({ sequence: 2, style: "below", labels: [label("x", 10, 10)] }));
      assert.deepEqual(pick(await p.labels(), "key", "leaving"), [
        { key: '["x","cover",0]', leaving: true },
        { key: '["x","below",0]', leaving: false },
      ]);
      await p.page.clock.runFor(120);
      assert.deepEqual((await p.labels()).map((l) => l.key), ['["x","below",0]']);
    } finally {
      await p.close();
    }
  });

  test("labels fade in and out over 0.12 s unless reduced motion is asked for", async () => {
    for (const [reducedMotion, want] of [
      ["no-preference", { animation: "appear", duration: "0.12s", transition: "0.12s" }],
      ["reduce", { animation: "none", duration: "0s", transition: "0s" }],
    ]) {
      const p = await overlay({ reducedMotion });
      try {
        await p.screen(view({ labels: [label("x", 10, 10)] }));
        const motion = await p.page.evaluate(() => {
          const style = getComputedStyle(document.querySelector(".source-label"));
          return { animation: style.animationName, duration: style.animationDuration, transition: style.transitionDuration };
        });
        assert.deepEqual(motion, want, reducedMotion);
      } finally {
        await p.close();
      }
    }
  });
});

describe("at rest", () => {
  test("a view that repeats the drawn one but for its sequence changes nothing, and nothing runs meanwhile", async () => {
    const p = await overlay({ reducedMotion: "no-preference" });
    try {
      const boxes = [{ x: 10, y: 10, width: 200, height: 30 }];
      await p.screen(view({ labels: [label("Meet at the gate", 10, 10), label("Bring potions", 10, 300)], boxes }));
      // One label leaves; its fade ends.
      const resting = view({ sequence: 2, labels: [label("Meet at the gate", 10, 10)], boxes });
      await p.screen(resting);
      await p.page.clock.runFor(500);
      await p.page.waitForFunction(() => document.getAnimations().length === 0);

      await p.page.evaluate(() => {
        window.__rest = { mutations: 0, timers: 0, frames: 0 };
        new MutationObserver((records) => {
          window.__rest.mutations += records.length;
        }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
        const count = (name, key) => {
          const original = window[name];
          window[name] = (...args) => {
            window.__rest[key] += 1;
            return original(...args);
          };
        };
        count("setTimeout", "timers");
        count("setInterval", "timers");
        count("requestAnimationFrame", "frames");
      });
      for (const sequence of [3, 4, 5]) {
        await p.screen({ ...resting, sequence });
        await p.page.clock.runFor(10_000);
      }
      assert.deepEqual(await p.page.evaluate(() => window.__rest), { mutations: 0, timers: 0, frames: 0 });
      assert.equal(await p.page.evaluate(() => document.getAnimations().length), 0);

      // A view that changes something is drawn as ever.
      await p.screen(view({ sequence: 6, labels: [label("Keep the lantern lit", 10, 10)], boxes }));
      assert.deepEqual((await p.labels()).filter((l) => !l.leaving).map((l) => l.text), ["Keep the lantern lit"]);
    } finally {
      await p.close();
    }
  });
});

describe("live indicator", () => {
  const shown = (p) => p.page.evaluate(() => !document.querySelector(".live-indicator").hidden);

  test("shows for 3 s after the latest start", async () => {
    const p = await overlay();
    try {
      assert.equal(await shown(p), false);
      await p.deliver("translation-started", null);
      assert.equal(await shown(p), true);
      await p.page.clock.runFor(2000);
      await p.deliver("translation-started", null);
      await p.page.clock.runFor(2999);
      assert.equal(await shown(p), true, "3 s after the second start, not the first");
      await p.page.clock.runFor(1);
      assert.equal(await shown(p), false);
      const box = await p.page.evaluate(() => document.querySelector(".live-indicator").getBoundingClientRect().height);
      assert.equal(box, 0, "a hidden indicator takes no space");
    } finally {
      await p.close();
    }
  });

  test("with indicator false nothing shows; an indicator already shown still hides at its time", async () => {
    const p = await overlay({ preferences: { ...defaultPreferences, indicator: false } });
    try {
      await p.deliver("translation-started", null);
      assert.equal(await shown(p), false);
      await p.deliver("preferences", { ...defaultPreferences, indicator: true });
      await p.deliver("translation-started", null);
      assert.equal(await shown(p), true);
      await p.page.clock.runFor(1000);
      await p.deliver("preferences", { ...defaultPreferences, indicator: false });
      await p.deliver("translation-started", null);
      await p.page.clock.runFor(1999);
      assert.equal(await shown(p), true);
      await p.page.clock.runFor(1);
      assert.equal(await shown(p), false);
    } finally {
      await p.close();
    }
  });

  test("sits 16 px from the top right, green on the dark pill", async () => {
    const p = await overlay();
    try {
      await p.deliver("translation-started", null);
      const look = await p.page.evaluate(() => {
        const aside = document.querySelector(".live-indicator");
        const rect = aside.getBoundingClientRect();
        const style = getComputedStyle(aside);
        return { top: rect.top, right: innerWidth - rect.right, color: style.color, background: style.backgroundColor };
      });
      assert.deepEqual(look, { top: 16, right: 16, color: "rgb(30, 215, 96)", background: "rgba(18, 18, 18, 0.82)" });
    } finally {
      await p.close();
    }
  });
});

describe("screenshots", () => {
  // A stand-in for the game: dark scenery with the source lines drawn where
  // the view says they are, so the pictures show how labels cover them.
  const sources = [
    label("Luna: LF 2 more for PQ!", 120, 540, 330, 28),
    label("Kai: omw, save me a spot", 120, 580, 300, 28),
    label("Guild notice: raid at 9", 120, 620, 280, 28),
    label("Merchant: Fine wares!", 700, 160, 260, 32),
    label("縦書き", 1180, 120, 40, 200, { vertical: true, line_height: 40 }),
  ];
  const translated = [
    "Luna: Looking for 2 more for the party quest!",
    "Kai: On my way, save me a spot",
    "Guild notice: Raid starts at 9",
    "Merchant: Finest goods in town!",
    "Vertical text",
  ];

  for (const [style, mode] of [
    ["cover", "screen"],
    ["below", "screen"],
    ["subtitle", "screen"],
    ["cover", "region"],
  ]) {
    test(`${style} in ${mode} mode`, async () => {
      const p = await overlay({ viewport: mode === "region" ? { width: 380, height: 220 } : { width: 1280, height: 720 } });
      try {
        await p.page.evaluate((lines) => {
          // the root's box sizes its background image: give it the window's height
          document.documentElement.style.minHeight = "100vh";
          document.documentElement.style.background = "linear-gradient(160deg, #3b5b3a, #1e2f4a 60%, #402a2a)";
          for (const line of lines) {
            const source = document.createElement("div");
            Object.assign(source.style, {
              position: "fixed",
              left: `${line.bbox.x}px`,
              top: `${line.bbox.y}px`,
              width: `${line.bbox.width}px`,
              height: `${line.bbox.height}px`,
              color: "#ffe08a",
              font: `${(line.vertical ? line.bbox.width : line.bbox.height) * 0.75}px sans-serif`,
              writingMode: line.vertical ? "vertical-rl" : "horizontal-tb",
            });
            source.textContent = line.text;
            document.body.prepend(source);
          }
        }, mode === "region" ? [] : sources);
        const labels = sources.map((source, i) => ({ ...source, text: translated[i] }));
        await p.screen(
          view({
            style,
            mode,
            width: 1280,
            height: 720,
            labels: mode === "region" ? labels.slice(0, 3) : labels,
            boxes: mode === "screen" && style === "cover" ? sources.map((s) => s.bbox) : [],
          }),
        );
        await p.deliver("translation-started", null);
        const path = `${screenshots}overlay-${style}-${mode}.png`;
        await p.page.screenshot({ path });
        const drawn = await p.labels();
        assert.equal(drawn.length, mode === "region" ? 3 : 5);
      } finally {
        await p.close();
      }
    });
  }
});
