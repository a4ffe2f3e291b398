#pragma once
// System-wide keyboard shortcuts given as accelerator texts ("Alt+Shift+T").

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace platform {

enum Modifier : std::uint8_t {
  kControl = 1,
  kAlt = 2,
  kShift = 4,
  kSuper = 8,
};

// The keys an accelerator may name.
enum class Key : std::uint8_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Space, Enter, Tab, ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Backspace, Delete, Home, End,
  PageUp, PageDown, Escape, Insert,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20, F21, F22,
  F23, F24,
};

struct Accelerator {
  std::uint8_t modifiers = 0;  // Modifier bits
  Key key = Key::A;
  // Depends only on the modifiers and the key: equal for texts that name the
  // same combination ("Shift+Alt+t" and "Alt+Shift+T").
  std::uint32_t id() const { return (static_cast<std::uint32_t>(modifiers) << 8) | static_cast<std::uint8_t>(key); }
  friend bool operator==(const Accelerator& a, const Accelerator& b) { return a.id() == b.id(); }
};

enum class KeyState { Pressed, Released };

// Called on the main thread for each press and each release of a registered
// combination.
using ShortcutHandler = std::function<void(const Accelerator&, KeyState)>;

// Parses an accelerator: modifiers in any order, then one key, joined by "+",
// case-insensitive. Modifiers: Control (Ctrl), Alt (Option), Shift, Super
// (Meta, Cmd, Command), CommandOrControl (CmdOrCtrl) as Control. Keys: A-Z,
// 0-9 (also KeyA, Digit0), Space, Enter (Return), Tab, ArrowUp (Up), ArrowDown
// (Down), ArrowLeft (Left), ArrowRight (Right), Backspace, Delete, Home, End,
// PageUp, PageDown, Escape (Esc), Insert, F1-F24. A modifier named twice, two
// keys, no key, or an unknown word are errors. No modifier at all is allowed
// here; the application's own rule asks for one.
common::Result<Accelerator> parse_accelerator(std::string_view text);

class Shortcuts {
 public:
  virtual ~Shortcuts() = default;
  // Main thread, before the first registration.
  virtual void set_handler(ShortcutHandler handler) = 0;
  // Post-and-wait. Fails for a text that does not parse, a combination that
  // another program holds ("... is already in use"), or one already
  // registered here.
  virtual common::Status register_shortcut(std::string_view text) = 0;
  // Post-and-wait. Fails for a text that does not parse or is not registered.
  virtual common::Status unregister_shortcut(std::string_view text) = 0;
};

// ---- the parser (small enough to live here) ----------------------------------

namespace detail {
inline std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
inline std::optional<Key> key_named(const std::string& w) {
  if (w.size() == 1 && w[0] >= 'a' && w[0] <= 'z') return static_cast<Key>(w[0] - 'a');
  if (w.size() == 1 && w[0] >= '0' && w[0] <= '9')
    return static_cast<Key>(static_cast<int>(Key::Digit0) + (w[0] - '0'));
  if (w.size() == 4 && w.rfind("key", 0) == 0) return key_named(w.substr(3));
  if (w.size() == 6 && w.rfind("digit", 0) == 0 && w[5] >= '0' && w[5] <= '9') return key_named(w.substr(5));
  if (w.size() >= 2 && w.size() <= 3 && w[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < w.size(); ++i) {
      if (w[i] < '0' || w[i] > '9') return std::nullopt;
      n = n * 10 + (w[i] - '0');
    }
    if (n >= 1 && n <= 24 && w[1] != '0') return static_cast<Key>(static_cast<int>(Key::F1) + n - 1);
    return std::nullopt;
  }
  static const std::pair<const char*, Key> names[] = {
      {"space", Key::Space},         {"enter", Key::Enter},         {"return", Key::Enter},
      {"tab", Key::Tab},             {"arrowup", Key::ArrowUp},     {"up", Key::ArrowUp},
      {"arrowdown", Key::ArrowDown}, {"down", Key::ArrowDown},      {"arrowleft", Key::ArrowLeft},
      {"left", Key::ArrowLeft},      {"arrowright", Key::ArrowRight}, {"right", Key::ArrowRight},
      {"backspace", Key::Backspace}, {"delete", Key::Delete},       {"home", Key::Home},
      {"end", Key::End},             {"pageup", Key::PageUp},       {"pagedown", Key::PageDown},
      {"escape", Key::Escape},       {"esc", Key::Escape},          {"insert", Key::Insert},
  };
  for (const auto& [name, key] : names)
    if (w == name) return key;
  return std::nullopt;
}
inline std::optional<std::uint8_t> modifier_named(const std::string& w) {
  if (w == "control" || w == "ctrl" || w == "commandorcontrol" || w == "cmdorctrl") return kControl;
  if (w == "alt" || w == "option") return kAlt;
  if (w == "shift") return kShift;
  if (w == "super" || w == "meta" || w == "cmd" || w == "command") return kSuper;
  return std::nullopt;
}
}  // namespace detail

inline common::Result<Accelerator> parse_accelerator(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return common::Error("Invalid shortcut \"" + std::string(text) + "\": " + std::string(why));
  };
  Accelerator acc;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string_view part = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // trim spaces around a part
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part.empty()) return bad("empty part");
    std::string word = detail::lower_ascii(part);
    if (auto m = detail::modifier_named(word)) {
      if (have_key) return bad("a modifier after the key");
      if (acc.modifiers & *m) return bad("a modifier named twice");
      acc.modifiers |= *m;
    } else if (auto k = detail::key_named(word)) {
      if (have_key) return bad("more than one key");
      acc.key = *k;
      have_key = true;
    } else {
      return bad("unknown key \"" + std::string(part) + "\"");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return bad("no key");
  return acc;
}

}  // namespace platform
