// Small helpers for building markup from fixed parts. Anything that comes
// from outside the page goes in as text (textContent) or, inside markup
// strings, through escapeHtml.

const ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function escapeHtml(value) {
  return String(value ?? "").replace(/[&<>"']/g, (character) => ENTITIES[character]);
}

/** The `view` value of a page address's query, "" when absent. */
export function viewOf(search) {
  return new URLSearchParams(search).get("view") ?? "";
}
