/*
 * Does the rectangle arithmetic, writes the reply and turns frames into grey pictures, ink masks
 * and crops. Null is a flag of its own, apart from zero size, and the rectangle functions test it
 * before they use coordinates. Cropping rounds outwards first and clips second, so that its pixel
 * indices are whole and inside the picture. Grey and ink both start from the same blend over
 * white, so transparent pixels count as paper in both.
 */
#include "ocr-helper/geometry.h"

#include <algorithm>
#include <cmath>

#include "common/json.h"

namespace ocr_helper {

Rect rect_union(const Rect& a, const Rect& b) {
  // Without this the zeros of a null rectangle would count as a point, and a union with a box at
  // (50, 40) would start at (0, 0).
  if (a.null) return b;
  if (b.null) return a;
  const double x0 = std::min(a.min_x(), b.min_x());
  const double y0 = std::min(a.min_y(), b.min_y());
  const double x1 = std::max(a.max_x(), b.max_x());
  const double y1 = std::max(a.max_y(), b.max_y());
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

Rect intersection(const Rect& a, const Rect& b) {
  if (a.null || b.null) return Rect::make_null();
  const double x0 = std::max(a.min_x(), b.min_x());
  const double y0 = std::max(a.min_y(), b.min_y());
  const double x1 = std::min(a.max_x(), b.max_x());
  const double y1 = std::min(a.max_y(), b.max_y());
  // Rectangles that only share an edge give a zero-size result here, not null, while intersects
  // calls them apart.
  if (x1 < x0 || y1 < y0) return Rect::make_null();
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

double rect_area(const Rect& r) { return r.null ? 0.0 : r.width * r.height; }

double covered_share(const Rect& r, const std::vector<Rect>& boxes) {
  const double area = rect_area(r);
  if (area <= 0) return 0;
  // The boxes seldom overlap; where they do, the share is capped at all of it.
  double covered = 0;
  // Two boxes that both cover the same 60 of 100 add up to 1.2, which the cap makes 1.
  for (const Rect& box : boxes) covered += rect_area(intersection(r, box));
  return std::min(1.0, covered / area);
}

bool intersects(const Rect& a, const Rect& b) {
  if (a.null || b.null) return false;
  return std::max(a.min_x(), b.min_x()) < std::min(a.max_x(), b.max_x()) &&
         std::max(a.min_y(), b.min_y()) < std::min(a.max_y(), b.max_y());
}

bool contains(const Rect& r, double px, double py) {
  return !r.null && px >= r.min_x() && px < r.max_x() && py >= r.min_y() && py < r.max_y();
}

Rect inset(const Rect& r, double dx, double dy) {
  if (r.null) return r;
  Rect out{r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy};
  // A width of 10 shrunk by 5 a side is 0 and stays; by 6 it would be -2 and becomes null.
  if (out.width < 0 || out.height < 0) return Rect::make_null();
  return out;
}

Rect integral(const Rect& r) {
  if (r.null) return r;
  const double x0 = std::floor(r.min_x());
  const double y0 = std::floor(r.min_y());
  // Rounds the far edge, not the width: x 1.8 and width 2.4 end at 4.2, so the result spans 1 to
  // 5. Rounding the width to 3 would stop at 4 and cut the last column.
  const double x1 = std::ceil(r.max_x());
  const double y1 = std::ceil(r.max_y());
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

std::string encode_reply(const std::vector<Line>& lines) {
  common::json::Writer w;
  w.begin_array();
  for (const Line& line : lines) {
    w.begin_object().field("text", line.text).key("bbox");
    w.begin_object()
        .field("x", line.bbox.x)
        .field("y", line.bbox.y)
        .field("width", line.bbox.width)
        .field("height", line.bbox.height);
    w.end_object();
    // An absent confidence leaves the key out, so a reader can tell it from 0.
    if (line.confidence) w.field("confidence", *line.confidence);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

namespace {
// A channel drawn over opaque white. Capture gives straight (not
// premultiplied) alpha; captured screens are opaque, where this is the
// channel itself.
inline int over_white(std::uint8_t c, std::uint8_t a) { return (c * a + 255 * (255 - a) + 127) / 255; }
}  // namespace

GrayImage to_gray(const Frame& frame) {
  GrayImage out;
  out.width = static_cast<int>(frame.width);
  out.height = static_cast<int>(frame.height);
  const std::size_t n = static_cast<std::size_t>(frame.width) * frame.height;
  out.pixels.resize(n);
  const std::uint8_t* p = frame.rgba.data();
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    const int r = over_white(p[0], p[3]);
    const int g = over_white(p[1], p[3]);
    const int b = over_white(p[2], p[3]);
    // The weights add up to 256, so the shift by 8 keeps white at 255.
    out.pixels[i] = static_cast<std::uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
  }
  return out;
}

std::vector<std::uint8_t> ink_mask(const Frame& frame) {
  const std::size_t n = static_cast<std::size_t>(frame.width) * frame.height;
  std::vector<std::uint8_t> mask(n);
  const std::uint8_t* p = frame.rgba.data();
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    // The sum ignores how the eye weighs colours: pure red (255) is ink, pure yellow (510) is not.
    mask[i] = over_white(p[0], p[3]) + over_white(p[1], p[3]) + over_white(p[2], p[3]) < 330;
  }
  return mask;
}

std::optional<GrayImage> crop(const GrayImage& image, const Rect& r) {
  const Rect clipped = intersection(integral(r), Rect{0, 0, double(image.width), double(image.height)});
  // The width and height tests catch a rectangle that only touches the picture's edge, which is
  // empty but not null.
  if (clipped.null || clipped.width < 1 || clipped.height < 1) return std::nullopt;
  GrayImage out;
  out.width = static_cast<int>(clipped.width);
  out.height = static_cast<int>(clipped.height);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  const int x0 = static_cast<int>(clipped.x);
  const int y0 = static_cast<int>(clipped.y);
  for (int y = 0; y < out.height; ++y) {
    // Source rows are image.width apart and the copy's are out.width apart, so the rows have to be
    // copied one by one.
    const std::uint8_t* src = &image.pixels[static_cast<std::size_t>(y0 + y) * image.width + x0];
    std::copy(src, src + out.width, &out.pixels[static_cast<std::size_t>(y) * out.width]);
  }
  return out;
}

}  // namespace ocr_helper
