#pragma once
// What reads the columns of the vertical-text pass: Simplified Chinese on
// the DB recogniser, every other language on Tesseract.

#include <optional>
#include <vector>

#include "ocr-helper/primary.h"
#include "ocr-helper/recognizer.h"

namespace ocr_helper {

// A Recognizer whose Simplified Chinese readings (the vertical pass's) go
// to the DB recogniser and all others to Tesseract. Without Tesseract's
// vertical models (`vertical_models` false), a column is read turned a
// quarter clockwise as a horizontal line, its lines mapped back to the
// upright column (text top to bottom).
class CombinedRecognizer final : public Recognizer {
 public:
  CombinedRecognizer(PrimaryReader& primary, Recognizer& tesseract, WorkPool& pool, bool vertical_models)
      : m_primary(primary), m_tesseract(tesseract), m_pool(pool), m_vertical_models(vertical_models) {}
  common::Result<Recognition> recognize(const GrayImage& image, std::optional<Language> language) override;
  std::vector<common::Result<std::vector<Line>>> read(const std::vector<ReadJob>& jobs) override;
  // The budget is Tesseract's: the DB recogniser's readings are short.
  void set_budget(WorkBudget* budget) override { m_tesseract.set_budget(budget); }

 private:
  PrimaryReader& m_primary;
  Recognizer& m_tesseract;
  WorkPool& m_pool;
  bool m_vertical_models;
};

// A line read on the column turned a quarter clockwise, as the upright
// column's line: box back in the column's pixels, text from top to bottom.
Line turned_to_upright(const Line& turned, double column_height);

}  // namespace ocr_helper
