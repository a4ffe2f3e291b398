// The reply box in Chromium with the mock bridge and the browser's fake
// clock: the 300 ms wait, answers to outdated requests dropped, input-method
// compositions, Enter and Escape, a sign-out, and failures.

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

/** A started reply box, 560 x 160, with the fake clock paused. */
async function replyBox({ responses = {}, storage } = {}) {
  const p = await openPage(env.runtime, env.server.origin, {
    query: "view=reply",
    viewport: { width: 560, height: 160 },
    clock: true,
    responses,
    storage,
    waitFor: "event.listen",
  });
  await p.page.waitForFunction(() => document.activeElement?.id === "reply-input");
  p.requests = async () => (await p.calls()).filter((c) => c.name === "translate_reply").map((c) => c.args.text);
  p.stages = async () => (await p.calls()).filter((c) => c.name === "client_error").map((c) => c.args.stage);
  p.shown = () =>
    p.page.evaluate(() => ({
      input: document.getElementById("reply-input").value,
      preview: document.getElementById("preview").textContent,
      state: document.getElementById("reply-state").textContent,
      error: document.getElementById("error").textContent,
    }));
  p.type = (text) => p.page.keyboard.type(text);
  p.wait = (ms) => p.page.clock.runFor(ms);
  p.answer = (response, which = 0) =>
    p.page.evaluate(([r, w]) => window.__mock.release("translate_reply", r, w), [response, which]);
  return p;
}

describe("start-up", () => {
  for (const { language, texts } of [
    { language: "en", texts: ["Type your reply in any language…", "Reply", "Waiting for translation", "Enter to copy"] },
    { language: "ko", texts: ["원하는 언어로 답장을 입력하세요…", "답장", "번역 대기 중", "Enter로 복사"] },
  ]) {
    test(`markup and texts (${language}); it listens to the account and asks nothing`, async () => {
      const p = await replyBox({ storage: { "ui-language": language } });
      try {
        const facts = await p.page.evaluate(() => {
          const input = document.getElementById("reply-input");
          return {
            body: document.body.className,
            row: [input.parentElement.className, input.parentElement.querySelectorAll("svg").length],
            placeholder: input.placeholder,
            label: input.getAttribute("aria-label"),
            maxLength: input.maxLength,
            live: document.getElementById("preview").getAttribute("aria-live"),
            state: document.getElementById("reply-state").textContent,
            kbd: document.querySelector("footer kbd").textContent,
            error: document.getElementById("error").getAttribute("role"),
          };
        });
        assert.deepEqual(facts, {
          body: "reply-window",
          row: ["reply-input", 1],
          placeholder: texts[0],
          label: texts[1],
          maxLength: 500,
          live: "polite",
          state: texts[2],
          kbd: texts[3],
          error: "alert",
        });
        assert.deepEqual(await p.calls(), [{ name: "event.listen", args: { event: "account" } }]);
        if (language === "en") {
          await p.type("hello");
          await p.page.screenshot({ path: `${screenshots}reply.png` });
        }
      } finally {
        await p.close();
      }
    });
  }

  test("the input takes at most 500 characters", async () => {
    const p = await replyBox();
    try {
      await p.page.keyboard.insertText("x".repeat(520));
      assert.equal((await p.shown()).input.length, 500);
    } finally {
      await p.close();
    }
  });
});

describe("requests", () => {
  test('typing "hello" quickly sends one request, 300 ms after the last key', async () => {
    const p = await replyBox({ responses: { translate_reply: { result: "안녕" } } });
    try {
      for (const key of "hello") {
        await p.type(key);
        await p.wait(200);
      }
      assert.deepEqual(await p.requests(), []);
      assert.equal((await p.shown()).state, "Translating…");
      await p.wait(100);
      assert.deepEqual(await p.requests(), ["hello"]);
      assert.deepEqual(await p.shown(), { input: "hello", preview: "안녕", state: "Enter to copy", error: "" });
    } finally {
      await p.close();
    }
  });

  test('"a", 400 ms, "b": sends "a" then "ab" and drops the late answer to "a"', async () => {
    const p = await replyBox({ responses: { translate_reply: { hold: true } } });
    try {
      await p.type("a");
      await p.wait(400);
      assert.deepEqual(await p.requests(), ["a"]);
      await p.type("b");
      await p.wait(300);
      assert.deepEqual(await p.requests(), ["a", "ab"]);
      // the answer to "ab" arrives first, then the one to "a"
      await p.answer({ result: "AB" }, 1);
      await p.answer({ result: "A" });
      assert.deepEqual(await p.shown(), { input: "ab", preview: "AB", state: "Enter to copy", error: "" });
    } finally {
      await p.close();
    }
  });

  test("the text goes out untrimmed; spaces only, or a cleared input, wait and send nothing", async () => {
    const p = await replyBox({ responses: { translate_reply: { result: "hi" } } });
    try {
      await p.type("   ");
      await p.wait(1000);
      assert.deepEqual(await p.requests(), []);
      assert.equal((await p.shown()).state, "Waiting for translation");
      await p.type(" hi ");
      await p.wait(300);
      assert.deepEqual(await p.requests(), ["    hi "]);
      assert.equal((await p.shown()).preview, "hi");
      await p.page.fill("#reply-input", "");
      await p.wait(1000);
      assert.deepEqual(await p.shown(), { input: "", preview: "", state: "Waiting for translation", error: "" });
      assert.equal((await p.requests()).length, 1);
    } finally {
      await p.close();
    }
  });

  test("a failure of the latest request shows the failed text; one of an outdated request is dropped", async () => {
    const p = await replyBox({ responses: { translate_reply: { hold: true } } });
    try {
      await p.type("a");
      await p.wait(300);
      await p.type("b");
      await p.answer({ error: "translation_paused" });
      await p.wait(300);
      assert.deepEqual(await p.stages(), [], "the outdated failure is dropped");
      await p.answer({ error: "translation_paused" });
      await p.waitForCall("client_error");
      assert.deepEqual(await p.stages(), ["settings"]);
      assert.deepEqual(await p.shown(), { input: "ab", preview: "", state: "Translating…", error: FAILED });
    } finally {
      await p.close();
    }
  });

  test("an answer that arrives after a sign-out is dropped; the box is emptied", async () => {
    const p = await replyBox({ responses: { translate_reply: { hold: true } } });
    try {
      await p.type("hello");
      await p.wait(300);
      await p.deliver("account", { signed_in: true, email: "a@b.c", balance: 5, issue: null });
      assert.equal((await p.shown()).input, "hello", "a signed-in record changes nothing");
      await p.deliver("account", { signed_in: false, email: null, balance: null, issue: "signed_out" });
      await p.answer({ result: "안녕" });
      assert.deepEqual(await p.shown(), { input: "", preview: "", state: "Waiting for translation", error: "" });
      await p.page.keyboard.press("Enter");
      assert.deepEqual(await p.names(), ["event.listen", "translate_reply"], "nothing to copy");
    } finally {
      await p.close();
    }
  });
});

describe("compositions", () => {
  test("nothing is sent while composing; the composed text goes out 300 ms after the end; its Enter neither copies nor closes", async () => {
    const p = await replyBox({ responses: { translate_reply: { result: "hello" } } });
    try {
      const cdp = await p.context.newCDPSession(p.page);
      await cdp.send("Input.imeSetComposition", { text: "ㅎ", selectionStart: 1, selectionEnd: 1 });
      await cdp.send("Input.imeSetComposition", { text: "하", selectionStart: 1, selectionEnd: 1 });
      await p.wait(1000);
      assert.deepEqual(await p.requests(), []);
      assert.equal((await p.shown()).state, "Waiting for translation");
      // The key that ends a composition reaches the page as part of it.
      await p.page.evaluate(() =>
        document.getElementById("reply-input").dispatchEvent(
          new KeyboardEvent("keydown", { key: "Enter", keyCode: 229, isComposing: true, bubbles: true }),
        ),
      );
      await cdp.send("Input.insertText", { text: "하" });
      await p.wait(300);
      assert.deepEqual(await p.requests(), ["하"]);
      assert.equal((await p.shown()).preview, "hello");
      // With a result shown, an Enter or Escape of a composition still does nothing.
      for (const key of ["Enter", "Escape"]) {
        await p.page.evaluate(
          (k) => window.dispatchEvent(new KeyboardEvent("keydown", { key: k, keyCode: 229, bubbles: true })),
          key,
        );
      }
      assert.deepEqual(await p.names(), ["event.listen", "translate_reply"]);
    } finally {
      await p.close();
    }
  });
});

describe("enter and escape", () => {
  test("Enter before any answer does nothing; Enter twice writes the clipboard once and closes once", async () => {
    const p = await replyBox({ responses: { translate_reply: { hold: true }, close_reply: { hold: true } } });
    try {
      await p.type("hi");
      await p.page.keyboard.press("Enter");
      await p.wait(300);
      await p.page.keyboard.press("Enter");
      await p.answer({ result: "안녕" });
      await p.page.keyboard.press("Enter");
      await p.page.keyboard.press("Enter");
      await p.waitForCall("close_reply");
      const calls = (await p.calls()).slice(2);
      assert.deepEqual(calls, [
        { name: "clipboard.write_text", args: { text: "안녕" } },
        { name: "close_reply", args: { copied: true } },
      ]);
    } finally {
      await p.close();
    }
  });

  test("an empty answer shows Enter to copy with an empty preview, and Enter does nothing", async () => {
    const p = await replyBox({ responses: { translate_reply: { result: "" } } });
    try {
      await p.type("hi");
      await p.wait(300);
      await p.page.waitForFunction(() => document.getElementById("reply-state").textContent === "Enter to copy");
      assert.equal((await p.shown()).preview, "");
      await p.page.keyboard.press("Enter");
      assert.deepEqual(await p.names(), ["event.listen", "translate_reply"]);
    } finally {
      await p.close();
    }
  });

  const copyFailures = [
    { name: "the clipboard write", responses: { "clipboard.write_text": { error: "no clipboard" } }, last: "clipboard.write_text" },
    { name: "close_reply", responses: { close_reply: { error: "Window reply is gone" } }, last: "close_reply" },
  ];
  for (const { name, responses, last } of copyFailures) {
    test(`a failure of ${name} after Enter shows the failed text, and Enter may be pressed again`, async () => {
      const p = await replyBox({ responses: { translate_reply: { result: "안녕" }, ...responses } });
      try {
        await p.type("hi");
        await p.wait(300);
        await p.page.keyboard.press("Enter");
        await p.waitForCall("client_error");
        assert.deepEqual(await p.stages(), ["settings"]);
        assert.equal((await p.shown()).error, FAILED);
        await p.page.keyboard.press("Enter");
        await p.waitForCall(last, 2);
        await p.waitForCall("client_error", 2);
      } finally {
        await p.close();
      }
    });
  }

  test("Escape closes without copying and drops the request its timer still sends", async () => {
    const p = await replyBox({ responses: { translate_reply: { result: "late" } } });
    try {
      await p.type("hi");
      await p.page.keyboard.press("Escape");
      await p.waitForCall("close_reply");
      await p.wait(300);
      assert.deepEqual(await p.requests(), ["hi"], "the timer was not cancelled");
      assert.equal((await p.shown()).preview, "", "its answer was dropped");
      assert.deepEqual((await p.calls()).find((c) => c.name === "close_reply").args, { copied: false });
    } finally {
      await p.close();
    }
  });

  test("a failed close after Escape reaches the page-wide handler: settings and the failed text", async () => {
    const p = await replyBox({ responses: { close_reply: { error: "Window reply is gone" } } });
    try {
      await p.page.keyboard.press("Escape");
      await p.waitForCall("client_error");
      assert.deepEqual(await p.stages(), ["settings"]);
      assert.equal((await p.shown()).error, FAILED);
    } finally {
      await p.close();
    }
  });
});
