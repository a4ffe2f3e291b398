#pragma once
// The primary reading of a frame: the learned detector finds the lines and
// columns, Tesseract's Latin model takes a first look at each line, the DB
// recogniser reads Latin and Chinese, Tesseract reads Japanese and Korean
// (and Traditional Chinese that the DB recogniser's list lacks) on crops
// cleaned of their background, and the better reading of each line wins by
// script evidence and confidence (reading_choice.h).

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "ocr-helper/budget.h"
#include "ocr-helper/db_recognizer.h"
#include "ocr-helper/recognizer.h"
#include "ocr-helper/text_detector.h"
#include "ocr-helper/work_pool.h"

namespace ocr_helper {

class PrimaryReader {
 public:
  // Makes one DB recogniser; called when a line first needs one.
  using DbFactory = std::function<common::Result<DbRecognizer>()>;

  // `db_recognizers`: how many DB recognisers read lines side by side,
  // each made by `make_db` when the first line needs the DB recogniser (a
  // frame of English that the first look reads never does); `tesseract`:
  // reads the Japanese, Korean and Traditional crops (its horizontal
  // models in single-line mode) and takes the first look at each line with
  // its Latin model; `known_word` tells the words of that model's
  // dictionaries (see latin_first_look; none: no first look).
  PrimaryReader(TextDetector detector, DbFactory make_db, std::size_t db_recognizers, Recognizer& tesseract,
                WorkPool& pool, std::function<bool(const std::string&)> known_word = {});
  ~PrimaryReader();
  PrimaryReader(const PrimaryReader&) = delete;
  PrimaryReader& operator=(const PrimaryReader&) = delete;

  // The frame's lines (vertical columns as tall lines, text top to bottom)
  // and every box the detector found. With a language, every line is read
  // in it. Nothing is kept from one frame to the next, and each line's
  // reading depends only on its own pixels.
  common::Result<Recognition> read(const Frame& frame, std::optional<Language> language);

  // DB readings of horizontal line pictures (BGR), through the recognisers.
  common::Result<std::vector<LineReading>> read_db(const std::vector<cv::Mat>& lines);

  // The allowance of the pass (see Recognizer::set_budget); not owned.
  void set_budget(WorkBudget* budget);

  // How many DB recognisers have been made (for measuring what a session costs).
  std::size_t db_recognizers_loaded() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace ocr_helper
