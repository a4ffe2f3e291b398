// Tooltips of the control window, drawn by the page itself. The tooltip
// that the web view draws for a `title` attribute stays on screen until the
// pointer moves again, even after the element that showed it is gone (the
// mini bar giving way to the main view under a pointer at rest), and the
// page has no way to withdraw it. The page's own tooltip goes with the
// element that showed it.
//
// An element asks for a tooltip with the attribute `data-tooltip` (its
// text); its accessible name stays its own `aria-label` or content.

export const TOOLTIP_ATTRIBUTE = "data-tooltip";

/** How long the pointer rests on an element before its tooltip shows. */
export const TOOLTIP_DELAY_MS = 500;

/** Space between the element and its tooltip, and kept free at the window's edge. */
const GAP = 6;
const EDGE = 4;

/**
 * Places the shown tooltip `tip` at the element whose rectangle is `rect`:
 * centred below it, else centred above it, else (a window as low as the
 * mini bar) beside it, to its left or else to its right; always inside the
 * window.
 */
function place(tip, rect) {
  tip.style.left = "0px";
  tip.style.top = "0px";
  const { width, height } = tip.getBoundingClientRect();
  const windowWidth = document.documentElement.clientWidth;
  const windowHeight = window.innerHeight;
  const clampX = (x) => Math.max(EDGE, Math.min(x, windowWidth - EDGE - width));
  const clampY = (y) => Math.max(EDGE, Math.min(y, windowHeight - EDGE - height));
  const centred = clampX(rect.left + rect.width / 2 - width / 2);
  let left;
  let top;
  if (rect.bottom + GAP + height <= windowHeight - EDGE) {
    [left, top] = [centred, rect.bottom + GAP];
  } else if (rect.top - GAP - height >= EDGE) {
    [left, top] = [centred, rect.top - GAP - height];
  } else {
    top = clampY(rect.top + rect.height / 2 - height / 2);
    left = rect.left - GAP - width >= EDGE ? rect.left - GAP - width : clampX(rect.right + GAP);
  }
  tip.style.left = `${left}px`;
  tip.style.top = `${top}px`;
}

/**
 * Gives the elements under `scope` that carry `data-tooltip` their
 * tooltip: shown once the pointer has rested on one for a moment, hidden
 * when the pointer leaves it, on a press, a key, a scroll or the window
 * losing the focus, and at once when the element leaves the page (a
 * redraw of the view). Returns `hide`.
 */
export function installTooltips(scope) {
  const tip = document.createElement("div");
  tip.id = "tooltip";
  tip.className = "tooltip";
  tip.setAttribute("role", "tooltip");
  tip.hidden = true;
  document.body.append(tip);

  // The element whose tooltip is shown or about to be.
  let anchor = null;
  let timer = null;
  // Only watches while there is an anchor: a status redraws parts of the
  // view many times a second.
  const watcher = new MutationObserver(() => {
    if (anchor && !anchor.isConnected) hide();
  });

  function hide() {
    clearTimeout(timer);
    timer = null;
    watcher.disconnect();
    anchor?.removeAttribute("aria-describedby");
    anchor = null;
    tip.hidden = true;
  }

  function show() {
    timer = null;
    const text = anchor?.isConnected ? anchor.getAttribute(TOOLTIP_ATTRIBUTE) : null;
    if (!text) {
      hide();
      return;
    }
    tip.textContent = text;
    tip.hidden = false;
    place(tip, anchor.getBoundingClientRect());
    anchor.setAttribute("aria-describedby", tip.id);
  }

  function wait(element) {
    hide();
    anchor = element;
    watcher.observe(scope, { childList: true, subtree: true });
    timer = setTimeout(show, TOOLTIP_DELAY_MS);
  }

  document.addEventListener("pointerover", (event) => {
    const element = event.target instanceof Element ? event.target.closest(`[${TOOLTIP_ATTRIBUTE}]`) : null;
    if (element === anchor) return;
    if (element && scope.contains(element)) wait(element);
    else hide();
  });
  document.addEventListener("pointerout", (event) => {
    const next = event.relatedTarget;
    if (anchor && !(next instanceof Node && anchor.contains(next))) hide();
  });
  for (const type of ["pointerdown", "keydown", "wheel", "scroll"]) {
    document.addEventListener(type, () => anchor && hide(), { capture: true, passive: true });
  }
  window.addEventListener("blur", () => anchor && hide());

  return { hide };
}
