#include "ocr-helper/line_items.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "ocr-helper/cleaning.h"
#include "ocr-helper/columns.h"
#include "ocr-helper/image_cv.h"

namespace ocr_helper {

namespace {

// The detector's boxes reach a few pixels beyond the glyphs.
constexpr double kBoxMarginPx = 5;

cv::Mat with_margin(const cv::Mat& grey, int margin) {
  cv::Mat out;
  cv::copyMakeBorder(grey, out, margin, margin, margin, margin, cv::BORDER_CONSTANT, cv::Scalar(255));
  return out;
}


// The crop's grey stretched between the text's level (0) and the
// background's (255), as the mask tells them apart: dark on light whatever
// the text's colour, with a drop shadow or an outline on the far side of the
// background's level gone to white, and the glyphs' anti-aliased edges kept.
cv::Mat levelled_grey(const cv::Mat& bgr, const cv::Mat& ink) {
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  std::vector<std::uint8_t> text, background;
  for (int y = 0; y < grey.rows; ++y) {
    const std::uint8_t* g = grey.ptr<std::uint8_t>(y);
    const std::uint8_t* m = ink.ptr<std::uint8_t>(y);
    for (int x = 0; x < grey.cols; ++x) {
      if (m[x] < 32) text.push_back(g[x]);
      if (m[x] == 255) background.push_back(g[x]);
    }
  }
  if (text.empty() || background.empty()) return dark_on_light_grey(bgr, cv::Rect(0, 0, bgr.cols, bgr.rows));
  auto median = [](std::vector<std::uint8_t>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return double(v[v.size() / 2]);
  };
  const double t = median(text), b = median(background);
  if (std::abs(b - t) < 24) return dark_on_light_grey(bgr, cv::Rect(0, 0, bgr.cols, bgr.rows));
  cv::Mat out;
  // (g - t) / (b - t) * 255, saturated to 0..255.
  grey.convertTo(out, CV_8U, 255.0 / (b - t), -255.0 * t / (b - t));
  return out;
}

}  // namespace

Crop padded_crop(const Frame& frame, const Rect& r) { return padded_crop(frame, r, 0, 0); }

Crop padded_crop(const Frame& frame, const Rect& r, double left_px, double right_px) {
  const double pad = std::max(3.0, 0.2 * std::min(r.width, r.height));
  Rect padded = inset(r, -pad, -pad);
  padded.x -= std::max(0.0, left_px);
  padded.width += std::max(0.0, left_px) + std::max(0.0, right_px);
  const Rect area = intersection(integral(padded), Rect{0, 0, double(frame.width), double(frame.height)});
  Crop out;
  if (area.null || area.width < 2 || area.height < 2) return out;
  out.bgr = crop_bgr(frame, area);
  out.area = area;
  out.line = cv::Rect(int(std::floor(r.x - area.x)), int(std::floor(r.y - area.y)), int(std::ceil(r.width)),
                      int(std::ceil(r.height))) &
             cv::Rect(0, 0, out.bgr.cols, out.bgr.rows);
  return out;
}


Item line_item(const Frame& frame, const Rect& box) {
  Item item;
  item.box = box;
  item.db_input = crop_bgr(frame, box);
  if (item.db_input.empty()) return item;
  item.crop = padded_crop(frame, box);
  item.glyphs = expected_glyphs(box);
  return item;
}

// The columns inside a column box, each laid out as one row of glyphs.
std::vector<Item> column_items(const Frame& frame, const Rect& detected) {
  std::vector<Item> out;
  // The detector's box of a column tends to stop short of its first and
  // last glyphs; the glyphs' ink decides where the column ends.
  const Rect box = inset(detected, 0, -0.6 * detected.width);
  Crop crop = padded_crop(frame, box);
  if (crop.bgr.empty()) return out;
  // Small glyphs are enlarged before their colours are told apart.
  double enlarged = 1;
  if (kCleanTextHeight / std::max(1.0, detected.width) > 1.5) {
    enlarged = std::min(3.0, kCleanTextHeight / std::max(1.0, detected.width));
    cv::resize(crop.bgr, crop.bgr, cv::Size(), enlarged, enlarged, cv::INTER_CUBIC);
    crop.line = cv::Rect(int(crop.line.x * enlarged), int(crop.line.y * enlarged), int(crop.line.width * enlarged),
                         int(crop.line.height * enlarged)) &
                cv::Rect(0, 0, crop.bgr.cols, crop.bgr.rows);
  }
  // Over per-pixel noise the colours are told apart on the median, as
  // clean_line does: the noise has the text's colour too. (Into a matrix
  // of its own, not over the crop's pixels.)
  cv::Mat source = crop.bgr;
  if (background_noise(crop.bgr, crop.line) > kNoisyBackground) {
    cv::Mat smoothed;
    cv::medianBlur(crop.bgr, smoothed, 3);
    source = smoothed;
  }
  cv::Mat ink;
  std::optional<TextColour> colour = estimate_text_colour(source, crop.line);
  if (colour && colour->enclosed.empty()) {
    // As clean_line: a fifth colour keeps a white fill apart from a light
    // part of a busy background, so the outline does not pass for the text.
    if (auto finer = estimate_text_colour(source, crop.line, 5); finer && !finer->enclosed.empty()) colour = finer;
  }
  if (colour) {
    ink = text_mask(source, crop.line, *colour, Orientation::Vertical);
  } else {
    ink = dark_on_light_grey(source, crop.line);
  }
  const cv::Mat grey = levelled_grey(source, ink);
  for (const cv::Range& xs : separate_columns(ink)) {
    cv::Mat column = ink.colRange(xs);
    const std::vector<cv::Range> cells = glyph_cells(column);
    if (cells.empty()) continue;
    const cv::Mat row = reflow_column(column, cells);
    // The grey's glyphs reach a pixel or two past the mask's.
    const int edge = std::max(1, int(std::lround(enlarged)));
    const cv::Range wide(std::max(0, xs.start - edge), std::min(grey.cols, xs.end + edge));
    std::vector<cv::Range> tall_cells;
    for (const cv::Range& c : cells) tall_cells.emplace_back(std::max(0, c.start - edge), std::min(grey.rows, c.end + edge));
    const cv::Mat plain_row = reflow_column(grey.colRange(wide), tall_cells);
    const double scale = kCleanTextHeight / std::max(1.0, double(column.cols));
    cv::Mat scaled, plain_scaled;
    cv::resize(row, scaled, cv::Size(), scale, scale, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    cv::resize(plain_row, plain_scaled, cv::Size(), scale, scale, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    Item item;
    item.vertical = true;
    item.clean = with_margin(scaled, 10);
    item.plain = with_margin(plain_scaled, 10);
    // The DB recogniser reads the grey's row: it was trained on
    // anti-aliased text (over the corpus's columns it misread 0.47 of the
    // characters so, 0.52 on the mask's thin strokes).
    cv::cvtColor(with_margin(plain_scaled, 6), item.db_input, cv::COLOR_GRAY2BGR);
    item.glyphs = double(cells.size());
    item.box = Rect{crop.area.x + xs.start / enlarged, crop.area.y + cells.front().start / enlarged,
                    xs.size() / enlarged, (cells.back().end - cells.front().start) / enlarged};
    out.push_back(std::move(item));
  }
  return out;
}


std::vector<Rect> split_loose_columns(const Frame& frame, const std::vector<Rect>& boxes) {
  std::vector<Rect> out;
  for (const Rect& box : boxes) {
    if (box.height < kColumnRatio * box.width) {
      out.push_back(box);
      continue;
    }
    const cv::Mat bgr = crop_bgr(frame, box);
    if (bgr.empty()) {
      out.push_back(box);
      continue;
    }
    cv::Mat grey = dark_on_light_grey(bgr, cv::Rect(0, 0, bgr.cols, bgr.rows)), ink;
    cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const std::vector<cv::Range> cells = glyph_cells(ink);
    // The gaps between the glyphs, against the glyphs' width.
    std::vector<int> gaps;
    for (std::size_t i = 1; i < cells.size(); ++i) gaps.push_back(cells[i].start - cells[i - 1].end);
    if (gaps.size() < 2) {
      out.push_back(box);
      continue;
    }
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    if (gaps[gaps.size() / 2] <= kColumnGlyphGap * box.width) {
      out.push_back(box);
      continue;
    }
    for (const cv::Range& c : cells) out.push_back(Rect{box.x, box.y + c.start, box.width, double(c.size())});
  }
  return out;
}

std::vector<std::pair<double, double>> mark_reach(const std::vector<Rect>& lines) {
  std::vector<std::pair<double, double>> out(lines.size(), {0.0, 0.0});
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Rect& b = lines[i];
    if (b.null || b.width < kLeastReachingLine * b.height) continue;
    double left = b.min_x() - kMarkReach * b.height, right = b.max_x() + kMarkReach * b.height;
    auto of_row = [&](const Rect& o) {
      return !o.null && std::min(b.max_y(), o.max_y()) - std::max(b.min_y(), o.min_y()) >= 0.5 * std::min(b.height, o.height);
    };
    // A piece of its own boxed apart at an end (its final "……"), well
    // lower, inside its rows and at most kPieceGap of its height past the
    // end: the line reaches over it, and past it as far as past its own end.
    auto piece = [&](const Rect& o) {
      return o.height < kPieceOfLine * b.height && o.min_y() >= b.min_y() - 1 && o.max_y() <= b.max_y() + 1 &&
             o.min_x() <= b.max_x() + kPieceGap * b.height && o.max_x() >= b.min_x() - kPieceGap * b.height;
    };
    for (std::size_t j = 0; j < lines.size(); ++j) {
      const Rect& o = lines[j];
      if (j == i || !of_row(o) || !piece(o)) continue;
      if (o.mid_x() < b.min_x()) left = std::min(left, o.min_x() - kMarkReach * b.height);
      if (o.mid_x() > b.max_x()) right = std::max(right, o.max_x() + kMarkReach * b.height);
    }
    for (std::size_t j = 0; j < lines.size(); ++j) {
      const Rect& o = lines[j];
      if (j == i || !of_row(o) || piece(o)) continue;
      if (o.max_x() <= b.min_x() + 1) left = std::max(left, o.max_x());
      if (o.min_x() >= b.max_x() - 1) right = std::min(right, o.min_x());
    }
    out[i] = {std::max(0.0, b.min_x() - left), std::max(0.0, right - b.max_x())};
  }
  return out;
}

double expected_glyphs(const Rect& box) {
  return std::max(1.0, box.width / std::max(4.0, box.height - kBoxMarginPx));
}

}  // namespace ocr_helper
