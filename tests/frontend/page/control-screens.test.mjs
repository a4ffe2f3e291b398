// Screenshots of the control window's views in both interface languages,
// at the window sizes that the page asks for, under tests/frontend/
// screenshots/ for a person to look at. Each is also checked for what a
// person would look for: an element sticking out of its parent, or text
// cut off inside a box that hides its overflow without an ellipsis.

import { before, describe, test } from "../harness.mjs";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { fileURLToPath } from "node:url";

import { useBrowser } from "../harness.mjs";
import { TOOLTIP_DELAY_MS } from "../../../frontend/src/roles/control-tooltip.js";
import { SIGNED_IN, SIGNED_OUT, openControl, status, windowSource } from "./control-fixture.mjs";

const screenshots = fileURLToPath(new URL("../screenshots/", import.meta.url));
const env = useBrowser();

before(async () => {
  await mkdir(screenshots, { recursive: true });
});

const SOURCES = [
  windowSource(7, "MapleStory — Henesys Free Market Channel 12 (Reboot) — Lobby", true),
  windowSource(8, "Viewer — Episode 3 — Part 1"),
  windowSource(9, "Notes"),
];

/** Elements that stick out of their parent, and boxes that cut their text without an ellipsis. */
function layoutFaults() {
  const faults = [];
  const visible = (element) => {
    const rect = element.getBoundingClientRect();
    return rect.width > 0 && rect.height > 0 && getComputedStyle(element).visibility !== "hidden";
  };
  const name = (element) =>
    `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ""}${element.classList.length ? `.${[...element.classList].join(".")}` : ""}`;
  for (const element of document.querySelectorAll("#app *")) {
    if (!visible(element) || element.closest("svg") || element.closest(".dropdown-list")) continue;
    const style = getComputedStyle(element);
    if (style.position === "fixed") continue;
    const parent = element.parentElement;
    const rect = element.getBoundingClientRect();
    const outer = parent.getBoundingClientRect();
    if (rect.left < outer.left - 0.5 || rect.right > outer.right + 0.5) {
      faults.push(`${name(element)} sticks out of ${name(parent)} (${rect.left.toFixed(1)}-${rect.right.toFixed(1)} in ${outer.left.toFixed(1)}-${outer.right.toFixed(1)})`);
    }
    if (rect.right > window.innerWidth + 0.5) faults.push(`${name(element)} goes past the window's right edge`);
    // an input scrolls its own text; that is not cutting it off
    const field = element.matches("input, textarea");
    const clips = !field && (style.overflowX === "hidden" || style.overflowX === "clip");
    if (clips && style.textOverflow !== "ellipsis" && element.scrollWidth > element.clientWidth + 1) {
      faults.push(`${name(element)} cuts its content (${element.scrollWidth} > ${element.clientWidth})`);
    }
  }
  if (document.documentElement.scrollWidth > window.innerWidth) faults.push("the page scrolls sideways");
  // an open list or a tooltip is seen whole: the window's edge would cut it off
  for (const list of document.querySelectorAll(".dropdown-list:not([hidden]), .tooltip:not([hidden])")) {
    const rect = list.getBoundingClientRect();
    if (rect.left < 0 || rect.top < 0 || rect.right > window.innerWidth || rect.bottom > window.innerHeight) {
      faults.push(`${name(list)} goes past the window's edge (${rect.top.toFixed(1)}-${rect.bottom.toFixed(1)} of ${window.innerHeight})`);
    }
  }
  // a notice on screen is seen whole, without scrolling to it
  const notice = document.querySelector("#error.notice-card");
  const content = notice?.closest(".content");
  if (notice && content) {
    const rect = notice.getBoundingClientRect();
    const view = content.getBoundingClientRect();
    if (rect.top < view.top - 0.5 || rect.bottom > view.bottom + 0.5) faults.push("the notice is partly out of view");
  }
  return faults;
}

async function shoot(p, file, { fullContent = false } = {}) {
  await p.fitWindow();
  assert.deepEqual(await p.page.evaluate(layoutFaults), [], file);
  await p.page.screenshot({ path: `${screenshots}${file}` });
  if (fullContent) {
    // the whole scrolling content of a sub-view, in a taller window of the same width
    const height = await p.page.evaluate(() => {
      const content = document.querySelector(".content");
      return Math.ceil(content.scrollHeight + content.getBoundingClientRect().top);
    });
    const { width } = p.page.viewportSize();
    await p.page.setViewportSize({ width, height });
    assert.deepEqual(await p.page.evaluate(layoutFaults), [], `${file}, whole content`);
    await p.page.screenshot({ path: `${screenshots}${file.replace(".png", "-whole.png")}` });
  }
}

for (const language of ["en", "ko"]) {
  describe(`screenshots (${language})`, () => {
    const storage = { "ui-language": language };

    test("main view with a suggested window and a notice", async () => {
      const p = await openControl(env, {
        sources: SOURCES,
        storage,
        account: { ...SIGNED_IN, balance: 12345 },
        status: status({ last_error: "Window capture failed; check Screen Recording permission" }),
      });
      try {
        await shoot(p, `control-main-${language}.png`);
        await p.deliver("account", { ...SIGNED_IN, balance: 0, issue: "receipt_unknown" });
        await shoot(p, `control-main-receipt-${language}.png`);
      } finally {
        await p.close();
      }
    });

    test("main view while running, with the target list open", async () => {
      const p = await openControl(env, { sources: SOURCES, storage, account: { ...SIGNED_IN, balance: 40 }, status: status({ running: true }) });
      try {
        await p.click("#expand");
        await p.click("#target .dropdown-trigger");
        await shoot(p, `control-main-running-${language}.png`);
      } finally {
        await p.close();
      }
    });

    test("mini bar: plain, with a warning, with an account notice", async () => {
      const p = await openControl(env, { sources: SOURCES, storage, account: { ...SIGNED_IN, balance: 12345 }, status: status({ running: true }) });
      try {
        await shoot(p, `control-mini-${language}.png`);
        await p.status({ running: true, last_error: "Translator unavailable" });
        await shoot(p, `control-mini-warning-${language}.png`);
        await p.deliver("account", { ...SIGNED_IN, balance: 12345, issue: "rate_limited" });
        await shoot(p, `control-mini-notice-${language}.png`);
      } finally {
        await p.close();
      }
    });

    test("mini bar with the Pause tooltip, then the main view once translation stops", async () => {
      const p = await openControl(env, { sources: SOURCES, storage, status: status({ running: true }) });
      try {
        await p.fitWindow();
        await p.page.hover("#toggle");
        await p.page.clock.runFor(TOOLTIP_DELAY_MS);
        await shoot(p, `control-mini-tooltip-${language}.png`);
        await p.status({ running: false });
        await p.settle();
        await shoot(p, `control-main-after-mini-${language}.png`);
      } finally {
        await p.close();
      }
    });

    test("sign-in: the e-mail step, then the code step after a failure", async () => {
      const p = await openControl(env, { sources: SOURCES, storage, account: SIGNED_OUT, responses: { auth_verify: { error: "invalid_code" } } });
      try {
        await shoot(p, `control-signin-email-${language}.png`);
        await p.page.fill("#email", "a.very.long.address.for.testing@example-mail-provider.com");
        await p.click("#auth-form button");
        await p.page.waitForSelector("#code");
        await p.page.fill("#code", "123456");
        await p.click("#auth-form button");
        await p.waitForCall("auth_verify");
        await p.settle();
        await shoot(p, `control-signin-code-${language}.png`);
      } finally {
        await p.close();
      }
    });

    test("settings view with Advanced open, a recording chip and an error", async () => {
      const p = await openControl(env, {
        sources: SOURCES,
        storage,
        status: status({ ocr_ms: 42.2, translate_ms: 812.6, model: "gemini-2.5-flash-lite" }),
        preferences: { shortcuts: ["Control+Alt+Shift+Super+F24", "Alt+Shift+S", "Alt+Shift+R"], font_size: 36, opacity: 0.82, indicator: true },
        responses: { save_preferences: { error: "refused" } },
      });
      try {
        await p.click("#settings");
        // a recording redraws the view, so it comes before what a redraw would undo
        await p.click('.key-chip[data-shortcut="1"]');
        await p.settle();
        await p.click(".advanced summary");
        await p.page.evaluate(() => {
          const input = document.getElementById("opacity");
          input.value = "40";
          input.dispatchEvent(new Event("input", { bubbles: true }));
        });
        await p.waitForCall("save_preferences");
        await p.settle();
        await shoot(p, `control-settings-${language}.png`, { fullContent: true });
      } finally {
        await p.close();
      }
    });

    test("settings view with the interface-language list open at the window's bottom", async () => {
      const p = await openControl(env, { sources: SOURCES, storage });
      try {
        await p.click("#settings");
        await p.settle();
        await p.fitWindow();
        await p.click("#ui-language .dropdown-trigger");
        await shoot(p, `control-settings-language-${language}.png`);
      } finally {
        await p.close();
      }
    });

    test("source chooser, with a search that finds nothing", async () => {
      const p = await openControl(env, { sources: SOURCES, storage });
      try {
        await p.click("#choose");
        await p.page.waitForSelector("#window-list .window-card");
        await shoot(p, `control-windows-${language}.png`);
        await p.page.fill("#search", "nothing like this");
        await shoot(p, `control-windows-empty-${language}.png`);
      } finally {
        await p.close();
      }
    });
  });
}
