#pragma once
// The last step over a frame's lines before they are written: each text in
// the form the rest of the system expects (ASCII where ASCII was drawn,
// single spaces), and the lines in reading order.

#include <string>
#include <string_view>
#include <vector>

#include "ocr-helper/geometry.h"

namespace ocr_helper {

// A recognised text as written: white space runs as one space, trimmed;
// fullwidth Latin letters and digits as ASCII (recognisers read the
// halfwidth glyphs of a terminal's wide cells as their fullwidth forms); in
// a line without kana, Han or Hangul, fullwidth and ideographic punctuation
// as ASCII too, while CJK lines keep their own; spaces between two
// characters of unspaced scripts (kana, Han) dropped.
std::string written_text(std::string_view text);

// The text with fullwidth Latin letters and digits as ASCII.
std::string halfwidth_letters(std::string_view text);

// Whether a line reads as a vertical column: well taller than wide.
bool column_shaped(const Rect& box);

// Reading order: horizontal lines top to bottom in rows (lines whose
// heights overlap by half the shorter one share a row), left to right
// within a row; vertical columns that stand side by side right to left;
// rows and groups of columns by their top edge. The order depends only on
// the boxes, never on the order the lines came in.
void sort_in_reading_order(std::vector<Line>& lines);

// The lines as written: texts as written_text makes them, lines left
// empty dropped, in reading order.
std::vector<Line> final_lines(std::vector<Line> lines);

}  // namespace ocr_helper
