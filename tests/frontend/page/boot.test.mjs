// The page document, the roles chosen by `view`, and failure reporting in
// each role, in headless Chromium with a mock bridge.

import { describe, test } from "../harness.mjs";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFile, readdir } from "node:fs/promises";
import { join } from "node:path";

import { defaultPreferences, distDir, openPage, useBrowser } from "../harness.mjs";

const env = useBrowser();

const FAILED_EN = "Something went wrong. Please try again.";
const FAILED_KO = "문제가 발생했어요. 다시 시도해 주세요.";

/** Throws inside the page, outside any handler of ours. */
const throwInPage = (page) =>
  page.evaluate(() => {
    setTimeout(() => {
      throw new Error("secret detail that must not leave the page");
    });
  });

const rejectInPage = (page) =>
  page.evaluate(() => {
    Promise.reject(new Error("secret detail that must not leave the page"));
  });

const stagesOf = (calls) => calls.filter((call) => call.name === "client_error").map((call) => call.args);

describe("the built page", () => {
  test("index.html names fingerprinted assets that exist and match their content", async () => {
    const html = await readFile(join(distDir, "index.html"), "utf8");
    const script = /<script type="module" crossorigin src="(\/assets\/index-([a-z0-9]{8})\.js)"><\/script>/.exec(html);
    const style = /<link rel="stylesheet" crossorigin href="(\/assets\/index-([a-z0-9]{8})\.css)" \/>/.exec(html);
    assert.ok(script, "module script in anonymous cross-origin mode");
    assert.ok(style, "style sheet in anonymous cross-origin mode");
    for (const [, path, fingerprint] of [script, style]) {
      const bytes = await readFile(join(distDir, path));
      assert.equal(createHash("sha256").update(bytes).digest("hex").slice(0, 8), fingerprint, path);
    }
    assert.deepEqual((await readdir(join(distDir, "assets"))).sort(), [script[1], style[1]].map((p) => p.slice(8)).sort());
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<meta charset="UTF-8" \/>/);
    assert.match(html, /<meta name="viewport" content="width=device-width,initial-scale=1" \/>/);
    assert.match(html, /<link rel="icon" type="image\/svg\+xml" href="\/favicon.svg" \/>/);
    assert.match(html, /<title>Quindaveral<\/title>/);
    assert.match(html, /<body>\s*<main id="app"><\/main>\s*<\/body>/);
    assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)/, "no inline script");
    assert.doesNotMatch(html, /\son[a-z]+=/, "no inline event handler");
  });

  test("the page icon is the star on a rounded square", async () => {
    const svg = await readFile(join(distDir, "favicon.svg"), "utf8");
    assert.match(svg, /viewBox="0 0 32 32"/);
    assert.match(svg, /<rect width="32" height="32" rx="7" fill="#09090B"\/>/);
    assert.equal(svg.match(/width="4.4" height="19" rx="0.5"/g).length, 3);
    assert.match(svg, /rotate\(60 16 16\)/);
    assert.match(svg, /rotate\(120 16 16\)/);
  });
});

describe("roles", () => {
  const roles = [
    { query: undefined, bodyClass: "control" },
    { query: "view=", bodyClass: "control" },
    { query: "view=overlay", bodyClass: "overlay" },
    { query: "view=zone&x=0.1&y=0.6&width=0.8&height=0.4", bodyClass: "zone-editor" },
    { query: "view=picker&monitor=1", bodyClass: "picker" },
    { query: "view=reply", bodyClass: "reply-window" },
    { query: "view=toast", bodyClass: "toast-window" },
  ];
  for (const { query, bodyClass } of roles) {
    test(`${query ?? "no query"} starts as "${bodyClass}" within the policy, loading only its own assets`, async () => {
      const p = await openPage(env.runtime, env.server.origin, {
        query,
        responses: { get_preferences: { result: defaultPreferences }, sources: { result: [] } },
      });
      try {
        await p.page.waitForFunction((name) => document.body.className === name, bodyClass);
        if (bodyClass === "overlay") await p.waitForCall("overlay_ready");
        assert.deepEqual(p.pageErrors, []);
        assert.deepEqual(await p.violations(), []);
        assert.deepEqual(stagesOf(await p.calls()), [], "nothing was reported");
        const foreign = p.requests.filter((url) => !url.startsWith(`${env.server.origin}/`));
        assert.deepEqual(foreign, []);
        const paths = p.requests.map((url) => new URL(url).pathname);
        for (const path of paths) assert.match(path, /^\/(index\.html|favicon\.svg|assets\/index-[a-z0-9]{8}\.(js|css))$/);
        assert.equal(await p.page.evaluate(() => document.documentElement.lang), "en");
      } finally {
        await p.close();
      }
    });
  }

  test("the toast invokes nothing", async () => {
    for (const query of ["view=toast"]) {
      const p = await openPage(env.runtime, env.server.origin, { query });
      try {
        await p.page.waitForFunction(() => document.body.className !== "");
        assert.deepEqual(await p.names(), [], query ?? "control");
      } finally {
        await p.close();
      }
    }
  });

  test("an unknown view starts no role and reports the stage settings", async () => {
    const p = await openPage(env.runtime, env.server.origin, { query: "view=bogus" });
    try {
      await p.waitForCall("client_error");
      assert.deepEqual(stagesOf(await p.calls()), [{ stage: "settings" }]);
      assert.equal(await p.page.evaluate(() => document.body.className), "");
      assert.equal(await p.page.evaluate(() => document.getElementById("app").childNodes.length), 0);
    } finally {
      await p.close();
    }
  });

  test("before a role sets its class the page paints nothing: its root and body are transparent", async () => {
    const p = await openPage(env.runtime, env.server.origin, { query: "view=bogus" });
    try {
      const backgrounds = await p.page.evaluate(() => [
        getComputedStyle(document.documentElement).backgroundColor,
        getComputedStyle(document.body).backgroundColor,
      ]);
      assert.deepEqual(backgrounds, ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
    } finally {
      await p.close();
    }
  });
});

describe("reportFailure", () => {
  test("overlay: a failed start-up step shows nothing and reports settings", async () => {
    const p = await openPage(env.runtime, env.server.origin, {
      query: "view=overlay",
      responses: { get_preferences: { error: "Command get_preferences failed" } },
    });
    try {
      await p.waitForCall("client_error");
      assert.deepEqual(await p.names(), ["get_preferences", "client_error"], "nothing after the failed step");
      assert.deepEqual(stagesOf(await p.calls()), [{ stage: "settings" }]);
      assert.equal(await p.page.evaluate(() => document.body.innerText.trim()), "");
    } finally {
      await p.close();
    }
  });

  test("overlay: a failed later step leaves the earlier listeners in force", async () => {
    const p = await openPage(env.runtime, env.server.origin, {
      query: "view=overlay",
      responses: { get_preferences: { result: defaultPreferences }, "event.listen:screen": { error: "refused" } },
    });
    try {
      await p.waitForCall("client_error");
      const calls = await p.calls();
      assert.deepEqual(
        calls.map((call) => call.args?.event ?? call.name),
        ["get_preferences", "preferences", "translation-started", "screen", "client_error"],
      );
      assert.equal(await p.page.evaluate(() => window.__mock.listening("translation-started")), true);
    } finally {
      await p.close();
    }
  });

  // `ready`: the last call of the role's start-up.
  const windowRoles = [
    { query: "view=zone", language: "en", text: FAILED_EN, ready: "zone_ready" },
    { query: "view=reply", language: "ko", text: FAILED_KO, ready: "event.listen" },
  ];
  for (const { query, language, text, ready } of windowRoles) {
    test(`${query}: a failure shows the failed text (${language}) and only the stage leaves the page`, async () => {
      const p = await openPage(env.runtime, env.server.origin, { query, storage: { "ui-language": language } });
      try {
        await p.waitForCall(ready);
        const started = (await p.calls()).length;
        await throwInPage(p.page);
        await p.waitForCall("client_error");
        await rejectInPage(p.page);
        await p.waitForCall("client_error", 2);
        const calls = (await p.calls()).slice(started);
        assert.deepEqual(calls.map((call) => call.name), ["client_error", "client_error"], "no get_status outside the control window");
        assert.deepEqual(stagesOf(calls), [{ stage: "settings" }, { stage: "settings" }]);
        assert.doesNotMatch(JSON.stringify(calls), /secret/);
        assert.equal(await p.page.evaluate(() => document.getElementById("error").textContent), text);
        assert.equal(
          p.consoleLines.filter((line) => /secret/.test(line.text)).length,
          0,
          "the failure is not logged",
        );
      } finally {
        await p.close();
      }
    });
  }

  test("picker: an error reports picker-drag, an unhandled rejection picker-save", async () => {
    const p = await openPage(env.runtime, env.server.origin, { query: "view=picker&monitor=1" });
    try {
      await p.page.waitForFunction(() => document.body.className === "picker");
      await throwInPage(p.page);
      await p.waitForCall("client_error");
      await rejectInPage(p.page);
      await p.waitForCall("client_error", 2);
      assert.deepEqual(stagesOf(await p.calls()), [{ stage: "picker-drag" }, { stage: "picker-save" }]);
    } finally {
      await p.close();
    }
  });

  test("toast: a failure is reported and the text stays", async () => {
    const p = await openPage(env.runtime, env.server.origin, { query: "view=toast" });
    try {
      await p.page.waitForFunction(() => document.body.className === "toast-window");
      const before = await p.page.evaluate(() => document.body.innerText);
      await throwInPage(p.page);
      await p.waitForCall("client_error");
      assert.deepEqual(stagesOf(await p.calls()), [{ stage: "settings" }]);
      assert.equal(await p.page.evaluate(() => document.body.innerText), before);
    } finally {
      await p.close();
    }
  });

  /** The control window once its start-up has ended; returns the page and the number of calls so far. */
  async function startedControl(responses) {
    const p = await openPage(env.runtime, env.server.origin, {
      responses: { get_preferences: { result: defaultPreferences }, sources: { result: [] }, ...responses },
    });
    await p.page.waitForFunction(() => window.__mock.listening("window.close_requested"));
    return { p, before: (await p.calls()).length };
  }

  test("control window: the report is followed by get_status and operation-error with that status", async () => {
    const status = { running: false, message: "Stopped", last_error: "settings failed; check the visible error in the window" };
    const { p, before } = await startedControl({ get_status: { result: status } });
    try {
      await p.page.evaluate(() => {
        window.__operationErrors = [];
        window.addEventListener("operation-error", (event) => window.__operationErrors.push(event.detail));
      });
      await rejectInPage(p.page);
      await p.page.waitForFunction(() => window.__operationErrors.length === 1);
      const calls = (await p.calls()).slice(before);
      assert.deepEqual(calls.map((call) => call.name), ["client_error", "get_status"]);
      assert.deepEqual(stagesOf(calls), [{ stage: "settings" }]);
      assert.deepEqual(await p.page.evaluate(() => window.__operationErrors), [status]);
    } finally {
      await p.close();
    }
  });

  const reportFailures = [
    { failing: "client_error", names: ["client_error"] },
    { failing: "get_status", names: ["client_error", "get_status"] },
  ];
  for (const { failing, names } of reportFailures) {
    test(`control window: when ${failing} fails, only the console line follows`, async () => {
      const { p, before } = await startedControl({});
      try {
        await p.page.evaluate((name) => window.__mock.respond(name, { error: "Command not allowed" }), failing);
        await p.page.evaluate(() => {
          window.__operationErrors = 0;
          window.addEventListener("operation-error", () => window.__operationErrors++);
        });
        const line = p.page.waitForEvent("console", (message) => message.text() === "Could not report frontend failure");
        await throwInPage(p.page);
        await line;
        assert.deepEqual((await p.calls()).slice(before).map((call) => call.name), names, "no retry");
        assert.equal(await p.page.evaluate(() => window.__operationErrors), 0);
      } finally {
        await p.close();
      }
    });
  }
});
