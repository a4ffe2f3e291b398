// The control window's source chooser in headless Chromium with the mock
// bridge: windows only, the remembered order, restoring the last choice,
// search, Refresh and choosing.

import { describe, test } from "../harness.mjs";
import assert from "node:assert/strict";

import { useBrowser } from "../harness.mjs";
import { openControl, windowSource, display } from "./control-fixture.mjs";

const env = useBrowser();

const listed = (p) =>
  p.page.evaluate(() =>
    [...document.querySelectorAll("#window-list .window-card")].map((card) => [
      card.querySelector("b").textContent,
      card.querySelector(".source-copy > span").textContent,
    ]),
  );

async function openChooser(p) {
  await p.click("#choose");
  await p.page.waitForSelector("#window-list");
}

describe("the chooser", () => {
  const SOURCES = [
    display(1, "Built-in"),
    windowSource(11, "Viewer — Episode 1"),
    display(2, "HDMI-1"),
    windowSource(12, "Viewer — Episode 2"),
    windowSource(13, "Notes"),
  ];

  test("offers windows only; the search ignores case; no match shows the empty text; Refresh keeps the typed text", async () => {
    const p = await openControl(env, { sources: SOURCES });
    try {
      await p.mark();
      await openChooser(p);
      assert.equal((await p.since())[0].name, "sources", "opened on a fresh list");
      assert.equal(await p.text(".view-title h1"), "Translate this window");
      assert.deepEqual(await listed(p), [
        ["Viewer", "Episode 1"],
        ["Viewer", "Episode 2"],
        ["Notes", ""],
      ]);

      await p.page.fill("#search", "EPISODE 2");
      assert.deepEqual(await listed(p), [["Viewer", "Episode 2"]]);
      await p.page.fill("#search", "zzz");
      assert.deepEqual([await listed(p), await p.text("#window-list")], [[], "No windows found"]);

      await p.respond("sources", { result: [...SOURCES, windowSource(14, "Player — Intro")] });
      await p.click("#refresh");
      await p.waitForCall("sources", 3);
      await p.settle();
      assert.equal(await p.page.inputValue("#search"), "zzz");
      assert.equal((await listed(p)).length, 4, "the whole new list");
    } finally {
      await p.close();
    }
  });

  test("labels are split at the first separator and set as text", async () => {
    const hostile = windowSource(20, '<img src=x onerror="window.__pwned=1"> — <b>title</b> — more');
    const p = await openControl(env, { sources: [windowSource(19, "Viewer — Episode 3 — Part 1"), hostile] });
    try {
      await openChooser(p);
      assert.deepEqual(await listed(p), [
        ["Viewer", "Episode 3 — Part 1"],
        ['<img src=x onerror="window.__pwned=1">', "<b>title</b> — more"],
      ]);
      assert.equal(await p.page.evaluate(() => document.querySelector("#window-list img, #window-list .source-copy b b") === null), true);
      assert.equal(await p.page.evaluate(() => window.__pwned ?? null), null);
    } finally {
      await p.close();
    }
  });

  test("choosing a window remembers it, configures it and shows it on the main view", async () => {
    const p = await openControl(env, {
      sources: SOURCES,
      storage: { "app-windows": JSON.stringify({ Notes: "Notes" }) },
      manualZone: true,
    });
    try {
      await openChooser(p);
      await p.mark();
      await p.click("#window-list .window-card:nth-child(3)");
      await p.waitForCall("manual_zone");
      await p.settle();
      const configure = (await p.since()).find((call) => call.name === "configure");
      assert.deepEqual(configure.args.source, { kind: "window", id: 12 });
      assert.deepEqual(
        await p.page.evaluate(() => [localStorage.getItem("last-source"), localStorage.getItem("app-windows")]),
        [JSON.stringify(SOURCES[3]), JSON.stringify({ Notes: "Notes", Viewer: "Viewer — Episode 2" })],
      );
      assert.deepEqual([await p.text("#app-name"), await p.text("#window-title")], ["Viewer", "Episode 2"]);
      assert.equal(await p.text(".area span"), "Custom area", "manual_zone's answer");
    } finally {
      await p.close();
    }
  });

  test("a choice whose configure step fails stays chosen and keeps the chooser on screen", async () => {
    const p = await openControl(env, { sources: SOURCES, responses: { configure: { error: "Window closed or hidden; select again" } } });
    try {
      await openChooser(p);
      await p.click("#window-list .window-card:nth-child(1)");
      await p.waitForCall("client_error");
      await p.settle();
      assert.equal(await p.exists("#window-list"), true);
      assert.equal(JSON.parse(await p.page.evaluate(() => localStorage.getItem("last-source"))).label, "Viewer — Episode 1");
    } finally {
      await p.close();
    }
  });

  test("stored app-windows that is not JSON fails the load and the choice, and both are reported", async () => {
    const p = await openControl(env, { sources: SOURCES, storage: { "app-windows": "{oops" } });
    try {
      await p.waitForCall("client_error");
      assert.equal((await p.names()).includes("configure"), false);
      await p.respond("sources", { error: "Could not list windows" });
      await p.click("#choose");
      await p.waitForCall("client_error", 2);
      assert.equal(await p.exists("#window-list"), false, "a failed load keeps the main view on screen");
      await p.respond("sources", { result: SOURCES });
      await p.page.evaluate(() => localStorage.setItem("app-windows", "{}"));
      await openChooser(p);
      await p.page.evaluate(() => localStorage.setItem("app-windows", "[oops"));
      await p.click("#window-list .window-card:nth-child(2)");
      await p.waitForCall("client_error", 3);
      assert.equal(JSON.parse(await p.page.evaluate(() => localStorage.getItem("last-source"))).label, "Viewer — Episode 2");
      assert.equal((await p.names()).includes("configure"), false);
    } finally {
      await p.close();
    }
  });
});

describe("restoring the last choice and the order", () => {
  const viewer1 = windowSource(31, "Viewer — Episode 1");
  const viewer2 = windowSource(32, "Viewer — Episode 2");
  const game = windowSource(33, "MapleStory", true);
  const notes = windowSource(34, "Notes — Shopping");
  const cases = [
    { name: "by label", list: [viewer2, viewer1, game], last: "Viewer — Episode 1", chosen: 31 },
    { name: "by application name", list: [notes, viewer2, game], last: "Viewer — Episode 1", chosen: 32 },
    { name: "a stored application name alone", list: [notes, viewer2], last: "Viewer", chosen: 32 },
    { name: "no window of it: the first suggested", list: [notes, game, windowSource(35, "Raid", true)], last: "Viewer — Episode 1", chosen: 33 },
    { name: "nothing stored: the first suggested", list: [notes, game], last: undefined, chosen: 33 },
    { name: "none suggested: none", list: [notes, viewer2], last: "Player", chosen: null },
    { name: "an unreadable record restores nothing", list: [viewer1, game], raw: "{not json", chosen: 33 },
    { name: "a record without a text label restores nothing", list: [viewer1, game], raw: '{"label":5}', chosen: 33 },
  ];
  for (const { name, list, last, raw, chosen } of cases) {
    test(name, async () => {
      const storage = {};
      if (last !== undefined) storage["last-source"] = JSON.stringify({ source: { kind: "window", id: 1 }, label: last, suggested: false });
      if (raw !== undefined) storage["last-source"] = raw;
      const p = await openControl(env, { sources: [display(1, "Built-in"), ...list], storage });
      try {
        const configure = (await p.calls()).find((call) => call.name === "configure");
        assert.equal(configure?.args.source.id ?? null, chosen);
        if (chosen === null) {
          assert.deepEqual([await p.text("#app-name"), await p.text("#window-title")], ["Choose a window", ""]);
          assert.equal(await p.page.evaluate(() => document.getElementById("toggle").disabled), true);
        }
        assert.equal((await p.names()).includes("client_error"), false, "nothing reported");
      } finally {
        await p.close();
      }
    });
  }

  test("the remembered window of each application comes first, in the order received", async () => {
    const list = [
      windowSource(1, "Notes — Shopping"),
      windowSource(2, "Viewer — Episode 1"),
      windowSource(3, "Notes — Ideas"),
      windowSource(4, "Mail — Inbox"),
      windowSource(5, "Viewer — Episode 2"),
    ];
    const p = await openControl(env, {
      sources: list,
      storage: { "app-windows": JSON.stringify({ Notes: "Notes — Ideas", Viewer: "Viewer — Episode 2", Gone: "Gone — x" }) },
    });
    try {
      await openChooser(p);
      assert.deepEqual(
        (await listed(p)).map(([app, title]) => `${app} — ${title}`),
        ["Notes — Ideas", "Viewer — Episode 2", "Notes — Shopping", "Viewer — Episode 1", "Mail — Inbox"],
      );
      await p.click("#back");
      assert.equal(await p.text("#app-name"), "Choose a window", "remembering orders, it does not choose");
    } finally {
      await p.close();
    }
  });

  test("a chosen window stays chosen when a later list no longer has it", async () => {
    const p = await openControl(env, { sources: [windowSource(7, "Viewer — Episode 1", true)] });
    try {
      await p.respond("sources", { result: [windowSource(8, "Player — Intro", true)] });
      await openChooser(p);
      await p.click("#back");
      assert.deepEqual([await p.text("#app-name"), await p.text("#window-title")], ["Viewer", "Episode 1"]);
      await p.mark();
      await p.click("#adjust");
      await p.waitForCall("adjust_zone");
      assert.deepEqual((await p.since()).find((call) => call.name === "configure").args.source, { kind: "window", id: 7 });
    } finally {
      await p.close();
    }
  });
});
