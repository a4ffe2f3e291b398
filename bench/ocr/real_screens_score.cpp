#include "real_screens_score.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "common/unicode.h"
#include "integration/ocr/support.h"

namespace real_screens {

namespace {

namespace uc = common::unicode;

// Characters of writing without spaces between words (kana, ideographs and
// their punctuation), but not the full-width letters and digits: those
// stand for Latin text, which keeps its spaces.
bool unspaced(char32_t cp) { return uc::is_written_unspaced(cp) && !is_fullwidth_alphanumeric(cp); }

// Runs of white space as one space, none at either end.
std::u32string collapsed(std::u32string_view text) {
  std::u32string out;
  bool gap = false;
  for (char32_t cp : text) {
    if (uc::is_white_space(cp)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += U' ';
    gap = false;
    out += cp;
  }
  return out;
}

std::u32string without_white_space(std::u32string_view text) {
  std::u32string out;
  for (char32_t cp : text) {
    if (!uc::is_white_space(cp)) out += cp;
  }
  return out;
}

// Only for finding where a line stands: full-width ASCII forms as ASCII.
std::u32string folded_for_matching(std::string_view text) {
  std::u32string out = without_white_space(uc::decode_utf8(text));
  for (char32_t& cp : out) {
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
  }
  return out;
}

std::u32string joined(const std::vector<std::u32string>& lines) {
  std::u32string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += U'\n';
    out += lines[i];
  }
  return out;
}

// The least edit distance between `query` and any substring of `text`, and
// every offset in `text` where a substring at that distance starts.
struct SubstringMatch {
  std::size_t distance = 0;
  std::vector<std::size_t> starts;
};

SubstringMatch best_substring(std::u32string_view query, std::u32string_view text) {
  const std::size_t m = text.size();
  // Row i: the cost of the query's first i characters against text ending
  // at column j, starting anywhere (the first row costs nothing); the start
  // rides along the cheapest path.
  std::vector<std::size_t> cost(m + 1, 0), start(m + 1);
  for (std::size_t j = 0; j <= m; ++j) start[j] = j;
  std::vector<std::size_t> next_cost(m + 1), next_start(m + 1);
  for (std::size_t i = 1; i <= query.size(); ++i) {
    next_cost[0] = i;
    next_start[0] = 0;
    for (std::size_t j = 1; j <= m; ++j) {
      std::size_t best = cost[j - 1] + (query[i - 1] == text[j - 1] ? 0 : 1);
      std::size_t from = start[j - 1];
      if (cost[j] + 1 < best) best = cost[j] + 1, from = start[j];
      if (next_cost[j - 1] + 1 < best) best = next_cost[j - 1] + 1, from = next_start[j - 1];
      next_cost[j] = best;
      next_start[j] = from;
    }
    std::swap(cost, next_cost);
    std::swap(start, next_start);
  }
  SubstringMatch match;
  match.distance = *std::min_element(cost.begin(), cost.end());
  for (std::size_t j = 0; j <= m; ++j) {
    if (cost[j] == match.distance) match.starts.push_back(start[j]);
  }
  std::sort(match.starts.begin(), match.starts.end());
  match.starts.erase(std::unique(match.starts.begin(), match.starts.end()), match.starts.end());
  return match;
}

using Place = std::pair<std::size_t, std::size_t>;  // truth line, offset

// Where `line` stands in the truth. Among equally good places (a short
// reading found in several lines) it takes the first at or after where the
// previous line stood, so that a tie is never what makes a line out of order.
LinePlace place_of(std::string_view line, const std::vector<std::u32string>& truth, Place previous) {
  const std::u32string query = folded_for_matching(line);
  LinePlace place;
  if (query.empty()) return place;
  std::size_t best = std::numeric_limits<std::size_t>::max();
  std::vector<Place> ties;
  for (std::size_t k = 0; k < truth.size(); ++k) {
    SubstringMatch match = best_substring(query, truth[k]);
    if (match.distance > best) continue;
    if (match.distance < best) best = match.distance, ties.clear();
    for (std::size_t s : match.starts) ties.emplace_back(k, s);
  }
  if (ties.empty()) {
    place.phantom = true;  // a truth without lines: nothing can be found
    return place;
  }
  std::sort(ties.begin(), ties.end());
  auto chosen = std::lower_bound(ties.begin(), ties.end(), previous);
  if (chosen == ties.end()) chosen = ties.begin();
  place.truth_line = chosen->first;
  place.offset = chosen->second;
  place.similarity = 1.0 - double(best) / double(query.size());
  place.phantom = place.similarity < kPhantomBelow;
  return place;
}

// The indices of `keys` outside one longest non-decreasing run (the others,
// in order, form it).
std::vector<std::size_t> outside_longest_run(const std::vector<Place>& keys) {
  const std::size_t n = keys.size();
  std::vector<std::size_t> length(n, 1), before(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (keys[j] <= keys[i] && length[j] + 1 > length[i]) length[i] = length[j] + 1, before[i] = j;
    }
  }
  std::vector<bool> in_run(n, false);
  if (n > 0) {
    std::size_t at = static_cast<std::size_t>(std::max_element(length.begin(), length.end()) - length.begin());
    for (; at < n; at = before[at]) in_run[at] = true;
  }
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (!in_run[i]) out.push_back(i);
  }
  return out;
}

}  // namespace

std::u32string spaced_truth_line(const TruthLine& line) {
  std::u32string text = collapsed(uc::decode_utf8(line.text));
  if (line.script == Script::Japanese || line.script == Script::Chinese) std::erase(text, U' ');
  return text;
}

std::u32string spaced_reading_line(std::string_view line) {
  const std::u32string text = collapsed(uc::decode_utf8(line));
  std::u32string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Collapsed: a space always has a character on either side.
    if (text[i] == U' ' && unspaced(text[i - 1]) && unspaced(text[i + 1])) continue;
    out += text[i];
  }
  return out;
}

std::vector<std::string> non_empty_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (!uc::trim(line).empty()) out.push_back(line);
  }
  return out;
}

FrameScore score_frame(const std::vector<TruthLine>& truth, const std::vector<std::string>& reading) {
  FrameScore score;

  std::vector<std::u32string> truth_spaced, reading_spaced, truth_matching;
  std::u32string truth_all, reading_all;
  for (const TruthLine& line : truth) {
    truth_spaced.push_back(spaced_truth_line(line));
    truth_matching.push_back(folded_for_matching(line.text));
    truth_all += uc::decode_utf8(line.text);
  }
  for (const std::string& line : reading) {
    reading_spaced.push_back(spaced_reading_line(line));
    reading_all += uc::decode_utf8(line);
  }

  const std::u32string truth_bare = without_white_space(truth_all), reading_bare = without_white_space(reading_all);
  score.nows_errors = ocr_test::edit_distance(truth_bare, reading_bare);
  score.nows_characters = truth_bare.size();
  const std::u32string truth_joined = joined(truth_spaced), reading_joined = joined(reading_spaced);
  score.space_errors = ocr_test::edit_distance(truth_joined, reading_joined);
  score.space_characters = truth_joined.size();

  std::map<char32_t, long> fullwidth;
  for (char32_t cp : reading_all) {
    if (is_fullwidth_alphanumeric(cp)) ++fullwidth[cp];
  }
  for (char32_t cp : truth_all) {
    if (is_fullwidth_alphanumeric(cp)) --fullwidth[cp];
  }
  for (const auto& [cp, count] : fullwidth) score.fullwidth += static_cast<std::size_t>(std::max(0L, count));

  Place previous{0, 0};
  std::vector<Place> keys;
  std::vector<std::size_t> placed;  // reading lines that are not phantoms
  for (std::size_t i = 0; i < reading.size(); ++i) {
    LinePlace place = place_of(reading[i], truth_matching, previous);
    if (place.phantom) {
      score.phantoms.push_back(i);
    } else {
      previous = {place.truth_line, place.offset};
      keys.push_back(previous);
      placed.push_back(i);
    }
    score.places.push_back(place);
  }
  for (std::size_t k : outside_longest_run(keys)) score.out_of_order.push_back(placed[k]);
  return score;
}

}  // namespace real_screens
