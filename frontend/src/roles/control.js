// The control window (window "settings", the page without a `view`): the
// main view, the two sub-views, the mini bar while translation runs, and
// the sign-in view while no account is signed in. This module keeps the
// state that all of them share, chooses the view, sizes the window, sends
// the configuration and follows the shell's status. The sign-in and
// account parts, the source chooser and the settings view live in the
// control-*.js modules beside it and work on the same `control` object.

import { appWindow, invoke, listen } from "../bridge.js";
import { escapeHtml } from "../dom.js";
import { bindDropdown, dropdownMarkup } from "../dropdown.js";
import { OPERATION_ERROR_EVENT, Stage, failureKind } from "../failure.js";
import { icon } from "../icons.js";
import { copyPreferences } from "../preferences.js";
import { isMacPlatform, shortcutLabel } from "../shortcuts.js";
import { StorageKey, readStored, writeStored } from "../storage.js";
import { uiText } from "../texts.js";
import {
  ACCOUNT_CODES,
  accountBlocksStart,
  bindCreditButton,
  creditButtonMarkup,
  drawAccountNotice,
  drawSignIn,
  listenToAccount,
  listenToFocus,
  noticeReason,
  refreshAccount,
  signedOutAccount,
} from "./control-account.js";
import { drawSettingsView, endRecording, installRecording, timingText } from "./control-settings.js";
import { drawSourceChooser, labelParts, loadSources } from "./control-sources.js";
import { TOOLTIP_ATTRIBUTE, installTooltips } from "./control-tooltip.js";

const SOURCE_LANGUAGES = [
  { value: "auto", text: () => uiText("auto") },
  { value: "zh", text: () => "Chinese" },
  { value: "zh-TW", text: () => "Traditional Chinese" },
  { value: "ja", text: () => "Japanese" },
  { value: "ko", text: () => "Korean" },
  { value: "en", text: () => "English" },
];

const TARGET_LANGUAGES = [
  { value: "en", text: "English" },
  { value: "ko", text: "한국어" },
  { value: "ja", text: "日本語" },
  { value: "zh", text: "中文" },
  { value: "es", text: "Español" },
  { value: "pt", text: "Português" },
  { value: "fr", text: "Français" },
  { value: "de", text: "Deutsch" },
  { value: "ru", text: "Русский" },
  { value: "vi", text: "Tiếng Việt" },
  { value: "th", text: "ไทย" },
  { value: "id", text: "Bahasa Indonesia" },
];

const DISPLAY_STYLES = [
  { value: "cover", icon: "overlay", text: "overlay" },
  { value: "subtitle", icon: "subtitle", text: "subtitle" },
  { value: "below", icon: "below", text: "below" },
];

/** Logical window sizes of the three layouts. */
export const WindowSize = Object.freeze({
  mini: Object.freeze({ width: 380, height: 48 }),
  main: Object.freeze({ width: 408, height: 486 }),
  subView: Object.freeze({ width: 408, height: 580 }),
});

const SEPARATOR = " · ";

function storedOr(key, fallback) {
  const value = readStored(key);
  return value === null || value === "" ? fallback : value;
}

/** The state of a freshly started control window. */
function initialState() {
  return {
    subView: "main",
    miniBar: false,
    isRunning: false,
    lastStatus: null,
    chosenSource: null,
    chosenSourceLanguage: storedOr(StorageKey.sourceLanguage, "auto"),
    chosenTarget: storedOr(StorageKey.target, "en"),
    chosenStyle: storedOr(StorageKey.displayStyle, "cover"),
    manualZoneSet: false,
    appliedSize: "",
    // account
    currentAccount: signedOutAccount(),
    accountLoaded: false,
    signInEmail: "",
    codeStep: false,
    signInBusy: false,
    focusRefreshing: false,
    // source chooser
    sourceList: [],
    // settings view
    preferences: copyPreferences(),
    recordingSlot: null,
    debugBoxes: false,
    wholeWindow: false,
    glossaryText: readStored(StorageKey.glossary, "{}"),
  };
}

/**
 * Runs `handler(event)` on each click of `element` (when it exists); a
 * failure, thrown or rejected, goes to `report`.
 */
export function onClick(element, handler, report) {
  if (!element) return;
  element.addEventListener("click", (event) => {
    try {
      Promise.resolve(handler(event)).catch(report);
    } catch (failure) {
      report(failure);
    }
  });
}

/** The markup of an icon-only button whose tooltip and accessible label are `label`. */
export function iconButton(id, iconName, label) {
  const text = escapeHtml(label);
  return `<button type="button" id="${id}" class="icon-button" ${TOOLTIP_ATTRIBUTE}="${text}" aria-label="${text}">${icon(iconName)}</button>`;
}

function headerMarkup() {
  const platform = /Mac/.test(String(globalThis.navigator?.userAgent ?? "")) ? "mac" : "win";
  const settings = escapeHtml(uiText("settings"));
  return (
    `<header data-drag-region class="${platform}">` +
    `<div class="brand" data-drag-region><span class="app-icon">${icon("brand")}</span>` +
    `<b data-drag-region>${escapeHtml(uiText("app"))}</b></div>` +
    `<div class="header-right"><button type="button" id="settings" class="settings-button" ${TOOLTIP_ATTRIBUTE}="${settings}" aria-label="${settings}">${icon("settings")}</button></div>` +
    `</header>`
  );
}

function startButtonContent(running) {
  return `${icon(running ? "pause" : "play")}<span>${escapeHtml(uiText(running ? "pause" : "start"))}</span>`;
}

/**
 * Makes the control window's shared object: its state and the operations
 * that every part of the window uses. `mount` is the page's mount element.
 */
export function createControl({ mount, reportFailure }) {
  const state = initialState();
  const report = (failure) => reportFailure(failure, Stage.settings);
  let sizeQueue = Promise.resolve();

  const control = {
    state,
    mount,
    report,
    mac: isMacPlatform(),
    render: renderControl,
    applyWindowSize,
    sendConfiguration,
    toggleRunning,
    applyStatus,
    showNotice,
  };

  function wantedSize() {
    if (state.miniBar) return WindowSize.mini;
    return state.subView === "main" ? WindowSize.main : WindowSize.subView;
  }

  /**
   * Queues one application of the size rule. Each waits for the previous
   * one and works from the state at its turn, so quick view changes end at
   * the last view's size; the window is touched only when that size differs
   * from the one last applied. The caller gets a promise of its own: the
   * queue's handler of a failure must not count as the caller's, or a
   * failure that nobody waits for would never reach the page's handler of
   * unhandled rejections.
   */
  function applyWindowSize() {
    const run = async () => {
      const size = wantedSize();
      const key = `${size.width}x${size.height}`;
      if (key === state.appliedSize) return;
      // Set before the operations: a failed operation is not retried until
      // the wanted size changes, so a broken window is not asked again and
      // again at every render.
      state.appliedSize = key;
      const mini = size === WindowSize.mini;
      await appWindow.setDecorations(!mini);
      await appWindow.setResizable(false);
      await appWindow.clearMinSize();
      await appWindow.setSize(size.width, size.height);
      await appWindow.setAlwaysOnTop(mini);
    };
    const application = sizeQueue.then(run, run);
    sizeQueue = application.catch(() => {});
    return application.then(() => undefined);
  }

  /** The configure step: sends the whole current choice, then asks for the manual zone. */
  async function sendConfiguration() {
    if (!state.chosenSource) return;
    const glossary = JSON.parse(state.glossaryText);
    await invoke("configure", {
      target: state.chosenTarget,
      sourceLanguage: state.chosenSourceLanguage,
      mode: "chat",
      captureMode: "screen",
      displayStyle: state.chosenStyle,
      wholeWindow: state.wholeWindow,
      source: state.chosenSource.source,
      glossary,
    });
    state.manualZoneSet = (await invoke("manual_zone")) === true;
  }

  /**
   * Start or pause. The running state comes back only with the shell's
   * status. A pause goes ahead even when the configure step before it fails
   * (a closed window, a glossary the shell refuses): otherwise nothing in
   * this window could stop translation; the configure failure is still
   * reported afterwards.
   */
  async function toggleRunning() {
    if (!state.isRunning && !state.chosenSource) throw new Error("No window chosen");
    const pausing = state.isRunning;
    let configureFailure = null;
    try {
      await sendConfiguration();
    } catch (failure) {
      if (!pausing) throw failure;
      configureFailure = failure;
    }
    await invoke("start_stop");
    if (configureFailure) throw configureFailure;
  }

  /** The status handling for one status record. */
  function applyStatus(status) {
    if (!status || typeof status !== "object") return;
    const starts = !state.isRunning && status.running === true;
    state.isRunning = status.running === true;
    state.lastStatus = status;
    if (starts) {
      state.miniBar = true;
      // Nothing waits for this application: a failure reaches the page's
      // handler of unhandled rejections, which reports it.
      void applyWindowSize();
      renderControl();
      return;
    }
    if (!state.isRunning && state.miniBar) {
      state.miniBar = false;
      void applyWindowSize();
      renderControl();
      return;
    }
    showStatus();
  }

  /**
   * Steps of the status handling that only redraw: timing, notice, Start.
   * A status comes with every frame and mostly repeats the last one: what it
   * would write unchanged is left alone, so that the page is not laid out
   * and painted again for nothing.
   */
  function showStatus() {
    const status = state.lastStatus;
    const timing = mount.querySelector("#timing");
    if (timing && status) {
      const text = timingText(status);
      if (timing.textContent !== text) timing.textContent = text;
    }
    showNotice(noticeReason(state));
    const start = mount.querySelector("#toggle.start");
    if (start) {
      const content = startButtonContent(state.isRunning);
      if (writtenContent.get(start) !== content) {
        start.innerHTML = content;
        writtenContent.set(start, content);
      }
      start.classList.toggle("running", state.isRunning);
    }
  }

  /** What showStatus last wrote into an element (a new view has new elements). */
  const writtenContent = new WeakMap();

  let shownNotice = { area: null, reason: null };

  /** Shows a notice reason (or none) in the notice area of the view on screen. */
  function showNotice(reason) {
    const area = mount.querySelector("#error");
    if (!area) return;
    const wanted = reason ?? null;
    // No notice, and none shown: nothing to draw.
    const blank = wanted === null && area.childNodes.length === 0 && !area.classList.contains("notice-card");
    if (!blank) drawNotice(area, wanted);
    // A notice of two or three lines ends below the fold of the main view,
    // whose content scrolls. Bring a new one into view once; a status that
    // repeats it leaves the scroll to the user.
    const fresh = shownNotice.area !== area || shownNotice.reason !== wanted;
    shownNotice = { area, reason: wanted };
    if (fresh && !state.miniBar && area.classList.contains("notice-card")) area.scrollIntoView({ block: "nearest" });
  }

  function drawNotice(area, reason) {
    area.replaceChildren();
    area.classList.remove("notice-card");
    if (reason === null) return;
    if (ACCOUNT_CODES.has(reason)) {
      drawAccountNotice(control, area, reason);
      return;
    }
    const message = String(reason);
    if (state.miniBar) {
      const warning = document.createElement("button");
      warning.type = "button";
      warning.className = "warning";
      warning.textContent = "⚠";
      warning.setAttribute(TOOLTIP_ATTRIBUTE, message);
      warning.setAttribute("aria-label", message);
      onClick(
        warning,
        () => {
          state.miniBar = false;
          state.subView = "main";
          // As in the status handling, nothing waits for this application.
          void applyWindowSize();
          renderControl();
        },
        report,
      );
      area.append(warning);
      return;
    }
    const permission = failureKind(message) === "permission";
    const text = document.createElement("span");
    text.textContent = uiText(permission ? "permissionNotice" : "connectionNotice");
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = uiText(permission ? "openRecording" : "retry");
    onClick(button, permission ? () => invoke("open_capture_settings") : retryConnection, report);
    area.classList.add("notice-card");
    area.append(text, button);
  }

  async function retryConnection() {
    await loadSources(control);
    await sendConfiguration();
    if (state.isRunning) await invoke("scan_screen");
    else await toggleRunning();
    renderControl();
  }

  /** Redraws the whole control window from its state. */
  function renderControl() {
    document.body.className = state.miniBar ? "control mini" : "control";
    if (!state.accountLoaded || state.currentAccount.signed_in !== true) {
      drawSignIn(control);
      applyWindowSize().catch(report);
      return;
    }
    if (state.miniBar) drawMiniBar();
    else if (state.subView === "main") drawMainView();
    else drawSubView();
    if (state.lastStatus) showStatus();
    else showNotice(noticeReason(state));
    applyWindowSize().catch(report);
  }

  function drawMainView() {
    const source = state.chosenSource;
    const badge = source?.suggested === true ? `<span class="suggested">${escapeHtml(uiText("suggested"))}</span>` : "";
    const account = state.currentAccount;
    const disabled = !source || accountBlocksStart(account) ? " disabled" : "";
    const styles = DISPLAY_STYLES.map((style) => {
      const selected = style.value === state.chosenStyle;
      return (
        `<button type="button" data-style="${style.value}"${selected ? ' class="selected"' : ""} aria-pressed="${selected}">` +
        `${icon(style.icon)}<span>${escapeHtml(uiText(style.text))}</span></button>`
      );
    }).join("");
    const sourceOptions = SOURCE_LANGUAGES.map((option) => ({ value: option.value, text: option.text() }));
    mount.innerHTML =
      headerMarkup() +
      `<div class="content">` +
      `<label class="section-title" for="choose">${escapeHtml(uiText("choose"))}</label>` +
      `<button type="button" id="choose" class="window-card"><span class="source-icon">${icon("window")}</span>` +
      `<span class="source-copy"><b id="app-name"></b><span id="window-title"></span></span>${badge}${icon("chevron")}</button>` +
      `<div class="language-row"><span class="row-label">${escapeHtml(uiText("languageRow"))}</span>` +
      `<div class="language-pick">` +
      dropdownMarkup("source-language", "Source language", sourceOptions, state.chosenSourceLanguage) +
      `<span class="arrow">→</span>` +
      dropdownMarkup("target", uiText("targetLanguage"), TARGET_LANGUAGES, state.chosenTarget) +
      `</div></div>` +
      `<label class="section-title">${escapeHtml(uiText("show"))}</label>` +
      `<div class="segments">${styles}</div>` +
      `<div class="area"><span>${escapeHtml(uiText(state.manualZoneSet ? "customArea" : "autoArea"))}</span>` +
      `<button type="button" class="link" id="adjust">${escapeHtml(uiText("adjust"))} ›</button></div>` +
      `<button type="button" id="toggle" class="primary start${state.isRunning ? " running" : ""}"${disabled}>${startButtonContent(state.isRunning)}</button>` +
      `<p class="shortcut-footer"></p>` +
      `<footer class="account-footer">${creditButtonMarkup(account)}</footer>` +
      `<p id="error" role="alert"></p>` +
      `</div>`;

    if (source) {
      const { app, title } = labelParts(source.label);
      mount.querySelector("#app-name").textContent = app;
      mount.querySelector("#window-title").textContent = title;
    } else {
      mount.querySelector("#app-name").textContent = uiText("select");
    }
    const [show, scan, reply] = state.preferences.shortcuts;
    mount.querySelector(".shortcut-footer").textContent = [
      `${shortcutLabel(show, control.mac)} ${uiText("footerShow")}`,
      `${shortcutLabel(scan, control.mac)} ${uiText("footerScan")}`,
      `${shortcutLabel(reply, control.mac)} ${uiText("reply")}`,
    ].join(SEPARATOR);

    bindHeader();
    onClick(
      mount.querySelector("#choose"),
      async () => {
        state.subView = "windows";
        await loadSources(control);
        renderControl();
      },
      report,
    );
    // Each choice is stored before the configure step, so it stays when the
    // step fails or no window is chosen. The dropdown already shows it.
    for (const [id, field, key] of [
      ["source-language", "chosenSourceLanguage", StorageKey.sourceLanguage],
      ["target", "chosenTarget", StorageKey.target],
    ]) {
      bindDropdown(
        id,
        (value) => {
          state[field] = value;
          writeStored(key, value);
          return sendConfiguration();
        },
        report,
      );
    }
    for (const button of mount.querySelectorAll(".segments [data-style]")) {
      onClick(
        button,
        async () => {
          state.chosenStyle = button.dataset.style;
          writeStored(StorageKey.displayStyle, state.chosenStyle);
          try {
            await sendConfiguration();
          } finally {
            // The bar shows the stored choice even when the shell refused it.
            renderControl();
          }
        },
        report,
      );
    }
    onClick(
      mount.querySelector("#adjust"),
      async () => {
        await sendConfiguration();
        await invoke("adjust_zone");
      },
      report,
    );
    onClick(mount.querySelector("#toggle"), toggleRunning, report);
    bindCreditButton(control);
  }

  function drawMiniBar() {
    const [, scan, reply] = state.preferences.shortcuts;
    const expand = escapeHtml(uiText("expand"));
    mount.innerHTML =
      `<div class="mini-inner">` +
      `<button type="button" id="expand" class="live-label" ${TOOLTIP_ATTRIBUTE}="${expand}"><i class="live-dot"></i>${escapeHtml(uiText("live"))}</button>` +
      `<span class="drag-grip" data-drag-region></span>` +
      creditButtonMarkup(state.currentAccount) +
      iconButton("scan", "scan", `${uiText("scan")}${SEPARATOR}${shortcutLabel(scan, control.mac)}`) +
      iconButton("reply", "reply", `${uiText("reply")}${SEPARATOR}${shortcutLabel(reply, control.mac)}`) +
      iconButton("toggle", "pause", uiText("pause")) +
      `<div id="error" role="alert"></div>` +
      `</div>`;

    const leave = async () => {
      state.miniBar = false;
      try {
        await applyWindowSize();
      } finally {
        renderControl();
      }
    };
    const bar = mount.querySelector(".mini-inner");
    onClick(
      bar,
      (event) => {
        if (event.target instanceof Element && event.target.closest("button")) return undefined;
        return leave();
      },
      report,
    );
    onClick(mount.querySelector("#expand"), leave, report);
    onClick(mount.querySelector("#scan"), () => invoke("scan_screen"), report);
    onClick(mount.querySelector("#reply"), () => invoke("open_reply"), report);
    onClick(mount.querySelector("#toggle"), toggleRunning, report);
    bindCreditButton(control);
  }

  function drawSubView() {
    const windows = state.subView === "windows";
    mount.innerHTML =
      headerMarkup() +
      `<div class="content subview">` +
      `<div class="view-title">${iconButton("back", "back", uiText("back"))}<h1>${escapeHtml(uiText(windows ? "choose" : "settings"))}</h1></div>` +
      `<div id="view-content"></div>` +
      `<p id="error" role="alert"></p>` +
      `</div>`;
    bindHeader();
    onClick(
      mount.querySelector("#back"),
      () => {
        endRecording(control);
        state.subView = "main";
        renderControl();
      },
      report,
    );
    const holder = mount.querySelector("#view-content");
    if (windows) drawSourceChooser(control, holder);
    else drawSettingsView(control, holder);
  }

  function bindHeader() {
    onClick(
      mount.querySelector("#settings"),
      () => {
        state.subView = "settings";
        renderControl();
      },
      report,
    );
  }

  return control;
}

/**
 * Where the update notice goes: its own element outside the view
 * container, so redrawing the views leaves it alone. The notice itself
 * comes from its own module, handed in by the page's boot as
 * `mountUpdateNotice(container, {invoke, reportFailure})`; without it the
 * control window starts as usual.
 */
function startUpdateNotice(mountUpdateNotice, reportFailure) {
  const container = document.createElement("div");
  container.id = "update-notice-root";
  document.body.append(container);
  if (typeof mountUpdateNotice !== "function") return;
  const report = (failure) => reportFailure(failure, Stage.settings);
  try {
    Promise.resolve(mountUpdateNotice(container, { invoke, reportFailure })).catch(report);
  } catch (failure) {
    report(failure);
  }
}

/**
 * Start-up of the control window. Each step waits for the one before; the
 * first drawing comes at the end of the first account refresh, so nothing
 * is drawn until the shell has said who is signed in.
 */
export async function startControl({ mount, reportFailure, mountUpdateNotice }) {
  startUpdateNotice(mountUpdateNotice, reportFailure);
  const control = createControl({ mount, reportFailure });
  const { state } = control;
  installTooltips(mount);

  window.addEventListener(OPERATION_ERROR_EVENT, (event) => control.applyStatus(event.detail));
  const recording = installRecording(control);
  window.addEventListener("blur", recording.onWindowBlur);
  await listen("shortcut-recorded", recording.onRecorded);
  // Capture on the window: while a shortcut is recorded, no element sees a key.
  window.addEventListener("keydown", recording.onKeyDown, { capture: true });
  await listenToAccount(control);
  await listenToFocus(control);
  await refreshAccount(control);
  await listen("status", (status) => control.applyStatus(status));
  await listen("zone-saved", (saved) => {
    state.manualZoneSet = saved === true;
    control.render();
  });
  control.render();

  try {
    state.preferences = copyPreferences(await invoke("get_preferences"));
    await loadSources(control);
    if (state.chosenSource) await control.sendConfiguration();
    control.applyStatus(await invoke("get_status"));
    control.render();
  } catch (failure) {
    control.report(failure);
  }

  await appWindow.onCloseRequested(async (event) => {
    event.preventDefault();
    await appWindow.hide();
  });
  return control;
}
