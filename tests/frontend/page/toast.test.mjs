// The toast in Chromium: its one line in both languages and on both kinds
// of platform, and its look.

import { before, test } from "../harness.mjs";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { fileURLToPath } from "node:url";

import { openPage, useBrowser } from "../harness.mjs";

const screenshots = fileURLToPath(new URL("../screenshots/", import.meta.url));

const env = useBrowser();

before(async () => {
  await mkdir(screenshots, { recursive: true });
});

const cases = [
  { platform: "MacIntel", language: "en", want: "Copied. Press Cmd+V in chat" },
  { platform: "Linux x86_64", language: "ko", want: "복사했어요. 채팅에서 Ctrl+V를 누르세요" },
  { platform: "Linux x86_64", language: null, want: "Copied. Press Ctrl+V in chat" },
  { platform: "iPad", language: "ko", want: "복사했어요. 채팅에서 Cmd+V를 누르세요" },
];

for (const { platform, language, want } of cases) {
  test(`toast on ${platform} in ${language ?? "the default language"}`, async () => {
    const p = await openPage(env.runtime, env.server.origin, {
      query: "view=toast",
      platform,
      storage: language ? { "ui-language": language } : undefined,
      viewport: { width: 360, height: 48 },
    });
    try {
      await p.page.waitForFunction(() => document.body.className === "toast-window");
      assert.equal(await p.page.evaluate(() => document.getElementById("app").textContent), want);
      assert.equal(await p.page.evaluate(() => document.getElementById("app").children.length), 0, "plain text");
      assert.deepEqual(await p.names(), [], "no command, no event");
      await p.page.screenshot({ path: `${screenshots}toast-${language ?? "default"}-${platform.split(" ")[0]}.png` });
    } finally {
      await p.close();
    }
  });
}

test("a language change while the toast shows leaves its text", async () => {
  const p = await openPage(env.runtime, env.server.origin, { query: "view=toast", platform: "Linux x86_64" });
  try {
    await p.page.waitForFunction(() => document.body.className === "toast-window");
    await p.page.evaluate(() => localStorage.setItem("ui-language", "ko"));
    assert.equal(await p.page.evaluate(() => document.getElementById("app").textContent), "Copied. Press Ctrl+V in chat");
  } finally {
    await p.close();
  }
});

test("the toast is a dark pill with its text centred both ways", async () => {
  const p = await openPage(env.runtime, env.server.origin, { query: "view=toast", viewport: { width: 360, height: 48 } });
  try {
    await p.page.waitForFunction(() => document.body.className === "toast-window");
    const look = await p.page.evaluate(() => {
      const body = getComputedStyle(document.body);
      const text = document.createRange();
      text.selectNodeContents(document.getElementById("app"));
      const rect = text.getBoundingClientRect();
      return {
        background: body.backgroundColor,
        radius: body.borderTopLeftRadius,
        fontSize: body.fontSize,
        centreX: Math.round(rect.left + rect.width / 2),
        centreY: Math.round(rect.top + rect.height / 2),
        height: document.body.getBoundingClientRect().height,
      };
    });
    assert.equal(look.background, "rgba(18, 18, 18, 0.94)");
    assert.equal(look.radius, "999px");
    assert.equal(look.fontSize, "13px");
    assert.equal(look.height, 48);
    assert.ok(Math.abs(look.centreX - 180) <= 1, `centred across: ${look.centreX}`);
    assert.ok(Math.abs(look.centreY - 24) <= 1, `centred down: ${look.centreY}`);
  } finally {
    await p.close();
  }
});
