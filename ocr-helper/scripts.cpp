/*
 * Decodes a text and counts each code point under the first script test it passes; the Hangul
 * verdict rests on those counts.
 */
#include "ocr-helper/scripts.h"

#include "common/unicode.h"

namespace ocr_helper {

bool is_kana(char32_t cp) { return common::unicode::is_telltale_kana(cp); }
bool is_hangul(char32_t cp) { return common::unicode::is_hangul(cp); }
bool is_han(char32_t cp) { return common::unicode::is_ideograph(cp); }

ScriptCounts count_scripts(std::string_view text) {
  ScriptCounts out;
  for (char32_t cp : common::unicode::decode_utf8(text)) {
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) {
      ++out.latin;
    } else if (cp >= '0' && cp <= '9') {
      ++out.digits;
    } else if (is_kana(cp)) {
      ++out.kana;
    } else if (is_hangul(cp)) {
      ++out.hangul;
    } else if (is_han(cp)) {
      ++out.han;
    } else if (common::unicode::is_alphabetic(cp)) {
      // Whatever fails this last test too is counted nowhere, so it never enters total().
      ++out.other;
    }
  }
  return out;
}

bool mostly_hangul(std::string_view text) {
  const ScriptCounts s = count_scripts(text);
  // Without the first test an empty text would pass, as 0 >= 0. Digits weigh in: 2 Hangul beside 2
  // digits pass, beside 3 they fail.
  return s.hangul > 0 && double(s.hangul) >= 0.5 * double(s.total());
}

}  // namespace ocr_helper
