// How a page reports its failures. Only a stage name leaves the page: the
// failure itself is neither sent, shown nor logged, and a command's error
// text is never displayed.

import { invoke } from "./bridge.js";
import { uiText } from "./texts.js";

export const Stage = Object.freeze({
  settings: "settings",
  pickerInit: "picker-init",
  pickerDrag: "picker-drag",
  pickerSave: "picker-save",
});

const PERMISSION_PATTERN = /screen.?record|screen.?captur.*permission|permission.*screen/i;

/** "permission" for a screen-recording permission problem, else "connection". */
export function failureKind(text) {
  return PERMISSION_PATTERN.test(String(text ?? "")) ? "permission" : "connection";
}

export const OPERATION_ERROR_EVENT = "operation-error";

/**
 * Makes the page's `reportFailure(failure, stage)` for a role. `view` is the
 * page's `view` value ("" for the control window).
 */
export function createFailureReporter(view) {
  return async function reportFailure(_failure, stage) {
    if (view) {
      const element = document.getElementById("error");
      if (element) element.textContent = uiText("failed");
    }
    try {
      await invoke("client_error", { stage });
      if (!view) {
        const status = await invoke("get_status", {});
        window.dispatchEvent(new CustomEvent(OPERATION_ERROR_EVENT, { detail: status }));
      }
    } catch {
      // No retry and no further report: reporting must never loop on itself.
      console.error("Could not report frontend failure");
    }
  };
}

/**
 * Registers the two page-wide failure handlers: an uncaught error and an
 * unhandled rejection. The page carries on after either. Both suppress the
 * browser's own console line, since the failure is not to be logged.
 */
export function installFailureHandlers(reportFailure, view) {
  const picker = view === "picker";
  window.addEventListener("error", (event) => {
    event.preventDefault();
    reportFailure(event.error ?? event.message, picker ? Stage.pickerDrag : Stage.settings);
  });
  window.addEventListener("unhandledrejection", (event) => {
    event.preventDefault();
    reportFailure(event.reason, picker ? Stage.pickerSave : Stage.settings);
  });
}
