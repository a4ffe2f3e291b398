// Shared set-up of the control window's page tests: a started control
// window with the mock bridge, records of the shell, and helpers to read
// the page.

import { defaultPreferences, openPage } from "../harness.mjs";

export const SIGNED_IN = Object.freeze({ signed_in: true, email: "u***@example.com", balance: 120, issue: null });
export const SIGNED_OUT = Object.freeze({ signed_in: false, email: "", balance: null, issue: null });

export function status(overrides = {}) {
  return {
    running: false,
    message: "Stopped",
    end_to_end_ms: 0,
    ocr_ms: 0,
    translate_ms: 0,
    model: "",
    lines: 0,
    first_translation_ms: null,
    translated: 0,
    skipped: 0,
    cached: 0,
    last_error: null,
    ...overrides,
  };
}

export function display(id, name) {
  return { source: { kind: "display", id }, label: `Display: ${name}`, suggested: false };
}

export function windowSource(id, label, suggested = false) {
  return { source: { kind: "window", id }, label, suggested };
}

/** Commands and platform operations of the control window's own start-up, for order checks. */
export const WINDOW_OPERATIONS = [
  "window.set_decorations",
  "window.set_resizable",
  "window.set_min_size",
  "window.set_size",
  "window.set_always_on_top",
];

/** The five window operations of one application of the size rule, as the page sends them. */
export function sizeOperations({ width, height, mini }) {
  return [
    { name: "window.set_decorations", args: { value: !mini } },
    { name: "window.set_resizable", args: { value: false } },
    { name: "window.set_min_size", args: { size: null } },
    { name: "window.set_size", args: { width, height } },
    { name: "window.set_always_on_top", args: { value: mini } },
  ];
}

export const MAIN_SIZE = { width: 408, height: 486, mini: false };
export const SUB_SIZE = { width: 408, height: 580, mini: false };
export const MINI_SIZE = { width: 380, height: 48, mini: true };

/**
 * Opens the control window and waits until its start-up has ended (the
 * close-request handler is the last step). Options: `account`, `sources`,
 * `status`, `preferences`, `manualZone`, `responses` (more or other
 * answers), `storage`, `platform`, `viewport`, `ready` (false: do not wait
 * for the end of start-up).
 */
export async function openControl(env, options = {}) {
  const responses = {
    account_refresh: { result: options.account ?? SIGNED_IN },
    get_preferences: { result: options.preferences ?? defaultPreferences },
    sources: { result: options.sources ?? [] },
    get_status: { result: options.status ?? status() },
    manual_zone: { result: options.manualZone ?? false },
    ...options.responses,
  };
  const p = await openPage(env.runtime, env.server.origin, {
    viewport: options.viewport ?? { width: 408, height: 486 },
    clock: true,
    storage: options.storage,
    platform: options.platform,
    responses,
  });
  p.started = () => p.page.waitForFunction(() => window.__mock.listening("window.close_requested"));
  if (options.ready !== false) await p.started();

  p.respond = (name, response) => p.page.evaluate(([n, r]) => window.__mock.respond(n, r), [name, response]);
  p.release = (name, response = {}) => p.page.evaluate(([n, r]) => window.__mock.release(n, r), [name, response]);
  p.text = (selector) => p.page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
  p.exists = (selector) => p.page.evaluate((s) => document.querySelector(s) !== null, selector);
  p.click = (selector) => p.page.click(selector);
  p.status = (overrides) => p.deliver("status", status(overrides));
  /** Calls made from now on: `p.mark()` then `await p.since()`. */
  let mark = 0;
  p.mark = async () => {
    mark = (await p.calls()).length;
  };
  p.since = async () => (await p.calls()).slice(mark);
  p.windowOperations = async () => (await p.calls()).filter((call) => WINDOW_OPERATIONS.includes(call.name));
  /**
   * A round trip to the page. The mock answers within the task that asked,
   * so every chain started by an earlier event or click has run by the time
   * the page takes this next task. (No timer: the page's clock is paused.)
   */
  p.settle = () => p.page.evaluate(() => undefined);
  p.bodyClass = () => p.page.evaluate(() => document.body.className);
  p.notice = () =>
    p.page.evaluate(() => {
      const area = document.getElementById("error");
      if (!area) return null;
      return {
        card: area.classList.contains("notice-card"),
        text: area.querySelector("span")?.textContent ?? "",
        button: area.querySelector("button")?.textContent ?? null,
        tooltip: area.querySelector("button")?.getAttribute("data-tooltip") ?? (area.querySelector("button") ? "" : null),
      };
    });
  /** Resizes the test browser's viewport to the size the page last asked for. */
  p.fitWindow = async () => {
    const sizes = (await p.calls()).filter((call) => call.name === "window.set_size");
    const { width, height } = sizes.at(-1).args;
    await p.page.setViewportSize({ width, height });
  };
  return p;
}
