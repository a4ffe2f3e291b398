import { afterEach, describe, test } from "node:test";
import assert from "node:assert/strict";

import {
  copiedText,
  fillPlaceholder,
  linesLeftText,
  pasteKeyFor,
  textKeys,
  uiLanguage,
  uiText,
} from "../../../frontend/src/texts.js";

// A stand-in for the page's local storage.
function useStorage(entries) {
  const map = new Map(Object.entries(entries));
  globalThis.localStorage = {
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
    removeItem: (key) => map.delete(key),
  };
  return map;
}

afterEach(() => {
  delete globalThis.localStorage;
});

describe("uiLanguage", () => {
  const cases = [
    [{}, "en", "absent"],
    [{ "ui-language": "" }, "en", "empty"],
    [{ "ui-language": "en" }, "en"],
    [{ "ui-language": "KO" }, "en", "capitals"],
    [{ "ui-language": "ko " }, "en", "trailing space"],
    [{ "ui-language": "ja" }, "en"],
    [{ "ui-language": "ko" }, "ko"],
  ];
  for (const [entries, want, note] of cases) {
    test(`${note ?? JSON.stringify(entries)} -> ${want}`, () => {
      useStorage(entries);
      assert.equal(uiLanguage(), want);
      assert.equal(uiText("live"), want === "ko" ? "번역 중" : "Live");
    });
  }

  test("without any storage the interface is English", () => {
    assert.equal(uiLanguage(), "en");
  });

  test("a storage that throws leaves the interface English", () => {
    globalThis.localStorage = {
      getItem() {
        throw new Error("denied");
      },
    };
    assert.equal(uiLanguage(), "en");
  });

  test("the storage is read afresh at every lookup", () => {
    const map = useStorage({ "ui-language": "ko" });
    assert.equal(uiText("failed"), "문제가 발생했어요. 다시 시도해 주세요.");
    map.set("ui-language", "en");
    assert.equal(uiText("failed"), "Something went wrong. Please try again.");
  });
});

describe("the text table", () => {
  test("holds exactly the 76 keys, each with an English and a Korean text", () => {
    assert.equal(textKeys.length, 76);
    assert.equal(new Set(textKeys).size, 76);
    for (const language of ["en", "ko"]) {
      useStorage({ "ui-language": language });
      for (const key of textKeys) {
        const text = uiText(key);
        assert.equal(typeof text, "string", key);
        assert.ok(text.length > 0, `${key} in ${language}`);
        assert.doesNotMatch(text, /[<>]/, `${key} is plain text`);
      }
    }
  });

  const cases = [
    ["app", "Quindaveral", "Quindaveral"],
    ["failed", "Something went wrong. Please try again.", "문제가 발생했어요. 다시 시도해 주세요."],
    ["copied", "Copied. Press {key}+V in chat", "복사했어요. 채팅에서 {key}+V를 누르세요"],
    ["left", "{count} lines left", "{count}줄 남음"],
    ["updateInstalling", "Installing update…", "업데이트를 설치하고 있어요…"],
    ["pickHint", "Drag over chat or dialogue. Escape cancels.", "채팅이나 대화 영역을 드래그하세요. Escape로 취소합니다."],
    ["live", "Live", "번역 중"],
    ["retry", "Retry", "다시 시도"],
  ];
  for (const [key, en, ko] of cases) {
    test(`${key}`, () => {
      useStorage({});
      assert.equal(uiText(key), en);
      useStorage({ "ui-language": "ko" });
      assert.equal(uiText(key), ko);
    });
  }

  test("the ellipsis is one character", () => {
    useStorage({});
    assert.ok(uiText("pressKeys").endsWith("…"));
    assert.equal(uiText("pressKeys").length, "Press keys".length + 1);
  });

  test("an unknown key is refused, also one inherited from Object", () => {
    assert.throws(() => uiText("nonexistent"), /Unknown interface text key/);
    assert.throws(() => uiText("toString"), /Unknown interface text key/);
  });
});

describe("placeholders and the paste key", () => {
  const platforms = [
    ["MacIntel", "Cmd"],
    ["iPhone", "Cmd"],
    ["iPad", "Cmd"],
    ["Linux x86_64", "Ctrl"],
    ["Win32", "Ctrl"],
    ["", "Ctrl"],
    [undefined, "Ctrl"],
  ];
  for (const [platform, want] of platforms) {
    test(`paste key on ${JSON.stringify(platform)} is ${want}`, () => assert.equal(pasteKeyFor(platform), want));
  }

  const toasts = [
    ["en", "Cmd", "Copied. Press Cmd+V in chat"],
    ["en", "Ctrl", "Copied. Press Ctrl+V in chat"],
    ["ko", "Cmd", "복사했어요. 채팅에서 Cmd+V를 누르세요"],
    ["ko", "Ctrl", "복사했어요. 채팅에서 Ctrl+V를 누르세요"],
  ];
  for (const [language, key, want] of toasts) {
    test(`toast text in ${language} with ${key}`, () => {
      useStorage({ "ui-language": language });
      assert.equal(copiedText(key), want);
    });
  }

  const balances = [
    [1200, "1200 lines left", "1200줄 남음"],
    [0, "0 lines left", "0줄 남음"],
    [null, "— lines left", "—줄 남음"],
    [undefined, "— lines left", "—줄 남음"],
  ];
  for (const [balance, en, ko] of balances) {
    test(`lines left with balance ${balance}`, () => {
      useStorage({});
      assert.equal(linesLeftText(balance), en);
      useStorage({ "ui-language": "ko" });
      assert.equal(linesLeftText(balance), ko);
    });
  }

  test("only the first placeholder is replaced, and the value is taken literally", () => {
    assert.equal(fillPlaceholder("{key}+{key}", "key", "Cmd"), "Cmd+{key}");
    assert.equal(fillPlaceholder("{count} left", "count", "$&$1"), "$&$1 left");
    assert.equal(fillPlaceholder("no placeholder", "count", "5"), "no placeholder");
  });
});
