#pragma once
// What the X server itself says about a window and the screen, read over a
// connection of the test's own (no X11 type leaks from here).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace x11_probe {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
  friend bool operator<(const Rect& a, const Rect& b) {
    return a.y != b.y ? a.y < b.y : a.x != b.x ? a.x < b.x : a.width != b.width ? a.width < b.width : a.height < b.height;
  }
};

// The window's bounding shape, in its own coordinates, sorted; none when
// the window cannot be read.
std::optional<std::vector<Rect>> bounding_shape(const std::string& display, std::uint32_t window);

// The windows that hold the point (x, y) of the root window for the pointer,
// from the root's child down to the deepest: a window whose input shape
// leaves the point out is passed over, as the server does with a click.
std::vector<std::uint32_t> windows_at(const std::string& display, int x, int y);

// The pixel (0xRRGGBB) that the screen shows at (x, y) of the root window.
std::optional<std::uint32_t> screen_pixel(const std::string& display, int x, int y);

// What the screen shows in the rectangle of the root window, as RGBA rows
// from the top (alpha 255); empty when it cannot be read.
std::vector<std::uint8_t> screen_image(const std::string& display, int x, int y, int width, int height);

// The same of a window's own contents, in its own coordinates: under a
// compositing manager the window's pixmap, so windows above it (an overlay)
// are left out.
std::vector<std::uint8_t> window_image(const std::string& display, std::uint32_t window, int x, int y, int width,
                                       int height);

}  // namespace x11_probe
