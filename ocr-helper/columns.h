#pragma once
// Vertical writing in the detector's boxes: which boxes are columns, how
// columns that touch are kept apart, and how a column's glyphs are laid out
// in one row so that a line recogniser reads them top to bottom.

#include <opencv2/core.hpp>

#include <vector>

#include "ocr-helper/geometry.h"

namespace ocr_helper {

// A box at least this many times as tall as wide is a column.
inline constexpr double kColumnRatio = 1.5;

// The glyphs of a column lie at most this share of their size apart (about
// a fifth in vertical writing); glyphs further apart above and below each
// other are glyphs of lines (a terminal's rows are about half a glyph
// apart).
inline constexpr double kColumnGlyphGap = 0.35;

struct BoxLayout {
  std::vector<Rect> lines;    // horizontal lines, in the detector's order
  std::vector<Rect> columns;  // vertical columns, right to left
};

// The detector's boxes with glyphs that it boxed one by one joined into
// lines where they sit side by side in rows: glyphs with another close above
// or below them (a third of their height) are left to stack into columns.
// Text in a terminal's wide cells is boxed glyph by glyph, with rows closer
// together than the glyphs in a row.
std::vector<Rect> joined_glyph_rows(std::vector<Rect> boxes);

// The detector's boxes with the pieces of one line that it split (about as
// tall, side by side in a row, touching or overlapping) joined into one.
std::vector<Rect> joined_line_pieces(std::vector<Rect> boxes);

// Sorts the detector's boxes into lines and columns, after joining glyphs
// boxed one by one into their lines (joined_glyph_rows) and the pieces of
// split lines (joined_line_pieces). On plain backgrounds
// the detector often boxes each glyph of a column on its own, or one row of
// glyphs across columns set side by side: three or more such boxes stacked
// with small gaps (glyphs in one x range, rows with both edges in line), or
// such boxes above or below a column, make one column box (which may hold
// several columns).
BoxLayout arrange_boxes(const std::vector<Rect>& boxes);

// The x ranges of the columns side by side in `ink` (8-bit, dark text on
// white, one or more columns): split at vertical runs without ink that are
// wide enough to be the space between columns, not inside a glyph.
std::vector<cv::Range> separate_columns(const cv::Mat& ink);

// The y ranges of one column's glyphs, top to bottom: runs of rows with ink,
// merged while the piece stays about as tall as the column is wide (so 三
// or 二 stay whole). The column is cut to its ink's width.
std::vector<cv::Range> glyph_cells(const cv::Mat& column_ink);

// The glyphs side by side, left to right in reading order, each centred in
// a row as tall as the tallest, on white.
cv::Mat reflow_column(const cv::Mat& column_ink, const std::vector<cv::Range>& cells);

}  // namespace ocr_helper
