// The dropdown's behaviour in Chromium: opening, keys, focus and choosing.
// The dropdown module is loaded from the front end's sources into a page
// that runs under the real style sheet and policy.

import { describe, test } from "../harness.mjs";
import assert from "node:assert/strict";

import { openPage, useBrowser } from "../harness.mjs";

const env = useBrowser();

const OPTIONS = [
  { value: "cover", text: "Overlay" },
  { value: "subtitle", text: "Subtitle bar" },
  { value: "below", text: "Below" },
  { value: "x<y", text: "Odd <value>" },
];

/**
 * A page with one dropdown "style" (and a button outside it). `choose`
 * says what onChoose does: "ok", "reject" or "throw"; `onError` whether an
 * onError is given; `at` is the style of the dropdown's wrapper, which
 * places it.
 */
async function dropdownPage({ selected = "subtitle", choose = "ok", onError = true, at = "padding: 40px 0 0 300px" } = {}) {
  // The toast role invokes nothing and has no key handlers of its own; the
  // page then takes the zone editor's full-window look.
  const p = await openPage(env.runtime, env.server.origin, { query: "view=toast" });
  await p.page.waitForFunction(() => document.body.className === "toast-window");
  await p.page.evaluate(
    async ({ options, selected, choose, onError, at }) => {
      document.body.className = "zone-editor";
      const { dropdownMarkup, bindDropdown } = await import("/src/dropdown.js");
      const app = document.getElementById("app");
      app.innerHTML = `<div style="${at}">${dropdownMarkup("style", "Display style", options, selected)}</div><button id="outside">outside</button>`;
      window.__chosen = [];
      window.__errors = [];
      window.__keys = [];
      document.addEventListener("keydown", (event) => window.__keys.push([event.key, event.defaultPrevented]));
      bindDropdown(
        "style",
        (value) => {
          window.__chosen.push(value);
          if (choose === "reject") return Promise.reject(new Error("refused"));
          if (choose === "throw") throw new Error("thrown");
          return undefined;
        },
        onError ? (failure) => window.__errors.push(failure.message) : undefined,
      );
    },
    { options: OPTIONS, selected, choose, onError, at },
  );
  p.state = () =>
    p.page.evaluate(() => {
      const list = document.getElementById("style-list");
      const trigger = document.querySelector("#style .dropdown-trigger");
      const active = document.activeElement;
      return {
        open: !list.hidden,
        expanded: trigger.getAttribute("aria-expanded"),
        focus: active === trigger ? "trigger" : active?.dataset?.value || active?.id || active?.tagName,
        trigger: trigger.querySelector(".dropdown-value").textContent,
        selected: [...list.querySelectorAll('[role="option"]')].map(
          (option) => `${option.getAttribute("aria-selected")}${option.querySelector(".checkmark").textContent}`,
        ),
      };
    });
  p.press = (key) => p.page.keyboard.press(key);
  return p;
}

describe("dropdown", () => {
  test("markup: the trigger announces a list box and the list is hidden and takes no space", async () => {
    const p = await dropdownPage();
    try {
      const facts = await p.page.evaluate(() => {
        const trigger = document.querySelector("#style .dropdown-trigger");
        const list = document.getElementById("style-list");
        return {
          type: trigger.type,
          label: trigger.getAttribute("aria-label"),
          popup: trigger.getAttribute("aria-haspopup"),
          controls: trigger.getAttribute("aria-controls"),
          chevron: trigger.querySelectorAll("svg").length,
          listRole: list.getAttribute("role"),
          listLabel: list.getAttribute("aria-label"),
          listHeight: list.getBoundingClientRect().height,
          tabIndexes: [...list.children].map((o) => o.tabIndex),
          values: [...list.children].map((o) => o.dataset.value),
        };
      });
      assert.deepEqual(facts, {
        type: "button",
        label: "Display style",
        popup: "listbox",
        controls: "style-list",
        chevron: 1,
        listRole: "listbox",
        listLabel: "Display style",
        listHeight: 0,
        tabIndexes: [-1, -1, -1, -1],
        values: ["cover", "subtitle", "below", "x<y"],
      });
      assert.deepEqual(await p.state(), {
        open: false,
        expanded: "false",
        focus: "BODY",
        trigger: "Subtitle bar",
        selected: ["false", "true✓", "false", "false"],
      });
    } finally {
      await p.close();
    }
  });

  test("a click opens the list below the trigger's right edge with the current option focused", async () => {
    const p = await dropdownPage();
    try {
      await p.page.click("#style .dropdown-trigger");
      assert.deepEqual(await p.state(), {
        open: true,
        expanded: "true",
        focus: "subtitle",
        trigger: "Subtitle bar",
        selected: ["false", "true✓", "false", "false"],
      });
      const place = await p.page.evaluate(() => {
        const trigger = document.querySelector("#style .dropdown-trigger").getBoundingClientRect();
        const list = document.getElementById("style-list");
        const rect = list.getBoundingClientRect();
        return {
          rightDelta: Math.round(rect.right - trigger.right),
          topDelta: Math.round(rect.top - trigger.bottom),
          maxHeight: list.style.maxHeight,
          wanted: `${Math.max(80, Math.min(220, innerHeight - trigger.bottom - 18))}px`,
          position: getComputedStyle(list).position,
        };
      });
      assert.equal(place.rightDelta, 0);
      assert.equal(place.topDelta, 6);
      assert.equal(place.maxHeight, place.wanted);
      assert.equal(place.position, "fixed");

      await p.page.click("#style .dropdown-trigger");
      const closed = await p.state();
      assert.equal(closed.open, false);
      assert.equal(closed.expanded, "false");
    } finally {
      await p.close();
    }
  });

  test("the list's height is kept between 80 and 220 px by the room below", async () => {
    const p = await dropdownPage();
    try {
      for (const [height, want] of [
        [720, "220px"],
        [150, "80px"],
      ]) {
        await p.page.setViewportSize({ width: 800, height });
        await p.page.click("#style .dropdown-trigger");
        const { maxHeight, bottom } = await p.page.evaluate(() => ({
          maxHeight: document.getElementById("style-list").style.maxHeight,
          bottom: document.querySelector("#style .dropdown-trigger").getBoundingClientRect().bottom,
        }));
        const expected = `${Math.max(80, Math.min(220, height - bottom - 18))}px`;
        assert.equal(maxHeight, expected);
        assert.equal(maxHeight, want);
        await p.press("Escape");
      }
    } finally {
      await p.close();
    }
  });

  // [where the trigger is, window height, where the list goes]: "below" and
  // "above" are 6 px from the trigger with the whole list shown; every list
  // stays inside the window.
  const placements = [
    ["near the top", "padding: 40px 0 0 300px", 400, "below"],
    ["near the bottom", "position: fixed; bottom: 20px; left: 300px", 400, "above"],
    ["near the left edge", "position: fixed; top: 40px; left: 4px", 400, "below"],
    ["in a window too short for either side", "padding: 40px 0 0 300px", 150, "inside"],
  ];
  for (const [name, at, height, side] of placements) {
    test(`a list opened ${name} opens where it fits (${side})`, async () => {
      const p = await dropdownPage({ at });
      try {
        await p.page.setViewportSize({ width: 800, height });
        await p.page.click("#style .dropdown-trigger");
        const place = await p.page.evaluate(() => {
          const trigger = document.querySelector("#style .dropdown-trigger").getBoundingClientRect();
          const list = document.getElementById("style-list");
          const rect = list.getBoundingClientRect();
          return {
            inside: rect.left >= 0 && rect.top >= 0 && rect.right <= innerWidth && rect.bottom <= innerHeight,
            below: Math.round(rect.top - trigger.bottom),
            above: Math.round(trigger.top - rect.bottom),
            whole: list.scrollHeight <= list.clientHeight,
            focus: document.activeElement.dataset.value,
          };
        });
        assert.equal(place.inside, true, "inside the window");
        assert.equal(place.focus, "subtitle");
        if (side === "below") assert.deepEqual([place.below, place.whole], [6, true]);
        if (side === "above") assert.deepEqual([place.above, place.whole], [6, true]);
      } finally {
        await p.close();
      }
    });
  }

  test("moving keys wrap around and suppress their default", async () => {
    const p = await dropdownPage();
    try {
      await p.page.focus("#style .dropdown-trigger");
      await p.press("ArrowDown");
      assert.deepEqual((({ open, focus }) => ({ open, focus }))(await p.state()), { open: true, focus: "subtitle" }, "opens without moving");
      const steps = [
        ["ArrowDown", "below"],
        ["ArrowDown", "x<y"],
        ["ArrowDown", "cover"],
        ["ArrowUp", "x<y"],
        ["Home", "cover"],
        ["ArrowUp", "x<y"],
        ["End", "x<y"],
        ["Home", "cover"],
        ["End", "x<y"],
      ];
      for (const [key, focus] of steps) {
        await p.press(key);
        assert.equal((await p.state()).focus, focus, key);
      }
      const keys = await p.page.evaluate(() => window.__keys);
      assert.ok(keys.every(([, prevented]) => prevented), JSON.stringify(keys));
      assert.deepEqual((await p.state()).selected, ["false", "true✓", "false", "false"], "moving does not choose");
    } finally {
      await p.close();
    }
  });

  for (const key of ["ArrowUp", "Home", "End"]) {
    test(`${key} on a closed list opens it on the current option`, async () => {
      const p = await dropdownPage();
      try {
        await p.page.focus("#style .dropdown-trigger");
        await p.press(key);
        const state = await p.state();
        assert.equal(state.open, true);
        assert.equal(state.focus, "subtitle");
      } finally {
        await p.close();
      }
    });
  }

  test("Escape closes and returns the focus; Tab closes without returning it", async () => {
    const p = await dropdownPage();
    try {
      await p.page.click("#style .dropdown-trigger");
      await p.press("ArrowDown");
      await p.press("Escape");
      assert.deepEqual((({ open, expanded, focus }) => ({ open, expanded, focus }))(await p.state()), {
        open: false,
        expanded: "false",
        focus: "trigger",
      });
      assert.deepEqual((await p.page.evaluate(() => window.__keys)).at(-1), ["Escape", true]);

      await p.press("ArrowDown");
      await p.press("Tab");
      const state = await p.state();
      assert.equal(state.open, false);
      assert.notEqual(state.focus, "trigger");
      assert.deepEqual((await p.page.evaluate(() => window.__keys)).at(-1), ["Tab", false]);
    } finally {
      await p.close();
    }
  });

  test("the focus moving outside closes the list", async () => {
    const p = await dropdownPage();
    try {
      await p.page.click("#style .dropdown-trigger");
      await p.page.focus("#outside");
      const state = await p.state();
      assert.equal(state.open, false);
      assert.equal(state.focus, "outside");
    } finally {
      await p.close();
    }
  });

  test("a click on an option chooses it, closes, returns the focus, then runs onChoose", async () => {
    const p = await dropdownPage();
    try {
      await p.page.click("#style .dropdown-trigger");
      await p.page.click('#style-list [data-value="below"]');
      assert.deepEqual(await p.state(), {
        open: false,
        expanded: "false",
        focus: "trigger",
        trigger: "Below",
        selected: ["false", "false", "true✓", "false"],
      });
      assert.deepEqual(await p.page.evaluate(() => window.__chosen), ["below"]);

      await p.press("ArrowDown");
      assert.equal((await p.state()).focus, "below", "the chosen option is current");
      await p.press("End");
      await p.press("Enter");
      assert.equal((await p.state()).trigger, "Odd <value>");
      assert.deepEqual(await p.page.evaluate(() => window.__chosen), ["below", "x<y"]);
      assert.deepEqual(await p.page.evaluate(() => window.__errors), []);
    } finally {
      await p.close();
    }
  });

  test("with no option selected, the first one shows and is current", async () => {
    const p = await dropdownPage({ selected: "missing" });
    try {
      assert.equal((await p.state()).trigger, "Overlay");
      await p.page.click("#style .dropdown-trigger");
      assert.equal((await p.state()).focus, "cover");
    } finally {
      await p.close();
    }
  });

  for (const choose of ["reject", "throw"]) {
    test(`onChoose that fails (${choose}) goes to onError`, async () => {
      const p = await dropdownPage({ choose });
      try {
        await p.page.click("#style .dropdown-trigger");
        await p.page.click('#style-list [data-value="cover"]');
        await p.page.waitForFunction(() => window.__errors.length === 1);
        assert.deepEqual(await p.page.evaluate(() => window.__errors), [choose === "reject" ? "refused" : "thrown"]);
        assert.equal((await p.state()).trigger, "Overlay");
      } finally {
        await p.close();
      }
    });
  }

  test("without onError a failure of onChoose is ignored, not reported", async () => {
    const p = await dropdownPage({ choose: "reject", onError: false });
    try {
      await p.page.click("#style .dropdown-trigger");
      await p.page.click('#style-list [data-value="cover"]');
      // an unhandled rejection would have been reported by the end of the
      // task that clicked; two later tasks make sure it is past
      await p.page.evaluate(() => 0);
      await p.page.evaluate(() => 0);
      assert.deepEqual(await p.names(), []);
      assert.deepEqual(await p.page.evaluate(() => window.__chosen), ["cover"]);
    } finally {
      await p.close();
    }
  });

  test("binding an id that no element has does nothing", async () => {
    const p = await dropdownPage();
    try {
      const result = await p.page.evaluate(async () => {
        const { bindDropdown } = await import("/src/dropdown.js");
        return bindDropdown("nothing-here", () => {});
      });
      assert.equal(result, undefined);
      assert.deepEqual(p.pageErrors, []);
    } finally {
      await p.close();
    }
  });
});
