// The arithmetic of the overlay, apart from the page: which views to draw,
// the identity of a label, and where each label goes. Lengths of a view are
// pixels of the captured image; results are page pixels.

/**
 * Whether an incoming view replaces the current one. Views can arrive out
 * of order; sequences restart at 1 with each new revision.
 */
export function isNewerView(current, incoming) {
  if (!current) return true;
  if (incoming.revision < current.revision) return false;
  if (incoming.revision === current.revision && incoming.sequence <= current.sequence) return false;
  return true;
}

/**
 * Whether an incoming view draws exactly what the current one drew: it
 * differs at most in its sequence. Such views come again when nothing on
 * the overlay changed (a batch whose translations were already shown, the
 * page asking for the view); drawing one would only lay the page out again.
 */
export function drawsLike(current, incoming) {
  if (!current) return false;
  return JSON.stringify({ ...current, sequence: 0 }) === JSON.stringify({ ...incoming, sequence: 0 });
}

/** Labels sorted by the top, then the left of their source box; ties keep their order. */
export function drawingOrder(labels) {
  return [...labels].sort((p, q) => p.bbox.y - q.bbox.y || p.bbox.x - q.bbox.x);
}

/**
 * The identity keys of labels in drawing order: the same text in the same
 * style keeps its element from view to view, the n-th copy of a text its
 * n-th element.
 */
export function labelKeys(ordered, style) {
  const seen = new Map();
  return ordered.map((label) => {
    const occurrence = seen.get(label.text) ?? 0;
    seen.set(label.text, occurrence + 1);
    return JSON.stringify([label.text, style, occurrence]);
  });
}

/** The label's text size from its source's line size and the preferred size. */
export function labelFontSize(lineHeight, scaleY, preferredSize) {
  return Math.max(12, Math.min(36, lineHeight * scaleY * 0.8 * (preferredSize / 20)));
}

export function usesSubtitleLayout(view) {
  return view.style === "subtitle" || view.mode === "region";
}

/**
 * Where a label that is not vertical goes before spreading. `index` and
 * `count` are its place in the drawing order and the number of labels;
 * `frame` holds the window's size W, H and the scale factors a, u.
 */
export function placeLabel(label, index, count, view, frame, preferredSize) {
  const { W, u, a } = frame;
  const { x: bx, y: by, width: bw, height: bh } = label.bbox;
  const fontSize = labelFontSize(label.line_height, u, preferredSize);
  if (usesSubtitleLayout(view)) {
    const { x: zx, y: zy, width: zw, height: zh } = view.zone;
    const left = zx * a;
    return {
      left,
      top: Math.max(0, (zy + zh) * u - (count - index) * 48 - 16),
      width: Math.max(40, Math.min(W - left, zw * a)),
      minHeight: view.style === "cover" ? bh * u + 20 : 0,
      textAlign: "center",
      fontSize,
    };
  }
  const left = Math.max(0, bx * a - 16);
  const width = Math.max(40, Math.min(W - left, bw * a + 32));
  if (view.style === "below") {
    return { left, top: (by + bh) * u + 8, width, minHeight: 0, textAlign: "left", fontSize };
  }
  return { left, top: Math.max(0, by * u - 10), width, minHeight: bh * u + 20, textAlign: "left", fontSize };
}

/** The first box of a vertical label: its own source box, cut at the window. */
export function verticalBox(label, frame) {
  const { W, H, a, u } = frame;
  const { x: bx, y: by, width: bw, height: bh } = label.bbox;
  return {
    left: bx * a,
    top: by * u,
    width: Math.max(1, Math.min(bw * a, W - bx * a)),
    height: Math.max(1, Math.min(bh * u, H - by * u)),
  };
}

/** The widened box of a vertical label whose text does not fit its source box. */
export function widenedVerticalBox(label, frame, width) {
  const { W, a } = frame;
  const widened = Math.min(Math.max(width, 220), W);
  return { width: widened, left: Math.max(0, Math.min(label.bbox.x * a, W - widened)) };
}

/** How many 1 px steps a vertical label may shrink: until it is no larger than the preferred size. */
function shrinkSteps(startSize, preferredSize) {
  if (!(startSize > preferredSize)) return 0;
  let steps = Math.max(1, Math.ceil(startSize - preferredSize));
  while (startSize - steps > preferredSize) steps += 1;
  while (steps > 1 && startSize - (steps - 1) <= preferredSize) steps -= 1;
  return steps;
}

/**
 * The search for a vertical label's text size. The label starts at
 * `startSize` and shrinks by 1 px while it overflows and is larger than
 * `preferredSize`; if it still overflows then, it is widened. A larger text
 * never overflows less, so rather than measuring every step in turn the
 * search measures the last step, then the first, then halves the steps in
 * between: the same size, in a few measurements. The last step comes first
 * because a translation seldom fits a narrow column of vertical text even
 * at the preferred size, and then that one measurement settles it.
 *
 * `size` is the size to measure next; `observe(overflowing)` takes that
 * measurement. Once `done`, `size` is the label's size and `widen` whether
 * it overflows at that size.
 */
export function fitSearch(startSize, preferredSize) {
  const last = shrinkSteps(startSize, preferredSize);
  let step = last;
  // every step before `low` overflows; step `high` fits once measured (the
  // last step is measured first, so it is by the time `high` is chosen)
  let low = 0;
  let high = last;
  const search = {
    size: startSize - last,
    done: false,
    widen: false,
    observe(overflowing) {
      if (search.done) throw new Error("fitSearch: already done");
      if (overflowing) low = step + 1;
      else high = step;
      if (overflowing && step === last) {
        search.done = true;
        search.widen = true;
      } else if (low >= high) {
        step = high;
        search.done = true;
      } else {
        step = step === last ? 0 : Math.floor((low + high) / 2);
      }
      search.size = startSize - step;
    },
  };
  return search;
}

const SPEAKER_PATTERN = /^([^:：\n]{1,40})[:：]\s*(.+)$/s;

/**
 * Splits "Name: text" into the speaker name and the rest; null when the
 * text does not start with a short name and a colon of either width.
 */
export function splitSpeaker(text) {
  const match = SPEAKER_PATTERN.exec(text);
  return match ? { name: match[1], rest: match[2] } : null;
}

function isRect(value) {
  return (
    value !== null &&
    typeof value === "object" &&
    [value.x, value.y, value.width, value.height].every((n) => typeof n === "number" && Number.isFinite(n))
  );
}

/**
 * Refuses a view that cannot be drawn, before it can become the current
 * view: a malformed view with a high revision would otherwise shut out every
 * later, well-formed one.
 */
export function checkView(view) {
  const ok =
    view !== null &&
    typeof view === "object" &&
    Number.isFinite(view.revision) &&
    Number.isFinite(view.sequence) &&
    typeof view.width === "number" &&
    typeof view.height === "number" &&
    isRect(view.zone) &&
    Array.isArray(view.labels) &&
    view.labels.every(
      (label) =>
        label !== null &&
        typeof label === "object" &&
        typeof label.text === "string" &&
        isRect(label.bbox) &&
        Number.isFinite(label.line_height),
    ) &&
    (view.boxes === undefined || (Array.isArray(view.boxes) && view.boxes.every(isRect)));
  if (!ok) throw new TypeError("Malformed overlay view");
  return view;
}

/** Refuses preferences whose overlay fields cannot be applied. */
export function checkPreferences(preferences) {
  const ok =
    preferences !== null &&
    typeof preferences === "object" &&
    Number.isFinite(preferences.font_size) &&
    Number.isFinite(preferences.opacity);
  if (!ok) throw new TypeError("Malformed preferences");
  return preferences;
}
