#include "ocr-helper/text_detector.h"

#include "ocr-helper/columns.h"
#include "ocr-helper/depthwise_layer.h"
#include "ocr-helper/image_cv.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>
#include <tuple>

namespace ocr_helper {

namespace {

// A line of the frame itself that a line of the narrowed frame covers this
// much of lies under it...
constexpr double kCoveredShare = 0.3;
// ... and it is that line, whole, when it spans this much of its width.
constexpr double kWholeShare = 0.6;
// A box of the narrowed frame this much over a column is none of its own.
constexpr double kOverColumnShare = 0.1;
// A row no wider than this many times its height holds a few glyphs.
constexpr double kShortRow = 3.5;
// A row runs through a box when it covers this share of its own height
// there.
constexpr double kThroughShare = 0.5;
// A "column" no taller than this many times a row that runs through it is
// one glyph of that row with the gaps above and below it.
constexpr double kGlyphAndGaps = 2.5;

// The detector was trained on BGR pictures normalised per channel with these.
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
constexpr int kStride = 32;

int round_to_stride(double side) {
  return std::max(kStride, static_cast<int>(std::lround(side / kStride)) * kStride);
}

// The sides a network's input takes (network_input_side), with the sides
// of a 960 x 540 frame's two passes among them (992, 512, 576).
constexpr int kInputSides[] = {64,  96,  128, 160, 192, 224, 256, 288, 320, 352, 384, 448,
                               512, 576, 640, 736, 832, 992, 1120, 1280, 1536, 1792, 2048};

}  // namespace

int network_input_side(int side) {
  for (int s : kInputSides) {
    if (s >= side) return s;
  }
  return side;
}

namespace {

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
  // A map of a narrowed frame is this much narrower than its height says;
  // the core's sides are measured as they would be in the frame's shape.
  const double aspect = scale_x / scale_y;
  for (int i = 1; i < count; ++i) {
    const double w = stats.at<int>(i, cv::CC_STAT_WIDTH);
    const double h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    const double area = stats.at<int>(i, cv::CC_STAT_AREA);
    const double shaped_w = w / aspect;
    if (std::min(shaped_w, h) < settings.min_side_px) continue;
    if (sums[static_cast<std::size_t>(i)] / area < settings.box_threshold) continue;
    // The region's core grown back to the text's extent, as the detector was
    // trained to shrink it (by the rectangle's area × ratio / perimeter).
    const double grow = shaped_w * h * settings.unclip_ratio / (2 * (shaped_w + h));
    const Rect core{double(stats.at<int>(i, cv::CC_STAT_LEFT)), double(stats.at<int>(i, cv::CC_STAT_TOP)), w, h};
    // As many map pixels on every side: in a narrowed map that is more of the
    // frame side to side, which keeps the first and last letters of lines
    // set apart (their cores stop short of them) and costs nothing where
    // the frame is plain around a line.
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
  // Top edge, then left edge: a strict order whatever the boxes' sizes (a
  // tolerance between rows made the comparison inconsistent, and the sort's
  // result depend on the order the boxes came in).
  std::sort(boxes.begin(), boxes.end(), [](const Rect& a, const Rect& b) {
    return std::tie(a.y, a.x, a.height, a.width) < std::tie(b.y, b.x, b.height, b.width);
  });
}

// A fused network costs its building (reading the model, fusing its layers
// on the first input: some hundreds of ms) and buffers in proportion to its
// input, some 250 bytes per pixel. The networks kept, the most recently used
// first, hold at most this many input pixels together: a few pairs of
// subtitle-sized crops, or the two passes over a 960 x 540 frame alone (a
// larger allowance kept the helper of a window at rest at 330 MB in place
// of 150).
constexpr double kKeptInputPixels = 0.6e6;

struct TextDetector::Impl {
  DetectorSettings settings;
  // The model, to make a network for each new input shape.
  std::vector<std::uint8_t> onnx;
  // A network that has seen no input yet (the one made to check the model).
  std::optional<cv::dnn::Net> unshaped;
  // With its layers fused, a network reads a frame in about 60 % of the CPU
  // time, and as exactly the same map, but keeps the shapes of the first
  // input it saw: so one network per shape, the most recently used first.
  // A list: a network stays where it is while another shape comes in.
  std::list<std::pair<std::pair<int, int>, cv::dnn::Net>> shaped;
  // Guards `unshaped` and `shaped`: the passes over a frame take their
  // networks side by side (each then reads on its own network).
  std::mutex mutex;

  static common::Result<cv::dnn::Net> made(std::span<const std::uint8_t> onnx) {
    cv::dnn::Net net;
    try {
      register_depthwise_layer();
      net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(onnx.data()), onnx.size());
    } catch (const cv::Exception& e) {
      return common::Error(std::string("the text detector could not be loaded: ") + e.what());
    }
    if (net.empty()) return common::Error("the text detector could not be loaded");
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
  }

  // The network of that input shape. Networks beyond the allowance of input
  // pixels go, the least recently used first, but never the two most
  // recently taken (the passes over one frame, which may be in use).
  common::Result<cv::dnn::Net*> for_shape(int width, int height) {
    std::lock_guard lock(mutex);
    const std::pair<int, int> shape{width, height};
    auto found = std::find_if(shaped.begin(), shaped.end(), [&](const auto& s) { return s.first == shape; });
    if (found != shaped.end()) {
      shaped.splice(shaped.begin(), shaped, found);
      return &shaped.front().second;
    }
    cv::dnn::Net net;
    if (unshaped) {
      net = std::move(*unshaped);
      unshaped.reset();
    } else {
      QV_ASSIGN(net, made(onnx));
    }
    shaped.emplace_front(shape, std::move(net));
    auto pixels = [&] {
      double sum = 0;
      for (const auto& s : shaped) sum += double(s.first.first) * s.first.second;
      return sum;
    };
    while (shaped.size() > 2 && pixels() > kKeptInputPixels) shaped.pop_back();
    if (std::getenv("QV_OCR_TRACE") != nullptr) {
      std::fprintf(stderr, "TRACE detector network for %d x %d, %zu kept\n", width, height, shaped.size());
    }
    return &shaped.front().second;
  }
};

namespace {

// The network's input for the frame narrowed by `squeeze_x`: the frame
// scaled to its longer side's limit, with the margin, to whole strides.
// (The frame's picture fills the input up to these sides less the margin;
// the network's input is network_input_side of each.)
std::pair<int, int> input_shape(const Frame& frame, double squeeze_x, const DetectorSettings& settings) {
  const double longer = std::max(frame.width, frame.height);
  const double ratio = std::min(1.0, settings.max_side_px / longer);
  const int margin = settings.margin_px;
  return {round_to_stride(frame.width * ratio * squeeze_x + 2 * margin),
          round_to_stride(frame.height * ratio + 2 * margin)};
}

}  // namespace

TextDetector::TextDetector(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
TextDetector::TextDetector(TextDetector&&) noexcept = default;
TextDetector& TextDetector::operator=(TextDetector&&) noexcept = default;
TextDetector::~TextDetector() = default;

common::Result<TextDetector> TextDetector::create(std::span<const std::uint8_t> onnx, const DetectorSettings& settings) {
  auto impl = std::make_unique<Impl>();
  QV_ASSIGN(cv::dnn::Net net, Impl::made(onnx));
  impl->unshaped = std::move(net);
  impl->onnx.assign(onnx.begin(), onnx.end());
  impl->settings = settings;
  return TextDetector(std::move(impl));
}

common::Result<ProbabilityMap> TextDetector::probability(const Frame& frame, double squeeze_x, double& scale_x,
                                                         double& scale_y) {
  if (frame.width == 0 || frame.height == 0) return ProbabilityMap{};
  const DetectorSettings& settings = m_impl->settings;
  // The network sees the frame scaled to sides of whole strides, with a
  // margin of its own edges around it (text at the very edge of a frame
  // lost its first letter).
  const int margin = settings.margin_px;
  const auto [picture_width, picture_height] = input_shape(frame, squeeze_x, settings);
  const int width = std::max(1, picture_width - 2 * margin);
  const int height = std::max(1, picture_height - 2 * margin);
  // The rest of the network's input, right and below, is of the frame's
  // edge colour, with the margin: no text there, and the map over it is cut
  // off.
  const int net_width = network_input_side(picture_width);
  const int net_height = network_input_side(picture_height);
  scale_x = double(width) / frame.width;
  scale_y = double(height) / frame.height;

  // RGBA drawn over white, as BGR, then scaled and normalised into NCHW.
  const cv::Mat bgr = to_bgr_over_white(rgba_view(frame));
  cv::Mat scaled, padded;
  // Shrunk by area, so that a noisy background is averaged rather than
  // sampled into coarser noise (lines over static went unfound); stretched
  // (to whole strides) linearly.
  const bool shrinks = scale_x < 0.9 || scale_y < 0.9;
  cv::resize(bgr, scaled, cv::Size(width, height), 0, 0, shrinks ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::copyMakeBorder(scaled, padded, margin, picture_height - height - margin, margin,
                     picture_width - width - margin, cv::BORDER_REPLICATE);
  if (net_width > picture_width || net_height > picture_height) {
    // The edge's colour: the mean of the bordered picture's outermost rows
    // and columns.
    const cv::Scalar edge = 0.25 * (cv::mean(padded.row(0)) + cv::mean(padded.row(padded.rows - 1)) +
                                    cv::mean(padded.col(0)) + cv::mean(padded.col(padded.cols - 1)));
    cv::copyMakeBorder(padded, padded, 0, net_height - picture_height, 0, net_width - picture_width,
                       cv::BORDER_CONSTANT, edge);
  }
  const int sizes[4] = {1, 3, net_height, net_width};
  cv::Mat blob(4, sizes, CV_32F);
  for (int c = 0; c < 3; ++c) {
    float* plane = blob.ptr<float>(0, c);
    for (int y = 0; y < net_height; ++y) {
      const std::uint8_t* row = padded.ptr<std::uint8_t>(y);
      for (int x = 0; x < net_width; ++x) {
        plane[y * net_width + x] = (row[x * 3 + c] / 255.0f - kMean[c]) / kStd[c];
      }
    }
  }
  cv::Mat out;
  try {
    QV_ASSIGN(cv::dnn::Net * net, m_impl->for_shape(net_width, net_height));
    net->setInput(blob);
    out = net->forward();
  } catch (const cv::Exception& e) {
    return common::Error(std::string("the text detector failed: ") + e.what());
  }
  if (out.dims != 4 || out.size[2] != net_height || out.size[3] != net_width) {
    return common::Error("the text detector gave a map of an unexpected shape");
  }
  // The map of the frame itself, without the margin.
  ProbabilityMap map;
  map.width = width;
  map.height = height;
  map.values.resize(static_cast<std::size_t>(width) * height);
  const float* values = out.ptr<float>(0, 0);
  for (int y = 0; y < height; ++y) {
    const float* row = values + static_cast<std::size_t>(y + margin) * net_width + margin;
    std::copy(row, row + width, map.values.begin() + static_cast<std::ptrdiff_t>(y) * width);
  }
  return map;
}

common::Result<std::vector<Rect>> TextDetector::detect(const Frame& frame, WorkPool* pool) {
  const DetectorSettings& settings = m_impl->settings;
  const bool two = settings.squeeze_x < 1.0;
  // The two passes, side by side on the pool when there is one: each pass
  // has a network of its own (its own input shape).
  std::optional<common::Result<std::vector<Rect>>> passes[2];
  auto pass = [&](std::size_t k) {
    double scale_x = 1, scale_y = 1;
    auto map = probability(frame, k == 0 ? 1.0 : settings.squeeze_x, scale_x, scale_y);
    if (!map.ok()) {
      passes[k] = map.error();
      return;
    }
    passes[k] = boxes_from_probability(*map, scale_x, scale_y, frame.width, frame.height, settings);
  };
  // (A frame so small that both passes see one shape would share a network.)
  auto network_shape = [&](double squeeze) {
    const auto [w, h] = input_shape(frame, squeeze, settings);
    return std::pair{network_input_side(w), network_input_side(h)};
  };
  if (pool != nullptr && two && network_shape(1.0) != network_shape(settings.squeeze_x)) {
    pool->run(2, pass);
  } else {
    for (std::size_t k = 0; k < (two ? 2u : 1u); ++k) pass(k);
  }
  if (!passes[0]->ok()) return passes[0]->error();
  std::vector<Rect> normal = std::move(*passes[0]).value();
  if (!two) return normal;
  if (!passes[1]->ok()) return passes[1]->error();
  std::vector<Rect> squeezed = std::move(*passes[1]).value();
  if (std::getenv("QV_OCR_TRACE") != nullptr) {
    for (const auto* pass : {&normal, &squeezed}) {
      for (const Rect& r : *pass) {
        std::fprintf(stderr, "TRACE %s pass %.0f,%.0f %.0fx%.0f\n", pass == &normal ? "normal" : "narrowed", r.x, r.y, r.width, r.height);
      }
    }
  }
  return merged_passes(std::move(normal), std::move(squeezed));
}

std::vector<Rect> merged_passes(std::vector<Rect> normal, std::vector<Rect> squeezed) {
  auto column = [](const Rect& r) { return r.height >= kColumnRatio * r.width; };
  auto short_row = [&](const Rect& r) { return !column(r) && r.width <= kShortRow * r.height; };
  // Narrowed, columns of vertical writing side by side show as short rows
  // across them, stacked: those rows are none, the frame as it is has the
  // columns.
  std::vector<bool> across(squeezed.size(), false);
  {
    auto stacked = [](const Rect& a, const Rect& b) {
      const double lower = std::min(a.height, b.height);
      const double gap = std::max(a.min_y(), b.min_y()) - std::min(a.max_y(), b.max_y());
      return gap >= -0.3 * lower && gap <= 0.7 * lower && std::abs(a.min_x() - b.min_x()) <= 0.3 * lower &&
             std::abs(a.max_x() - b.max_x()) <= 0.3 * lower;
    };
    for (std::size_t i = 0; i < squeezed.size(); ++i) {
      if (!short_row(squeezed[i])) continue;
      // The stack through this row, up and down.
      std::vector<std::size_t> stack{i};
      for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t j = 0; j < squeezed.size(); ++j) {
          if (std::find(stack.begin(), stack.end(), j) != stack.end() || !short_row(squeezed[j])) continue;
          if (std::any_of(stack.begin(), stack.end(), [&](std::size_t k) { return stacked(squeezed[k], squeezed[j]); })) {
            stack.push_back(j);
            grew = true;
          }
        }
      }
      if (stack.size() >= 3) {
        for (std::size_t k : stack) across[k] = true;
      }
    }
  }
  // Columns as the frame itself shows them: the narrowed frame widens them
  // and runs neighbouring ones together. A "column" that long rows of
  // either pass run through over half its height or more is none: a
  // terminal's wide cells line their glyphs up down the rows, and the
  // detector joins a glyph with the space under it, or a few glyphs one
  // under another, into a tall box. The rows hold its glyphs. One row is
  // enough through a box a few times its height: a glyph boxed with the gap
  // under it and the top of the glyph below.
  auto run_through = [&](const Rect& c, const std::vector<Rect>& rows, const std::vector<bool>* skip) {
    double height = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const Rect& r = rows[k];
      if ((skip && (*skip)[k]) || column(r) || short_row(r)) continue;
      const Rect both = intersection(c, r);
      const bool beyond = r.min_x() <= c.min_x() - c.width || r.max_x() >= c.max_x() + c.width;
      if (both.null || both.height < kThroughShare * r.height || !beyond) continue;
      if (c.height <= kGlyphAndGaps * r.height) return true;
      height += both.height;
    }
    return height >= kThroughShare * c.height;
  };
  std::vector<Rect> out;
  for (const Rect& r : normal) {
    if (column(r) && !run_through(r, normal, nullptr) && !run_through(r, squeezed, &across)) out.push_back(r);
  }
  const std::vector<Rect> columns = out;
  // Each line of the narrowed frame stands for the frame's own lines over
  // it: where the frame shows that line as one box over most of its width,
  // that box stands (its edges are the more exact); where it shows it in
  // pieces, or not at all, the narrowed frame's line does.
  std::vector<bool> taken(normal.size(), false);
  for (std::size_t n = 0; n < squeezed.size(); ++n) {
    const Rect& s = squeezed[n];
    if (column(s) || across[n]) continue;
    // Nor anything over those columns (widened, it spans several).
    if (std::any_of(columns.begin(), columns.end(),
                    [&](const Rect& c) { return rect_area(intersection(c, s)) >= kOverColumnShare * rect_area(s); })) {
      continue;
    }
    std::vector<std::size_t> over;
    for (std::size_t i = 0; i < normal.size(); ++i) {
      if (!column(normal[i]) && rect_area(intersection(normal[i], s)) >= kCoveredShare * rect_area(normal[i])) over.push_back(i);
    }
    const bool whole = over.size() == 1 && intersection(normal[over[0]], s).width >= kWholeShare * s.width;
    if (!whole) out.push_back(s);
    for (std::size_t i : over) {
      if (whole) {
        // Its height, and side to side both: the narrowed frame's line
        // reaches the last letters of a line set apart (a full stop a cell
        // on) that the frame's own stops short of.
        Rect line = normal[i];
        line.x = std::min(normal[i].min_x(), s.min_x());
        line.width = std::max(normal[i].max_x(), s.max_x()) - line.x;
        out.push_back(line);
      }
      taken[i] = true;
    }
  }
  // And the frame's own lines that no line of the narrowed frame covers.
  for (std::size_t i = 0; i < normal.size(); ++i) {
    if (!column(normal[i]) && !taken[i]) out.push_back(normal[i]);
  }
  in_reading_order(out);
  // A box of the frame under two lines of the narrowed frame came twice.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace ocr_helper
