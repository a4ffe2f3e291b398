/*
 * Narrows detection to the changed part of a frame and puts the result back among the old boxes.
 * The difference becomes a rectangle, grows over the old boxes it touches and is cut out as a
 * small frame; boxes found there replace the old ones in that same area. An empty optional stands
 * for the whole frame. A null rectangle means no change and must be handled before the growing
 * step, which would answer it with an empty optional.
 */
#include "ocr-helper/frame_change.h"

#include <algorithm>
#include <cstring>

#include "ocr-helper/text_detector.h"

namespace ocr_helper {

namespace {

// Beyond this share of the frame, looking at the whole frame costs little
// more than looking at the part.
constexpr double kMostOfTheFrame = 0.6;

}  // namespace

std::optional<Rect> changed_area(const Frame& before, const Frame& after) {
  if (before.width != after.width || before.height != after.height ||
      before.rgba.size() != after.rgba.size()) {
    return std::nullopt;
  }
  const std::size_t row_bytes = std::size_t{after.width} * 4;
  std::int64_t top = -1, bottom = -1;
  for (std::uint32_t y = 0; y < after.height; ++y) {
    if (std::memcmp(&before.rgba[y * row_bytes], &after.rgba[y * row_bytes], row_bytes) != 0) {
      if (top < 0) top = y;
      bottom = y;
    }
  }
  if (top < 0) return Rect::make_null();
  std::uint32_t left = after.width, right = 0;
  for (std::int64_t y = top; y <= bottom; ++y) {
    const std::uint8_t* a = &before.rgba[std::size_t(y) * row_bytes];
    const std::uint8_t* b = &after.rgba[std::size_t(y) * row_bytes];
    // Stops at the leftmost difference found so far, so later rows test only columns that could
    // move the edge.
    for (std::uint32_t x = 0; x < left; ++x) {
      if (std::memcmp(a + x * 4, b + x * 4, 4) != 0) {
        left = x;
        break;
      }
    }
    // x is one past the tested column, which keeps the unsigned counter from wrapping.
    for (std::uint32_t x = after.width; x > right + 1 && x > 0; --x) {
      if (std::memcmp(a + (x - 1) * 4, b + (x - 1) * 4, 4) != 0) {
        right = x - 1;
        break;
      }
    }
    right = std::max(right, left);
  }
  // Both ends are inclusive: columns 3 to 7 give a width of 5.
  return Rect{double(left), double(top), double(right - left + 1), double(bottom - top + 1)};
}

std::optional<Rect> area_to_detect(const Rect& changed, const std::vector<Rect>& previous_boxes, std::uint32_t width,
                                   std::uint32_t height, double margin_px) {
  const Rect frame{0, 0, double(width), double(height)};
  Rect area = intersection(inset(changed, -margin_px, -margin_px), frame);
  if (area.null) return std::nullopt;
  // Boxes that reach into the area join it, until none is left half in.
  for (bool grown = true; grown;) {
    // A grown area may reach boxes passed over earlier, hence another round; this ends because the
    // area only grows, in whole pixels, within the frame.
    grown = false;
    for (const Rect& box : previous_boxes) {
      if (!intersects(box, area)) continue;
      const Rect joined = intersection(integral(rect_union(area, inset(box, -4, -4))), frame);
      if (!(joined == area)) {
        area = joined;
        grown = true;
      }
    }
  }
  area = integral(area);
  // In a 1280 x 720 frame a full-width strip of 432 rows still passes.
  if (area.width * area.height > kMostOfTheFrame * frame.width * frame.height) return std::nullopt;
  return area;
}

Frame sub_frame(const Frame& frame, const Rect& area) {
  const Rect a = intersection(integral(area), Rect{0, 0, double(frame.width), double(frame.height)});
  Frame out;
  if (a.null) return out;
  out.width = static_cast<std::uint32_t>(a.width);
  out.height = static_cast<std::uint32_t>(a.height);
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  const std::size_t x0 = static_cast<std::size_t>(a.x), y0 = static_cast<std::size_t>(a.y);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::memcpy(&out.rgba[std::size_t{y} * out.width * 4], &frame.rgba[((y0 + y) * frame.width + x0) * 4],
                std::size_t{out.width} * 4);
  }
  return out;
}

std::vector<Rect> boxes_with_area(const std::vector<Rect>& previous_boxes, const Rect& area,
                                  const std::vector<Rect>& found) {
  std::vector<Rect> out;
  for (const Rect& box : previous_boxes) {
    // A box partly inside goes too: area_to_detect has widened the area over it, so the detector
    // sees it whole again.
    if (!intersects(box, area)) out.push_back(box);
  }
  out.insert(out.end(), found.begin(), found.end());
  in_reading_order(out);
  return out;
}

}  // namespace ocr_helper
