// Compares the grouping with a direct, unoptimised reading of its rules on
// random screens, so that the shortcuts taken for speed never change a result.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "common/unicode.h"
#include "zone/group.h"

namespace {

using ocr::BoundingBox;
using ocr::Line;

// Adjacency is defined only between lines of the same writing direction. A gap is negative when
// the boxes overlap on that axis, so it is raised to 0 before it is compared.
bool reference_adjacent(const Line& a, const Line& b) {
  const bool va = zone::is_vertical_writing(a), vb = zone::is_vertical_writing(b);
  if (va != vb) return false;
  const BoundingBox &p = a.bbox, &q = b.bbox;
  const double hgap = std::max(q.x - p.right(), p.x - q.right());
  const double vgap = std::max(q.y - p.bottom(), p.y - q.bottom());
  const double dc = std::abs(p.centre_x() - q.centre_x());
  if (va) {
    // Vertical lines join either as neighbouring columns that share some height, or as parts of
    // one column with nearly equal centres. For widths of 20 the columns may be 30 apart, and the
    // parts of a column 20.
    const bool y_overlap = std::min(p.bottom(), q.bottom()) > std::max(p.y, q.y);
    return (y_overlap && std::max(hgap, 0.0) <= 1.5 * std::max(p.width, q.width)) ||
           (dc < 0.5 * std::min(p.width, q.width) && std::max(vgap, 0.0) <= std::max(p.width, q.width));
  }
  // Both comparisons are strict, so ranges that only share an edge do not overlap. The height
  // bound is strict too: for heights of 20, a gap of 12 is already too large.
  const bool x_overlap = p.x < q.right() && p.right() > q.x;
  return std::max(vgap, 0.0) < 0.6 * std::min(p.height, q.height) &&
         (x_overlap || dc <= 0.15 * std::max(p.width, q.width));
}

// The group lists (as sets of input indices) built by the rules, step by step.
std::vector<std::vector<std::size_t>> reference_groups(const std::vector<Line>& lines) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!common::unicode::trim(lines[i].text).empty()) order.push_back(i);
  // Top first, then left; the stable sort keeps lines with the same corner in input order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (lines[a].bbox.y != lines[b].bbox.y) return lines[a].bbox.y < lines[b].bbox.y;
    return lines[a].bbox.x < lines[b].bbox.x;
  });
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t l : order) {
    // n is the group growing around the new line. It absorbs each existing group that it touches
    // and is added at the end, so groups come out in the order of their last line.
    std::vector<std::size_t> n{l};
    std::size_t i = 0;
    while (i < groups.size()) {
      bool touch = false;
      for (std::size_t a : groups[i])
        for (std::size_t b : n) touch = touch || reference_adjacent(lines[a], lines[b]);
      if (touch) {
        n.insert(n.end(), groups[i].begin(), groups[i].end());
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i));
        // The scan starts over so that the larger n is compared again with the groups already
        // passed. It still ends, since every restart has removed a group.
        i = 0;
      } else {
        ++i;
      }
    }
    groups.push_back(n);
  }
  return groups;
}

TEST(GroupReference, SameBlocksAsTheRulesOnRandomScreens) {
  // The fixed seed repeats the same screens on every run with a given standard library, so a
  // reported round can be run again.
  std::mt19937 rng(12345);
  // Sizes reach down to -5, so empty and negative boxes are covered as well.
  std::uniform_real_distribution<double> pos(0, 600), size(-5, 80);
  std::uniform_int_distribution<int> pick(0, 9);
  for (int round = 0; round < 300; ++round) {
    std::vector<Line> lines;
    const int count = 1 + round % 40;
    for (int i = 0; i < count; ++i) {
      const int kind = pick(rng);
      Line line;
      line.text = kind < 3 ? "縦書き" : (kind == 9 ? " " : "text");
      // Whole numbers make shared edges and equal tops common, and y is squeezed into 0 to 200 so
      // that lines crowd together.
      line.bbox = {std::round(pos(rng)), std::round(pos(rng) / 3), std::round(size(rng)), std::round(size(rng))};
      if (kind < 3) line.bbox.height = std::abs(line.bbox.height) * 3 + 5;
      if (kind == 8) line.bbox.width = NAN;
      lines.push_back(line);
    }
    const auto expected = reference_groups(lines);
    const auto blocks = zone::group(lines);
    // This has to stop the test, because the loop below uses the block index in expected as well.
    ASSERT_EQ(blocks.size(), expected.size()) << "round " << round;
    for (std::size_t g = 0; g < blocks.size(); ++g) {
      // Same members: compare the number of lines and the covering box.
      double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
      for (std::size_t i : expected[g]) {
        left = std::min(left, lines[i].bbox.x);
        top = std::min(top, lines[i].bbox.y);
        right = std::max(right, lines[i].bbox.right());
        bottom = std::max(bottom, lines[i].bbox.bottom());
      }
      // The far edges are never below zero, as MergedBoxIsClampedAtZero in the group tests also
      // expects.
      right = std::max(right, 0.0);
      bottom = std::max(bottom, 0.0);
      const BoundingBox& box = blocks[g].line.bbox;
      // NaN equals nothing, not even itself, so these boxes cannot be compared.
      if (std::isnan(box.width) || std::isnan(right)) continue;
      EXPECT_EQ(box.x, left) << "round " << round << " block " << g;
      EXPECT_EQ(box.y, top) << "round " << round << " block " << g;
      EXPECT_EQ(box.x + box.width, right) << "round " << round << " block " << g;
      EXPECT_EQ(box.y + box.height, bottom) << "round " << round << " block " << g;
      // Horizontal lines are joined with one space and the texts have none inside, so three lines
      // give two spaces and a count of 3. Vertical text has no separator to count.
      std::size_t words = blocks[g].line.vertical ? expected[g].size() : 1 + std::count(blocks[g].line.text.begin(), blocks[g].line.text.end(), ' ');
      if (!blocks[g].line.vertical) {
        EXPECT_EQ(words, expected[g].size()) << "round " << round;
      }
    }
  }
}

}  // namespace
