import { describe, test } from "node:test";
import assert from "node:assert/strict";

import {
  checkView,
  drawingOrder,
  drawsLike,
  fitSearch,
  isNewerView,
  labelFontSize,
  labelKeys,
  placeLabel,
  splitSpeaker,
  verticalBox,
  widenedVerticalBox,
} from "../../../frontend/src/overlay-layout.js";

describe("which views are drawn", () => {
  const v = (revision, sequence) => ({ revision, sequence });
  const cases = [
    [null, v(1, 1), true, "the first view"],
    [null, v(0, 0), true, "the first view, whatever it holds"],
    [v(3, 5), v(3, 6), true, "next sequence"],
    [v(3, 5), v(3, 5), false, "same sequence"],
    [v(3, 5), v(3, 4), false, "older sequence"],
    [v(3, 50), v(4, 1), true, "newer revision restarts the sequence"],
    [v(4, 1), v(3, 50), false, "older revision, whatever its sequence"],
  ];
  for (const [current, incoming, want, note] of cases) {
    test(note, () => assert.equal(isNewerView(current, incoming), want));
  }
});

describe("which views draw what the current one drew", () => {
  const base = {
    revision: 2,
    sequence: 7,
    style: "cover",
    mode: "screen",
    width: 800,
    height: 600,
    zone: { x: 0, y: 0, width: 800, height: 600 },
    labels: [{ vertical: false, text: "hi", bbox: { x: 1, y: 2, width: 3, height: 4 }, line_height: 4 }],
    boxes: [],
  };
  const moved = { ...base.labels[0], bbox: { x: 1, y: 3, width: 3, height: 4 } };
  const cases = [
    [null, base, false, "nothing drawn yet"],
    [base, { ...base, sequence: 8 }, true, "only the sequence differs"],
    [base, { ...base, sequence: 8, labels: [moved] }, false, "a label moved"],
    [base, { ...base, sequence: 8, labels: [{ ...base.labels[0], text: "ho" }] }, false, "a label's text"],
    [base, { ...base, sequence: 8, labels: [] }, false, "a label left"],
    [base, { ...base, sequence: 8, boxes: [{ x: 0, y: 0, width: 1, height: 1 }] }, false, "a debug box"],
    [base, { ...base, sequence: 8, style: "below" }, false, "the style"],
    [base, { ...base, sequence: 8, width: 801 }, false, "the size"],
    [base, { ...base, revision: 3, sequence: 1 }, false, "a new revision"],
  ];
  for (const [current, incoming, want, note] of cases) {
    test(note, () => assert.equal(drawsLike(current, incoming), want));
  }
});

const label = (text, x, y, extra = {}) => ({
  vertical: false,
  text,
  bbox: { x, y, width: 100, height: 20 },
  line_height: 20,
  background: [0, 0, 0],
  foreground: "#ffffff",
  ...extra,
});

describe("drawing order and identity keys", () => {
  test("sorted by top, then left; equal boxes keep their order", () => {
    const labels = [label("c", 50, 10), label("a", 0, 0), label("d", 10, 10), label("e", 10, 10), label("b", 5, 0)];
    assert.deepEqual(
      drawingOrder(labels).map((l) => l.text),
      ["a", "b", "d", "e", "c"],
    );
    assert.equal(labels[0].text, "c", "the view's own list is not reordered");
  });

  test("the same text counts its occurrences in drawing order", () => {
    const ordered = drawingOrder([label("hi", 0, 50), label("yo", 0, 20), label("hi", 0, 10)]);
    assert.deepEqual(labelKeys(ordered, "cover"), ['["hi","cover",0]', '["yo","cover",0]', '["hi","cover",1]']);
  });

  test("the style is part of the key; position and vertical are not", () => {
    const [cover] = labelKeys([label("x", 0, 0)], "cover");
    const [below] = labelKeys([label("x", 0, 0)], "below");
    const [moved] = labelKeys([label("x", 300, 300, { vertical: true })], "cover");
    assert.notEqual(cover, below);
    assert.equal(cover, moved);
  });

  test("keys of texts with quotes and separators stay distinct", () => {
    const keys = labelKeys([label('a","cover",0', 0, 0), label("a", 0, 1)], "cover");
    assert.equal(new Set(keys).size, 2);
    assert.deepEqual(JSON.parse(keys[0]), ['a","cover",0', "cover", 0]);
  });
});

describe("font size", () => {
  const cases = [
    [30, 1, 20, 24],
    [10, 1, 20, 12],
    [60, 1, 20, 36],
    [20, 1, 36, 28.8],
    [15, 2, 20, 24, "the vertical scale applies"],
    [30, 1, 12, 14.4],
  ];
  for (const [line, u, preferred, want, note] of cases) {
    test(`line ${line} x ${u}, preferred ${preferred} -> ${want}${note ? ` (${note})` : ""}`, () =>
      assert.ok(Math.abs(labelFontSize(line, u, preferred) - want) < 1e-9));
  }
});

describe("placement", () => {
  const frame = { W: 1000, H: 800, a: 1, u: 1 };
  const view = (style, mode = "screen", zone = { x: 100, y: 0, width: 600, height: 600 }) => ({
    style,
    mode,
    zone,
  });
  const l = { vertical: false, text: "t", bbox: { x: 200, y: 300, width: 150, height: 30 }, line_height: 30 };
  const cases = [
    {
      name: "cover",
      place: placeLabel(l, 0, 1, view("cover"), frame, 20),
      want: { left: 184, top: 290, width: 182, minHeight: 50, textAlign: "left", fontSize: 24 },
    },
    {
      name: "below",
      place: placeLabel(l, 0, 1, view("below"), frame, 20),
      want: { left: 184, top: 338, width: 182, minHeight: 0, textAlign: "left", fontSize: 24 },
    },
    {
      name: "subtitle, first of three",
      place: placeLabel(l, 0, 3, view("subtitle"), frame, 20),
      want: { left: 100, top: 440, width: 600, minHeight: 0, textAlign: "center", fontSize: 24 },
    },
    {
      name: "subtitle, last of three",
      place: placeLabel(l, 2, 3, view("subtitle"), frame, 20),
      want: { left: 100, top: 536, width: 600, minHeight: 0, textAlign: "center", fontSize: 24 },
    },
    {
      name: "region mode with the style cover: centred bars with the cover's minimum height",
      place: placeLabel(l, 0, 1, view("cover", "region"), frame, 20),
      want: { left: 100, top: 536, width: 600, minHeight: 50, textAlign: "center", fontSize: 24 },
    },
    {
      name: "region mode with the style below",
      place: placeLabel(l, 0, 1, view("below", "region"), frame, 20),
      want: { left: 100, top: 536, width: 600, minHeight: 0, textAlign: "center", fontSize: 24 },
    },
    {
      name: "cover near the left edge is clamped at 0",
      place: placeLabel({ ...l, bbox: { x: 10, y: 5, width: 100, height: 20 } }, 0, 1, view("cover"), frame, 20),
      want: { left: 0, top: 0, width: 132, minHeight: 40, textAlign: "left", fontSize: 24 },
    },
    {
      name: "cover cut at the right edge",
      place: placeLabel({ ...l, bbox: { x: 900, y: 5, width: 300, height: 20 } }, 0, 1, view("cover"), frame, 20),
      want: { left: 884, top: 0, width: 116, minHeight: 40, textAlign: "left", fontSize: 24 },
    },
    {
      name: "width never below 40",
      place: placeLabel({ ...l, bbox: { x: 1000, y: 5, width: 300, height: 20 } }, 0, 1, view("cover"), frame, 20),
      want: { left: 984, top: 0, width: 40, minHeight: 40, textAlign: "left", fontSize: 24 },
    },
    {
      name: "subtitle stack near the top is clamped at 0",
      place: placeLabel(l, 0, 20, view("subtitle"), frame, 20),
      want: { left: 100, top: 0, width: 600, minHeight: 0, textAlign: "center", fontSize: 24 },
    },
    {
      name: "separate horizontal and vertical scale",
      place: placeLabel(l, 0, 1, view("cover"), { W: 500, H: 1600, a: 0.5, u: 2 }, 20),
      want: { left: 84, top: 590, width: 107, minHeight: 80, textAlign: "left", fontSize: 36 },
    },
  ];
  for (const { name, place, want } of cases) {
    test(name, () => assert.deepEqual(place, want));
  }
});

describe("vertical labels", () => {
  const frame = { W: 1000, H: 800, a: 1, u: 1 };
  test("sit on their source box, cut at the window", () => {
    const l = { bbox: { x: 950, y: 700, width: 100, height: 300 } };
    assert.deepEqual(verticalBox(l, frame), { left: 950, top: 700, width: 50, height: 100 });
  });
  test("a box outside the window keeps a size of at least 1", () => {
    const l = { bbox: { x: 1200, y: 900, width: 10, height: 10 } };
    assert.deepEqual(verticalBox(l, frame), { left: 1200, top: 900, width: 1, height: 1 });
  });
  test("widened to at least 220, at most the window, and kept inside", () => {
    assert.deepEqual(widenedVerticalBox({ bbox: { x: 900 } }, frame, 30), { width: 220, left: 780 });
    assert.deepEqual(widenedVerticalBox({ bbox: { x: 10 } }, frame, 30), { width: 220, left: 10 });
    assert.deepEqual(widenedVerticalBox({ bbox: { x: 10 } }, { ...frame, W: 200 }, 30), { width: 200, left: 0 });
    assert.deepEqual(widenedVerticalBox({ bbox: { x: 0 } }, frame, 400), { width: 400, left: 0 });
  });
});

describe("vertical label size search", () => {
  // The rule itself: shrink by 1 while overflowing and above the preferred
  // size, then widen if it still overflows.
  function stepByStep(start, preferred, overflows) {
    let size = start;
    while (size > preferred && overflows(size)) size -= 1;
    return { size, widen: overflows(size) };
  }

  function run(start, preferred, overflows) {
    const search = fitSearch(start, preferred);
    const measured = [];
    while (!search.done) {
      measured.push(search.size);
      search.observe(overflows(search.size));
    }
    return { size: search.size, widen: search.widen, measured };
  }

  const starts = [
    [36, 20],
    [36, 12],
    [24, 20],
    [20.5, 20],
    [21, 20],
    [20, 20],
    [23.7, 14.2],
    [33.35, 13.35],
    [29.9, 29.95],
  ];
  for (const [start, preferred] of starts) {
    test(`from ${start} with preferred size ${preferred}: the sizes of the step-by-step rule`, () => {
      const candidates = [];
      for (let size = start; ; size -= 1) {
        candidates.push(size);
        if (!(size > preferred)) break;
      }
      const limit = 2 + Math.ceil(Math.log2(candidates.length));
      // text that fits from some size down, at every place among the steps
      // and between them, none and all included
      const thresholds = [-Infinity, Infinity, ...candidates.flatMap((c) => [c, c - 0.5])];
      for (const threshold of thresholds) {
        const overflows = (size) => size > threshold;
        const got = run(start, preferred, overflows);
        const note = `fits up to ${threshold}`;
        assert.deepEqual({ size: got.size, widen: got.widen }, stepByStep(start, preferred, overflows), note);
        assert.ok(got.measured.length <= limit, `${note}: ${got.measured.length} measurements`);
        for (const size of got.measured) assert.ok(candidates.includes(size), `${note}: measured ${size}`);
      }
    });
  }

  test("text that overflows at every size takes one measurement, text that fits at once two", () => {
    assert.deepEqual(run(36, 12, () => true), { size: 12, widen: true, measured: [12] });
    assert.deepEqual(run(36, 12, () => false), { size: 36, widen: false, measured: [12, 36] });
    assert.deepEqual(run(20, 20, () => true), { size: 20, widen: true, measured: [20] });
  });

  test("a finished search takes no further measurement", () => {
    const search = fitSearch(24, 20);
    search.observe(true);
    assert.equal(search.done, true);
    assert.throws(() => search.observe(true), /already done/);
  });
});

describe("speaker names", () => {
  const cases = [
    ["Alice: Hello", { name: "Alice", rest: "Hello" }],
    ["アリス：こんにちは", { name: "アリス", rest: "こんにちは" }],
    ["Note:", null],
    ["Note: ", { name: "Note", rest: " " }, "only white space after the colon: its last character is the rest"],
    ["Note:\t\n", { name: "Note", rest: "\n" }],
    ["10:30 start", { name: "10", rest: "30 start" }],
    ["Bob : hi", { name: "Bob ", rest: "hi" }],
    [`${"x".repeat(40)}: hi`, { name: "x".repeat(40), rest: "hi" }, "40 code units"],
    [`${"x".repeat(41)}: hi`, null, "41 code units"],
    ["first line\nName: hi", null, "a line feed before the colon"],
    ["Name:\u3000two\nlines", { name: "Name", rest: "two\nlines" }, "ideographic space, and line feeds in the rest"],
    ["Name:\u00a0hi", { name: "Name", rest: "hi" }, "no-break space"],
    ["A: b: c", { name: "A", rest: "b: c" }, "the first colon decides"],
    [": hi", null, "no name"],
    ["plain text", null],
  ];
  for (const [text, want, note] of cases) {
    test(`${JSON.stringify(text)}${note ? ` (${note})` : ""}`, () => assert.deepEqual(splitSpeaker(text), want));
  }
});

describe("checkView", () => {
  const good = {
    revision: 1,
    sequence: 1,
    style: "cover",
    mode: "screen",
    width: 10,
    height: 10,
    zone: { x: 0, y: 0, width: 10, height: 10 },
    labels: [label("a", 0, 0)],
    boxes: [],
  };
  test("accepts a view as the shell sends it, and one of size 0", () => {
    assert.equal(checkView(good), good);
    assert.doesNotThrow(() => checkView({ ...good, width: 0, height: 0, zone: { x: 0, y: 0, width: 0, height: 0 } }));
  });
  const bad = [
    ["null", null],
    ["revision missing", { ...good, revision: undefined }],
    ["sequence as text", { ...good, sequence: "2" }],
    ["labels not a list", { ...good, labels: {} }],
    ["label without text", { ...good, labels: [{ ...label("a", 0, 0), text: 5 }] }],
    ["label box incomplete", { ...good, labels: [{ ...label("a", 0, 0), bbox: { x: 1 } }] }],
    ["zone missing", { ...good, zone: null }],
    ["boxes not a list", { ...good, boxes: "x" }],
  ];
  for (const [name, view] of bad) {
    test(`refuses: ${name}`, () => assert.throws(() => checkView(view), TypeError));
  }
});
