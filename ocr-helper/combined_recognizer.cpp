/*
 * Splits a batch of reading jobs between two engines, runs both at once and puts the results back
 * in the order of the jobs. `read` first turns columns into horizontal lines where there are no
 * vertical models, then routes each job by its direction and language. Index lists remember where
 * each routed job came from, and turned lines are mapped back to the upright column last.
 */
#include "ocr-helper/combined_recognizer.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "common/unicode.h"
#include "ocr-helper/image_cv.h"

namespace ocr_helper {

common::Result<Recognition> CombinedRecognizer::recognize(const GrayImage& image, std::optional<Language> language) {
  return m_tesseract.recognize(image, language);
}

// The turn puts the column's top at the right end, so the text comes out bottom to top and is
// reversed by code point, not by byte. With a column 100 high, a turned box at x 10 and 30 wide
// becomes y 60 and 30 high.
Line turned_to_upright(const Line& turned, double column_height) {
  const Rect& b = turned.bbox;
  std::u32string text = common::unicode::decode_utf8(turned.text);
  std::reverse(text.begin(), text.end());
  return Line{common::unicode::encode_utf8(text), Rect{b.y, column_height - b.x - b.width, b.height, b.width},
              turned.confidence};
}

std::vector<common::Result<std::vector<Line>>> CombinedRecognizer::read(const std::vector<ReadJob>& jobs) {
  std::vector<common::Result<std::vector<Line>>> out(jobs.size(), std::vector<Line>{});
  // Columns without vertical models: read turned, as horizontal lines.
  std::vector<GrayImage> turned(jobs.size());
  std::vector<ReadJob> effective = jobs;
  std::vector<bool> was_turned(jobs.size(), false);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (m_vertical_models || jobs[i].direction != Direction::Vertical || !jobs[i].image) continue;
    cv::Mat rotated;
    cv::rotate(gray_view(*jobs[i].image), rotated, cv::ROTATE_90_CLOCKWISE);
    turned[i] = to_gray_image(rotated);
    // The job points into `turned`, which has its full size from the start: growing it here would
    // leave earlier jobs with dangling pointers.
    effective[i] = ReadJob{&turned[i], jobs[i].language, Direction::Horizontal};
    was_turned[i] = true;
  }
  std::vector<ReadJob> rest;
  std::vector<std::size_t> rest_index;
  std::vector<std::size_t> db_index;
  std::vector<cv::Mat> db_inputs;
  for (std::size_t i = 0; i < effective.size(); ++i) {
    const ReadJob& job = effective[i];
    // Tests the effective job, so a turned Simplified Chinese column goes to the DB recogniser,
    // while one left vertical goes to Tesseract.
    if (job.direction == Direction::Horizontal && job.language == Language::ChineseSimplified && job.image) {
      cv::Mat bgr;
      cv::cvtColor(gray_view(*job.image), bgr, cv::COLOR_GRAY2BGR);
      db_inputs.push_back(bgr);
      db_index.push_back(i);
    } else {
      rest.push_back(job);
      rest_index.push_back(i);
    }
  }
  // Both at once.
  std::vector<common::Result<std::vector<Line>>> rest_results;
  common::Result<std::vector<LineReading>> db = std::vector<LineReading>{};
  m_pool.run(2, [&](std::size_t k) {
    if (k == 0) {
      rest_results = m_tesseract.read(rest);
    } else {
      db = m_primary.read_db(db_inputs);
    }
  });
  for (std::size_t k = 0; k < rest_results.size(); ++k) out[rest_index[k]] = std::move(rest_results[k]);
  for (std::size_t k = 0; k < db_index.size(); ++k) {
    if (!db.ok()) {
      // The DB lines are read in one call, so its failure fails each job sent there; Tesseract's
      // results stand.
      out[db_index[k]] = db.error();
      continue;
    }
    const ReadJob& job = effective[db_index[k]];
    std::vector<Line> lines;
    const std::string text = std::string(common::unicode::trim((*db)[k].text));
    if (!text.empty()) {
      lines.push_back(Line{text, Rect{0, 0, double(job.image->width), double(job.image->height)}, (*db)[k].confidence});
    }
    out[db_index[k]] = std::move(lines);
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!was_turned[i] || !out[i].ok()) continue;
    for (Line& line : *out[i]) line = turned_to_upright(line, double(jobs[i].image->height));
  }
  return out;
}


}  // namespace ocr_helper
