#pragma once
// The platform's screen facility: displays, on-screen windows front to back,
// their pixels, the frontmost application and the screen-recording
// permission.
//
// Rectangles are in logical points of the desktop (physical pixels divided by
// the display's scale factor); captured images are in physical pixels.
//
// Reads that can fail one by one (a window that vanishes while the list is
// being read, a property that cannot be read) are kept per field as a
// `Field<T>`, so that callers decide what a missing value means; a listing or
// a capture that fails as a whole is an error of the call.
//
// Our own windows: every window whose owner process id is `own_pid()` is
// "ours". Ours are listed (with that process id, so callers can refuse them),
// and appear in a display capture only where the implementation was asked to
// show them, which stands in for keeping the overlay out of screen captures.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/image.h"
#include "common/result.h"

namespace platform {

template <typename T>
using Field = common::Result<T>;

struct DisplayInfo {
  std::uint32_t id = 0;  // stable while the display stays connected
  Field<std::string> name = std::string();
  Field<double> scale_factor = 1.0;  // physical pixels per logical point
  Field<std::int32_t> x = 0;
  Field<std::int32_t> y = 0;
  Field<std::uint32_t> width = 0u;
  Field<std::uint32_t> height = 0u;
};

struct WindowInfo {
  std::uint32_t id = 0;
  Field<std::uint32_t> pid = 0u;                 // owner process
  Field<std::string> app_name = std::string();   // owning application
  Field<std::string> title = std::string();      // may be empty
  Field<std::int32_t> x = 0;                     // client area, logical points
  Field<std::int32_t> y = 0;
  Field<std::uint32_t> width = 0u;
  Field<std::uint32_t> height = 0u;
  Field<bool> minimized = false;
  Field<bool> focused = false;
  Field<std::uint32_t> display = 0u;  // id of the display holding the window
};

// Implementations say in their own header which threads may call them and
// what they hold; every entry here reports failure as an error value and
// never throws.
class Screen {
 public:
  virtual ~Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The process whose windows are ours. Any thread; never fails.
  std::uint32_t own_pid() const { return m_own_pid; }

  // The active displays in the facility's order. Any thread; the caller owns
  // the list. Fails when the display list cannot be read.
  common::Result<std::vector<DisplayInfo>> displays();

  // The on-screen windows, front to back (minimised ones included, flagged).
  // Any thread; the caller owns the list. Fails when the list cannot be read.
  common::Result<std::vector<WindowInfo>> windows();

  // The whole display in physical pixels, composed from the windows that are
  // not ours (and ours too where the implementation was asked to). Any thread; the caller owns the image. Fails for an unknown
  // display or when the pixels cannot be read.
  common::Result<common::RgbaImage> capture_display(std::uint32_t display_id);

  // The window's client area in physical pixels, as the window drew it, even
  // where other windows cover it. Any thread; the caller owns the image.
  // Fails for an unknown, unmapped or vanished window.
  common::Result<common::RgbaImage> capture_window(std::uint32_t window_id);

  // The process id of the frontmost application, if any. Any thread.
  std::optional<std::uint32_t> frontmost_pid();

  // The screen-recording permission: whether captures are allowed now, and a
  // request for it (which may ask the user). Any thread.
  bool capture_allowed();
  bool request_capture_access();

 protected:
  explicit Screen(std::uint32_t own_pid) : m_own_pid(own_pid) {}

  virtual common::Result<std::vector<DisplayInfo>> displays_impl() = 0;
  virtual common::Result<std::vector<WindowInfo>> windows_impl() = 0;
  virtual common::Result<common::RgbaImage> capture_display_impl(std::uint32_t display_id) = 0;
  virtual common::Result<common::RgbaImage> capture_window_impl(std::uint32_t window_id) = 0;
  virtual std::optional<std::uint32_t> frontmost_pid_impl() = 0;
  virtual bool capture_allowed_impl() = 0;
  virtual bool request_capture_access_impl() = 0;

 private:
  std::uint32_t m_own_pid;
};

// The entries check what every implementation must give, once, here.

inline common::Result<std::vector<DisplayInfo>> Screen::displays() { return displays_impl(); }

inline common::Result<std::vector<WindowInfo>> Screen::windows() { return windows_impl(); }

namespace screen_detail {
inline common::Result<common::RgbaImage> checked(common::Result<common::RgbaImage> image, const char* what) {
  if (image.ok() && !image->well_formed())
    return common::Error(std::string(what) + ": the image has the wrong number of bytes for its size");
  return image;
}
}  // namespace screen_detail

inline common::Result<common::RgbaImage> Screen::capture_display(std::uint32_t display_id) {
  return screen_detail::checked(capture_display_impl(display_id), "display capture");
}

inline common::Result<common::RgbaImage> Screen::capture_window(std::uint32_t window_id) {
  return screen_detail::checked(capture_window_impl(window_id), "window capture");
}

inline std::optional<std::uint32_t> Screen::frontmost_pid() { return frontmost_pid_impl(); }

inline bool Screen::capture_allowed() { return capture_allowed_impl(); }

inline bool Screen::request_capture_access() { return request_capture_access_impl(); }

}  // namespace platform
