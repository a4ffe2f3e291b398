#include "ocr-helper/final_lines.h"

#include <algorithm>
#include <numeric>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "common/unicode.h"
#include "ocr-helper/image_cv.h"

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
  // A word that is a lone small L before another word is the pronoun I,
  // which recognisers read as the narrower letter (English has no word
  // "l"; after a number it is a litre and stays).
  auto letter = [](char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); };
  for (std::size_t i = 0; i + 2 < out.size(); ++i) {
    if (out[i] != U'l' || out[i + 1] != U' ' || !letter(out[i + 2])) continue;
    if (i > 0 && out[i - 1] != U' ') continue;
    if (i >= 2 && out[i - 2] >= U'0' && out[i - 2] <= U'9') continue;
    out[i] = U'I';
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

namespace {

// Letters of Latin, of Hangul, and of Chinese and Japanese (kana with Han).
struct ScriptShares {
  std::size_t latin = 0, hangul = 0, cjk = 0;
  std::size_t all() const { return latin + hangul + cjk; }
  // At least two of the three, each a fifth of the letters or more.
  bool mixed() const {
    const std::size_t n = all();
    return n > 0 && (latin * 5 >= n) + (hangul * 5 >= n) + (cjk * 5 >= n) >= 2;
  }
};

ScriptShares shares_of(std::u32string_view text) {
  ScriptShares s;
  for (char32_t cp : text) {
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) ++s.latin;
    if (unicode::is_hangul(cp)) ++s.hangul;
    if (unicode::is_kana_or_ideograph(cp)) ++s.cjk;
  }
  return s;
}

}  // namespace

bool read_as_text(const Line& line) {
  const std::u32string text = unicode::decode_utf8(line.text);
  std::size_t letters = 0;
  for (char32_t cp : text) letters += unicode::is_alphanumeric(cp) ? 1 : 0;
  const float confidence = line.confidence.value_or(1.0f);
  if (letters == 0) return false;
  if (letters <= kFewLetters) return confidence >= kSureFewLetters;
  // A line's confidence is that of its least sure word: a line of one
  // script stays at any confidence, a jumble of scripts does not.
  return confidence >= kLeastConfidence || !shares_of(text).mixed();
}

bool boxed_ink(const Frame& frame, const Rect& box) {
  const double grow = 0.3 * std::min(box.width, box.height);
  const cv::Mat bgr = crop_bgr(frame, inset(box, -grow, -grow));
  if (bgr.rows < 4 || bgr.cols < 4) return false;
  cv::Mat grey, ink;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  // The ink is the side the crop's edge is not.
  const double edge = (cv::mean(ink.row(0))[0] + cv::mean(ink.row(ink.rows - 1))[0] + cv::mean(ink.col(0))[0] +
                       cv::mean(ink.col(ink.cols - 1))[0]) / 4;
  if (edge < 128) ink = 255 - ink;
  ink = 255 - ink;  // ink 255
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  int largest = 0;
  for (int i = 1; i < count; ++i) {
    if (largest == 0 || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA)) largest = i;
  }
  if (largest == 0) return false;
  const int x = stats.at<int>(largest, cv::CC_STAT_LEFT), y = stats.at<int>(largest, cv::CC_STAT_TOP);
  const int w = stats.at<int>(largest, cv::CC_STAT_WIDTH), h = stats.at<int>(largest, cv::CC_STAT_HEIGHT);
  if (w < 4 || h < 4) return false;
  const cv::Mat mine = (labels(cv::Rect(x, y, w, h)) == largest);
  // A solid block about as wide as tall (a bar of a letter, l or I, is
  // narrower), or a frame: every side of its bounding box inked.
  const double fill = cv::countNonZero(mine) / double(w * h);
  if (fill >= kSolidFill && w >= h / 2) return true;
  auto inked = [](const cv::Mat& side) { return cv::countNonZero(side) >= kFramedSide * double(side.total()); };
  return inked(mine.row(0)) && inked(mine.row(h - 1)) && inked(mine.col(0)) && inked(mine.col(w - 1));
}

std::vector<Line> final_lines(std::vector<Line> lines, const Frame* frame) {
  std::vector<Line> out;
  out.reserve(lines.size());
  for (Line& line : lines) {
    line.text = written_text(line.text);
    if (line.text.empty() || !read_as_text(line)) continue;
    if (frame != nullptr && unicode::grapheme_count(line.text) <= kFewCharacters && boxed_ink(*frame, line.bbox)) continue;
    out.push_back(std::move(line));
  }
  sort_in_reading_order(out);
  return out;
}

}  // namespace ocr_helper
