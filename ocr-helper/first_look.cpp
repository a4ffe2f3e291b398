#include "ocr-helper/first_look.h"

#include <algorithm>
#include <cctype>

#include "common/unicode.h"

namespace ocr_helper {

namespace {

// Tesseract's first look at a line stands at this confidence (and the other
// rules of latin_first_look); below it, its misreadings of game text (o as
// e, y as v) outnumber its right readings.
constexpr float kFirstLookConfidence = 0.9f;
// A reading whose words leave more of the line's ink than this unread
// missed part of the line. (Counting characters against the glyph squares
// a line's box holds told it too, but only for proportional letters:
// letters set in wide cells hold one or fewer per square.)
constexpr float kInkRead = 0.9f;

}  // namespace

bool latin_first_look(std::string_view text, float confidence, float ink_read,
                      const std::function<bool(const std::string&)>& known_word) {
  if (confidence < kFirstLookConfidence || !known_word) return false;
  const std::string_view trimmed_text = common::unicode::trim(text);
  if (trimmed_text.empty()) return false;
  // Punctuation that Tesseract reads where game text has it; "|", "}" and
  // the like are its misreadings of I and ).
  constexpr std::string_view kPunctuation = ".,!?'\":;-()[]/%+&#*";
  std::size_t letters = 0, characters = 0;
  for (char c : trimmed_text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return false;  // not ASCII
    if (std::isalpha(u)) ++letters;
    if (c != ' ') ++characters;
    if (!std::isalnum(u) && c != ' ' && kPunctuation.find(c) == std::string_view::npos) return false;
  }
  if (letters == 0 || ink_read < kInkRead) return false;
  // Words: letters and digits, with apostrophes inside ("Don't").
  std::string word;
  bool ok = true;
  auto end_word = [&] {
    while (!word.empty() && word.back() == '\'') word.pop_back();
    const bool has_letter = std::any_of(word.begin(), word.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    const bool has_digit = std::any_of(word.begin(), word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (has_letter && has_digit) ok = false;
    if (has_letter && !has_digit && word.size() >= 2 && !known_word(word)) ok = false;
    word.clear();
  };
  for (char c : trimmed_text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || (c == '\'' && !word.empty())) {
      word += c;
    } else {
      end_word();
    }
  }
  end_word();
  return ok;
}

}  // namespace ocr_helper
