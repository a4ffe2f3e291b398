#pragma once
// What a recognised text says about its script: how many of its characters
// are Latin letters, digits, kana, Hangul, Han or other letters.

#include <cstddef>
#include <string_view>

namespace ocr_helper {

// How many characters of each script a text has (white space and
// punctuation are none of them).
struct ScriptCounts {
  std::size_t latin = 0;  // ASCII letters
  std::size_t digits = 0;
  std::size_t kana = 0;
  std::size_t hangul = 0;
  std::size_t han = 0;
  std::size_t other = 0;  // other letters and symbols
  std::size_t total() const { return latin + digits + kana + hangul + han + other; }
};
ScriptCounts count_scripts(std::string_view text);

// Whether at least half the letters of a text are Hangul.
bool mostly_hangul(std::string_view text);

// Kana that tell Japanese apart (not the middle dot or the prolonged sound
// mark, which a Japanese model reads in Chinese text too), Hangul, Han.
bool is_kana(char32_t cp);
bool is_hangul(char32_t cp);
bool is_han(char32_t cp);

}  // namespace ocr_helper
