#pragma once
// The last step over a frame's lines before they are written: each text in
// the form the rest of the system expects (ASCII where ASCII was drawn,
// single spaces), and the lines in reading order.

#include <cstddef>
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
// characters of unspaced scripts (kana, Han) dropped; a lone "l" before a
// word (not after a number) as the pronoun "I".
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

// Whether a reading is text at all, by what the readers gave: a reading
// without a letter or digit of any script ('[|', '·'), one of kFewLetters
// or fewer below kSureFewLetters, or a jumble of Latin, Hangul and Chinese
// or Japanese below kLeastConfidence is what they make of noise, a text
// cursor, a window's buttons or a piece of a picture. (Over the real-screen
// bench's frames, lines read from such things came out at 0.09-0.66; lines
// of text at 0.79 and above, the few short ones below 0.8 being glyphs
// split off their lines. A long line of one script is kept at any
// confidence: its confidence is that of its least sure word.)
inline constexpr float kLeastConfidence = 0.5f;
inline constexpr std::size_t kFewLetters = 2;
inline constexpr float kSureFewLetters = 0.8f;
bool read_as_text(const Line& line);

// Whether the largest piece of ink around `box` is a solid block about as
// wide as tall or a frame inked on all four sides: a text cursor, a
// window's buttons, a checkbox, whatever a reader makes of it.
inline constexpr double kSolidFill = 0.85;
inline constexpr double kFramedSide = 0.8;
bool boxed_ink(const Frame& frame, const Rect& box);

// The lines as written: texts as written_text makes them, lines left
// empty or not read as text dropped, and (given the frame) readings of
// kFewCharacters or fewer over boxed ink (boxed_ink), in reading order.
inline constexpr std::size_t kFewCharacters = 3;
std::vector<Line> final_lines(std::vector<Line> lines, const Frame* frame = nullptr);

}  // namespace ocr_helper
