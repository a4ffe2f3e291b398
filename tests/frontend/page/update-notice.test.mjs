// The update notice on a page of its own: the module is mounted into an
// empty control-window body (the page's toast role, which invokes nothing,
// hosts it), with the mock bridge answering the updater operations and the
// shell's install guard, and the browser's fake clock driving the 2-second
// refresh and the 6-hourly check.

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

const KEY = "quindaveral-requested-update";
const SIX_HOURS = 21_600_000;
const OFFER = { version: "0.2.0", current_version: "0.1.1", date: "2025-06-01T12:00:00Z", body: "Faster" };

/** The notice mounted into the body of an empty control window. */
async function notice({ responses = {}, storage, bodyClass = "control" } = {}) {
  const p = await openPage(env.runtime, env.server.origin, {
    query: "view=toast",
    viewport: { width: 408, height: 486 },
    clock: true,
    responses,
    storage,
  });
  await p.page.waitForFunction(() => document.body.className === "toast-window");
  await p.page.evaluate(async (cls) => {
    document.body.className = cls;
    document.getElementById("app").replaceChildren();
    const { mountUpdateNotice } = await import("/src/roles/update-notice.js");
    window.__notice = mountUpdateNotice(document.body);
  }, bodyClass);
  await p.waitForCall("updater.check");
  p.shown = () =>
    p.page.evaluate(() => {
      const aside = window.__notice.element;
      const button = aside.querySelector("button");
      return {
        hidden: aside.hidden,
        text: aside.querySelector("span").textContent,
        button: button.textContent,
        disabled: button.disabled,
      };
    });
  p.stored = () => p.page.evaluate((key) => localStorage.getItem(key), KEY);
  p.count = async (name) => (await p.names()).filter((n) => n === name).length;
  p.tick = () => p.page.clock.runFor(2000);
  p.respond = (name, response) => p.page.evaluate(([n, r]) => window.__mock.respond(n, r), [name, response]);
  return p;
}

describe("checking", () => {
  const nothing = [
    { name: "no newer version", check: { result: null } },
    { name: "a failed check", check: { error: "Update check failed: 503 Service Unavailable" } },
    { name: "an answer without a version", check: { result: { current_version: "0.1.1" } } },
  ];
  for (const { name, check } of nothing) {
    test(`${name}: the notice stays hidden, shows nothing, and the next check comes 6 hours later`, async () => {
      const p = await notice({ responses: { "updater.check": check } });
      try {
        await p.tick();
        assert.equal((await p.shown()).hidden, true);
        assert.deepEqual(await p.calls(), [{ name: "updater.check", args: { timeout: 15000 } }]);
        await p.page.clock.fastForward(SIX_HOURS);
        assert.equal(await p.count("updater.check"), 2);
        assert.equal(await p.count("client_error"), 0, "nothing is reported");
      } finally {
        await p.close();
      }
    });
  }

  test("an offer shows Update ready; the text follows the interface language within 2 s; no second check", async () => {
    const p = await notice({ responses: { "updater.check": { result: OFFER } } });
    try {
      await p.page.waitForFunction(() => !window.__notice.element.hidden);
      assert.deepEqual(await p.shown(), { hidden: false, text: "Update ready", button: "Restart", disabled: false });
      const facts = await p.page.evaluate(() => {
        const aside = window.__notice.element;
        const style = getComputedStyle(aside);
        const box = aside.getBoundingClientRect();
        return {
          tag: aside.tagName,
          className: aside.className,
          role: aside.getAttribute("role"),
          parent: aside.parentElement === document.body,
          position: style.position,
          bottom: Math.round(window.innerHeight - box.bottom),
          sides: [Math.round(box.left), Math.round(window.innerWidth - box.right)],
          fontSize: style.fontSize,
        };
      });
      assert.deepEqual(facts, {
        tag: "ASIDE",
        className: "notice-card update-notice",
        role: "status",
        parent: true,
        position: "fixed",
        bottom: 10,
        sides: [12, 12],
        fontSize: "12px",
      });
      await p.page.screenshot({ path: `${screenshots}update-notice.png` });
      await p.page.focus(".update-notice button");
      await p.page.evaluate(() => localStorage.setItem("ui-language", "ko"));
      await p.tick();
      assert.deepEqual(await p.shown(), { hidden: false, text: "업데이트가 준비됐어요", button: "다시 시작", disabled: false });
      assert.equal(
        await p.page.evaluate(() => document.activeElement === window.__notice.element.querySelector("button")),
        true,
        "a keyboard focus on Restart survives the refresh",
      );
      await p.page.clock.fastForward(SIX_HOURS);
      assert.equal(await p.count("updater.check"), 1, "an offered update stays for the life of the page");
      assert.equal(await p.count("begin_update_install"), 0, "nothing installs before it is asked for");
    } finally {
      await p.close();
    }
  });

  test("a newer offer than the stored request shows Update ready and keeps the request until Restart", async () => {
    const p = await notice({
      responses: { "updater.check": { result: OFFER }, begin_update_install: { result: false } },
      storage: { [KEY]: "0.1.9" },
    });
    try {
      await p.page.waitForFunction(() => !window.__notice.element.hidden);
      await p.tick();
      assert.equal((await p.shown()).text, "Update ready");
      assert.equal(await p.stored(), "0.1.9");
      assert.equal(await p.count("begin_update_install"), 0);
      await p.page.click(".update-notice button");
      assert.equal(await p.stored(), "0.2.0");
      assert.deepEqual(await p.shown(), { hidden: false, text: "Will restart when translation stops", button: "Restart", disabled: true });
      await p.waitForCall("begin_update_install");
    } finally {
      await p.close();
    }
  });
});

describe("installing", () => {
  test('stored "0.2.0" and an offer of 0.2.0: queued at once; refused, asked again every 2 s; then installed, the key removed before the restart', async () => {
    const p = await notice({
      responses: {
        "updater.check": { result: OFFER },
        begin_update_install: { result: false },
        "process.restart": { hold: true },
      },
      storage: { [KEY]: "0.2.0" },
    });
    try {
      await p.waitForCall("begin_update_install");
      assert.deepEqual(await p.shown(), { hidden: false, text: "Will restart when translation stops", button: "Restart", disabled: true });
      await p.tick();
      assert.equal(await p.count("begin_update_install"), 2, "tried again at the refresh");
      assert.equal(await p.stored(), "0.2.0");

      await p.respond("begin_update_install", { result: true });
      await p.tick();
      await p.waitForCall("process.restart");
      assert.deepEqual((await p.calls()).slice(-3), [
        { name: "begin_update_install", args: {} },
        { name: "updater.download_and_install", args: { timeout: 120000 } },
        { name: "process.restart", args: {} },
      ]);
      assert.equal(await p.stored(), null, "the key goes before the restart");
      assert.deepEqual(await p.shown(), { hidden: false, text: "Installing update…", button: "Restart", disabled: true });
      await p.tick();
      assert.equal(await p.count("begin_update_install"), 3, "no attempt while installing");
      assert.equal(await p.count("cancel_update_install"), 0);
    } finally {
      await p.close();
    }
  });

  const failures = [
    { name: "a rejected install", responses: { "updater.download_and_install": { error: "Update signature does not verify" } } },
    { name: "a failed restart", responses: { "process.restart": { error: "Could not restart" } } },
  ];
  for (const { name, responses } of failures) {
    test(`${name}: Update failed. Try again., the key removed and the install flag cancelled; Restart tries the same update again`, async () => {
      const p = await notice({
        responses: { "updater.check": { result: OFFER }, begin_update_install: { result: true }, ...responses },
        storage: { [KEY]: "0.2.0" },
      });
      try {
        await p.waitForCall("cancel_update_install");
        await p.page.waitForFunction(() => !window.__notice.element.querySelector("button").disabled);
        assert.deepEqual(await p.shown(), { hidden: false, text: "Update failed. Try again.", button: "Restart", disabled: false });
        assert.equal(await p.stored(), null);
        assert.deepEqual((await p.names()).at(-1), "cancel_update_install");
        await p.tick();
        assert.equal(await p.count("begin_update_install"), 1, "a failed attempt is not retried by itself");

        await p.respond("begin_update_install", { hold: true });
        await p.page.click(".update-notice button");
        assert.equal(await p.stored(), "0.2.0");
        assert.equal((await p.shown()).text, "Will restart when translation stops");
        await p.waitForCall("begin_update_install", 2);
        await p.page.evaluate(() => window.__mock.release("begin_update_install", { result: true }));
        await p.waitForCall("cancel_update_install", 2);
        assert.equal(await p.count("updater.download_and_install"), 2);
        assert.equal(await p.count("updater.check"), 1);
      } finally {
        await p.close();
      }
    });
  }

  test("a failed begin_update_install: Failed at the next refresh, key removed, no cancel", async () => {
    const p = await notice({
      responses: { "updater.check": { result: OFFER }, begin_update_install: { error: "Command begin_update_install failed" } },
      storage: { [KEY]: "0.2.0" },
    });
    try {
      await p.waitForCall("begin_update_install");
      await p.tick();
      assert.deepEqual(await p.shown(), { hidden: false, text: "Update failed. Try again.", button: "Restart", disabled: false });
      assert.equal(await p.stored(), null);
      assert.equal(await p.count("cancel_update_install"), 0);
      assert.equal(await p.count("updater.download_and_install"), 0);
    } finally {
      await p.close();
    }
  });

  test("in the mini bar the notice is not shown, but a queued install still waits for the shell", async () => {
    const p = await notice({
      responses: { "updater.check": { result: OFFER }, begin_update_install: { result: false } },
      storage: { [KEY]: "0.2.0" },
      bodyClass: "control mini",
    });
    try {
      await p.waitForCall("begin_update_install");
      assert.equal(await p.page.evaluate(() => getComputedStyle(window.__notice.element).display), "none");
      assert.equal((await p.shown()).text, "Will restart when translation stops");
      await p.tick();
      await p.tick();
      assert.equal(await p.count("begin_update_install"), 3);
    } finally {
      await p.close();
    }
  });

  test("the platform calls can be given to the mount instead of the bridge", async () => {
    const p = await notice({ responses: { "updater.check": { result: null } } });
    try {
      const seen = await p.page.evaluate(async () => {
        const { mountUpdateNotice } = await import("/src/roles/update-notice.js");
        const seen = [];
        const box = document.createElement("div");
        const mounted = mountUpdateNotice(box, {
          check: async (timeout) => (seen.push(["check", timeout]), { version: "9.9.9" }),
          downloadAndInstall: async (timeout) => seen.push(["install", timeout]),
          restart: () => new Promise(() => seen.push(["restart"])),
          invoke: async (name) => (seen.push([name]), name === "begin_update_install"),
        });
        await mounted.checked;
        box.querySelector("button").click();
        await new Promise((resolve) => queueMicrotask(resolve));
        for (let i = 0; i < 10; i++) await Promise.resolve();
        mounted.stop();
        return { seen, text: box.querySelector("span").textContent, inBox: box.contains(mounted.element) };
      });
      assert.deepEqual(seen, {
        seen: [["check", 15000], ["begin_update_install"], ["install", 120000], ["restart"]],
        text: "Installing update…",
        inBox: true,
      });
      assert.equal(await p.count("updater.check"), 1, "the injected calls do not reach the bridge");
    } finally {
      await p.close();
    }
  });
});
