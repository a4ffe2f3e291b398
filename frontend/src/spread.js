// Moves rectangles down, one after the other in the given order, until none
// overlaps one placed before it. x, width and height never change.

function overlaps(box, other, gap) {
  return (
    box.x < other.x + other.width &&
    box.x + box.width > other.x &&
    box.y < other.y + other.height + gap &&
    box.y + box.height > other.y
  );
}

/**
 * Gives placed copies of `boxes` ({x, y, width, height}) in the same order.
 * Each move puts a box below one placed earlier, and a box only moves down,
 * so it can be moved by each earlier box at most once: the passes end.
 */
export function spreadBoxes(boxes, gap = 4) {
  const placed = [];
  for (const box of boxes) {
    const copy = { ...box };
    let moved = true;
    while (moved) {
      moved = false;
      for (const other of placed) {
        if (overlaps(copy, other, gap)) {
          copy.y = other.y + other.height + gap;
          moved = true;
        }
      }
    }
    placed.push(copy);
  }
  return placed;
}
