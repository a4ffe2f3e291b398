// The overlay: draws each published view of translations over its source.
// A label element lives as long as its identity key, so a view that repeats
// the previous labels only moves and restyles them.

import { invoke, listen } from "../bridge.js";
import { spreadBoxes } from "../spread.js";
import { uiText } from "../texts.js";
import {
  checkPreferences,
  checkView,
  drawingOrder,
  drawsLike,
  fitSearch,
  isNewerView,
  labelKeys,
  placeLabel,
  splitSpeaker,
  verticalBox,
  widenedVerticalBox,
} from "../overlay-layout.js";

const LEAVE_MS = 120;
const INDICATOR_MS = 3000;
const SPREAD_GAP = 4;

function px(value) {
  return `${value}px`;
}

/** Writes a new label's content: a bold speaker name and the rest, or the whole text. */
function fillLabel(element, text) {
  const speaker = splitSpeaker(text);
  if (speaker) {
    const name = document.createElement("strong");
    name.textContent = `${speaker.name}: `;
    element.append(name, document.createTextNode(speaker.rest));
  } else {
    element.textContent = text;
  }
}

function overflows(element) {
  return element.scrollHeight > element.clientHeight || element.scrollWidth > element.clientWidth;
}

export async function startOverlay({ mount }) {
  let currentView = null;
  let preferences = null;
  let indicatorTimer = null;
  const leaveTimers = new Map();
  const fits = new WeakMap();

  function markLeaving(element) {
    if (element.classList.contains("leaving")) return;
    element.classList.add("leaving");
    clearTimeout(leaveTimers.get(element));
    leaveTimers.set(
      element,
      setTimeout(() => {
        leaveTimers.delete(element);
        if (element.classList.contains("leaving")) element.remove();
      }, LEAVE_MS),
    );
  }

  function keepLabel(element) {
    if (!element.classList.contains("leaving")) return;
    element.classList.remove("leaving");
    clearTimeout(leaveTimers.get(element));
    leaveTimers.delete(element);
  }

  function widenVertical(element, label, frame, width) {
    const widened = widenedVerticalBox(label, frame, width);
    const style = element.style;
    style.width = px(widened.width);
    style.left = px(widened.left);
    style.height = "auto";
    style.overflow = "visible";
  }

  /**
   * Puts a vertical label on its source box at its starting size. A label
   * whose box and sizes are those of its last fitting takes that result at
   * once (its content never changes, so it would fit the same way); any
   * other gives back the search to run for it.
   */
  function startVertical(element, label, frame, preferredSize) {
    const box = verticalBox(label, frame);
    const style = element.style;
    style.left = px(box.left);
    style.top = px(box.top);
    style.width = px(box.width);
    style.height = px(box.height);
    style.minHeight = "0px";
    style.boxSizing = "border-box";
    style.padding = "4px";
    style.textAlign = "center";
    style.overflow = "hidden";
    const size = Math.max(preferredSize, Math.min(36, label.line_height * frame.u));
    const fitKey = `${box.width}|${box.height}|${size}|${preferredSize}`;
    const cached = fits.get(element);
    if (cached?.fitKey === fitKey) {
      style.fontSize = px(cached.size);
      if (cached.widen) widenVertical(element, label, frame, box.width);
      return null;
    }
    const search = fitSearch(size, preferredSize);
    style.fontSize = px(search.size);
    return { element, label, fitKey, search, width: box.width };
  }

  /**
   * Runs the size searches of the vertical labels, then widens the ones
   * that still overflow. Labels do not change each other's size, so the
   * searches run side by side: every round measures all of them and only
   * then writes, which costs one layout per round instead of one per
   * measurement.
   */
  function fitVerticals(searches, frame) {
    let active = searches;
    while (active.length > 0) {
      const overflowing = active.map(({ element }) => overflows(element));
      const next = [];
      active.forEach((fitting, index) => {
        const { element, label, fitKey, search } = fitting;
        search.observe(overflowing[index]);
        element.style.fontSize = px(search.size);
        if (!search.done) {
          next.push(fitting);
          return;
        }
        fits.set(element, { fitKey, size: search.size, widen: search.widen });
        if (search.widen) widenVertical(element, label, frame, fitting.width);
      });
      active = next;
    }
  }

  function drawView() {
    const view = currentView;
    if (!view || !view.width || !view.height) return;
    const W = window.innerWidth;
    const H = window.innerHeight;
    const frame = { W, H, a: W / view.width, u: H / view.height };
    const preferredSize = preferences.font_size;
    const background = `rgba(18, 18, 18, ${preferences.opacity})`;

    mount.className = "positioned";

    const existing = new Map();
    for (const element of mount.querySelectorAll(":scope > .source-label")) {
      existing.set(element.dataset.key, element);
    }

    const ordered = drawingOrder(view.labels);
    const keys = labelKeys(ordered, view.style);
    const count = ordered.length;
    const drawn = new Set();
    const spreading = [];
    const fitting = [];

    ordered.forEach((label, index) => {
      const key = keys[index];
      drawn.add(key);
      let element = existing.get(key);
      if (!element) {
        element = document.createElement("div");
        element.className = "source-label";
        element.dataset.key = key;
        fillLabel(element, label.text);
        mount.append(element);
        existing.set(key, element);
      }
      keepLabel(element);

      const place = placeLabel(label, index, count, view, frame, preferredSize);
      const style = element.style;
      style.left = px(place.left);
      style.top = px(place.top);
      style.width = px(place.width);
      style.minHeight = px(place.minHeight);
      style.textAlign = place.textAlign;
      style.fontSize = px(place.fontSize);

      const vertical = label.vertical === true;
      element.dataset.vertical = String(vertical);
      style.height = "";
      style.overflow = "";

      if (vertical) {
        fitting.push({ element, label });
      } else {
        style.boxSizing = "";
        style.padding = "";
        spreading.push({ element, left: place.left, top: place.top });
      }
      style.backgroundColor = background;
    });

    for (const [key, element] of existing) {
      if (!drawn.has(key)) markLeaving(element);
    }

    const searches = [];
    for (const { element, label } of fitting) {
      const search = startVertical(element, label, frame, preferredSize);
      if (search) searches.push(search);
    }

    // Sizes are read only now, after every label has been written, so the
    // whole drawing costs one layout, which the first round of fitting
    // shares: vertical labels never change the size of the others.
    const rects = spreading.map(({ element, left, top }) => ({
      x: left,
      y: top,
      width: element.offsetWidth,
      height: element.offsetHeight,
    }));
    fitVerticals(searches, frame);
    spreadBoxes(rects, SPREAD_GAP).forEach((rect, index) => {
      const { element } = spreading[index];
      element.style.top = px(Math.max(0, Math.min(rect.y, H - rect.height)));
    });

    for (const box of mount.querySelectorAll(":scope > .detected-box")) box.remove();
    for (const box of view.boxes ?? []) {
      const element = document.createElement("div");
      element.className = "detected-box";
      element.style.left = px(box.x * frame.a);
      element.style.top = px(box.y * frame.u);
      element.style.width = px(box.width * frame.a);
      element.style.height = px(box.height * frame.u);
      mount.append(element);
    }
  }

  function acceptView(view) {
    if (!isNewerView(currentView, checkView(view))) return;
    const unchanged = drawsLike(currentView, view);
    currentView = view;
    // At rest the page does nothing: no layout, no style written.
    if (!unchanged) drawView();
  }

  document.body.className = "overlay";

  preferences = checkPreferences(await invoke("get_preferences", {}));

  await listen("preferences", (payload) => {
    preferences = checkPreferences(payload);
    drawView();
  });

  const indicator = document.createElement("aside");
  indicator.className = "live-indicator";
  indicator.hidden = true;
  const dot = document.createElement("i");
  dot.className = "live-dot";
  indicator.append(dot, document.createTextNode(` ${uiText("live")}`));
  document.body.append(indicator);

  await listen("translation-started", () => {
    if (preferences.indicator !== true) return;
    clearTimeout(indicatorTimer);
    indicator.hidden = false;
    indicatorTimer = setTimeout(() => {
      indicatorTimer = null;
      indicator.hidden = true;
    }, INDICATOR_MS);
  });

  await listen("screen", acceptView);

  window.addEventListener("resize", drawView);

  await invoke("overlay_ready", {});
}
