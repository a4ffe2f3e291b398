#pragma once
// Images of a source or of a rectangle on a display, and the small grey
// fingerprint that tells an unchanged picture. Stateless; any thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include "capture/source.h"
#include "common/image.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/screen.h"

namespace capture {

using Image = common::RgbaImage;

// A rectangle on one display in physical pixels of its captured image,
// origin at its top-left corner. Only read (never written).
struct Region {
  std::uint32_t monitor = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Region&, const Region&) = default;
};
// All five keys required; or an array of exactly five integers.
common::Status decode(const common::json::Value& v, Region& out);

inline constexpr std::string_view PERMISSION_MISSING =
    "Screen Recording permission is missing. Enable Orvelin (or the launching terminal) in System Settings > "
    "Privacy & Security > Screen Recording, then restart the app.";
inline constexpr std::string_view MONITOR_GONE = "Monitor disconnected; select again";
inline constexpr std::string_view REGION_OUTSIDE = "Region outside monitor; select again";
inline constexpr std::string_view DISPLAY_GONE = "Display disconnected";
inline constexpr std::string_view WINDOW_CAPTURE_FAILED = "Window capture failed; check Screen Recording permission";
inline constexpr std::string_view DISPLAY_CAPTURE_FAILED =
    "Display capture failed; check Screen Recording permission";

// Whether the region lies inside an image of that size and is not empty;
// sums that overflow 32 bits count as outside.
bool region_inside(const Region& region, std::uint32_t image_width, std::uint32_t image_height);

class Capturer {
 public:
  virtual ~Capturer() = default;
  virtual common::Result<Image> capture(const Region& region) = 0;
};

// The one Capturer: grabs the whole display and copies the region out.
// Holds only the facility it asks (which must outlive it).
class ScreenCapturer final : public Capturer {
 public:
  explicit ScreenCapturer(platform::Screen& screen) : m_screen(screen) {}
  common::Result<Image> capture(const Region& region) override;

 private:
  platform::Screen& m_screen;
};

struct SourceImage {
  Image image;      // physical pixels, not scaled
  ScreenRect rect;  // logical points
};

// The whole display or window with its screen rectangle.
common::Result<SourceImage> capture_source(platform::Screen& screen, const Source& source);

inline constexpr std::uint32_t FINGERPRINT_COLUMNS = 320;
inline constexpr std::uint32_t FINGERPRINT_ROWS = 180;

// 320 × 180 grey values by nearest-pixel sampling, row by row; empty for an
// image without pixels. Never fails.
std::vector<std::uint8_t> screen_fingerprint(const Image& image);

}  // namespace capture
