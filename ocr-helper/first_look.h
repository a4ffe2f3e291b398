#pragma once
// Tesseract's first look at a horizontal line: its Latin model reads the
// line with its dictionaries, and a confident reading of known words stands
// without the DB recogniser (which costs about ten times as much per line).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ocr_helper {

// Whether Tesseract's Latin reading of a horizontal line stands without the
// DB recogniser: confident (`confidence`, its least sure word), of ASCII
// letters, digits and common punctuation only, its words over the line's
// ink (`ink_read`, Line::ink_read: a reading that leaves part of it unread
// missed something), no letters and digits mixed in one word ("1n"), and
// every word of two or more letters a word of its dictionaries
// (`known_word`). Readings that miss are read by the DB recogniser.
bool latin_first_look(std::string_view text, float confidence, float ink_read,
                      const std::function<bool(const std::string&)>& known_word);

}  // namespace ocr_helper
