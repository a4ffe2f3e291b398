import { describe, test } from "node:test";
import assert from "node:assert/strict";

import { spreadBoxes } from "../../../frontend/src/spread.js";
import { shortcutFromKeyEvent, shortcutLabel, isMacPlatform } from "../../../frontend/src/shortcuts.js";
import { failureKind } from "../../../frontend/src/failure.js";
import { copyPreferences, defaultPreferences } from "../../../frontend/src/preferences.js";

const box = (x, y, width, height) => ({ x, y, width, height });

describe("spreadBoxes", () => {
  const cases = [
    {
      name: "two equal boxes at one place: the second goes below with the default gap",
      boxes: [box(0, 0, 100, 20), box(0, 0, 100, 20)],
      want: [box(0, 0, 100, 20), box(0, 24, 100, 20)],
    },
    {
      name: "a box without horizontal overlap keeps its place",
      boxes: [box(0, 0, 100, 20), box(100, 0, 50, 20), box(300, 5, 10, 10)],
      want: [box(0, 0, 100, 20), box(100, 0, 50, 20), box(300, 5, 10, 10)],
    },
    {
      name: "pushed below one box into an earlier one, it is pushed again",
      // third overlaps the second; moved below it, it lands on the first,
      // which was placed lower, and must move below that one as well
      boxes: [box(0, 40, 100, 20), box(50, 0, 100, 30), box(60, 10, 80, 10)],
      want: [box(0, 40, 100, 20), box(50, 0, 100, 30), box(60, 64, 80, 10)],
    },
    {
      name: "the gap counts: a box starting exactly gap below another stays",
      boxes: [box(0, 0, 100, 20), box(0, 24, 100, 20)],
      want: [box(0, 0, 100, 20), box(0, 24, 100, 20)],
    },
    {
      name: "a box ending exactly at the other's top stays above it",
      boxes: [box(0, 50, 100, 20), box(0, 30, 100, 20)],
      want: [box(0, 50, 100, 20), box(0, 30, 100, 20)],
    },
    {
      name: "a box starting inside the gap is moved",
      boxes: [box(0, 0, 100, 20), box(0, 23, 100, 20)],
      want: [box(0, 0, 100, 20), box(0, 24, 100, 20)],
    },
    {
      name: "subtitle stack of 51 px bars",
      boxes: [box(0, 440, 800, 51), box(0, 488, 800, 51), box(0, 536, 800, 51)],
      want: [box(0, 440, 800, 51), box(0, 495, 800, 51), box(0, 550, 800, 51)],
    },
    {
      name: "an explicit gap of 0",
      gap: 0,
      boxes: [box(0, 0, 10, 10), box(5, 5, 10, 10)],
      want: [box(0, 0, 10, 10), box(5, 10, 10, 10)],
    },
    { name: "no boxes", boxes: [], want: [] },
  ];
  for (const { name, boxes, gap, want } of cases) {
    test(name, () => {
      const before = structuredClone(boxes);
      assert.deepEqual(gap === undefined ? spreadBoxes(boxes) : spreadBoxes(boxes, gap), want);
      assert.deepEqual(boxes, before, "the input list is left as it was");
    });
  }

  test("many boxes on one spot stack without overlap, in order", () => {
    const placed = spreadBoxes(Array.from({ length: 50 }, () => box(0, 0, 10, 10)));
    placed.forEach((b, i) => assert.equal(b.y, i * 14));
  });
});

describe("shortcutFromKeyEvent", () => {
  const key = (code, modifiers = {}) => ({
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...modifiers,
  });
  const all = { ctrlKey: true, altKey: true, shiftKey: true, metaKey: true };
  const cases = [
    [key("KeyT"), null, "no modifier"],
    [key("KeyT", { ctrlKey: true, shiftKey: true }), "Control+Shift+T"],
    [key("KeyT", { shiftKey: true, ctrlKey: true }), "Control+Shift+T", "order does not follow the event"],
    [key("F24", all), "Control+Alt+Shift+Super+F24"],
    [key("F25", { shiftKey: true }), null, "beyond F24"],
    [key("F1", { altKey: true }), "Alt+F1"],
    [key("F0", { altKey: true }), null],
    [key("Minus", { shiftKey: true }), null, "a key outside the set"],
    [key("Digit0", { metaKey: true }), "Super+0"],
    [key("Digit9", { altKey: true, shiftKey: true }), "Alt+Shift+9"],
    [key("Space", { ctrlKey: true }), "Control+Space"],
    [key("ArrowLeft", { altKey: true }), "Alt+ArrowLeft"],
    [key("PageDown", { ctrlKey: true }), "Control+PageDown"],
    [key("Backspace", { ctrlKey: true }), "Control+Backspace"],
    [key("Numpad1", { ctrlKey: true }), null],
    [key("ShiftLeft", { shiftKey: true }), null, "a modifier alone"],
    [key("KeyA", { metaKey: true }), "Super+A"],
    [key(undefined, { ctrlKey: true }), null, "no code"],
  ];
  for (const [event, want, note] of cases) {
    test(`${note ?? event.code} -> ${want}`, () => assert.equal(shortcutFromKeyEvent(event), want));
  }
});

describe("shortcutLabel", () => {
  const cases = [
    ["Control+Super+K", false, "Ctrl+Win+K"],
    ["Alt+Shift+R", true, "⌥⇧R"],
    ["Alt+Shift+T", true, "⌥⇧T"],
    ["Control+Alt+Shift+Super+F24", true, "⌃⌥⇧⌘F24"],
    ["Alt+Shift+T", false, "Alt+Shift+T"],
    ["Control+Control", false, "Ctrl+Control", "only the first is replaced"],
    ["", true, ""],
  ];
  for (const [text, mac, want, note] of cases) {
    test(`${text} (${mac ? "Mac" : "elsewhere"})${note ? `: ${note}` : ""}`, () =>
      assert.equal(shortcutLabel(text, mac), want));
  }

  test("the Mac flag comes from the reported platform name", () => {
    assert.equal(isMacPlatform("MacIntel"), true);
    assert.equal(isMacPlatform("Linux x86_64"), false);
    assert.equal(isMacPlatform("iPhone"), false);
  });
});

describe("failureKind", () => {
  const cases = [
    ["Screen Recording permission is missing.", "permission"],
    ["Window capture failed; check Screen Recording permission", "permission"],
    ["screen capture needs permission", "permission"],
    ["SCREEN_RECORD denied", "permission"],
    ["Permission for the screen was refused", "permission"],
    ["Translator unavailable", "connection"],
    ["service_unavailable", "connection"],
    ["screen\nrecord", "connection", "a dot never matches a line break"],
    ["screen capture failed\npermission", "connection"],
    ["", "connection"],
    [null, "connection"],
  ];
  for (const [text, want, note] of cases) {
    test(`${JSON.stringify(text)} -> ${want}${note ? ` (${note})` : ""}`, () => assert.equal(failureKind(text), want));
  }
});

test("defaultPreferences are the shell's defaults, and copies are independent", () => {
  assert.deepEqual(JSON.parse(JSON.stringify(defaultPreferences)), {
    shortcuts: ["Alt+Shift+T", "Alt+Shift+S", "Alt+Shift+R"],
    font_size: 20,
    opacity: 0.82,
    indicator: true,
  });
  const copy = copyPreferences();
  copy.shortcuts[0] = "Control+A";
  copy.font_size = 30;
  assert.equal(defaultPreferences.shortcuts[0], "Alt+Shift+T");
  assert.equal(defaultPreferences.font_size, 20);
  assert.throws(() => {
    "use strict";
    defaultPreferences.shortcuts.push("x");
  });
});
