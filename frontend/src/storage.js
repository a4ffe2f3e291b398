// Keys of the page's local storage, shared by every window. Values are text.

export const StorageKey = Object.freeze({
  uiLanguage: "ui-language",
  sourceLanguage: "source-language",
  target: "target",
  displayStyle: "display-style",
  glossary: "glossary",
  lastSource: "last-source",
  appWindows: "app-windows",
  requestedUpdate: "quindaveral-requested-update",
});

/** The stored text, or `fallback` when the key is absent or storage fails. */
export function readStored(key, fallback = null) {
  try {
    return globalThis.localStorage.getItem(key) ?? fallback;
  } catch {
    return fallback;
  }
}

/** Stores a text; false when storage refuses it (full, or unavailable). */
export function writeStored(key, value) {
  try {
    globalThis.localStorage.setItem(key, String(value));
    return true;
  } catch {
    return false;
  }
}

export function removeStored(key) {
  try {
    globalThis.localStorage.removeItem(key);
  } catch {
    // Nothing to undo: a storage that cannot be written holds nothing of ours.
  }
}
