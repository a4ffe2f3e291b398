#pragma once
// The second pass over every frame, for Chinese and Japanese set in vertical
// columns: finds tall columns of glyphs, reads each again with the vertical
// models and with its glyphs laid out in one row, and replaces the primary
// lines inside a column when the new reading wins.

#include <string>
#include <string_view>
#include <vector>

#include "ocr-helper/diagnostics.h"
#include "ocr-helper/geometry.h"
#include "ocr-helper/recognizer.h"

namespace ocr_helper {

inline constexpr double kTallRatio = 2.4;
inline constexpr std::uint64_t kInkPixelCap = 16'000'000;
inline constexpr std::size_t kCandidateCap = 32;

// Bounding rectangles of the 8-connected sets of dark pixels that look like
// glyphs, in the order of their first pixel in a row-by-row scan.
std::vector<Rect> ink_components(const Frame& frame);
// Groups of horizontally overlapping components that form a column (members
// in grouping order), rightmost first.
std::vector<std::vector<Rect>> columns_from_components(const std::vector<Rect>& components);
// Glyph rows, top to bottom: rectangles whose tops lie within 3 pixels below
// the row's bottom join it.
std::vector<Rect> row_bands(std::vector<Rect> rects);
// A confident horizontal line crosses `r`.
bool protected_horizontal(const Rect& r, const std::vector<Line>& lines);
// The text holds kana or an ideograph (common::unicode::is_kana_or_ideograph).
bool cjk(std::string_view text);
std::string reverse_code_points(std::string_view text);

// The line that reading the crop turned a quarter clockwise would have given
// for a column read upright (box in the crop's pixels, text top to bottom):
// box in the turned canvas, text from the canvas's left to right.
Line upright_to_turned(const Line& upright, double crop_height);
// A line of the turned canvas moved back into the frame at `region`.
Line turned_to_frame(const Line& turned, const Rect& region, double crop_height);

// Picks the best of the per-language runs (in the order zh-Hans, zh-Hant,
// ja-JP) of one attempt named `stage`.
std::vector<Line> best_column_reading(const std::vector<common::Result<std::vector<Line>>>& runs,
                                      std::string_view stage, const Diagnostics& diagnostics);

// The whole pass. `detector` holds the text rectangles of the layout analysis.
std::vector<Line> vertical_fallback(const Frame& frame, const GrayImage& gray, const std::vector<Line>& primary,
                                    const std::vector<Rect>& detector, Recognizer& recognizer,
                                    const Diagnostics& diagnostics);

}  // namespace ocr_helper
