// The zone editor in Chromium with the mock bridge: its start-up, moving and
// resizing the rectangle with the real pointer, and saving through Lock,
// Enter and a close request.

import { before, describe, test } from "../harness.mjs";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { fileURLToPath } from "node:url";

import { openPage, useBrowser } from "../harness.mjs";

const screenshots = fileURLToPath(new URL("../screenshots/", import.meta.url));

const env = useBrowser();

before(async () => {
  await mkdir(screenshots, { recursive: true });
});

const FAILED = "Something went wrong. Please try again.";
const START = "x=0.1&y=0.6&width=0.8&height=0.4";

/** A started zone editor in a 1000 x 500 window. */
async function editor({ query = START, responses, storage } = {}) {
  const p = await openPage(env.runtime, env.server.origin, {
    query: `view=zone&${query}`,
    viewport: { width: 1000, height: 500 },
    responses,
    storage,
    waitFor: "zone_ready",
  });
  p.saves = async () => (await p.calls()).filter((c) => c.name === "save_zone").map((c) => c.args.zone);
  p.stages = async () => (await p.calls()).filter((c) => c.name === "client_error").map((c) => c.args.stage);
  p.error = () => p.page.evaluate(() => document.getElementById("error").textContent);
  p.rect = () =>
    p.page.evaluate(() => {
      const r = document.getElementById("zone-rect").getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height };
    });
  /**
   * The centre of a handle; for the body, a point of the rectangle clear of
   * its handles (half-way across, a quarter down).
   */
  p.point = (direction) =>
    p.page.evaluate((d) => {
      const target = document.querySelector(d ? `.handle.${d}` : "#zone-rect");
      const r = target.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + (d ? r.height / 2 : r.height / 4) };
    }, direction);
  /** Presses on a handle (or the body), drags by (dx, dy) and releases. */
  p.drag = async (direction, dx, dy, { button = "left" } = {}) => {
    // A handle on the window's edge is half outside it: press its inside half.
    const centre = await p.point(direction);
    const from = { x: Math.min(centre.x, 1000 - 3), y: Math.min(centre.y, 500 - 3) };
    await p.page.mouse.move(from.x, from.y);
    await p.page.mouse.down({ button });
    await p.page.mouse.move(from.x + dx / 2, from.y + dy / 2);
    await p.page.mouse.move(from.x + dx, from.y + dy);
    await p.page.mouse.up({ button });
  };
  /** Saves with Enter and gives the zone sent. */
  p.lockWithEnter = async () => {
    const before = (await p.saves()).length;
    await p.page.keyboard.press("Enter");
    await p.waitForCall("save_zone", before + 1);
    return (await p.saves()).at(-1);
  };
  return p;
}

function assertZone(actual, expected, message) {
  for (const key of ["x", "y", "width", "height"]) {
    assert.ok(Math.abs(actual[key] - expected[key]) < 1e-9, `${message}: ${key} ${actual[key]} != ${expected[key]}`);
  }
  assert.deepEqual(Object.keys(actual), ["x", "y", "width", "height"], "keys in order");
}

describe("start-up", () => {
  const languages = [
    { language: "en", texts: ["Drag to move", "Lock", "Reset to Auto"] },
    { language: "ko", texts: ["드래그하여 이동", "고정", "자동으로 재설정"] },
  ];
  for (const { language, texts } of languages) {
    test(`markup, texts (${language}) and the order of start-up`, async () => {
      const p = await editor({ storage: { "ui-language": language } });
      try {
        const facts = await p.page.evaluate(() => {
          const rect = document.getElementById("zone-rect");
          const done = document.getElementById("done");
          return {
            body: document.body.className,
            label: rect.querySelector("span").textContent,
            handles: [...rect.querySelectorAll("i")].map((h) => [h.className, h.dataset.direction]),
            done: [done.textContent, done.className],
            reset: document.getElementById("reset").textContent,
            error: [document.getElementById("error").getAttribute("role"), document.getElementById("error").textContent],
            actions: document.getElementById("error").parentElement.className,
          };
        });
        assert.deepEqual(facts, {
          body: "zone-editor",
          label: texts[0],
          handles: ["nw", "n", "ne", "e", "se", "s", "sw", "w"].map((d) => [`handle ${d}`, d]),
          done: [texts[1], "primary"],
          reset: texts[2],
          error: ["alert", ""],
          actions: "zone-actions",
        });
        assert.deepEqual(await p.calls(), [
          { name: "event.listen", args: { event: "window.close_requested" } },
          { name: "zone_ready", args: {} },
        ]);
        assert.deepEqual(await p.rect(), { left: 100, top: 300, width: 800, height: 200 });
        if (language === "en") await p.page.screenshot({ path: `${screenshots}zone-editor.png` });
      } finally {
        await p.close();
      }
    });
  }

  test("the handles sit on the corners and edge midpoints of the rectangle", async () => {
    const p = await editor();
    try {
      const points = {};
      for (const d of ["nw", "n", "ne", "e", "se", "s", "sw", "w"]) points[d] = await p.point(d);
      assert.deepEqual(points, {
        nw: { x: 100, y: 300 },
        n: { x: 500, y: 300 },
        ne: { x: 900, y: 300 },
        e: { x: 900, y: 400 },
        se: { x: 900, y: 500 },
        s: { x: 500, y: 500 },
        sw: { x: 100, y: 500 },
        w: { x: 100, y: 400 },
      });
    } finally {
      await p.close();
    }
  });
});

describe("dragging", () => {
  // Each case starts from its query, drags once and locks with Enter.
  const cases = [
    { name: 'the "e" handle 2000 px left stops at the minimum width', handle: "e", dx: -2000, dy: 0, want: { x: 0.1, y: 0.6, width: 0.03, height: 0.4 } },
    { name: 'the "w" handle past the right edge stops 0.03 left of the right edge', handle: "w", dx: 2000, dy: 0, want: { x: 0.87, y: 0.6, width: 0.03, height: 0.4 } },
    { name: 'the "se" handle beyond the bottom-right corner ends at 1, 1', handle: "se", dx: 400, dy: 400, want: { x: 0.1, y: 0.6, width: 0.9, height: 0.4 } },
    { name: 'the "n" handle up by 100 px moves the top only', handle: "n", dx: 37, dy: -100, want: { x: 0.1, y: 0.4, width: 0.8, height: 0.6 } },
    { name: 'the "nw" handle moves two edges and keeps the opposite corner', handle: "nw", dx: 50, dy: -50, want: { x: 0.15, y: 0.5, width: 0.75, height: 0.5 } },
    { name: "the body past the top-left corner gives 0, 0", handle: "", dx: -3000, dy: -3000, want: { x: 0, y: 0, width: 0.8, height: 0.4 } },
    { name: "the body past the right edge gives x = 1 - width", handle: "", dx: 3000, dy: -100, want: { x: 0.2, y: 0.4, width: 0.8, height: 0.4 } },
    { name: "a zone 0.01 wide keeps its width while moved", query: "x=0.5&y=0.2&width=0.01&height=0.3", handle: "", dx: -100, dy: 50, want: { x: 0.4, y: 0.3, width: 0.01, height: 0.3 } },
    { name: 'a zone 0.01 wide: the first small move of "e" makes it 0.03 wide', query: "x=0.5&y=0.2&width=0.01&height=0.3", handle: "e", dx: 1, dy: 0, want: { x: 0.5, y: 0.2, width: 0.03, height: 0.3 } },
  ];
  for (const { name, query, handle, dx, dy, want } of cases) {
    test(name, async () => {
      const p = await editor({ query });
      try {
        await p.drag(handle, dx, dy);
        assertZone(await p.lockWithEnter(), want, name);
      } finally {
        await p.close();
      }
    });
  }

  test("the rectangle follows the pointer while it moves, computed from the press each time", async () => {
    const p = await editor();
    try {
      await p.page.mouse.move(500, 400);
      await p.page.mouse.down();
      await p.page.mouse.move(450, 380);
      assert.deepEqual(await p.rect(), { left: 50, top: 280, width: 800, height: 200 });
      await p.page.mouse.move(520, 390);
      assert.deepEqual(await p.rect(), { left: 120, top: 290, width: 800, height: 200 });
      await p.page.mouse.up();
      // after the release, moving the pointer changes nothing
      await p.page.mouse.move(100, 100);
      assert.deepEqual(await p.rect(), { left: 120, top: 290, width: 800, height: 200 });
    } finally {
      await p.close();
    }
  });

  test("a press with the secondary button starts no drag", async () => {
    const p = await editor();
    try {
      await p.drag("", -50, -50, { button: "right" });
      assert.deepEqual(await p.rect(), { left: 100, top: 300, width: 800, height: 200 });
    } finally {
      await p.close();
    }
  });
});

describe("saving", () => {
  test("no width in the query: Lock fails with the failed text; a drag of the right edge then saves", async () => {
    const p = await editor({ query: "x=0.1&y=0.2&height=0.4", responses: { save_zone: { error: "Invalid translation zone" } } });
    try {
      await p.page.click("#done");
      await p.waitForCall("client_error");
      assert.deepEqual(await p.saves(), [{ x: 0.1, y: 0.2, width: 0, height: 0.4 }]);
      assert.equal(await p.error(), FAILED);
      assert.deepEqual(await p.stages(), ["settings"]);

      // A move keeps the width at 0.
      await p.drag("", 100, 0);
      assertZone(await p.lockWithEnter(), { x: 0.2, y: 0.2, width: 0, height: 0.4 }, "moved");

      // With no width every right-hand handle lies on a left-hand one; the
      // top-right one is on top at the top-left corner.
      await p.page.evaluate(() => window.__mock.respond("save_zone", { result: null }));
      await p.drag("ne", 100, 0);
      const zone = await p.lockWithEnter();
      assert.ok(zone.width >= 0.03, `width ${zone.width}`);
      assert.deepEqual(await p.stages(), ["settings", "settings"], "only the two refused saves were reported");
    } finally {
      await p.close();
    }
  });

  test("a close request saves instead of closing; a refused save keeps the window, a second failure the same text", async () => {
    const p = await editor({ responses: { save_zone: { error: "cannot write zones.json" } } });
    try {
      await p.deliver("window.close_requested", null);
      await p.waitForCall("client_error");
      assert.equal(await p.error(), FAILED);
      await p.deliver("window.close_requested", null);
      await p.waitForCall("client_error", 2);
      assert.equal(await p.error(), FAILED);
      await p.page.evaluate(() => window.__mock.respond("save_zone", { result: null }));
      await p.deliver("window.close_requested", null);
      await p.waitForCall("save_zone", 3);
      const names = await p.names();
      assert.equal(names.includes("window.destroy"), false, "the page never closes its window");
      assert.deepEqual(await p.saves(), Array(3).fill({ x: 0.1, y: 0.6, width: 0.8, height: 0.4 }));
      assert.deepEqual(await p.stages(), ["settings", "settings"]);
    } finally {
      await p.close();
    }
  });

  test("each Lock and Enter starts its own save, also while one is pending", async () => {
    const p = await editor({ responses: { save_zone: { hold: true } } });
    try {
      await p.page.click("#done");
      await p.page.keyboard.press("Enter");
      await p.waitForCall("save_zone", 2);
      assert.equal(await p.page.evaluate(() => window.__mock.held("save_zone")), 2);
    } finally {
      await p.close();
    }
  });

  test("Enter saves wherever the focus is, and only saves: on the focused Reset button it does not reset", async () => {
    const p = await editor();
    try {
      await p.page.focus("#reset");
      await p.page.keyboard.press("Enter");
      await p.page.focus("#done");
      await p.page.keyboard.press("Enter");
      await p.waitForCall("save_zone", 2);
      await p.page.keyboard.press("a");
      await p.page.keyboard.press("Escape");
      assert.deepEqual(await p.names(), ["event.listen", "zone_ready", "save_zone", "save_zone"]);
    } finally {
      await p.close();
    }
  });

  test("Reset invokes reset_auto; a refused reset shows the failed text", async () => {
    const p = await editor({ responses: { reset_auto: { error: "cannot write auto-areas.json" } } });
    try {
      await p.page.click("#reset");
      await p.waitForCall("client_error");
      assert.deepEqual(
        (await p.calls()).slice(2).map((c) => [c.name, c.args]),
        [["reset_auto", {}], ["client_error", { stage: "settings" }]],
      );
      assert.equal(await p.error(), FAILED);
    } finally {
      await p.close();
    }
  });

  test("a failed zone_ready is reported by the page-wide handler with the stage settings", async () => {
    const p = await openPage(env.runtime, env.server.origin, {
      query: `view=zone&${START}`,
      responses: { zone_ready: { error: "Window zone-editor is gone" } },
    });
    try {
      await p.waitForCall("client_error");
      assert.deepEqual((await p.calls()).filter((c) => c.name === "client_error").map((c) => c.args), [{ stage: "settings" }]);
      assert.equal(await p.page.evaluate(() => document.getElementById("error").textContent), FAILED);
    } finally {
      await p.close();
    }
  });
});
