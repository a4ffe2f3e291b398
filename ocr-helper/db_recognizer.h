#pragma once
// The PP-OCRv4 line recogniser on OpenCV's DNN module: reads one horizontal
// line of Latin or Chinese text from its colour crop. Its character list has
// almost no kana and no Hangul, so Japanese and Korean lines go to Tesseract.

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "ocr-helper/geometry.h"

namespace ocr_helper {

// One reading of a line: the text and, per character, the probability of the
// class it was read as. `confidence` is their mean (0 without characters).
struct LineReading {
  std::string text;
  float confidence = 0;
  std::vector<float> character_confidences;
  // Per character, the output step it was read at (the recogniser reads
  // 8 pixels of its 48-pixel-high line per step), and the line's steps.
  std::vector<int> character_steps;
  int steps = 0;
};

// How many glyphs a reading of CJK text passed over between the characters
// it read: the recogniser steps over a glyph that its list has no class for
// (a Traditional character, kana) as it steps over a gap, and writes the
// rest of the line surely. Full-width glyphs lie about one step distance
// apart; where two read characters lie this many times the median distance
// apart or more, the glyphs that fit between them were passed over.
// 0 for readings of fewer than four CJK characters in a row.
inline constexpr double kSkippedGlyphGap = 1.6;
int skipped_glyphs(const LineReading& reading);

// The classes of the recogniser's output in order: the blank (class 0), then
// one character per line of the list. Empty lines are kept as classes.
std::vector<std::string> parse_characters(std::string_view list);

// Greedy CTC decoding of `steps` rows of `classes` probabilities: the most
// probable class per step, repeats merged, blanks dropped. A class without
// a character (beyond the list) reads as nothing.
LineReading ctc_decode(const float* probabilities, int steps, int classes, const std::vector<std::string>& characters);

class DbRecognizer {
 public:
  // `onnx`: the rewritten recogniser; `characters`: its list (one a line).
  static common::Result<DbRecognizer> create(std::span<const std::uint8_t> onnx, std::string_view characters);
  DbRecognizer(DbRecognizer&&) noexcept;
  DbRecognizer& operator=(DbRecognizer&&) noexcept;
  ~DbRecognizer();

  // Reads each picture (8-bit BGR, one horizontal line) as one line, in
  // order. One caller at a time.
  common::Result<std::vector<LineReading>> read(const std::vector<cv::Mat>& lines);

  const std::vector<std::string>& characters() const;

 private:
  struct Impl;
  explicit DbRecognizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace ocr_helper
