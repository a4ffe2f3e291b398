// The page-test harness itself: a page handed from one test to the next
// carries nothing of the earlier test with it, and a test that needs two
// pages at once gets two.

import { describe, test } from "../harness.mjs";
import assert from "node:assert/strict";

import { openPage, useBrowser } from "../harness.mjs";

const env = useBrowser();

/** What an earlier test could have left behind in the page. */
const leftovers = (p) =>
  p.page.evaluate(async () => ({
    storage: Object.keys(localStorage),
    session: Object.keys(sessionStorage),
    calls: window.__mock.calls.map((call) => call.name),
    platform: navigator.platform,
    bridge: typeof window.__bridge,
    width: innerWidth,
    reducedMotion: matchMedia("(prefers-reduced-motion: reduce)").matches,
    // A real clock: now is the wall time and a timer fires on its own.
    now: Date.now(),
    timerFired: await new Promise((resolve) => {
      setTimeout(() => resolve(true), 1);
    }),
  }));

describe("a page handed to the next test", () => {
  test("keeps nothing of the test before: storage, bridge, answers, clock, viewport, media", async () => {
    const first = await openPage(env.runtime, env.server.origin, {
      query: "view=toast",
      storage: { "ui-language": "ko" },
      platform: "MacIntel",
      bridge: false,
      clock: true,
      viewport: { width: 500, height: 300 },
      reducedMotion: "no-preference",
    });
    await first.page.evaluate(() => sessionStorage.setItem("left", "behind"));
    await first.page.clock.runFor(5000);
    assert.equal(await first.page.evaluate(() => Date.now()), 6000);
    const firstPage = first.page;
    await first.close();

    const before = Date.now();
    const second = await openPage(env.runtime, env.server.origin, { query: "view=toast" });
    try {
      // The same page, or this test would prove nothing about reuse.
      assert.equal(second.page, firstPage);
      const seen = await leftovers(second);
      assert.deepEqual(
        { ...seen, now: undefined },
        {
          storage: [],
          session: [],
          calls: [],
          platform: "Linux x86_64",
          bridge: "object",
          width: 1280,
          reducedMotion: true,
          now: undefined,
          timerFired: true,
        },
      );
      assert.ok(seen.now >= before - 1000, `the page's clock says ${seen.now}, the test's ${before}`);
    } finally {
      await second.close();
    }
  });

  test("records only its own console lines and requests", async () => {
    const first = await openPage(env.runtime, env.server.origin, { query: "view=toast" });
    const logged = first.page.waitForEvent("console");
    await first.page.evaluate(() => console.log("from the first test"));
    await logged;
    await first.close();

    const second = await openPage(env.runtime, env.server.origin, { query: "view=toast" });
    try {
      const own = second.page.waitForEvent("console");
      await second.page.evaluate(() => console.log("from the second test"));
      await own;
      assert.deepEqual(
        second.consoleLines.filter((line) => line.text.startsWith("from the")).map((line) => line.text),
        ["from the second test"],
      );
      assert.ok(second.requests.some((url) => url.endsWith("/index.html?view=toast")), second.requests.join("\n"));
      // The first test's records stopped when it closed its page.
      assert.ok(!first.consoleLines.some((line) => line.text === "from the second test"));
      assert.equal(first.requests.filter((url) => url.includes("/index.html")).length, 1);
    } finally {
      await second.close();
    }
  });

  test("two pages open at once are two pages, each with its own bridge", async () => {
    const a = await openPage(env.runtime, env.server.origin, { query: "view=toast", storage: { "ui-language": "ko" } });
    const b = await openPage(env.runtime, env.server.origin, { query: "view=toast" });
    try {
      assert.notEqual(a.page, b.page);
      await a.page.evaluate(() => window.__bridge.invoke("only_in_a"));
      assert.ok((await a.names()).includes("only_in_a"));
      assert.ok(!(await b.names()).includes("only_in_a"));
      assert.deepEqual(await b.page.evaluate(() => Object.keys(localStorage)), []);
    } finally {
      await a.close();
      await b.close();
    }
  });
});
