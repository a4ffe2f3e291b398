#pragma once
// Which recognised texts are worth translating: counters with a unit, single
// letters and numbers, and lines already in the target language's script are
// not.

#include <string>
#include <string_view>

namespace pipeline {

// The letters of a text: its alphabetic characters, each fully lower-cased,
// concatenated in order (digits, punctuation, spaces and symbols dropped).
std::string numeric_label(std::string_view text);

// True when `text` should be translated into `target` (a language code,
// judged by its part before the first "-" or "_"). In this order: a text with
// a numeric character whose letters are empty or a unit word is not; a text
// with fewer than 2 letters is not; then the share of the target's own script
// among the letters decides for "en", "ko", "ja" and "zh".
bool should_translate(std::string_view text, std::string_view target);

}  // namespace pipeline
