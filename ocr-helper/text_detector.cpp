#include "ocr-helper/text_detector.h"

#include "ocr-helper/image_cv.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace ocr_helper {

namespace {

// The detector was trained on BGR pictures normalised per channel with these.
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
constexpr int kStride = 32;

int round_to_stride(double side) {
  return std::max(kStride, static_cast<int>(std::lround(side / kStride)) * kStride);
}

}  // namespace

std::vector<Rect> boxes_from_probability(const ProbabilityMap& map, double scale_x, double scale_y,
                                         std::uint32_t frame_width, std::uint32_t frame_height,
                                         const DetectorSettings& settings) {
  std::vector<Rect> out;
  if (map.width <= 0 || map.height <= 0 ||
      map.values.size() != static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.height)) {
    return out;
  }
  const cv::Mat probability(map.height, map.width, CV_32F, const_cast<float*>(map.values.data()));
  cv::Mat bitmap = probability > settings.binary_threshold;
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(bitmap, labels, stats, centroids, 8, CV_32S);
  std::vector<double> sums(static_cast<std::size_t>(count), 0.0);
  for (int y = 0; y < map.height; ++y) {
    const int* label = labels.ptr<int>(y);
    const float* p = probability.ptr<float>(y);
    for (int x = 0; x < map.width; ++x) {
      if (label[x] > 0) sums[static_cast<std::size_t>(label[x])] += p[x];
    }
  }
  const Rect frame{0, 0, double(frame_width), double(frame_height)};
  for (int i = 1; i < count; ++i) {
    const double w = stats.at<int>(i, cv::CC_STAT_WIDTH);
    const double h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    const double area = stats.at<int>(i, cv::CC_STAT_AREA);
    if (std::min(w, h) < settings.min_side_px) continue;
    if (sums[static_cast<std::size_t>(i)] / area < settings.box_threshold) continue;
    // The region's core grown back to the text's extent, as the detector was
    // trained to shrink it (by the rectangle's area × ratio / perimeter).
    const double grow = w * h * settings.unclip_ratio / (2 * (w + h));
    const Rect core{double(stats.at<int>(i, cv::CC_STAT_LEFT)), double(stats.at<int>(i, cv::CC_STAT_TOP)), w, h};
    const Rect grown = inset(core, -grow, -grow);
    const Rect scaled{grown.x / scale_x, grown.y / scale_y, grown.width / scale_x, grown.height / scale_y};
    const Rect clipped = intersection(scaled, frame);
    if (clipped.null || clipped.width < 1 || clipped.height < 1) continue;
    out.push_back(clipped);
  }
  in_reading_order(out);
  return out;
}

void in_reading_order(std::vector<Rect>& boxes) {
  std::sort(boxes.begin(), boxes.end(), [](const Rect& a, const Rect& b) {
    // Lines whose middles are within half a line height count as one row.
    const double tolerance = 0.5 * std::min(a.height, b.height);
    if (std::abs(a.mid_y() - b.mid_y()) > tolerance) return a.mid_y() < b.mid_y();
    return a.x < b.x;
  });
}

struct TextDetector::Impl {
  cv::dnn::Net net;
  DetectorSettings settings;
};

TextDetector::TextDetector(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
TextDetector::TextDetector(TextDetector&&) noexcept = default;
TextDetector& TextDetector::operator=(TextDetector&&) noexcept = default;
TextDetector::~TextDetector() = default;

common::Result<TextDetector> TextDetector::create(std::span<const std::uint8_t> onnx, const DetectorSettings& settings) {
  auto impl = std::make_unique<Impl>();
  try {
    impl->net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(onnx.data()), onnx.size());
  } catch (const cv::Exception& e) {
    return common::Error(std::string("the text detector could not be loaded: ") + e.what());
  }
  if (impl->net.empty()) return common::Error("the text detector could not be loaded");
  // Fused layers keep the shapes of the first input they saw; frames of
  // every size go through this one network.
  impl->net.enableFusion(false);
  impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  impl->settings = settings;
  return TextDetector(std::move(impl));
}

common::Result<ProbabilityMap> TextDetector::probability(const Frame& frame, double& scale_x, double& scale_y) {
  if (frame.width == 0 || frame.height == 0) return ProbabilityMap{};
  const double longer = std::max(frame.width, frame.height);
  const double ratio = std::min(1.0, m_impl->settings.max_side_px / longer);
  const int width = round_to_stride(frame.width * ratio);
  const int height = round_to_stride(frame.height * ratio);
  scale_x = double(width) / frame.width;
  scale_y = double(height) / frame.height;

  // RGBA drawn over white, as BGR, then scaled and normalised into NCHW.
  const cv::Mat bgr = to_bgr_over_white(rgba_view(frame));
  cv::Mat scaled;
  cv::resize(bgr, scaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  const int sizes[4] = {1, 3, height, width};
  cv::Mat blob(4, sizes, CV_32F);
  for (int c = 0; c < 3; ++c) {
    float* plane = blob.ptr<float>(0, c);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = scaled.ptr<std::uint8_t>(y);
      for (int x = 0; x < width; ++x) {
        plane[y * width + x] = (row[x * 3 + c] / 255.0f - kMean[c]) / kStd[c];
      }
    }
  }
  cv::Mat out;
  try {
    m_impl->net.setInput(blob);
    out = m_impl->net.forward();
  } catch (const cv::Exception& e) {
    return common::Error(std::string("the text detector failed: ") + e.what());
  }
  if (out.dims != 4 || out.size[2] != height || out.size[3] != width) {
    return common::Error("the text detector gave a map of an unexpected shape");
  }
  ProbabilityMap map;
  map.width = width;
  map.height = height;
  const float* values = out.ptr<float>(0, 0);
  map.values.assign(values, values + static_cast<std::size_t>(width) * height);
  return map;
}

common::Result<std::vector<Rect>> TextDetector::detect(const Frame& frame) {
  double scale_x = 1, scale_y = 1;
  QV_ASSIGN(ProbabilityMap map, probability(frame, scale_x, scale_y));
  return boxes_from_probability(map, scale_x, scale_y, frame.width, frame.height, m_impl->settings);
}

}  // namespace ocr_helper
