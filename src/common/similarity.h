#pragma once
#include <string_view>

namespace common {

// 1 − (Levenshtein distance over code points) / (the longer length in code
// points); two empty texts are fully similar (1.0).
double normalized_levenshtein(std::string_view a, std::string_view b);

}  // namespace common
