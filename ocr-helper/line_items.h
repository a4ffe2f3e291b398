#pragma once
// The lines and columns of a frame as the readers take them: each detected
// line's crops (the colour crop the DB recogniser reads, the padded crop
// that is cleaned for Tesseract), and each column laid out as one row of
// glyphs.

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

#include "ocr-helper/geometry.h"

namespace ocr_helper {

// The crop of a line's box padded for cleaning, and where the box lies in it.
struct Crop {
  cv::Mat bgr;
  cv::Rect line;
  Rect area;  // the padded crop in the frame
};
Crop padded_crop(const Frame& frame, const Rect& r);
// The same, reaching further left and right by those many pixels.
Crop padded_crop(const Frame& frame, const Rect& r, double left_px, double right_px);

// How far past its left and right ends each line's fill is looked for (the
// marks that the detector's box stops short of): kMarkReach of its height,
// or as far past a piece of its own at that end (kPieceOfLine), never over
// another line of its row. A null box is no line (a column) and reaches
// nowhere, nor does a box narrower than kLeastReachingLine of its height (a
// speck of the picture, a glyph or two).
inline constexpr double kMarkReach = 2.5;
// A box of the row this much lower than the line, inside its rows and no
// further than kPieceGap of the line's height past an end, is a piece of it
// (its marks boxed apart) and no other line.
inline constexpr double kPieceOfLine = 0.7;
inline constexpr double kPieceGap = 0.5;
inline constexpr double kLeastReachingLine = 2.0;
std::vector<std::pair<double, double>> mark_reach(const std::vector<Rect>& lines);

// One line or column to read.
struct Item {
  Rect box;             // in the frame
  bool vertical = false;
  cv::Mat db_input;     // BGR, what the DB recogniser reads
  Crop crop;            // horizontal lines: cleaned for Tesseract when needed
  cv::Mat clean;        // grey, what Tesseract reads
  // Light text enclosed by a dark edge (a subtitle's outline or shadow):
  // `clean` is its fill (clean_light_fill) and the only picture Tesseract
  // reads of it, its plain grey holding the picture behind it.
  bool light_fill = false;
  // A light fill whose glyphs cover the line only with the gaps between
  // them counted: it may be none (light words over a terminal's ground),
  // and its plain grey is read too.
  bool fill_by_gaps = false;
  // The fill of a light fill line at its crop's size (255 on the glyphs),
  // and the line's box in it: where the glyphs are, for counting the dots
  // of an ellipsis.
  cv::Mat fill;
  cv::Rect fill_line;
  // A light fill over a busy picture: its glyphs over black (BGR), which
  // the DB recogniser reads too.
  cv::Mat db_over_black;
  // The crop's margin is neither of one grey (flat_ground) nor smooth (a
  // gradient, a soft picture, a panel over it): a picture of fine detail,
  // speckled or patterned, lies around the line, the ground on which the
  // detector finds "lines" that are none.
  bool busy_ground = false;
  // Columns: the same row of glyphs in the crop's own grey, dark on light,
  // with the anti-aliasing that the mask's threshold loses.
  cv::Mat plain;
  double glyphs = 1;    // how many glyphs the box holds, about
};

// A horizontal line of the detector.
Item line_item(const Frame& frame, const Rect& box);

// The columns inside a column box, each laid out as one row of glyphs.
std::vector<Item> column_items(const Frame& frame, const Rect& detected);

// The detector's boxes with every column box whose glyphs lie further apart
// than a column's (kColumnGlyphGap of their width) replaced by a box per
// glyph. Over a terminal's grid of wide cells, the detector boxes rows of
// glyphs a glyph apart side by side as columns; their glyphs then join
// their rows (arrange_boxes).
std::vector<Rect> split_loose_columns(const Frame& frame, const std::vector<Rect>& boxes);

// The glyphs a horizontal line box holds, about: its width over the glyphs'
// height (the box's height less the detector's margin).
double expected_glyphs(const Rect& box);

}  // namespace ocr_helper
