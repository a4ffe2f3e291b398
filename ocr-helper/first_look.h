#pragma once
// Tesseract's first look at a horizontal line: its Latin model reads the
// line with its dictionaries, and a confident reading of known words stands
// without the DB recogniser (which costs about ten times as much per line).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ocr_helper {

// Whether Tesseract's Latin reading of a horizontal line stands without the
// DB recogniser: confident (`confidence`, its least sure word), of ASCII
// letters, digits and common punctuation only, with as many characters as a
// Latin line of `glyphs` glyph squares holds or a character for about every
// separate piece of ink along the line (`ink_pieces`; a reading with fewer
// left part of the line unread), no letters and digits mixed in one word
// ("1n"), and every word of two or more letters a word of its dictionaries
// (`known_word`). Readings that miss are read by the DB recogniser.
bool latin_first_look(std::string_view text, float confidence, double glyphs, std::size_t ink_pieces,
                      const std::function<bool(const std::string&)>& known_word);

// The separate pieces of ink along a line picture (dark on light): runs of
// pixel columns with ink, one or more columns without ink between them.
// About one per letter of Latin text, fewer where letters touch, whatever
// the letters' spacing.
std::size_t ink_pieces(const std::uint8_t* pixels, int width, int height);

}  // namespace ocr_helper
