#include "ocr-helper/db_recognizer.h"

#include "ocr-helper/depthwise_layer.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/unicode.h"

namespace ocr_helper {

namespace {

// The recogniser reads lines 48 pixels high, normalised to [-1, 1].
constexpr int kLineHeight = 48;
// Wider lines are squeezed to this (about 80 characters at the model's 8
// pixels per step).
constexpr int kMaxWidth = 1600;
// One line per forward pass: the rewritten graph fixes the batch at 1
// (its squeezes and constant additions), and lines are read side by side
// by several recognisers instead.
constexpr std::size_t kBatch = 1;

}  // namespace

std::vector<std::string> parse_characters(std::string_view list) {
  std::vector<std::string> out{""};  // the blank
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

LineReading ctc_decode(const float* probabilities, int steps, int classes, const std::vector<std::string>& characters) {
  LineReading out;
  out.steps = steps;
  int previous = 0;
  for (int t = 0; t < steps; ++t) {
    const float* row = probabilities + static_cast<std::size_t>(t) * classes;
    const int best = static_cast<int>(std::max_element(row, row + classes) - row);
    if (best != 0 && best != previous && static_cast<std::size_t>(best) < characters.size()) {
      out.text += characters[static_cast<std::size_t>(best)];
      out.character_confidences.push_back(row[best]);
      out.character_steps.push_back(t);
    }
    previous = best;
  }
  if (!out.character_confidences.empty()) {
    out.confidence = std::accumulate(out.character_confidences.begin(), out.character_confidences.end(), 0.0f) /
                     static_cast<float>(out.character_confidences.size());
  }
  return out;
}

int skipped_glyphs(const LineReading& reading) {
  const std::u32string cps = common::unicode::decode_utf8(reading.text);
  // (Each class of the list is one character, so the steps line up.)
  if (cps.size() != reading.character_steps.size()) return 0;
  std::vector<int> gaps;  // between CJK characters side by side, in order
  for (std::size_t k = 1; k < cps.size(); ++k) {
    const bool cjk = common::unicode::is_written_unspaced(cps[k - 1]) && common::unicode::is_written_unspaced(cps[k]);
    gaps.push_back(cjk ? reading.character_steps[k] - reading.character_steps[k - 1] : 0);
  }
  std::vector<int> sorted;
  for (int g : gaps) {
    if (g > 0) sorted.push_back(g);
  }
  if (sorted.size() < 3) return 0;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double step = sorted[sorted.size() / 2];
  int skipped = 0;
  for (int g : gaps) {
    if (g > 0 && g >= kSkippedGlyphGap * step) skipped += std::max(1, static_cast<int>(std::lround(g / step)) - 1);
  }
  return skipped;
}

struct DbRecognizer::Impl {
  cv::dnn::Net net;
  std::vector<std::string> characters;
};

DbRecognizer::DbRecognizer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
DbRecognizer::DbRecognizer(DbRecognizer&&) noexcept = default;
DbRecognizer& DbRecognizer::operator=(DbRecognizer&&) noexcept = default;
DbRecognizer::~DbRecognizer() = default;

const std::vector<std::string>& DbRecognizer::characters() const { return m_impl->characters; }

common::Result<DbRecognizer> DbRecognizer::create(std::span<const std::uint8_t> onnx, std::string_view characters) {
  auto impl = std::make_unique<Impl>();
  try {
    register_depthwise_layer();
    impl->net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(onnx.data()), onnx.size());
  } catch (const cv::Exception& e) {
    return common::Error(std::string("the line recogniser could not be loaded: ") + e.what());
  }
  if (impl->net.empty()) return common::Error("the line recogniser could not be loaded");
  // Layers fused: with its Reshape targets and means rewritten (rewrite.py),
  // the fused network reads lines of every width as the unfused one does
  // (outputs equal within 1e-5 at widths 200-1200), at about 0.8 times the
  // work.
  impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  impl->characters = parse_characters(characters);
  if (impl->characters.size() < 2) return common::Error("the line recogniser's character list is empty");
  return DbRecognizer(std::move(impl));
}

common::Result<std::vector<LineReading>> DbRecognizer::read(const std::vector<cv::Mat>& lines) {
  std::vector<LineReading> out(lines.size());
  // Scaled to the model's height, keeping the aspect ratio.
  std::vector<int> widths(lines.size(), 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const double ratio = double(lines[i].cols) / lines[i].rows;
    widths[i] = std::clamp(static_cast<int>(std::ceil(kLineHeight * ratio)), 8, kMaxWidth);
  }
  std::vector<std::size_t> order(lines.size());
  std::iota(order.begin(), order.end(), 0);
  std::erase_if(order, [&](std::size_t i) { return widths[i] == 0; });
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return widths[a] < widths[b]; });
  for (std::size_t start = 0; start < order.size(); start += kBatch) {
    const std::size_t count = std::min(kBatch, order.size() - start);
    const int width = widths[order[start + count - 1]];
    const int sizes[4] = {int(count), 3, kLineHeight, width};
    // Padding is 0 after normalisation, as the model saw it in training.
    cv::Mat blob(4, sizes, CV_32F, cv::Scalar(0));
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = order[start + k];
      cv::Mat scaled;
      cv::resize(lines[i], scaled, cv::Size(widths[i], kLineHeight), 0, 0, cv::INTER_LINEAR);
      for (int c = 0; c < 3; ++c) {
        float* plane = blob.ptr<float>(int(k), c);
        for (int y = 0; y < kLineHeight; ++y) {
          const std::uint8_t* row = scaled.ptr<std::uint8_t>(y);
          for (int x = 0; x < widths[i]; ++x) plane[y * width + x] = row[x * 3 + c] / 127.5f - 1.0f;
        }
      }
    }
    cv::Mat result;
    try {
      m_impl->net.setInput(blob);
      result = m_impl->net.forward();
    } catch (const cv::Exception& e) {
      return common::Error(std::string("the line recogniser failed: ") + e.what());
    }
    if (result.dims != 3 || result.size[0] != int(count)) {
      return common::Error("the line recogniser gave an output of an unexpected shape");
    }
    const int steps = result.size[1];
    const int classes = result.size[2];
    for (std::size_t k = 0; k < count; ++k) {
      out[order[start + k]] = ctc_decode(result.ptr<float>(int(k)), steps, classes, m_impl->characters);
    }
  }
  return out;
}

}  // namespace ocr_helper
