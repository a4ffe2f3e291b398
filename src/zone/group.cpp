#include "zone/group.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/unicode.h"

namespace zone {

namespace {

using ocr::BoundingBox;
using ocr::Line;

bool is_kana_or_ideograph(char32_t cp) {
  return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x3134F);
}

struct Entry {
  const Line* line;
  bool vertical;
};

double horizontal_gap(const BoundingBox& a, const BoundingBox& b) {
  return std::max(b.x - a.right(), a.x - b.right());
}
double vertical_gap(const BoundingBox& a, const BoundingBox& b) {
  return std::max(b.y - a.bottom(), a.y - b.bottom());
}
double centre_distance(const BoundingBox& a, const BoundingBox& b) { return std::abs(a.centre_x() - b.centre_x()); }
bool y_ranges_overlap(const BoundingBox& a, const BoundingBox& b) {
  return std::min(a.bottom(), b.bottom()) > std::max(a.y, b.y);
}
bool x_ranges_overlap(const BoundingBox& a, const BoundingBox& b) { return a.x < b.right() && a.right() > b.x; }

bool adjacent(const Entry& a, const Entry& b) {
  if (a.vertical != b.vertical) return false;
  const BoundingBox& p = a.line->bbox;
  const BoundingBox& q = b.line->bbox;
  if (a.vertical) {
    const double wider = std::max(p.width, q.width);
    if (y_ranges_overlap(p, q) && std::max(horizontal_gap(p, q), 0.0) <= 1.5 * wider) return true;
    return centre_distance(p, q) < 0.5 * std::min(p.width, q.width) && std::max(vertical_gap(p, q), 0.0) <= wider;
  }
  if (!(std::max(vertical_gap(p, q), 0.0) < 0.6 * std::min(p.height, q.height))) return false;
  return x_ranges_overlap(p, q) || centre_distance(p, q) <= 0.15 * std::max(p.width, q.width);
}

bool groups_adjacent(const std::vector<Entry>& g, const std::vector<Entry>& n) {
  for (const Entry& a : g)
    for (const Entry& b : n)
      if (adjacent(a, b)) return true;
  return false;
}

bool top_then_left(const Entry& a, const Entry& b) {
  if (a.line->bbox.y != b.line->bbox.y) return a.line->bbox.y < b.line->bbox.y;
  return a.line->bbox.x < b.line->bbox.x;
}

// The group's lines in reading order.
std::vector<const Line*> reading_order(std::vector<Entry> lines, bool vertical) {
  std::vector<const Line*> order;
  if (!vertical) {
    std::stable_sort(lines.begin(), lines.end(), top_then_left);
    for (const Entry& e : lines) order.push_back(e.line);
    return order;
  }
  // Right-most first, then columns, each read top to bottom.
  std::stable_sort(lines.begin(), lines.end(), [](const Entry& a, const Entry& b) { return a.line->bbox.x > b.line->bbox.x; });
  std::vector<std::vector<const Line*>> columns;
  for (const Entry& e : lines) {
    if (!columns.empty()) {
      const BoundingBox& head = columns.back().front()->bbox;
      const BoundingBox& box = e.line->bbox;
      if (0.5 * std::min(head.width, box.width) > std::abs(head.centre_x() - box.centre_x())) {
        columns.back().push_back(e.line);
        continue;
      }
    }
    columns.push_back({e.line});
  }
  for (auto& column : columns) {
    std::stable_sort(column.begin(), column.end(), [](const Line* a, const Line* b) { return a->bbox.y < b->bbox.y; });
    order.insert(order.end(), column.begin(), column.end());
  }
  return order;
}

Block build_block(const std::vector<Entry>& group) {
  const bool vertical = group.front().vertical;
  const std::vector<const Line*> order = reading_order(group, vertical);

  Block block;
  std::string& text = block.line.text;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && !vertical) text += ' ';
    text += common::unicode::trim(order[i]->text);
  }

  double left = order.front()->bbox.x;
  double top = order.front()->bbox.y;
  double right = order.front()->bbox.right();
  double bottom = order.front()->bbox.bottom();
  std::vector<double> sizes;
  sizes.reserve(order.size());
  for (const Line* line : order) {
    left = std::min(left, line->bbox.x);
    top = std::min(top, line->bbox.y);
    right = std::max(right, line->bbox.right());
    bottom = std::max(bottom, line->bbox.bottom());
    sizes.push_back(vertical ? line->bbox.width : line->bbox.height);
  }
  right = std::max(right, 0.0);
  bottom = std::max(bottom, 0.0);
  block.line.bbox = {left, top, right - left, bottom - top};
  block.line.vertical = vertical;

  std::sort(sizes.begin(), sizes.end());
  const std::size_t n = sizes.size();
  block.median_size = (sizes[(n - 1) / 2] + sizes[n / 2]) / 2;
  return block;
}

}  // namespace

bool is_vertical_writing(const Line& line) {
  if (line.vertical) return true;
  if (!(line.bbox.width > 0) || !(line.bbox.height >= 1.8 * line.bbox.width)) return false;
  for (char32_t cp : common::unicode::decode_utf8(line.text))
    if (is_kana_or_ideograph(cp)) return true;
  return false;
}

std::vector<Block> group(const std::vector<Line>& lines) {
  std::vector<Entry> kept;
  kept.reserve(lines.size());
  for (const Line& line : lines)
    if (!common::unicode::trim(line.text).empty()) kept.push_back({&line, is_vertical_writing(line)});
  std::stable_sort(kept.begin(), kept.end(), top_then_left);

  // Agglomerate: each new line pulls in every group it touches, transitively.
  std::vector<std::vector<Entry>> groups;
  for (const Entry& entry : kept) {
    std::vector<Entry> merged{entry};
    for (std::size_t i = 0; i < groups.size();) {
      if (groups_adjacent(groups[i], merged)) {
        merged.insert(merged.end(), groups[i].begin(), groups[i].end());
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i));
        i = 0;
      } else {
        ++i;
      }
    }
    groups.push_back(std::move(merged));
  }

  std::vector<Block> blocks;
  blocks.reserve(groups.size());
  for (const auto& g : groups) blocks.push_back(build_block(g));
  return blocks;
}

}  // namespace zone
