#pragma once
// Capture sources: the displays and windows the user may choose from, a
// chosen window found again by id, the screen rectangle of a source and
// whether a window source is visible now.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/screen.h"

namespace capture {

enum class SourceKind { Display, Window };

// A whole display or one window, by the facility's id.
struct Source {
  SourceKind kind = SourceKind::Display;
  std::uint32_t id = 0;

  static Source display(std::uint32_t id) { return {SourceKind::Display, id}; }
  static Source window(std::uint32_t id) { return {SourceKind::Window, id}; }
  friend bool operator==(const Source&, const Source&) = default;
};

// {"kind":"display","id":5}; read also from ["window", 7].
void write(common::json::Writer& w, const Source& source);
common::Status decode(const common::json::Value& v, Source& out);

// One entry of the source list; only written, never read back.
struct SourceChoice {
  Source source;
  std::string label;
  bool suggested = false;
  friend bool operator==(const SourceChoice&, const SourceChoice&) = default;
};
void write(common::json::Writer& w, const SourceChoice& choice);

// A rectangle in logical points of the desktop.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// Owners whose windows are never offered (compared over the whole name,
// ASCII case folded).
inline constexpr std::array<std::string_view, 21> SYSTEM_OWNERS = {
    "Dock",          "Notification Center", "Control Center",     "Window Server",
    "WindowManager", "Spotlight",           "SystemUIServer",     "Wallpaper",
    "loginwindow",   "Screenshot",          "TextInputMenuAgent", "Finder",
    "System Settings", "Terminal",          "Explorer",           "Program Manager",
    "Windows Shell Experience Host", "Task Manager", "Settings", "Windows Input Experience",
    "Search"};

// A window whose lower-cased label contains one of these is suggested.
inline constexpr std::array<std::string_view, 17> SUGGESTED_WORDS = {
    "youtube", "netflix", "twitch", "maplestory", "maple story", "minecraft",
    "valorant", "league of legends", "world of warcraft", "overwatch", "final fantasy",
    "lost ark", "genshin", "honkai", "dota", "counter-strike", "roblox"};

inline constexpr std::string_view ENUMERATION_FAILURE =
    "Window disappeared or became unavailable during enumeration";
inline constexpr std::string_view WINDOW_GONE = "Window closed or hidden; select again";
inline constexpr std::string_view WINDOW_UNUSABLE = "Window minimized or too small; restore it first";
inline constexpr std::string_view DISPLAY_GONE_REFRESH = "Display disconnected; refresh sources";

// Displays first ("Display: " + name), then the windows worth offering, each
// group in the facility's order. A window that fails to answer is skipped
// with one line on `log`. Any thread.
common::Result<std::vector<SourceChoice>> sources(platform::Screen& screen);
common::Result<std::vector<SourceChoice>> sources(platform::Screen& screen, std::ostream& log);

// The listed window with that id, when it may be captured.
common::Result<platform::WindowInfo> find_window(platform::Screen& screen, std::uint32_t window_id);

// The source's rectangle in logical points.
common::Result<ScreenRect> geometry(platform::Screen& screen, const Source& source);

// Whether a window may be offered or captured: not ours, not minimised, at
// least 100 × 60 points. A read failure is returned.
common::Result<bool> usable(const platform::WindowInfo& window, std::uint32_t own_pid);

// The label of a window: the application name alone for an empty, blank or
// equal title, else name + " — " + title (untrimmed).
std::string window_label(std::string_view app_name, std::string_view title);

// Fullscreen windows are suggested; others when the label holds a word of
// SUGGESTED_WORDS (full Unicode lower-casing).
bool suggested_window(std::string_view label, bool fullscreen);

// Whether the window exactly fills the display that holds it.
bool window_choice(const platform::WindowInfo& window, const std::vector<platform::DisplayInfo>& displays);

// One remembered visibility answer, younger than 250 ms, for one window.
// The lock is held only to read or replace the entry, never while the
// facility is asked. Any thread.
class VisibilityCache {
 public:
  explicit VisibilityCache(common::Clock& clock) : m_clock(clock) {}

  // Whether `source` is visible now: displays always; a window when it is not
  // minimised and its application (or ours) is in front, or, with nothing in
  // front, when it has the focus. Every failure answers false.
  bool source_visible(platform::Screen& screen, const Source& source);

 private:
  struct Entry {
    common::Instant at;
    std::uint32_t window_id;
    bool visible;
  };
  common::Clock& m_clock;
  std::mutex m_mutex;
  std::optional<Entry> m_entry;
};

// The process-wide cache, on the system clock.
VisibilityCache& visibility_cache();
// source_visible through the process-wide cache.
bool source_visible(platform::Screen& screen, const Source& source);

}  // namespace capture
