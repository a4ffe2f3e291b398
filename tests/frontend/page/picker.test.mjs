// The region picker in Chromium with the mock bridge: start-up and focus,
// drags with the real pointer turned into physical pixels, the size limit,
// Escape, and failures with their stages.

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

/** A started picker in an 800 x 600 window; `scale` answers window.scale_factor. */
async function picker({ monitor = "7", scale = 1, responses = {}, storage } = {}) {
  const p = await openPage(env.runtime, env.server.origin, {
    query: `view=picker&monitor=${monitor}`,
    viewport: { width: 800, height: 600 },
    responses: { "window.scale_factor": { result: scale }, ...responses },
    storage,
    waitFor: "picker_ready",
  });
  p.regions = async () => (await p.calls()).filter((c) => c.name === "save_region").map((c) => c.args.region);
  p.stages = async () => (await p.calls()).filter((c) => c.name === "client_error").map((c) => c.args.stage);
  p.error = () => p.page.evaluate(() => document.getElementById("error").textContent);
  p.selection = () =>
    p.page.evaluate(() => {
      const s = document.getElementById("selection");
      return s.hidden ? null : { left: s.style.left, top: s.style.top, width: s.style.width, height: s.style.height };
    });
  p.drag = async (from, to, { button = "left" } = {}) => {
    await p.page.mouse.move(from[0], from[1]);
    await p.page.mouse.down({ button });
    await p.page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
    await p.page.mouse.move(to[0], to[1]);
    await p.page.mouse.up({ button });
  };
  return p;
}

describe("start-up", () => {
  for (const { language, hint } of [
    { language: "en", hint: "Drag over chat or dialogue. Escape cancels." },
    { language: "ko", hint: "채팅이나 대화 영역을 드래그하세요. Escape로 취소합니다." },
  ]) {
    test(`markup, the hint (${language}), picker_ready and then the focus`, async () => {
      const p = await picker({ storage: { "ui-language": language } });
      try {
        await p.page.waitForFunction(() => document.activeElement?.id === "surface");
        const facts = await p.page.evaluate(() => {
          const surface = document.getElementById("surface");
          return {
            body: document.body.className,
            children: [...surface.children].map((c) => c.id || c.className),
            tabIndex: surface.tabIndex,
            hint: surface.querySelector(".hint").textContent,
            selectionHidden: document.getElementById("selection").hidden,
            errorRole: document.getElementById("error").getAttribute("role"),
          };
        });
        assert.deepEqual(facts, {
          body: "picker",
          children: ["hint", "selection", "error"],
          tabIndex: 0,
          hint,
          selectionHidden: true,
          errorRole: "alert",
        });
        assert.deepEqual(await p.names(), ["picker_ready"]);
      } finally {
        await p.close();
      }
    });
  }

  test("a failed picker_ready reports picker-init and leaves the focus", async () => {
    const p = await openPage(env.runtime, env.server.origin, {
      query: "view=picker&monitor=1",
      responses: { picker_ready: { error: "Picker closed" } },
    });
    try {
      await p.waitForCall("client_error");
      assert.deepEqual((await p.calls()).map((c) => [c.name, c.args]), [
        ["picker_ready", {}],
        ["client_error", { stage: "picker-init" }],
      ]);
      assert.equal(await p.page.evaluate(() => document.getElementById("error").textContent), FAILED);
      assert.notEqual(await p.page.evaluate(() => document.activeElement?.id), "surface");
    } finally {
      await p.close();
    }
  });
});

describe("drags", () => {
  // From a press point to a release point (logical pixels), with a scale.
  const cases = [
    { name: "scale 2: the corner rounded, the size floored", scale: 2, from: [10.25, 20.75], to: [110.65, 71.35], want: { monitor: 7, x: 21, y: 42, width: 200, height: 101 } },
    { name: "scale 1.5: 13 x 13 gives 19 x 19", scale: 1.5, from: [0, 0], to: [13, 13], want: { monitor: 7, x: 0, y: 0, width: 19, height: 19 } },
    { name: "exactly 12 x 12 is sent", scale: 1, from: [100, 100], to: [112, 112], want: { monitor: 7, x: 100, y: 100, width: 12, height: 12 } },
    { name: "up and to the left: the release point is the top-left corner", scale: 1, from: [300, 300], to: [100, 150], want: { monitor: 7, x: 100, y: 150, width: 200, height: 150 } },
    { name: "beyond the right and bottom edges: ends at the edges", scale: 1, from: [700, 500], to: [950, 900], want: { monitor: 7, x: 700, y: 500, width: 100, height: 100 } },
    { name: "beyond the left and top edges: starts at 0", scale: 1, from: [50, 60], to: [-40, -30], want: { monitor: 7, x: 0, y: 0, width: 50, height: 60 } },
  ];
  for (const { name, scale, from, to, want } of cases) {
    test(name, async () => {
      const p = await picker({ scale });
      try {
        await p.drag(from, to);
        await p.waitForCall("save_region");
        assert.deepEqual(await p.regions(), [want]);
        assert.deepEqual(Object.keys((await p.regions())[0]), ["monitor", "x", "y", "width", "height"]);
        const names = await p.names();
        assert.deepEqual(names.slice(-2), ["window.scale_factor", "save_region"], "the scale is read at the release");
        assert.deepEqual(await p.stages(), []);
      } finally {
        await p.close();
      }
    });
  }

  test("the selection follows the pointer from the press point", async () => {
    const p = await picker();
    try {
      await p.page.mouse.move(200, 100);
      await p.page.mouse.down();
      assert.deepEqual(await p.selection(), { left: "200px", top: "100px", width: "0px", height: "0px" });
      await p.page.mouse.move(150, 300);
      assert.deepEqual(await p.selection(), { left: "150px", top: "100px", width: "50px", height: "200px" });
      await p.page.screenshot({ path: `${screenshots}picker.png` });
      await p.page.mouse.up();
    } finally {
      await p.close();
    }
  });

  test("a drag of 11 x 200 sends nothing and hides the selection", async () => {
    const p = await picker();
    try {
      await p.drag([100, 100], [111, 300]);
      assert.equal(await p.selection(), null);
      await p.drag([100, 100], [300, 111]);
      assert.equal(await p.selection(), null);
      assert.deepEqual(await p.names(), ["picker_ready"]);
    } finally {
      await p.close();
    }
  });

  test("a press with the secondary button draws nothing", async () => {
    const p = await picker();
    try {
      await p.drag([100, 100], [300, 300], { button: "right" });
      assert.equal(await p.selection(), null);
      assert.deepEqual(await p.names(), ["picker_ready"]);
    } finally {
      await p.close();
    }
  });

  test("while a save is pending a press draws nothing and no second save goes out", async () => {
    const p = await picker({ responses: { save_region: { hold: true } } });
    try {
      await p.drag([100, 100], [300, 300]);
      await p.waitForCall("save_region");
      const shown = await p.selection();
      await p.drag([400, 400], [600, 500]);
      assert.deepEqual(await p.selection(), shown);
      assert.equal((await p.regions()).length, 1);
      // once the save is answered (refused here), a new drag may start
      await p.page.evaluate(() => window.__mock.release("save_region", { error: "Region outside monitor; select again" }));
      await p.waitForCall("client_error");
      await p.drag([400, 400], [600, 500]);
      await p.waitForCall("save_region", 2);
      assert.deepEqual((await p.regions())[1], { monitor: 7, x: 400, y: 400, width: 200, height: 100 });
    } finally {
      await p.close();
    }
  });
});

describe("escape and failures", () => {
  test("Escape during a drag sends cancel_picker at once; other keys do nothing", async () => {
    const p = await picker();
    try {
      await p.page.mouse.move(100, 100);
      await p.page.mouse.down();
      await p.page.mouse.move(200, 200);
      await p.page.keyboard.press("a");
      await p.page.keyboard.press("Enter");
      await p.page.keyboard.press("Escape");
      await p.waitForCall("cancel_picker");
      assert.deepEqual(await p.names(), ["picker_ready", "cancel_picker"]);
      await p.page.mouse.up();
    } finally {
      await p.close();
    }
  });

  test("a refused save shows the failed text with picker-save; the next drag that succeeds reports nothing more", async () => {
    const p = await picker({ responses: { save_region: { error: "Leave room outside the selected region for the 380x220 overlay" } } });
    try {
      await p.drag([100, 100], [300, 300]);
      await p.waitForCall("client_error");
      assert.equal(await p.error(), FAILED);
      assert.deepEqual(await p.selection(), { left: "100px", top: "100px", width: "200px", height: "200px" }, "the selection stays");
      await p.page.evaluate(() => window.__mock.respond("save_region", { result: null }));
      await p.drag([10, 10], [50, 50]);
      await p.waitForCall("save_region", 2);
      assert.deepEqual(await p.stages(), ["picker-save"]);
    } finally {
      await p.close();
    }
  });

  const failures = [
    { name: "reading the scale factor fails", responses: { "window.scale_factor": { error: "no window" } }, action: "drag" },
    { name: "cancel_picker fails", responses: { cancel_picker: { error: "Picker closed" } }, action: "escape" },
  ];
  for (const { name, responses, action } of failures) {
    test(`${name}: picker-save and the failed text`, async () => {
      const p = await picker({ responses });
      try {
        if (action === "drag") await p.drag([100, 100], [300, 300]);
        else await p.page.keyboard.press("Escape");
        await p.waitForCall("client_error");
        assert.deepEqual(await p.stages(), ["picker-save"]);
        assert.equal(await p.error(), FAILED);
        if (action === "drag") assert.equal((await p.regions()).length, 0);
      } finally {
        await p.close();
      }
    });
  }
});
