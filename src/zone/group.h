#pragma once
// Grouping of the recognised lines of one frame into blocks: the lines of a
// subtitle, a paragraph of a dialogue box, the columns of vertical writing.

#include <utility>
#include <vector>

#include "ocr/line.h"

namespace zone {

// One block: the merged line (its text in reading order, its box covering the
// block, no confidence, `vertical` for vertical writing) and the block's
// median line size in pixels (heights, or widths for vertical writing).
struct Block {
  ocr::Line line;
  double median_size = 0;
};

// Whether a line counts as vertical writing: flagged so, or tall and narrow
// (height ≥ 1.8 × width, width > 0) with at least one kana or ideograph.
bool is_vertical_writing(const ocr::Line& line);

// Pure: blocks ordered by the position of their last line (top, then left).
std::vector<Block> group(const std::vector<ocr::Line>& lines);

}  // namespace zone
