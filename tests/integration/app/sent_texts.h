#pragma once
// What the translation service was asked for, held against what a window
// showed: shared by the whole-application tests (a terminal, a playing
// video) and the video benchmark. A text counts as sent as shown when the
// two agree with their white space trimmed and each run of it one space: a
// line break inside a shown text (the two lines of a subtitle) is a space
// in the one text the application sends for it.

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace live_world {

// The text trimmed, each run of white space one space.
inline std::string one_spaced(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

inline std::string quoted(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "\"" : ", \"") + t + "\"";
  return out.empty() ? "(none)" : out;
}

// Every request the service got, one a line, with its texts.
inline std::string listing(const std::vector<std::vector<std::string>>& requests) {
  std::size_t texts = 0;
  std::string out;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    texts += requests[i].size();
    out += "  request " + std::to_string(i + 1) + ": " + quoted(requests[i]) + "\n";
  }
  return "the service got " + std::to_string(texts) + " texts in " + std::to_string(requests.size()) + " requests:\n" +
         out;
}

// The texts shown that the service never got as shown, those it got more
// than once, and the texts it got that were never shown.
struct SentAgainstShown {
  std::vector<std::string> missing;
  std::vector<std::string> repeated;
  std::vector<std::string> unexpected;

  bool exact() const { return missing.empty() && repeated.empty() && unexpected.empty(); }
  // The shown texts, the requests and the three lists, for a failure message.
  std::string report(const std::vector<std::string>& shown,
                     const std::vector<std::vector<std::string>>& requests) const {
    return std::to_string(shown.size()) + " texts were shown: " + quoted(shown) + "\n" + listing(requests) +
           "never sent as shown: " + quoted(missing) + "\nsent more than once: " + quoted(repeated) +
           "\nsent but never shown: " + quoted(unexpected) + "\n";
  }
};

inline SentAgainstShown compare_sent(const std::vector<std::vector<std::string>>& requests,
                                     const std::vector<std::string>& shown) {
  std::map<std::string, int> got;
  for (const auto& r : requests)
    for (const auto& t : r) ++got[one_spaced(t)];
  SentAgainstShown out;
  for (const auto& text : shown) {
    const auto it = got.find(one_spaced(text));
    if (it == got.end())
      out.missing.push_back(text);
    else if (it->second > 1)
      out.repeated.push_back(text);
  }
  for (const auto& [text, n] : got)
    if (std::none_of(shown.begin(), shown.end(), [&](const std::string& s) { return one_spaced(s) == text; }))
      out.unexpected.push_back(text);
  return out;
}

}  // namespace live_world
