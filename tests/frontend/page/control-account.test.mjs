// The control window's account copy in headless Chromium with the mock
// bridge: the account table, the sign-in steps, the refreshes and the
// account card. The page's clock is paused; nothing waits for real time.

import { describe, test } from "../harness.mjs";
import assert from "node:assert/strict";

import { useBrowser } from "../harness.mjs";
import { SIGNED_IN, SIGNED_OUT, openControl, status, windowSource } from "./control-fixture.mjs";

const env = useBrowser();

const SOURCES = [windowSource(7, "MapleStory — Henesys", true)];
const CONNECTION = "Translation could not connect. Check your internet connection.";
// Every case below also carries this status error; it shows only where the account has nothing to say.
const PERMISSION_ERROR = "Window capture failed; check Screen Recording permission";
const PERMISSION = ["Allow Screen Recording to translate this window.", "Open Screen Recording settings"];

const mainView = (p) =>
  p.page.evaluate(() => {
    const area = document.getElementById("error");
    const credit = document.getElementById("credits");
    return {
      card: area.classList.contains("notice-card") ? [area.querySelector("span").textContent, area.querySelector("button").textContent] : null,
      credit: credit.textContent,
      low: credit.classList.contains("low"),
      startEnabled: !document.getElementById("toggle").disabled,
    };
  });

describe("the account in the main view", () => {
  const cases = [
    { balance: null, issue: null, card: PERMISSION, credit: "— lines left · Top up", low: false, startEnabled: true },
    { balance: 49, issue: null, card: PERMISSION, credit: "49 lines left · Top up", low: true, startEnabled: true },
    { balance: 50, issue: null, card: PERMISSION, credit: "50 lines left · Top up", low: false, startEnabled: true },
    {
      balance: 0,
      issue: null,
      card: ["You are out of lines. Top up to continue translating.", "Top up"],
      credit: "0 lines left · Top up",
      low: true,
      startEnabled: false,
    },
    {
      balance: 0,
      issue: "rate_limited",
      card: ["Please wait a moment before trying again.", "Retry"],
      credit: "0 lines left · Top up",
      low: true,
      startEnabled: false,
    },
    {
      balance: 120,
      issue: "receipt_unknown",
      card: ["The last request may have been charged. Translation is paused. Sign out and back in to continue.", "Retry"],
      credit: "120 lines left · Top up",
      low: false,
      startEnabled: false,
    },
    // not an account code: drawn as a translation failure of the kind "connection"
    { balance: 120, issue: "request_failed", card: [CONNECTION, "Retry"], credit: "120 lines left · Top up", low: false, startEnabled: true },
    { balance: 1200, issue: "service_unavailable", card: [CONNECTION, "Retry"], credit: "1200 lines left · Top up", low: false, startEnabled: true },
  ];
  for (const { balance, issue, ...want } of cases) {
    test(`balance ${balance}, issue ${issue}`, async () => {
      const p = await openControl(env, {
        sources: SOURCES,
        account: { ...SIGNED_IN, balance, issue },
        status: status({ last_error: PERMISSION_ERROR }),
      });
      try {
        assert.deepEqual(await mainView(p), want);
      } finally {
        await p.close();
      }
    });
  }

  test("the notice buttons: Top up opens the pricing page, Retry refreshes the account", async () => {
    const p = await openControl(env, { sources: SOURCES, account: { ...SIGNED_IN, balance: 0 } });
    try {
      await p.mark();
      await p.click("#error button");
      await p.click("#credits");
      await p.respond("account_refresh", { result: { ...SIGNED_IN, balance: 0, issue: "rate_limited" } });
      await p.deliver("account", { ...SIGNED_IN, balance: 0, issue: "rate_limited" });
      await p.click("#error button");
      await p.waitForCall("account_refresh", 2);
      assert.deepEqual((await p.since()).map((call) => call.name), ["open_pricing", "open_pricing", "account_refresh"]);
    } finally {
      await p.close();
    }
  });

  test("an event changing only a non-empty balance rewrites the figure; the low marking waits for the next drawing", async () => {
    const p = await openControl(env, { sources: SOURCES });
    try {
      await p.page.evaluate(() => (document.getElementById("choose").dataset.mark = "same"));
      await p.deliver("account", { ...SIGNED_IN, balance: 40 });
      assert.deepEqual(await mainView(p), { card: null, credit: "40 lines left · Top up", low: false, startEnabled: true });
      assert.equal(await p.page.evaluate(() => document.getElementById("choose").dataset.mark), "same", "not redrawn");

      await p.deliver("zone-saved", false);
      assert.equal((await mainView(p)).low, true);

      // the balance becoming empty is significant: redrawn with the notice and Start disabled
      await p.deliver("account", { ...SIGNED_IN, balance: 0 });
      assert.deepEqual(await mainView(p), {
        card: ["You are out of lines. Top up to continue translating.", "Top up"],
        credit: "0 lines left · Top up",
        low: true,
        startEnabled: false,
      });
    } finally {
      await p.close();
    }
  });

  test("in the mini bar an account issue shows the same card", async () => {
    const p = await openControl(env, { sources: SOURCES, status: status({ running: true }) });
    try {
      await p.deliver("account", { ...SIGNED_IN, issue: "rate_limited" });
      assert.equal(await p.bodyClass(), "control mini");
      assert.deepEqual(await p.notice(), { card: true, text: "Please wait a moment before trying again.", button: "Retry", tooltip: "" });
    } finally {
      await p.close();
    }
  });
});

describe("refreshes", () => {
  test("a refresh that fails at start shows the sign-in view; a focus gain that succeeds shows the main view", async () => {
    const p = await openControl(env, { sources: SOURCES, responses: { account_refresh: { error: "service_unavailable" } } });
    try {
      assert.equal(await p.exists("#auth-form"), true);
      await p.respond("account_refresh", { result: SIGNED_IN });
      await p.deliver("window.focus_changed", true);
      await p.settle();
      assert.equal(await p.exists("#choose"), true);
    } finally {
      await p.close();
    }
  });

  test("a failed refresh while signed in keeps the account and shows the connection notice", async () => {
    const p = await openControl(env, { sources: SOURCES });
    try {
      await p.respond("account_refresh", { error: "service_unavailable" });
      await p.deliver("window.focus_changed", true);
      await p.settle();
      assert.deepEqual(await p.notice(), { card: true, text: CONNECTION, button: "Retry", tooltip: "" });
      assert.equal(await p.text("#credits"), "120 lines left · Top up");
    } finally {
      await p.close();
    }
  });

  test("focus gains while a focus refresh runs cause one refresh; losing the focus none", async () => {
    const p = await openControl(env, { sources: SOURCES });
    try {
      await p.respond("account_refresh", { hold: true });
      await p.mark();
      await p.deliver("window.focus_changed", true);
      await p.deliver("window.focus_changed", false);
      await p.deliver("window.focus_changed", true);
      await p.deliver("window.focus_changed", true);
      await p.settle();
      assert.deepEqual((await p.since()).map((call) => call.name), ["account_refresh"]);
      await p.release("account_refresh", { result: SIGNED_IN });
      await p.respond("account_refresh", { result: SIGNED_IN });
      await p.settle();
      await p.deliver("window.focus_changed", true);
      await p.settle();
      assert.deepEqual((await p.since()).map((call) => call.name), ["account_refresh", "account_refresh"]);
    } finally {
      await p.close();
    }
  });
});

describe("sign-in", () => {
  const signedOut = (options = {}) =>
    openControl(env, { sources: SOURCES, account: SIGNED_OUT, ...options });

  const form = (p) =>
    p.page.evaluate(() => ({
      email: document.getElementById("email").value,
      readOnly: document.getElementById("email").readOnly,
      code: document.getElementById("code")?.value ?? null,
      button: [document.querySelector("#auth-form button").textContent, document.querySelector("#auth-form button").disabled],
      error: document.getElementById("auth-error").textContent,
      change: document.getElementById("change-email") !== null,
    }));

  test("the e-mail step: trimmed address, then the code step with an empty code", async () => {
    const p = await signedOut();
    try {
      assert.equal(await p.exists("header"), false, "no header in the sign-in view");
      assert.deepEqual(await form(p), {
        email: "",
        readOnly: false,
        code: null,
        button: ["Send code", false],
        error: "",
        change: false,
      });
      await p.page.fill("#email", "  player@example.com  ");
      await p.page.press("#email", "Enter");
      await p.waitForCall("auth_start");
      assert.deepEqual((await p.calls()).find((call) => call.name === "auth_start").args, { email: "player@example.com" });
      await p.settle();
      assert.deepEqual(await form(p), {
        email: "player@example.com",
        readOnly: true,
        code: "",
        button: ["Sign in", false],
        error: "",
        change: true,
      });
    } finally {
      await p.close();
    }
  });

  test("an invalid or over-long address sends nothing; a 254-character one is sent", async () => {
    const p = await signedOut();
    try {
      const local = "a".repeat(64);
      const domain = `${"b".repeat(61)}.${"c".repeat(61)}.${"d".repeat(61)}.com`;
      const longest = `${local}@${domain}`.slice(0, 254);
      // typing stops at 254 characters, which leaves this one without its "@"
      for (const typed of ["not an address", "", `${"x".repeat(254)}@example.com`]) {
        await p.page.fill("#email", typed);
        await p.click("#auth-form button");
      }
      // a value set other than by typing skips the browser's length check; the page refuses it
      await p.page.evaluate((value) => {
        document.getElementById("email").value = value;
        document.getElementById("auth-form").requestSubmit();
      }, `${"y".repeat(250)}@example.com`);
      await p.settle();
      assert.equal((await p.names()).includes("auth_start"), false);

      assert.equal(longest.length, 254);
      await p.page.fill("#email", longest);
      await p.click("#auth-form button");
      await p.waitForCall("auth_start");
      assert.equal((await p.calls()).find((call) => call.name === "auth_start").args.email, longest);
    } finally {
      await p.close();
    }
  });

  test("the code must be exactly six digits", async () => {
    const p = await signedOut({ responses: { auth_verify: { result: SIGNED_IN } } });
    try {
      await p.page.fill("#email", "player@example.com");
      await p.click("#auth-form button");
      await p.page.waitForSelector("#code");
      for (const code of ["12345", "12a456", "１２３４５６", " 12345"]) {
        await p.page.fill("#code", code);
        await p.click("#auth-form button");
      }
      await p.settle();
      assert.equal((await p.names()).includes("auth_verify"), false);
      await p.page.fill("#code", "042917");
      await p.page.press("#code", "Enter");
      await p.waitForCall("auth_verify");
      assert.deepEqual((await p.calls()).find((call) => call.name === "auth_verify").args, {
        email: "player@example.com",
        code: "042917",
      });
      await p.settle();
      assert.equal(await p.exists("#choose"), true, "signed in: the main view");
    } finally {
      await p.close();
    }
  });

  const failures = [
    { step: "auth_start", button: "Send code", readOnly: false, code: null },
    { step: "auth_verify", button: "Sign in", readOnly: true, code: "123456" },
  ];
  for (const { step, button, readOnly, code } of failures) {
    test(`a failed ${step} shows the one failure text and keeps the step`, async () => {
      const p = await signedOut({ responses: { [step]: { error: "Secret detail: invalid_code 401" } } });
      try {
        await p.page.fill("#email", "player@example.com");
        await p.click("#auth-form button");
        if (step === "auth_verify") {
          await p.page.waitForSelector("#code");
          await p.page.fill("#code", "123456");
          await p.click("#auth-form button");
        }
        await p.waitForCall(step);
        await p.settle();
        assert.deepEqual(await form(p), {
          email: "player@example.com",
          readOnly,
          code,
          button: [button, false],
          error: "Could not sign in. Check the code or try again later.",
          change: step === "auth_verify",
        });
        assert.equal(await p.page.evaluate(() => document.body.innerText.includes("Secret")), false);
        assert.equal((await p.names()).includes("client_error"), false, "not reported");
      } finally {
        await p.close();
      }
    });
  }

  test("redrawn while a sign-in is in flight: the busy button, then the failure enables it with its step's text", async () => {
    const p = await signedOut({ responses: { auth_start: { hold: true } } });
    try {
      await p.page.fill("#email", "player@example.com");
      await p.click("#auth-form button");
      await p.waitForCall("auth_start");
      await p.page.evaluate(() => document.getElementById("auth-form").requestSubmit());
      await p.deliver("window.focus_changed", true);
      await p.settle();
      assert.deepEqual((await form(p)).button, ["Waiting for translation", true]);
      assert.equal((await p.names()).filter((name) => name === "auth_start").length, 1, "a second submission is ignored");
      await p.release("auth_start", { error: "rate_limited" });
      await p.settle();
      const after = await form(p);
      assert.deepEqual([after.button, after.error], [["Send code", false], "Could not sign in. Check the code or try again later."]);
    } finally {
      await p.close();
    }
  });

  test("Use another email returns to an editable address and sends nothing", async () => {
    const p = await signedOut();
    try {
      await p.page.fill("#email", "player@example.com");
      await p.click("#auth-form button");
      await p.page.waitForSelector("#change-email");
      await p.mark();
      await p.click("#change-email");
      assert.deepEqual(await form(p), {
        email: "player@example.com",
        readOnly: false,
        code: null,
        button: ["Send code", false],
        error: "",
        change: false,
      });
      assert.deepEqual((await p.since()).filter((call) => !call.name.startsWith("window.")), []);
    } finally {
      await p.close();
    }
  });

  test("the sign-in view takes the size of the chosen view and the chosen view returns after signing in", async () => {
    const p = await openControl(env, { sources: SOURCES });
    try {
      await p.click("#settings");
      await p.deliver("account", SIGNED_OUT);
      assert.equal(await p.exists("#auth-form"), true);
      const sizes = (await p.windowOperations()).filter((call) => call.name === "window.set_size").map((call) => call.args);
      assert.deepEqual(sizes.at(-1), { width: 408, height: 580 });
      await p.deliver("account", SIGNED_IN);
      assert.equal(await p.text(".view-title h1"), "Settings");
    } finally {
      await p.close();
    }
  });
});

describe("the account card", () => {
  test("shows the masked address as text and signs out here or everywhere, refreshing only after success", async () => {
    const p = await openControl(env, {
      sources: SOURCES,
      account: { ...SIGNED_IN, email: "<b>x</b>***@example.com" },
      responses: { auth_logout: { error: "credential_store_unavailable" } },
    });
    try {
      await p.click("#settings");
      assert.equal(await p.text("#account-email"), "<b>x</b>***@example.com");
      assert.equal(await p.exists("#account-email b"), false);

      await p.mark();
      await p.click("#sign-out-all");
      await p.waitForCall("client_error");
      const failed = await p.since();
      assert.deepEqual(failed[0], { name: "auth_logout", args: { everywhere: true } });
      assert.equal(failed.some((call) => call.name === "account_refresh"), false, "no refresh after a failed sign-out");

      await p.respond("auth_logout", { result: null });
      await p.respond("account_refresh", { result: SIGNED_OUT });
      await p.mark();
      await p.click("#sign-out");
      await p.waitForCall("account_refresh", 2);
      assert.deepEqual((await p.since()).slice(0, 2), [
        { name: "auth_logout", args: { everywhere: false } },
        { name: "account_refresh", args: {} },
      ]);
      await p.settle();
      assert.equal(await p.exists("#auth-form"), true);
    } finally {
      await p.close();
    }
  });
});
