import { describe, test } from "node:test";
import assert from "node:assert/strict";

import { dropdownMarkup } from "../../../frontend/src/dropdown.js";
import { icon, iconNames } from "../../../frontend/src/icons.js";

// Markup is only inspected here as text; its behaviour is tested in Chromium.
describe("dropdownMarkup", () => {
  const options = [
    { value: "en", text: "English" },
    { value: "ko", text: "한국어" },
  ];

  test("marks the selected option and shows its text in the trigger", () => {
    const html = dropdownMarkup("ui", "UI language", options, "ko");
    assert.match(html, /class="dropdown-value">한국어</);
    assert.match(html, /data-value="ko" aria-selected="true">.*?class="checkmark" aria-hidden="true">✓</);
    assert.match(html, /data-value="en" aria-selected="false">.*?class="checkmark" aria-hidden="true"><\/span>/);
    assert.match(html, /aria-controls="ui-list"/);
    assert.match(html, /id="ui-list" role="listbox" aria-label="UI language" hidden/);
  });

  test("with no matching value, shows the first option and selects none", () => {
    const html = dropdownMarkup("ui", "UI language", options, "fr");
    assert.match(html, /class="dropdown-value">English</);
    assert.doesNotMatch(html, /aria-selected="true"/);
    assert.doesNotMatch(html, /✓/);
  });

  test("escapes every text it is given", () => {
    const html = dropdownMarkup('x"><img', "<b>", [{ value: '"><script>', text: "<i>a</i>&" }], '"><script>');
    assert.doesNotMatch(html, /<script>|<img|<b>|<i>/);
    assert.match(html, /&lt;i&gt;a&lt;\/i&gt;&amp;/);
  });
});

describe("icon", () => {
  test("every icon of the set is a 24 by 24 stroked drawing hidden from assistive technology", () => {
    assert.deepEqual(
      [...iconNames].sort(),
      ["back", "below", "brand", "chevron", "overlay", "pause", "play", "reply", "scan", "search", "settings", "subtitle", "window"],
    );
    for (const name of iconNames) {
      const svg = icon(name);
      assert.match(svg, /viewBox="0 0 24 24"/, name);
      assert.match(svg, /fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"/, name);
      assert.match(svg, /aria-hidden="true"/, name);
      assert.match(svg, /<svg[^>]*>.+<\/svg>$/, `${name} draws something`);
    }
  });

  test("brand and play are filled, not stroked", () => {
    assert.match(icon("brand"), /fill="currentColor" stroke="none"/);
    assert.match(icon("play"), /fill="currentColor" stroke="none"/);
  });

  test("a name outside the set gives an empty drawing", () => {
    assert.match(icon("nope"), /^<svg[^>]*><\/svg>$/);
    assert.match(icon("toString"), /^<svg[^>]*><\/svg>$/);
  });
});
