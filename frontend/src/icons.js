// The inline icon set: line drawings on a 24 by 24 view box, stroked in the
// current text colour. Inline markup keeps the page down to its own assets.

const STROKED = 'fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"';
const FILLED = 'fill="currentColor" stroke="none"';

const STAR_BARS = [0, 60, 120]
  .map((angle) => `<rect x="13.8" y="6.5" width="4.4" height="19" rx="0.5" transform="rotate(${angle} 16 16)"/>`)
  .join("");

const DRAWINGS = {
  window: `<rect x="3" y="4.5" width="18" height="15" rx="2.5"/><path d="M3 8.5h18"/>`,
  settings:
    `<path d="M12 2.8l1.6 2.3 2.7-.7.9 2.6 2.6.9-.7 2.7 2.3 1.6-2.3 1.6.7 2.7-2.6.9-.9 2.6-2.7-.7L12 21.2l-1.6-2.3-2.7.7-.9-2.6-2.6-.9.7-2.7L2.6 12l2.3-1.6-.7-2.7 2.6-.9.9-2.6 2.7.7z"/>` +
    `<circle cx="12" cy="12" r="3"/>`,
  brand: `<g ${FILLED} transform="translate(12 12) scale(0.75) translate(-16 -16)">${STAR_BARS}</g>`,
  overlay: `<rect x="3" y="4.5" width="18" height="15" rx="2.5"/><path d="M7 10.5h10M8.5 13.5h7"/>`,
  subtitle: `<rect x="3" y="4.5" width="18" height="15" rx="2.5"/><path d="M7 16h10"/>`,
  below: `<rect x="6" y="3" width="12" height="9" rx="2"/><path d="M5 16h14M7.5 19.5h9"/>`,
  scan: `<path d="M4 8.5V6a2 2 0 0 1 2-2h2.5M15.5 4H18a2 2 0 0 1 2 2v2.5M20 15.5V18a2 2 0 0 1-2 2h-2.5M8.5 20H6a2 2 0 0 1-2-2v-2.5M4 12h16"/>`,
  reply: `<path d="M9.5 5.5L4 11l5.5 5.5"/><path d="M4 11h9.5a6.5 6.5 0 0 1 6.5 6.5V19"/>`,
  pause: `<path d="M9 5.5v13M15 5.5v13"/>`,
  play: `<path ${FILLED} d="M8.2 4.9c-.9-.6-2.2.1-2.2 1.2v11.8c0 1.1 1.3 1.8 2.2 1.2l9-5.9c.8-.5.8-1.8 0-2.4z"/>`,
  chevron: `<path d="M9.5 6l6 6-6 6"/>`,
  back: `<path d="M14.5 6l-6 6 6 6"/>`,
  search: `<circle cx="10.5" cy="10.5" r="6"/><path d="M15 15l5 5"/>`,
};

export const iconNames = Object.freeze(Object.keys(DRAWINGS));

/** The markup of one icon; a name outside the set gives an empty drawing. */
export function icon(name) {
  const drawing = Object.hasOwn(DRAWINGS, name) ? DRAWINGS[name] : "";
  return `<svg class="icon" viewBox="0 0 24 24" ${STROKED} aria-hidden="true" focusable="false">${drawing}</svg>`;
}
