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


}  // namespace

Crop padded_crop(const Frame& frame, const Rect& r) {
  const double pad = std::max(3.0, 0.2 * std::min(r.width, r.height));
  const Rect area = intersection(integral(inset(r, -pad, -pad)), Rect{0, 0, double(frame.width), double(frame.height)});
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
  cv::Mat ink;
  if (auto colour = estimate_text_colour(crop.bgr, crop.line)) {
    ink = text_mask(crop.bgr, crop.line, *colour, Orientation::Vertical);
  } else {
    ink = dark_on_light_grey(crop.bgr, crop.line);
  }
  for (const cv::Range& xs : separate_columns(ink)) {
    cv::Mat column = ink.colRange(xs);
    const std::vector<cv::Range> cells = glyph_cells(column);
    if (cells.empty()) continue;
    const cv::Mat row = reflow_column(column, cells);
    const double scale = kCleanTextHeight / std::max(1.0, double(column.cols));
    cv::Mat scaled;
    cv::resize(row, scaled, cv::Size(), scale, scale, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    Item item;
    item.vertical = true;
    item.clean = with_margin(scaled, 10);
    cv::cvtColor(with_margin(scaled, 6), item.db_input, cv::COLOR_GRAY2BGR);
    item.glyphs = double(cells.size());
    item.box = Rect{crop.area.x + xs.start / enlarged, crop.area.y + cells.front().start / enlarged,
                    xs.size() / enlarged, (cells.back().end - cells.front().start) / enlarged};
    out.push_back(std::move(item));
  }
  return out;
}


double expected_glyphs(const Rect& box) {
  return std::max(1.0, box.width / std::max(4.0, box.height - kBoxMarginPx));
}

}  // namespace ocr_helper
