#pragma once
// Rectangles and recognised lines inside the recognition helper. Rectangle
// arithmetic follows the usual graphics conventions: a null rectangle is the
// neutral start of a union, containment is half open, integral rounds the
// origin down and the far edges up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ocr_helper {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool null = false;

  static Rect make_null() { return Rect{0, 0, 0, 0, true}; }
  double min_x() const { return x; }
  double min_y() const { return y; }
  double max_x() const { return x + width; }
  double max_y() const { return y + height; }
  double mid_x() const { return x + width * 0.5; }
  double mid_y() const { return y + height * 0.5; }

  friend bool operator==(const Rect&, const Rect&) = default;
};

Rect rect_union(const Rect& a, const Rect& b);
// The null rectangle when they do not overlap.
Rect intersection(const Rect& a, const Rect& b);
bool intersects(const Rect& a, const Rect& b);
bool contains(const Rect& r, double px, double py);
// Shrinks by dx on the left and right and dy on the top and bottom (negative grows).
Rect inset(const Rect& r, double dx, double dy);
Rect integral(const Rect& r);
// Width times height; 0 for the null rectangle.
double rect_area(const Rect& r);
// How much of `r` the boxes cover (0 to 1; overlapping boxes are not told
// apart, the share is capped at 1).
double covered_share(const Rect& r, const std::vector<Rect>& boxes);

// One recognised line as the helper writes it.
struct Line {
  Line() = default;
  Line(std::string text, Rect bbox, std::optional<float> confidence = std::nullopt,
       std::optional<float> ink_read = std::nullopt)
      : text(std::move(text)), bbox(bbox), confidence(confidence), ink_read(ink_read) {}

  std::string text;
  Rect bbox;
  std::optional<float> confidence;
  // Tesseract's readings: the share of the picture's columns of ink that
  // lie inside the words it read (a reading that left part of the line
  // unread covers less). Not written in the reply.
  std::optional<float> ink_read;
};

// The compact JSON array of the reply: "text", "bbox", "confidence" per line.
std::string encode_reply(const std::vector<Line>& lines);

// An 8-bit grey picture, drawn over opaque white, rows packed from the top.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// One received frame: RGBA with straight alpha, rows packed from the top.
struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The frame drawn over opaque white, as grey.
GrayImage to_gray(const Frame& frame);
// Whether each pixel of the frame drawn over white has R + G + B below 330.
std::vector<std::uint8_t> ink_mask(const Frame& frame);
// The part of `image` inside `r` (integral, clipped); nothing when empty.
std::optional<GrayImage> crop(const GrayImage& image, const Rect& r);

}  // namespace ocr_helper
