// The toast: one line telling that the reply was copied and how to paste it.
// Its text is fixed when the window opens.

import { copiedText } from "../texts.js";

export function startToast({ mount }) {
  document.body.className = "toast-window";
  mount.textContent = copiedText();
}
