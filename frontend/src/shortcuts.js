// Accelerator texts: the modifiers held, in the order Control, Alt, Shift,
// Super, then one key, joined by "+". The shell parses them with the
// platform's accelerator parser.

const NAMED_KEYS = new Set([
  "Space", "Enter", "Tab", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
  "Backspace", "Delete", "Home", "End", "PageUp", "PageDown",
]);

/** The key's name from the physical key code, or null for keys we do not bind. */
function keyName(code) {
  if (typeof code !== "string") return null;
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1];
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1];
  if (NAMED_KEYS.has(code)) return code;
  match = /^F([1-9][0-9]?)$/.exec(code);
  if (match && Number(match[1]) <= 24) return code;
  return null;
}

/** The accelerator text of a key press, or null when it cannot be one. */
export function shortcutFromKeyEvent(event) {
  const modifiers = [];
  if (event.ctrlKey) modifiers.push("Control");
  if (event.altKey) modifiers.push("Alt");
  if (event.shiftKey) modifiers.push("Shift");
  if (event.metaKey) modifiers.push("Super");
  if (modifiers.length === 0) return null;
  const key = keyName(event.code);
  if (key === null) return null;
  return [...modifiers, key].join("+");
}

/** True when the platform name that the web view reports is a Mac's. */
export function isMacPlatform(platformName = globalThis.navigator?.platform) {
  return String(platformName ?? "").includes("Mac");
}

/** The text to display for an accelerator: symbols on Mac, Ctrl and Win elsewhere. */
export function shortcutLabel(accelerator, mac) {
  const text = String(accelerator ?? "");
  if (mac) {
    return text
      .replace("Control+", "⌃")
      .replace("Alt+", "⌥")
      .replace("Shift+", "⇧")
      .replace("Super+", "⌘");
  }
  return text.replace("Control", "Ctrl").replace("Super", "Win");
}
