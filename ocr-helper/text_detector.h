#pragma once
// The learned text detector (PP-OCRv4's DB detector on OpenCV's DNN module):
// finds the text lines of a frame as boxes, also over outlines, shadows and
// busy backgrounds where Tesseract's own layout analysis finds nothing.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"
#include "ocr-helper/geometry.h"
#include "ocr-helper/work_pool.h"

namespace ocr_helper {

struct DetectorSettings {
  // The network sees the frame scaled so that its longer side is at most
  // this, with a margin of its own edges around it (sides rounded up to
  // multiples of 32).
  int max_side_px = 1088;
  int margin_px = 16;
  // A second pass sees the frame's width scaled by this too (1: no second
  // pass). Letters set apart (a terminal's wide cells, letter-spaced
  // titles) are found as lines only when their gaps shrink to those of
  // ordinary text; columns of vertical writing are found best as they are.
  double squeeze_x = 0.5;
  // A pixel of the probability map belongs to text above this.
  float binary_threshold = 0.3f;
  // A region is kept when its mean probability is at least this.
  float box_threshold = 0.6f;
  // Regions are the shrunk cores of the text; each grows by
  // area × ratio / perimeter on every side.
  double unclip_ratio = 1.5;
  // Regions whose shorter side is below this (map pixels) are noise.
  double min_side_px = 3;
};

// The detector's output for one frame: text probability per pixel of the
// scaled frame, rows from the top.
struct ProbabilityMap {
  int width = 0;
  int height = 0;
  std::vector<float> values;
};

// The line boxes of a probability map, in pixels of the frame (the map is
// `scale_x` and `scale_y` times the frame's size), clipped to the frame and
// ordered top to bottom, then left to right.
std::vector<Rect> boxes_from_probability(const ProbabilityMap& map, double scale_x, double scale_y,
                                         std::uint32_t frame_width, std::uint32_t frame_height,
                                         const DetectorSettings& settings = {});

// By top edge, then left edge (a strict order: the same boxes in any order
// come out alike). The reply's reading order is final_lines' to make.
void in_reading_order(std::vector<Rect>& boxes);

// The boxes of the two passes over a frame: as it is, and narrowed
// (DetectorSettings::squeeze_x). Columns come from the frame as it is, and
// nothing of the narrowed frame's over them counts, nor its short rows
// stacked three or more high (columns side by side, run together). A line
// of the narrowed frame stands where the frame as it is shows it in pieces
// or not at all; where it shows it as one box over most of its width, that
// box stands, reaching as far left and right as either. The frame's lines
// that no line of the narrowed frame covers stand too.
std::vector<Rect> merged_passes(std::vector<Rect> normal, std::vector<Rect> squeezed);

// The side of the network's input for a picture `side` pixels long (its
// margin included): the least of a few fixed sides, steps of at most a
// fifth apart, that holds it (beyond the largest, `side` itself). Pictures
// of nearby sizes so share one network, and a crop a few pixels larger or
// smaller than the last costs no new one; the input beyond the picture is
// of its edge's colour, and the map over it is cut off.
int network_input_side(int side);

class TextDetector {
 public:
  // `onnx`: the rewritten detector model (read, not kept).
  static common::Result<TextDetector> create(std::span<const std::uint8_t> onnx, const DetectorSettings& settings = {});
  TextDetector(TextDetector&&) noexcept;
  TextDetector& operator=(TextDetector&&) noexcept;
  ~TextDetector();

  // The line boxes of the frame; its two passes run side by side on `pool`
  // when one is given. One caller at a time.
  common::Result<std::vector<Rect>> detect(const Frame& frame, WorkPool* pool = nullptr);
  // The probability map of the frame, its width narrowed by `squeeze_x`,
  // and its scale (for diagnostics and tests).
  common::Result<ProbabilityMap> probability(const Frame& frame, double squeeze_x, double& scale_x, double& scale_y);

 private:
  struct Impl;
  explicit TextDetector(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace ocr_helper
