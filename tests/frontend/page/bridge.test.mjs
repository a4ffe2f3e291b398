// The page's own layer over the injected bridge, loaded from the front
// end's sources into a page with the mock bridge.

import { describe, test } from "../harness.mjs";
import assert from "node:assert/strict";

import { openPage, useBrowser } from "../harness.mjs";

const env = useBrowser();

async function layerPage(options = {}) {
  // The toast role invokes nothing and listens to nothing, so every call
  // seen here is the layer's own.
  const p = await openPage(env.runtime, env.server.origin, { query: "view=toast", ...options });
  await p.page.waitForFunction(() => document.body.className === "toast-window");
  await p.page.evaluate(async () => {
    window.__layer = await import("/src/bridge.js");
  });
  return p;
}

describe("commands and platform operations", () => {
  test("each operation sends its name and arguments and gives back the result", async () => {
    const p = await layerPage({ responses: { "window.scale_factor": { result: 2 }, "updater.check": { result: null } } });
    try {
      const results = await p.page.evaluate(async () => {
        const { appWindow, clipboard, updater, processControl, invoke } = window.__layer;
        return [
          await invoke("get_status"),
          await invoke("save_zone", { zone: { x: 0, y: 0, width: 1, height: 1 } }),
          await appWindow.setDecorations(false),
          await appWindow.setResizable(0),
          await appWindow.clearMinSize(),
          await appWindow.setSize(408, 486),
          await appWindow.setAlwaysOnTop(true),
          await appWindow.hide(),
          await appWindow.scaleFactor(),
          await appWindow.startDragging(),
          await appWindow.toggleMaximize(),
          await clipboard.writeText("안녕"),
          await updater.check(30000),
          await updater.downloadAndInstall(),
          await processControl.restart(),
        ];
      });
      assert.deepEqual(results.slice(8, 9), [2]);
      assert.deepEqual(await p.calls(), [
        { name: "get_status", args: {} },
        { name: "save_zone", args: { zone: { x: 0, y: 0, width: 1, height: 1 } } },
        { name: "window.set_decorations", args: { value: false } },
        { name: "window.set_resizable", args: { value: false } },
        { name: "window.set_min_size", args: { size: null } },
        { name: "window.set_size", args: { width: 408, height: 486 } },
        { name: "window.set_always_on_top", args: { value: true } },
        { name: "window.hide", args: {} },
        { name: "window.scale_factor", args: {} },
        { name: "window.start_dragging", args: {} },
        { name: "window.toggle_maximize", args: {} },
        { name: "clipboard.write_text", args: { text: "안녕" } },
        { name: "updater.check", args: { timeout: 30000 } },
        { name: "updater.download_and_install", args: { timeout: null } },
        { name: "process.restart", args: {} },
      ]);
    } finally {
      await p.close();
    }
  });

  test("a refused operation rejects with the shell's error text", async () => {
    const p = await layerPage({ responses: { "window.destroy": { error: "Command window.destroy not allowed by ACL" } } });
    try {
      const message = await p.page.evaluate(() => window.__layer.invoke("window.destroy").catch((e) => e.message));
      assert.equal(message, "Command window.destroy not allowed by ACL");
    } finally {
      await p.close();
    }
  });

  test("without a bridge, calls reject and failure reporting ends in its console line", async () => {
    const p = await layerPage({ bridge: false });
    try {
      const messages = await p.page.evaluate(async () => {
        const { invoke, listen } = window.__layer;
        return [await invoke("get_status").catch((e) => e.message), await listen("account", () => {}).catch((e) => e.message)];
      });
      assert.deepEqual(messages, ["Native bridge unavailable", "Native bridge unavailable"]);
      const line = p.page.waitForEvent("console", (m) => m.text() === "Could not report frontend failure");
      await p.page.evaluate(() => setTimeout(() => { throw new Error("x"); }));
      await line;
    } finally {
      await p.close();
    }
  });
});

describe("events", () => {
  test("a listener gets each payload; a failing handler is reported and the next event is handled", async () => {
    const p = await layerPage();
    try {
      await p.page.evaluate(async () => {
        window.__seen = [];
        await window.__layer.listen("account", (payload) => {
          if (payload === "bad") throw new Error("malformed");
          window.__seen.push(payload);
        });
        await window.__layer.listen("status", async () => {
          throw new Error("async failure");
        });
      });
      assert.deepEqual(await p.calls(), [
        { name: "event.listen", args: { event: "account" } },
        { name: "event.listen", args: { event: "status" } },
      ]);
      await p.deliver("account", { signed_in: false });
      await p.deliver("account", "bad");
      await p.waitForCall("client_error");
      await p.deliver("status", null);
      await p.waitForCall("client_error", 2);
      await p.deliver("account", { signed_in: true });
      assert.deepEqual(await p.page.evaluate(() => window.__seen), [{ signed_in: false }, { signed_in: true }]);
      const stages = (await p.calls()).filter((c) => c.name === "client_error").map((c) => c.args.stage);
      assert.deepEqual(stages, ["settings", "settings"]);
    } finally {
      await p.close();
    }
  });

  const closes = [
    { name: "a handler that lets the close go ahead asks to destroy the window", handler: "allow", destroyed: true },
    { name: "a handler that prevents it keeps the window", handler: "prevent", destroyed: false },
    { name: "a prevention after an asynchronous step still counts", handler: "prevent-later", destroyed: false },
    { name: "a handler that fails keeps the window, and the failure is reported", handler: "fail", destroyed: false },
  ];
  for (const { name, handler, destroyed } of closes) {
    test(`close request: ${name}`, async () => {
      const p = await layerPage();
      try {
        await p.page.evaluate(async (kind) => {
          window.__closeEvents = 0;
          await window.__layer.appWindow.onCloseRequested(async (event) => {
            window.__closeEvents++;
            if (kind === "prevent") event.preventDefault();
            if (kind === "prevent-later") {
              await Promise.resolve();
              event.preventDefault();
            }
            if (kind === "fail") throw new Error("save failed");
          });
        }, handler);
        await p.deliver("window.close_requested", null);
        await p.page.waitForFunction(() => window.__closeEvents === 1);
        if (handler === "fail") await p.waitForCall("client_error");
        if (destroyed) await p.waitForCall("window.destroy");
        const names = await p.names();
        assert.equal(names[0], "event.listen");
        assert.equal(names.includes("window.destroy"), destroyed);
      } finally {
        await p.close();
      }
    });
  }

  test("focus changes arrive as true and false", async () => {
    const p = await layerPage();
    try {
      await p.page.evaluate(async () => {
        window.__focus = [];
        await window.__layer.appWindow.onFocusChanged((focused) => window.__focus.push(focused));
      });
      assert.deepEqual(await p.calls(), [{ name: "event.listen", args: { event: "window.focus_changed" } }]);
      await p.deliver("window.focus_changed", true);
      await p.deliver("window.focus_changed", false);
      assert.deepEqual(await p.page.evaluate(() => window.__focus), [true, false]);
    } finally {
      await p.close();
    }
  });
});
