// The user's appearance and shortcut settings as the shell keeps them; the
// control window starts from these until get_preferences answers.

export const defaultPreferences = Object.freeze({
  shortcuts: Object.freeze(["Alt+Shift+T", "Alt+Shift+S", "Alt+Shift+R"]),
  font_size: 20,
  opacity: 0.82,
  indicator: true,
});

/** A copy that a role may change freely. */
export function copyPreferences(preferences = defaultPreferences) {
  return {
    shortcuts: [...preferences.shortcuts],
    font_size: preferences.font_size,
    opacity: preferences.opacity,
    indicator: preferences.indicator,
  };
}
