// Interface texts in the two interface languages. Every text that the page
// shows and that depends on the language comes from this table; texts are
// plain text, never markup, and are used exactly as they stand.

import { StorageKey, readStored } from "./storage.js";

const TEXTS = deepFreeze({
  updateReady: { en: "Update ready", ko: "업데이트가 준비됐어요" },
  updateRestart: { en: "Restart", ko: "다시 시작" },
  updateQueued: { en: "Will restart when translation stops", ko: "번역을 멈추면 다시 시작해요" },
  updateInstalling: { en: "Installing update…", ko: "업데이트를 설치하고 있어요…" },
  updateFailed: { en: "Update failed. Try again.", ko: "업데이트하지 못했어요. 다시 시도해 주세요." },
  signIn: { en: "Sign in", ko: "로그인" },
  email: { en: "Email", ko: "이메일" },
  code: { en: "6-digit code", ko: "6자리 인증 코드" },
  sendCode: { en: "Send code", ko: "코드 보내기" },
  changeEmail: { en: "Use another email", ko: "다른 이메일 사용" },
  authFailed: { en: "Could not sign in. Check the code or try again later.", ko: "로그인하지 못했어요. 코드를 확인하거나 잠시 후 다시 시도해 주세요." },
  account: { en: "Account", ko: "계정" },
  signOut: { en: "Sign out", ko: "로그아웃" },
  signOutAll: { en: "Sign out everywhere", ko: "모든 기기에서 로그아웃" },
  outOfLines: { en: "You are out of lines. Top up to continue translating.", ko: "남은 번역 줄이 없어요. 충전한 뒤 계속 번역할 수 있어요." },
  rateLimited: { en: "Please wait a moment before trying again.", ko: "잠시 후 다시 시도해 주세요." },
  receiptUnknown: { en: "The last request may have been charged. Translation is paused. Sign out and back in to continue.", ko: "마지막 요청이 차감되었을 수 있어 번역을 멈췄어요. 다시 로그인하면 계속할 수 있어요." },
  autoArea: { en: "Auto-detect area", ko: "영역 자동 감지" },
  customArea: { en: "Custom area", ko: "사용자 지정 영역" },
  footerShow: { en: "Show", ko: "표시" },
  footerScan: { en: "Scan", ko: "스캔" },
  appearance: { en: "Appearance", ko: "화면 표시" },
  fontSize: { en: "Font size", ko: "글자 크기" },
  opacity: { en: "Background opacity", ko: "배경 불투명도" },
  pressKeys: { en: "Press keys…", ko: "키를 누르세요…" },
  shortcutError: { en: "Could not save. The shortcut may already be in use.", ko: "저장하지 못했어요. 이미 사용 중인 단축키일 수 있어요." },
  suggested: { en: "Suggested", ko: "추천" },
  permissionNotice: { en: "Allow Screen Recording to translate this window.", ko: "창을 번역하려면 화면 기록을 허용해 주세요." },
  connectionNotice: { en: "Translation could not connect. Check your internet connection.", ko: "번역에 연결하지 못했어요. 인터넷 연결을 확인해 주세요." },
  openRecording: { en: "Open Screen Recording settings", ko: "화면 기록 설정 열기" },
  app: { en: "Quindaveral", ko: "Quindaveral" },
  targetLanguage: { en: "Target language", ko: "번역 언어" },
  languageRow: { en: "Language", ko: "언어" },
  left: { en: "{count} lines left", ko: "{count}줄 남음" },
  pickHint: { en: "Drag over chat or dialogue. Escape cancels.", ko: "채팅이나 대화 영역을 드래그하세요. Escape로 취소합니다." },
  settings: { en: "Settings", ko: "설정" },
  choose: { en: "Translate this window", ko: "번역할 창" },
  select: { en: "Choose a window", ko: "창 선택" },
  search: { en: "Search windows", ko: "창 검색" },
  refresh: { en: "Refresh", ko: "새로고침" },
  auto: { en: "Auto", ko: "자동" },
  show: { en: "Show translation as", ko: "번역 표시 방식" },
  overlay: { en: "Overlay", ko: "오버레이" },
  subtitle: { en: "Subtitle bar", ko: "자막 바" },
  below: { en: "Below", ko: "아래에 표시" },
  adjust: { en: "Adjust", ko: "조정" },
  start: { en: "Start translating", ko: "번역 시작" },
  pause: { en: "Pause", ko: "일시 정지" },
  live: { en: "Live", ko: "번역 중" },
  scan: { en: "Scan whole screen", ko: "창 전체 스캔" },
  reply: { en: "Reply", ko: "답장" },
  back: { en: "Back", ko: "뒤로" },
  topup: { en: "Top up", ko: "충전" },
  language: { en: "UI language", ko: "화면 언어" },
  shortcuts: { en: "Shortcuts", ko: "단축키" },
  shortcutShowHide: { en: "Show/hide", ko: "표시/숨기기" },
  shortcutScanScreen: { en: "Scan screen", ko: "화면 스캔" },
  shortcutReply: { en: "Reply", ko: "답장" },
  advanced: { en: "Advanced", ko: "고급 설정" },
  glossary: { en: "Glossary JSON", ko: "용어집 JSON" },
  boxes: { en: "Show detected text boxes", ko: "감지한 텍스트 상자 표시" },
  whole: { en: "Display mode: whole window", ko: "창 전체 표시 모드" },
  indicator: { en: "Show Live indicator on start", ko: "시작 시 번역 중 표시" },
  timing: { en: "OCR / batch / provider", ko: "OCR / 배치 / 제공자" },
  lock: { en: "Lock", ko: "고정" },
  reset: { en: "Reset to Auto", ko: "자동으로 재설정" },
  drag: { en: "Drag to move", ko: "드래그하여 이동" },
  type: { en: "Type your reply in any language…", ko: "원하는 언어로 답장을 입력하세요…" },
  enter: { en: "Enter to copy", ko: "Enter로 복사" },
  translating: { en: "Translating…", ko: "번역 중…" },
  copied: { en: "Copied. Press {key}+V in chat", ko: "복사했어요. 채팅에서 {key}+V를 누르세요" },
  empty: { en: "No windows found", ko: "창을 찾을 수 없어요" },
  failed: { en: "Something went wrong. Please try again.", ko: "문제가 발생했어요. 다시 시도해 주세요." },
  expand: { en: "Expand controls", ko: "컨트롤 펼치기" },
  pending: { en: "Waiting for translation", ko: "번역 대기 중" },
  retry: { en: "Retry", ko: "다시 시도" },
});

function deepFreeze(table) {
  for (const entry of Object.values(table)) Object.freeze(entry);
  return Object.freeze(table);
}

/** The keys of the table, for checks and tools. */
export const textKeys = Object.freeze(Object.keys(TEXTS));

/** "ko" only when local storage holds exactly "ko"; read afresh every call. */
export function uiLanguage() {
  // An unreadable storage (disabled, or a sandboxed document) leaves the
  // interface English.
  return readStored(StorageKey.uiLanguage) === "ko" ? "ko" : "en";
}

/**
 * The text of a key in the language in force. An unknown key is a fault of
 * the caller, so it throws rather than showing something half-right.
 */
export function uiText(key) {
  const entry = Object.hasOwn(TEXTS, key) ? TEXTS[key] : undefined;
  if (!entry) throw new Error(`Unknown interface text key: ${key}`);
  return entry[uiLanguage()];
}

/** "Cmd" on Apple platforms, "Ctrl" elsewhere, from the platform name. */
export function pasteKeyFor(platformName) {
  return /Mac|iPhone|iPad/.test(String(platformName ?? "")) ? "Cmd" : "Ctrl";
}

/** Worked out once, when the page script loads. */
export const pasteKey = pasteKeyFor(globalThis.navigator?.platform);

/**
 * Replaces the first "{name}" placeholder of a text. The value is inserted
 * as it is: the result is still plain text and goes into the page only as
 * text.
 */
export function fillPlaceholder(text, name, value) {
  return text.replace(`{${name}}`, () => String(value));
}

/** The credit text: the balance as a plain number, or "—" without one. */
export function linesLeftText(balance) {
  const count = Number.isFinite(balance) ? String(balance) : "—";
  return fillPlaceholder(uiText("left"), "count", count);
}

/** The toast text with the paste key of this platform. */
export function copiedText(key = pasteKey) {
  return fillPlaceholder(uiText("copied"), "key", key);
}
