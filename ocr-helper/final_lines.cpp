#include "ocr-helper/final_lines.h"

#include <algorithm>
#include <numeric>
#include <tuple>

#include "common/unicode.h"

namespace ocr_helper {

namespace unicode = common::unicode;

namespace {

constexpr bool fullwidth_letter_or_digit(char32_t cp) {
  return (cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xFF41 && cp <= 0xFF5A);
}

// ！ to ～: the fullwidth forms of ASCII's printable characters.
constexpr bool fullwidth_ascii(char32_t cp) { return cp >= 0xFF01 && cp <= 0xFF5E; }

// The ASCII that a Latin line means by ideographic punctuation.
char32_t latin_punctuation(char32_t cp) {
  switch (cp) {
    case U'\u3000': return U' ';
    case U'\u3001': return U',';  // 、
    case U'\u3002': return U'.';  // 。
    case U'\u300C': case U'\u300D': case U'\u300E': case U'\u300F': return U'"';  // 「」『』
    case U'\u3010': return U'[';  // 【
    case U'\u3011': return U']';  // 】
    case U'\u30FB': return U'.';  // ・
    default: break;
  }
  if (fullwidth_ascii(cp)) return cp - 0xFEE0;
  return cp;
}

// Scripts that a line of CJK text holds and a Latin line never does.
bool cjk_script(char32_t cp) { return unicode::is_kana_or_ideograph(cp) || unicode::is_hangul(cp); }

}  // namespace

std::string halfwidth_letters(std::string_view text) {
  std::u32string cps = unicode::decode_utf8(text);
  for (char32_t& cp : cps) {
    if (fullwidth_letter_or_digit(cp)) cp -= 0xFEE0;
  }
  return unicode::encode_utf8(cps);
}

std::string written_text(std::string_view text) {
  std::u32string cps = unicode::decode_utf8(text);
  const bool latin_line = std::none_of(cps.begin(), cps.end(), cjk_script);
  for (char32_t& cp : cps) {
    if (fullwidth_letter_or_digit(cp)) {
      cp -= 0xFEE0;
    } else if (latin_line) {
      cp = latin_punctuation(cp);
    }
  }
  std::u32string out;
  out.reserve(cps.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (!unicode::is_white_space(cps[i])) {
      out.push_back(cps[i]);
      continue;
    }
    std::size_t j = i;
    while (j < cps.size() && unicode::is_white_space(cps[j])) ++j;
    // No space at either end, and none between two characters of writing
    // that puts no spaces between words.
    const bool inner = !out.empty() && j < cps.size();
    if (inner && !(unicode::is_written_unspaced(out.back()) && unicode::is_written_unspaced(cps[j]))) out.push_back(U' ');
    i = j - 1;
  }
  return unicode::encode_utf8(out);
}

bool column_shaped(const Rect& box) { return box.height >= 1.5 * box.width; }

namespace {

double vertical_overlap(const Rect& a, const Rect& b) {
  return std::min(a.max_y(), b.max_y()) - std::max(a.min_y(), b.min_y());
}

double horizontal_overlap(const Rect& a, const Rect& b) {
  return std::min(a.max_x(), b.max_x()) - std::max(a.min_x(), b.min_x());
}

// A row of horizontal lines, or a group of columns side by side.
struct Group {
  std::vector<std::size_t> members;
  Rect band = Rect::make_null();
  bool columns = false;
};

}  // namespace

void sort_in_reading_order(std::vector<Line>& lines) {
  // Members are taken top edge first (then left edge, then size, so that
  // the result never depends on the order the lines came in).
  std::vector<std::size_t> order(lines.size());
  std::iota(order.begin(), order.end(), 0);
  auto key = [&](std::size_t i) {
    const Rect& b = lines[i].bbox;
    return std::make_tuple(b.y, b.x, b.height, b.width, lines[i].text);
  };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });

  std::vector<Group> groups;
  for (std::size_t i : order) {
    const Rect& box = lines[i].bbox;
    const bool column = column_shaped(box) && unicode::grapheme_count(lines[i].text) > 1;
    Group* best = nullptr;
    double best_share = 0;
    for (Group& g : groups) {
      if (g.columns != column) continue;
      double share = 0;
      if (column) {
        // Columns side by side: their heights overlap by half the shorter.
        share = vertical_overlap(g.band, box) / std::min(g.band.height, box.height);
      } else {
        // A row: each member's height overlaps this one's by half the
        // shorter (the band alone would let a tall line join two rows).
        share = 1.0;
        for (std::size_t m : g.members) {
          const Rect& other = lines[m].bbox;
          share = std::min(share, vertical_overlap(other, box) / std::min(other.height, box.height));
        }
        // Lines that overlap side to side are stacked, not in one row.
        for (std::size_t m : g.members) {
          if (horizontal_overlap(lines[m].bbox, box) > 0.5 * std::min(lines[m].bbox.width, box.width)) share = 0;
        }
      }
      if (share >= 0.5 && share > best_share) best = &g, best_share = share;
    }
    if (best == nullptr) {
      groups.push_back(Group{{}, Rect::make_null(), column});
      best = &groups.back();
    }
    best->members.push_back(i);
    best->band = rect_union(best->band, box);
  }
  for (Group& g : groups) {
    std::stable_sort(g.members.begin(), g.members.end(), [&](std::size_t a, std::size_t b) {
      // Rows left to right, columns right to left.
      return g.columns ? lines[a].bbox.max_x() > lines[b].bbox.max_x() : lines[a].bbox.x < lines[b].bbox.x;
    });
  }
  // Groups by their top edge (they were opened in that order).
  std::vector<Line> sorted;
  sorted.reserve(lines.size());
  for (const Group& g : groups) {
    for (std::size_t m : g.members) sorted.push_back(std::move(lines[m]));
  }
  lines = std::move(sorted);
}

std::vector<Line> final_lines(std::vector<Line> lines) {
  std::vector<Line> out;
  out.reserve(lines.size());
  for (Line& line : lines) {
    line.text = written_text(line.text);
    if (!line.text.empty()) out.push_back(std::move(line));
  }
  sort_in_reading_order(out);
  return out;
}

}  // namespace ocr_helper
