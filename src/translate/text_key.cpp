#include "translate/text_key.h"

#include "common/unicode.h"

namespace translate {

namespace {
bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
}  // namespace

std::string normalize_text(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  bool pending_space = false;
  if (is_ascii(text)) {
    // The common case without decoding: ASCII white space is \t \n \v \f \r
    // and space (U+0085 and the rest lie outside ASCII).
    for (char c : text) {
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        pending_space = !joined.empty();
        continue;
      }
      if (pending_space) joined += ' ';
      pending_space = false;
      joined += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return joined;
  }
  for (char32_t cp : common::unicode::decode_utf8(text)) {
    if (common::unicode::is_white_space(cp)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined += ' ';
    pending_space = false;
    common::unicode::append_utf8(joined, cp);
  }
  return common::unicode::to_lower(joined);
}

}  // namespace translate
