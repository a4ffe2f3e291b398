// A dropdown made of a trigger button and a list of option buttons, with the
// keyboard behaviour of a list box. The markup is built from escaped text;
// the behaviour is bound afterwards by id.

import { escapeHtml } from "./dom.js";
import { icon } from "./icons.js";

/**
 * Markup of a dropdown. `options` is a list of {value, text}; the option
 * whose value equals `selected` is shown and marked, else the first.
 */
export function dropdownMarkup(id, label, options, selected) {
  const chosen = options.find((option) => option.value === selected) ?? options[0];
  const items = options
    .map((option) => {
      const isSelected = option === chosen && option.value === selected;
      return (
        `<button type="button" role="option" tabindex="-1" data-value="${escapeHtml(option.value)}" aria-selected="${isSelected}">` +
        `<span class="option-text">${escapeHtml(option.text)}</span>` +
        `<span class="checkmark" aria-hidden="true">${isSelected ? "✓" : ""}</span>` +
        `</button>`
      );
    })
    .join("");
  return (
    `<div class="dropdown" id="${escapeHtml(id)}">` +
    `<button type="button" class="dropdown-trigger" aria-label="${escapeHtml(label)}" aria-haspopup="listbox" aria-expanded="false" aria-controls="${escapeHtml(id)}-list">` +
    `<span class="dropdown-value">${escapeHtml(chosen?.text ?? "")}</span>${icon("chevron")}` +
    `</button>` +
    `<div class="dropdown-list" id="${escapeHtml(id)}-list" role="listbox" aria-label="${escapeHtml(label)}" hidden>${items}</div>` +
    `</div>`
  );
}

const MOVING_KEYS = new Set(["ArrowDown", "ArrowUp", "Home", "End"]);

/** Space between trigger and list, and kept free between list and window edge. */
const GAP = 6;
const MARGIN = 12;
const LEAST_HEIGHT = 80;
const MOST_HEIGHT = 220;

/**
 * Places an open list at its trigger, inside the window: below the
 * trigger when the whole list fits there, else above it when it fits
 * there, else on the side with more room, where it scrolls. Its right edge
 * is the trigger's, unless that would put its left edge past the window's;
 * then its left edge is the trigger's. In a window too short for the least
 * height on either side the list moves over its trigger rather than past
 * the window's edge, which would cut it off.
 */
function placeList(trigger, list) {
  const rect = trigger.getBoundingClientRect();
  const windowWidth = document.documentElement.clientWidth;
  const windowHeight = window.innerHeight;
  list.style.left = "";
  list.style.right = `${windowWidth - rect.right}px`;
  list.style.top = "0px";
  list.style.maxHeight = `${MOST_HEIGHT}px`;
  const natural = list.getBoundingClientRect();

  const below = windowHeight - rect.bottom - GAP - MARGIN;
  const above = rect.top - GAP - MARGIN;
  const downward = natural.height <= below || (natural.height > above && below >= above);
  const maxHeight = Math.max(LEAST_HEIGHT, Math.min(MOST_HEIGHT, downward ? below : above));
  const height = Math.min(natural.height, maxHeight);
  const top = downward ? rect.bottom + GAP : rect.top - GAP - height;
  list.style.maxHeight = `${maxHeight}px`;
  list.style.top = `${Math.max(0, Math.min(top, windowHeight - height))}px`;
  if (rect.right - natural.width < 0) {
    list.style.right = "";
    list.style.left = `${Math.max(0, rect.left)}px`;
  }
}

/**
 * Gives the dropdown `id` its behaviour. `onChoose(value)` runs after a
 * choice (it may be asynchronous); its failure goes to `onError`, and is
 * ignored when no `onError` is given. Does nothing when no element has the id.
 */
export function bindDropdown(id, onChoose, onError) {
  const root = document.getElementById(id);
  if (!root) return;
  const trigger = root.querySelector(".dropdown-trigger");
  const list = root.querySelector(".dropdown-list");
  const valueText = trigger.querySelector(".dropdown-value");
  const options = [...list.querySelectorAll('[role="option"]')];

  let current = Math.max(0, options.findIndex((option) => option.getAttribute("aria-selected") === "true"));

  const isOpen = () => !list.hidden;

  function focusOption(index) {
    if (options.length === 0) return;
    current = (index + options.length) % options.length;
    options[current].focus();
  }

  function open() {
    list.hidden = false;
    placeList(trigger, list);
    trigger.setAttribute("aria-expanded", "true");
    focusOption(current);
  }

  function close(returnFocus) {
    list.hidden = true;
    trigger.setAttribute("aria-expanded", "false");
    if (returnFocus) trigger.focus();
  }

  options.forEach((option, index) => {
    option.addEventListener("focus", () => {
      current = index;
    });
  });

  trigger.addEventListener("click", () => {
    if (isOpen()) close(false);
    else open();
  });

  root.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      close(true);
    } else if (event.key === "Tab") {
      close(false);
    } else if (MOVING_KEYS.has(event.key)) {
      event.preventDefault();
      if (!isOpen()) {
        open();
      } else if (event.key === "Home") {
        focusOption(0);
      } else if (event.key === "End") {
        focusOption(options.length - 1);
      } else if (event.key === "ArrowDown") {
        focusOption(current + 1);
      } else {
        focusOption(current - 1);
      }
    }
  });

  root.addEventListener("focusout", (event) => {
    const next = event.relatedTarget;
    if (next instanceof Node && root.contains(next)) return;
    if (next instanceof Node) {
      close(false);
      return;
    }
    // Focus went nowhere in particular (the body, or another application):
    // look once the focus has settled.
    setTimeout(() => {
      if (isOpen() && !root.contains(document.activeElement)) close(false);
    });
  });

  // A press on an option must not move the focus out of the list before the
  // click arrives; some engines do not focus buttons on a press.
  list.addEventListener("mousedown", (event) => event.preventDefault());

  options.forEach((option, index) => {
    option.addEventListener("click", () => {
      options.forEach((other) => {
        const isChosen = other === option;
        other.setAttribute("aria-selected", String(isChosen));
        other.querySelector(".checkmark").textContent = isChosen ? "✓" : "";
      });
      current = index;
      valueText.textContent = option.querySelector(".option-text").textContent;
      close(true);
      const fail = (failure) => onError?.(failure);
      try {
        Promise.resolve(onChoose(option.dataset.value)).catch(fail);
      } catch (failure) {
        fail(failure);
      }
    });
  });
}
