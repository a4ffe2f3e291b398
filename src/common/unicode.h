#pragma once
// Unicode helpers over ICU. Text is UTF-8 in std::string; bytes that are not
// well-formed UTF-8 count as U+FFFD wherever text is decoded.

#include <cstddef>
#include <string>
#include <string_view>

namespace common::unicode {

std::u32string decode_utf8(std::string_view text);
// The code point that starts at byte `i`, advancing `i` past it; a malformed
// sequence (its maximal part) yields U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i);
std::string encode_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// Unicode properties of one code point.
bool is_white_space(char32_t cp);  // the White_Space property
bool is_alphabetic(char32_t cp);   // the Alphabetic property
bool is_numeric(char32_t cp);      // general category Nd, Nl or No
inline bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

// The full lower-case mapping of one code point, which may be several code
// points (U+0130 becomes "i" and U+0307), without context rules.
std::u32string lower_char(char32_t cp);
// Full lower-casing of a whole text, with the context rules of the root locale
// (a final capital sigma becomes a final small sigma).
std::string to_lower(std::string_view text);

// True when every byte of `text` belongs to a well-formed UTF-8 sequence
// (no surrogates, nothing above U+10FFFF, no overlong forms).
bool is_valid_utf8(std::string_view text);

std::size_t code_point_count(std::string_view text);
// User-perceived characters (extended grapheme clusters).
std::size_t grapheme_count(std::string_view text);

// The text without White_Space code points at either end.
std::string_view trim(std::string_view text);

}  // namespace common::unicode
