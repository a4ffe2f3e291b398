// The page's own layer over the object that the shell injects at document
// start, `window.__bridge` ({invoke(name, args), listen(event, handler)}).
// Nothing else in the page talks to the native side.
//
// Application commands are snake_case ("get_status"); platform operations
// are "group.operation" ("window.set_size"). Every call answers with a
// Promise: the JSON result, or an Error whose message is the error text.
// The page never shows that text; it only decides what to do on failure.

function nativeBridge() {
  const bridge = globalThis.__bridge;
  if (!bridge || typeof bridge.invoke !== "function" || typeof bridge.listen !== "function") {
    throw new Error("Native bridge unavailable");
  }
  return bridge;
}

/**
 * Hands a failure raised inside an event handler to the page-wide failure
 * handling. The shell delivers events by evaluating a script, so an
 * exception thrown there would end in the shell, not in the page's handlers.
 */
function raiseInPage(failure) {
  if (typeof globalThis.reportError === "function") {
    globalThis.reportError(failure);
  } else {
    setTimeout(() => {
      throw failure;
    });
  }
}

function guarded(handler) {
  return (...args) => {
    try {
      const result = handler(...args);
      if (result && typeof result.then === "function") result.then(undefined, raiseInPage);
    } catch (failure) {
      raiseInPage(failure);
    }
  };
}

/** Invokes a command or platform operation; `args` is always an object. */
export function invoke(name, args = {}) {
  try {
    return Promise.resolve(nativeBridge().invoke(name, args));
  } catch (failure) {
    return Promise.reject(failure);
  }
}

/**
 * Listens to an event for the life of the page. Resolves once the shell has
 * accepted the registration; from then on `handler` gets each event's
 * payload. A failure inside the handler goes to the page-wide handling and
 * the next event is handled normally.
 */
export function listen(event, handler) {
  const onEvent = guarded((record) => handler(record?.payload ?? null));
  try {
    return Promise.resolve(nativeBridge().listen(event, onEvent));
  } catch (failure) {
    return Promise.reject(failure);
  }
}

/** The event that a close-request handler receives; it may be prevented. */
class CloseRequestEvent {
  #prevented = false;
  preventDefault() {
    this.#prevented = true;
  }
  get defaultPrevented() {
    return this.#prevented;
  }
}

/** Operations on the page's own window. */
export const appWindow = Object.freeze({
  setDecorations: (value) => invoke("window.set_decorations", { value: Boolean(value) }),
  setResizable: (value) => invoke("window.set_resizable", { value: Boolean(value) }),
  clearMinSize: () => invoke("window.set_min_size", { size: null }),
  /** Size of the page area in logical pixels. */
  setSize: (width, height) => invoke("window.set_size", { width, height }),
  setAlwaysOnTop: (value) => invoke("window.set_always_on_top", { value: Boolean(value) }),
  hide: () => invoke("window.hide", {}),
  /** Physical pixels per logical pixel. */
  scaleFactor: () => invoke("window.scale_factor", {}),
  startDragging: () => invoke("window.start_dragging", {}),
  toggleMaximize: () => invoke("window.toggle_maximize", {}),

  /**
   * Runs `handler` with a preventable event whenever the window is asked to
   * close. The shell keeps a window whose page listens; when the handler
   * does not prevent the close, the page asks for the window to be
   * destroyed. A handler that fails leaves the window open: closing it could
   * lose what the window was about to save.
   */
  onCloseRequested(handler) {
    return listen("window.close_requested", async () => {
      const event = new CloseRequestEvent();
      await handler(event);
      if (!event.defaultPrevented) await invoke("window.destroy", {});
    });
  },

  /** Runs `handler` with true when the window gains the focus, false when it loses it. */
  onFocusChanged(handler) {
    return listen("window.focus_changed", (focused) => handler(focused === true));
  },
});

export const clipboard = Object.freeze({
  writeText: (text) => invoke("clipboard.write_text", { text: String(text) }),
});

export const updater = Object.freeze({
  /** Null, or {version, current_version, date, body}. */
  check: (timeoutMs) => invoke("updater.check", { timeout: timeoutMs ?? null }),
  downloadAndInstall: (timeoutMs) => invoke("updater.download_and_install", { timeout: timeoutMs ?? null }),
});

export const processControl = Object.freeze({
  restart: () => invoke("process.restart", {}),
});
