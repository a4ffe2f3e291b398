#include "ocr-helper/columns.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace ocr_helper {

namespace {

// A single glyph's box is about square.
bool glyph_sized(const Rect& r) { return r.height >= 0.7 * r.width && r.height <= 1.4 * r.width; }

double horizontal_overlap(const Rect& a, const Rect& b) {
  return std::min(a.max_x(), b.max_x()) - std::max(a.min_x(), b.min_x());
}

// At most this wide for its height: one glyph, or one row of glyphs across
// a few columns side by side.
constexpr double kRowPieceRatio = 3.2;

bool row_piece(const Rect& r) { return r.width <= kRowPieceRatio * r.height && r.height < kColumnRatio * r.width; }

// `b` continues the column (or the columns) `a` downwards or upwards: at
// most about half a glyph between them, and either the same x range (a
// glyph, maybe narrower, below a glyph) or, where the detector boxed one
// row across columns set side by side, both edges in line.
bool stacked(const Rect& a, const Rect& b) {
  const double narrower = std::min(a.width, b.width);
  const double lower = std::min(a.height, b.height);
  const double gap = std::max(a.min_y(), b.min_y()) - std::min(a.max_y(), b.max_y());
  if (gap > 0.7 * std::min(narrower, lower)) return false;
  if (glyph_sized(a) && glyph_sized(b)) {
    return horizontal_overlap(a, b) >= 0.6 * narrower && std::max(a.width, b.width) <= 1.6 * narrower;
  }
  // In line within a quarter of the smaller side (of a column, its width:
  // columns side by side are no continuation of each other).
  const double slack = 0.25 * std::min(narrower, lower);
  return std::abs(a.min_x() - b.min_x()) <= slack && std::abs(a.max_x() - b.max_x()) <= slack;
}

// Runs of indices where `profile` exceeds `threshold`.
std::vector<cv::Range> runs_above(const std::vector<double>& profile, double threshold) {
  std::vector<cv::Range> out;
  int start = -1;
  for (int i = 0; i <= int(profile.size()); ++i) {
    const bool on = i < int(profile.size()) && profile[static_cast<std::size_t>(i)] > threshold;
    if (on && start < 0) start = i;
    if (!on && start >= 0) {
      out.emplace_back(start, i);
      start = -1;
    }
  }
  return out;
}

// Darkness (255 - grey) summed per column or per row.
std::vector<double> profile(const cv::Mat& ink, bool per_column) {
  std::vector<double> out(static_cast<std::size_t>(per_column ? ink.cols : ink.rows), 0.0);
  for (int y = 0; y < ink.rows; ++y) {
    const std::uint8_t* row = ink.ptr<std::uint8_t>(y);
    for (int x = 0; x < ink.cols; ++x) out[static_cast<std::size_t>(per_column ? x : y)] += 255 - row[x];
  }
  return out;
}

// Two boxes of one line: about as tall, in one row, touching or
// overlapping. The detector splits lines of letters set in wide cells (a
// terminal with a CJK monospace font) at some of their word gaps, with
// boxes that reach into each other, and its two passes can each find a
// piece of the same line.
bool same_line(const Rect& a, const Rect& b) {
  if (a.height >= kColumnRatio * a.width || b.height >= kColumnRatio * b.width) return false;
  // Glyphs boxed one by one may be the top row of columns side by side;
  // they are stacked into columns, or left as they are, below.
  if (row_piece(a) && row_piece(b)) return false;
  const double lower = std::min(a.height, b.height);
  if (lower < 0.6 * std::max(a.height, b.height)) return false;
  const double vertical = std::min(a.max_y(), b.max_y()) - std::max(a.min_y(), b.min_y());
  if (vertical < 0.6 * lower) return false;
  // Boxes of one row over the same stretch of it are one line, found twice
  // (by the detector's two passes).
  if (horizontal_overlap(a, b) > 0.25 * std::min(a.width, b.width)) return true;
  const double gap = std::max(a.min_x(), b.min_x()) - std::min(a.max_x(), b.max_x());
  return gap <= 0.25 * lower;
}

// Glyphs of one line boxed one by one lie at most this many glyph heights
// apart: a CJK monospace font gives every character a cell twice as wide as
// a Latin letter, so a terminal's CJK text has a glyph's width between its
// glyphs.
constexpr double kLineGlyphGap = 1.5;

// The detector's boxes reach past their glyphs' ink, so the glyphs of a
// column boxed one by one lie closer than kColumnGlyphGap: at most a fifth
// of a glyph apart, where a terminal's rows lie 0.3 to 0.45 apart.
constexpr double kColumnBoxGap = 0.2;
// Glyphs boxed one by one and stacked with more than this share of a glyph
// between their boxes are rows of a terminal, not a column.
constexpr double kStackedRowGap = 0.3;

// The median height of some boxes (none: 0).
double median_height(const std::vector<Rect>& boxes) {
  std::vector<double> heights;
  for (const Rect& r : boxes) heights.push_back(r.height);
  if (heights.empty()) return 0;
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  return heights[heights.size() / 2];
}

double vertical_overlap(const Rect& a, const Rect& b) {
  return std::min(a.max_y(), b.max_y()) - std::max(a.min_y(), b.min_y());
}

}  // namespace

std::vector<Rect> joined_glyph_rows(std::vector<Rect> boxes) {
  // The glyphs' height: the median of the boxes about a glyph square.
  std::vector<double> heights;
  for (const Rect& b : boxes) {
    if (glyph_sized(b)) heights.push_back(b.height);
  }
  if (heights.empty()) return boxes;
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  const double glyph = heights[heights.size() / 2];
  // Boxes of one glyph (or a few): no wider than a row piece, no taller
  // than a glyph and a half (narrow letters, l and i, included; a column's
  // box is taller).
  auto one_glyph = [&](const Rect& r) { return r.width <= kRowPieceRatio * r.height && r.height <= 1.5 * glyph; };
  // Side by side in a row, each within the other's height.
  auto side_by_side = [&](const Rect& a, const Rect& b) {
    const Rect& lower = a.height <= b.height ? a : b;
    const Rect& taller = a.height <= b.height ? b : a;
    if (lower.mid_y() < taller.min_y() || lower.mid_y() > taller.max_y()) return false;
    if (vertical_overlap(a, b) < 0.5 * lower.height) return false;
    const double gap = std::max(a.min_x(), b.min_x()) - std::min(a.max_x(), b.max_x());
    return gap <= kLineGlyphGap * std::max(taller.height, glyph) &&
           horizontal_overlap(a, b) <= 0.5 * std::min(a.width, b.width);
  };
  // One above the other, at most a glyph apart: the gap in glyph heights.
  auto stacked_gap = [&](const Rect& a, const Rect& b) -> std::optional<double> {
    const double lower = std::min(a.height, b.height);
    const double gap = std::max(a.min_y(), b.min_y()) - std::min(a.max_y(), b.max_y());
    if (horizontal_overlap(a, b) < 0.5 * std::min(a.width, b.width) || gap < -0.2 * lower || gap > lower) {
      return std::nullopt;
    }
    return gap / lower;
  };
  const std::size_t n = boxes.size();
  std::vector<bool> piece(n);
  for (std::size_t i = 0; i < n; ++i) piece[i] = one_glyph(boxes[i]);
  // Glyphs next to each other, either way, make one grid; each grid is
  // either lines or columns, told by how far apart its glyphs lie above
  // and below each other (a single glyph boxed apart would decide
  // nothing).
  std::vector<std::size_t> grid(n);
  for (std::size_t i = 0; i < n; ++i) grid[i] = i;
  auto root = [&](std::size_t i) {
    while (grid[i] != i) i = grid[i] = grid[grid[i]];
    return i;
  };
  std::vector<std::vector<double>> gaps(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (!piece[i] || !piece[j]) continue;
      const std::optional<double> gap = stacked_gap(boxes[i], boxes[j]);
      if (!gap && !side_by_side(boxes[i], boxes[j])) continue;
      if (gap) gaps[i].push_back(*gap);
      grid[root(i)] = root(j);
    }
  }
  std::vector<std::vector<double>> of_grid(n);
  for (std::size_t i = 0; i < n; ++i) of_grid[root(i)].insert(of_grid[root(i)].end(), gaps[i].begin(), gaps[i].end());
  // A glyph right above or below a column's box (touching or overlapping
  // it) is part of that column.
  auto on_column = [&](std::size_t i) {
    for (std::size_t j = 0; j < n; ++j) {
      const Rect& a = boxes[i];
      const Rect& c = boxes[j];
      if (piece[j] || c.height < kColumnRatio * c.width) continue;
      const double gap = std::max(a.min_y(), c.min_y()) - std::min(a.max_y(), c.max_y());
      if (horizontal_overlap(a, c) >= 0.5 * std::min(a.width, c.width) && gap <= kColumnBoxGap * a.height) return true;
    }
    return false;
  };
  // Words the detector boxed whole, about a glyph tall: the glyphs of lines
  // beside them continue them.
  std::vector<bool> word(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Rect& r = boxes[i];
    word[i] = !piece[i] && r.height < kColumnRatio * r.width && r.height >= 0.7 * glyph && r.height <= 1.5 * glyph;
  }
  std::vector<bool> in_row(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double>& g = of_grid[root(i)];
    bool columns = false;
    if (!g.empty()) {
      std::nth_element(g.begin(), g.begin() + g.size() / 2, g.end());
      columns = g[g.size() / 2] <= kColumnBoxGap;
    }
    in_row[i] = piece[i] && !columns && !on_column(i);
  }
  // Chains of the lines' glyphs side by side, and the words they reach
  // (two words alone are no chain: the detector kept them apart).
  for (bool joined = true; joined;) {
    joined = false;
    for (std::size_t i = 0; i < boxes.size() && !joined; ++i) {
      if (!in_row[i] && !word[i]) continue;
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        if ((!in_row[j] && !word[j]) || (!in_row[i] && !in_row[j]) || !side_by_side(boxes[i], boxes[j])) continue;
        boxes[i] = rect_union(boxes[i], boxes[j]);
        in_row[i] = true;
        boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
        in_row.erase(in_row.begin() + static_cast<std::ptrdiff_t>(j));
        word.erase(word.begin() + static_cast<std::ptrdiff_t>(j));
        joined = true;
        break;
      }
    }
  }
  return boxes;
}

std::vector<Rect> joined_line_pieces(std::vector<Rect> boxes) {
  for (bool joined = true; joined;) {
    joined = false;
    for (std::size_t i = 0; i < boxes.size() && !joined; ++i) {
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        if (!same_line(boxes[i], boxes[j])) continue;
        boxes[i] = rect_union(boxes[i], boxes[j]);
        boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
        joined = true;
        break;
      }
    }
  }
  return boxes;
}

BoxLayout arrange_boxes(const std::vector<Rect>& detected) {
  BoxLayout out;
  std::vector<Rect> glyphs;
  std::vector<Rect> columns;
  const std::vector<Rect> boxes = joined_line_pieces(joined_glyph_rows(detected));
  for (const Rect& box : boxes) {
    if (box.height >= kColumnRatio * box.width) {
      columns.push_back(box);
    } else if (row_piece(box)) {
      glyphs.push_back(box);
    } else {
      out.lines.push_back(box);
    }
  }
  // Glyph and row boxes stacked into runs, top to bottom.
  std::sort(glyphs.begin(), glyphs.end(), [](const Rect& a, const Rect& b) { return a.y < b.y; });
  std::vector<std::vector<Rect>> stacks;
  for (const Rect& glyph : glyphs) {
    auto it = std::find_if(stacks.begin(), stacks.end(), [&](const std::vector<Rect>& s) { return stacked(s.back(), glyph); });
    if (it == stacks.end()) {
      stacks.push_back({glyph});
    } else {
      it->push_back(glyph);
    }
  }
  // Glyphs stacked as far apart as a terminal's rows are glyphs of lines
  // whose neighbours in the row were boxed apart from them. The stack's
  // glyph rows are its boxes' y ranges run together where they overlap (a
  // stroke boxed apart from its glyph, boxes grown into each other): in a
  // column they touch or nearly so.
  auto column_spaced = [](std::vector<Rect> stack) {
    const double glyph = median_height(stack);
    std::sort(stack.begin(), stack.end(), [](const Rect& a, const Rect& b) { return a.min_y() < b.min_y(); });
    std::vector<double> gaps;
    double reach = stack.front().max_y();
    for (const Rect& r : stack) {
      if (r.min_y() > reach) gaps.push_back((r.min_y() - reach) / glyph);
      reach = std::max(reach, r.max_y());
    }
    if (gaps.empty()) return true;
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2] <= kStackedRowGap;
  };
  // Nor are glyphs that each sit in a row beside a line of their height:
  // a terminal's rows with words boxed whole and glyphs boxed one by one.
  auto beside_lines = [&](const std::vector<Rect>& stack) {
    const double glyph = median_height(stack);
    return std::all_of(stack.begin(), stack.end(), [&](const Rect& g) {
      // A stroke boxed apart from its glyph has a row of its own.
      if (g.height < 0.7 * glyph) return true;
      return std::any_of(out.lines.begin(), out.lines.end(), [&](const Rect& line) {
        return line.height >= 0.7 * g.height && line.height <= 1.4 * g.height &&
               vertical_overlap(line, g) >= 0.6 * std::min(line.height, g.height);
      });
    });
  };
  for (const auto& stack : stacks) {
    Rect u = Rect::make_null();
    for (const Rect& r : stack) u = rect_union(u, r);
    // A glyph above or below a column the detector found belongs to it.
    auto column = std::find_if(columns.begin(), columns.end(), [&](const Rect& c) { return stacked(c, u); });
    if (column != columns.end()) {
      *column = rect_union(*column, u);
    } else if (stack.size() >= 3 && column_spaced(stack) && !beside_lines(stack)) {
      columns.push_back(u);
    } else {
      for (const Rect& r : stack) out.lines.push_back(r);
    }
  }
  // Pieces of one column, found apart (by the detector, or as stacks of
  // glyphs beside its boxes), make that column: one above the other in the
  // same place, overlapping or at most a glyph apart.
  for (bool joined = true; joined;) {
    joined = false;
    for (std::size_t i = 0; i < columns.size() && !joined; ++i) {
      for (std::size_t j = i + 1; j < columns.size(); ++j) {
        const Rect& a = columns[i];
        const Rect& b = columns[j];
        const double narrower = std::min(a.width, b.width);
        const double gap = std::max(a.min_y(), b.min_y()) - std::min(a.max_y(), b.max_y());
        if (horizontal_overlap(a, b) < 0.6 * narrower || std::max(a.width, b.width) > 1.6 * narrower ||
            gap > 0.7 * narrower) {
          continue;
        }
        columns[i] = rect_union(a, b);
        columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(j));
        joined = true;
        break;
      }
    }
  }
  std::sort(columns.begin(), columns.end(), [](const Rect& a, const Rect& b) { return a.max_x() > b.max_x(); });
  out.columns = std::move(columns);
  return out;
}

std::vector<cv::Range> separate_columns(const cv::Mat& ink) {
  const std::vector<double> columns = profile(ink, true);
  const double peak = columns.empty() ? 0 : *std::max_element(columns.begin(), columns.end());
  if (peak <= 0) return {};
  // Faint remains of the background do not join two columns.
  std::vector<cv::Range> runs = runs_above(columns, 0.02 * peak);
  if (runs.empty()) return {};
  // The glyphs' size: the median height of the runs of rows with ink.
  const std::vector<double> rows = profile(ink, false);
  const double row_peak = *std::max_element(rows.begin(), rows.end());
  std::vector<int> heights;
  for (const cv::Range& r : runs_above(rows, 0.02 * row_peak)) heights.push_back(r.size());
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  const double glyph = heights.empty() ? ink.cols : heights[heights.size() / 2];
  // Within a glyph, strokes are at most about a quarter of the glyph apart;
  // columns are set further apart than that. Pieces are joined across
  // smaller gaps.
  std::vector<cv::Range> out{runs.front()};
  for (std::size_t i = 1; i < runs.size(); ++i) {
    const int gap = runs[i].start - out.back().end;
    if (gap < std::max(2.0, 0.35 * glyph)) {
      out.back().end = runs[i].end;
    } else {
      out.push_back(runs[i]);
    }
  }
  // A narrow piece beside a column is punctuation or a ruby mark, not a column.
  int widest = 0;
  for (const cv::Range& r : out) widest = std::max(widest, r.size());
  std::vector<cv::Range> kept;
  for (const cv::Range& r : out) {
    if (r.size() >= 0.45 * widest) {
      kept.push_back(r);
    } else if (!kept.empty()) {
      kept.back().end = r.end;
    }
  }
  // Right to left: the reading order of vertical writing.
  std::reverse(kept.begin(), kept.end());
  return kept;
}

std::vector<cv::Range> glyph_cells(const cv::Mat& column_ink) {
  const std::vector<double> rows = profile(column_ink, false);
  const double peak = rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end());
  if (peak <= 0) return {};
  const std::vector<cv::Range> runs = runs_above(rows, 0.02 * peak);
  // The column is cut to its ink, so its width is the glyphs' width.
  const int glyph = column_ink.cols;
  std::vector<cv::Range> out;
  for (const cv::Range& run : runs) {
    if (!out.empty() && run.end - out.back().start <= 1.15 * glyph) {
      out.back().end = run.end;
    } else {
      out.push_back(run);
    }
  }
  return out;
}

cv::Mat reflow_column(const cv::Mat& column_ink, const std::vector<cv::Range>& cells) {
  if (cells.empty()) return {};
  int tallest = 0;
  for (const cv::Range& c : cells) tallest = std::max(tallest, c.size());
  const int gap = std::max(2, column_ink.cols / 6);
  const int width = int(cells.size()) * column_ink.cols + int(cells.size() - 1) * gap;
  cv::Mat out(tallest, width, CV_8U, cv::Scalar(255));
  int x = 0;
  for (const cv::Range& c : cells) {
    const int top = (tallest - c.size()) / 2;
    column_ink.rowRange(c).copyTo(out(cv::Rect(x, top, column_ink.cols, c.size())));
    x += column_ink.cols + gap;
  }
  return out;
}

}  // namespace ocr_helper
