#pragma once
// The key of a recognised text: the one form under which texts are compared,
// deduplicated and cached (not to be confused with tracker::normalized,
// which keeps only letters and digits for tolerant matching).

#include <string>
#include <string_view>

namespace translate {

// White-space runs (the Unicode White_Space property) collapsed to one
// space, trimmed at both ends, then fully lower-cased in context (a final
// capital sigma becomes ς).
std::string normalize_text(std::string_view text);

}  // namespace translate
