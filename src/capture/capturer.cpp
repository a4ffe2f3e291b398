/*
 * Grabs a rectangle of a display, or a whole display or window, as an image, and reduces an image
 * to a small grey plane. Both capture paths check the permission first, then look the target up
 * among what the screen lists now, and grab last, so a missing permission and a vanished display
 * each give their own message instead of a general capture error. No state is kept between calls.
 */
#include "capture/capturer.h"

namespace capture {

namespace json = common::json;

common::Status decode(const json::Value& v, Region& out) {
  QV_ASSIGN(auto record, json::Record::open(v, "Region", {"monitor", "x", "y", "width", "height"}));
  Region region;
  QV_TRY(record.required("monitor", region.monitor));
  QV_TRY(record.required("x", region.x));
  QV_TRY(record.required("y", region.y));
  QV_TRY(record.required("width", region.width));
  QV_TRY(record.required("height", region.height));
  // Assigned only once all five fields have been read, so a failed decode leaves the caller's
  // region as it was.
  out = region;
  return {};
}

bool region_inside(const Region& region, std::uint32_t image_width, std::uint32_t image_height) {
  if (region.width == 0 || region.height == 0) return false;
  // An unsigned 32-bit sum that wraps is below either operand.
  const std::uint32_t right = region.x + region.width;
  const std::uint32_t bottom = region.y + region.height;
  // Without this test, x 4294967290 with width 10 would wrap to a right edge of 4 and pass as
  // inside.
  if (right < region.x || bottom < region.y) return false;
  return right <= image_width && bottom <= image_height;
}

common::Result<Image> ScreenCapturer::capture(const Region& region) {
  if (!m_screen.capture_allowed()) return common::Error(std::string(PERMISSION_MISSING));
  QV_ASSIGN(const auto displays, m_screen.displays());
  bool found = false;
  for (const auto& display : displays) found = found || display.id == region.monitor;
  if (!found) return common::Error(std::string(MONITOR_GONE));
  QV_ASSIGN(Image whole, m_screen.capture_display(region.monitor));
  // Checked against the image just grabbed, as the region is in its pixels; a display now at a
  // lower resolution is caught here, before the crop.
  if (!region_inside(region, whole.width, whole.height)) return common::Error(std::string(REGION_OUTSIDE));
  if (region.x == 0 && region.y == 0 && region.width == whole.width && region.height == whole.height)
    return whole;
  return whole.crop(region.x, region.y, region.width, region.height);
}

common::Result<SourceImage> capture_source(platform::Screen& screen, const Source& source) {
  if (!screen.capture_allowed()) return common::Error(std::string(PERMISSION_MISSING));
  SourceImage out;
  if (source.kind == SourceKind::Window) {
    QV_ASSIGN(const auto window, find_window(screen, source.id));
    QV_ASSIGN(out.rect.x, window.x);
    QV_ASSIGN(out.rect.y, window.y);
    QV_ASSIGN(out.rect.width, window.width);
    QV_ASSIGN(out.rect.height, window.height);
    auto image = screen.capture_window(source.id);
    if (!image.ok()) return image.error().wrap(std::string(WINDOW_CAPTURE_FAILED));
    out.image = std::move(image).value();
    return out;
  }
  QV_ASSIGN(const auto displays, screen.displays());
  // Points into the local list, which therefore has to live until the rectangle has been read.
  const platform::DisplayInfo* display = nullptr;
  for (const auto& d : displays)
    if (d.id == source.id) {
      display = &d;
      break;
    }
  if (display == nullptr) return common::Error(std::string(DISPLAY_GONE));
  QV_ASSIGN(out.rect.x, display->x);
  QV_ASSIGN(out.rect.y, display->y);
  QV_ASSIGN(out.rect.width, display->width);
  QV_ASSIGN(out.rect.height, display->height);
  auto image = screen.capture_display(source.id);
  if (!image.ok()) return image.error().wrap(std::string(DISPLAY_CAPTURE_FAILED));
  out.image = std::move(image).value();
  return out;
}

std::vector<std::uint8_t> screen_fingerprint(const Image& image) {
  // A malformed image (fewer bytes than its size says) is treated as empty
  // rather than read past its end.
  if (image.width == 0 || image.height == 0 || !image.well_formed()) return {};
  std::vector<std::uint8_t> out(std::size_t{FINGERPRINT_COLUMNS} * FINGERPRINT_ROWS);
  std::uint32_t columns[FINGERPRINT_COLUMNS];
  // Sampled columns are the same for each row, so they are worked out once. At width 1920 column c
  // reads x = 6c, the last 1914; at width 160 neighbouring columns share a pixel. The result stays
  // below the width.
  for (std::uint32_t c = 0; c < FINGERPRINT_COLUMNS; ++c)
    columns[c] = static_cast<std::uint32_t>(std::uint64_t{c} * image.width / FINGERPRINT_COLUMNS);
  std::uint8_t* next = out.data();
  for (std::uint32_t r = 0; r < FINGERPRINT_ROWS; ++r) {
    const auto sy = static_cast<std::uint32_t>(std::uint64_t{r} * image.height / FINGERPRINT_ROWS);
    const std::uint8_t* row = image.pixel(0, sy);
    for (std::uint32_t c = 0; c < FINGERPRINT_COLUMNS; ++c) {
      // The weights add up to 256, so the shift by 8 keeps white at 255; the fourth byte is
      // ignored.
      const std::uint8_t* p = row + std::size_t{columns[c]} * 4;
      *next++ = static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
    }
  }
  return out;
}

}  // namespace capture
