#pragma once
// The recognition engine behind the helper, as an interface so that the
// vertical-text pass can be tested with a scripted reader.

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "ocr-helper/budget.h"
#include "ocr-helper/geometry.h"

namespace ocr_helper {

// The languages the helper reads, in the order an unrestricted reading tries them.
enum class Language { English, Korean, Japanese, ChineseSimplified, ChineseTraditional };
inline constexpr Language kAllLanguages[] = {Language::English, Language::Korean, Language::Japanese,
                                             Language::ChineseSimplified, Language::ChineseTraditional};
// Where `language` stands in kAllLanguages, the index of per-language arrays.
constexpr std::size_t language_index(Language language) { return static_cast<std::size_t>(language); }
static_assert([] {
  for (std::size_t i = 0; i < std::size(kAllLanguages); ++i) {
    if (language_index(kAllLanguages[i]) != i) return false;
  }
  return true;
}(), "kAllLanguages follows the order of Language");
// "en-US", "ko-KR", "ja-JP", "zh-Hans", "zh-Hant".
std::string_view language_code(Language language);
std::optional<Language> language_from_code(std::string_view code);

// Horizontal lines in one row, or upright columns read top to bottom.
enum class Direction { Horizontal, Vertical };

struct Recognition {
  std::vector<Line> lines;
  // Every text rectangle the layout analysis found, whatever was read in it.
  std::vector<Rect> regions;
};

struct ReadJob {
  const GrayImage* image = nullptr;
  Language language = Language::English;
  Direction direction = Direction::Horizontal;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // Reads the lines of a picture. Without a language every language is read
  // and each line is taken from the language that read it most confidently.
  virtual common::Result<Recognition> recognize(const GrayImage& image, std::optional<Language> language) = 0;
  // Runs independent single-language readings (possibly at the same time);
  // one result per job, in job order. Vertical readings give one line per
  // column, its text from top to bottom, its box in the picture's pixels.
  virtual std::vector<common::Result<std::vector<Line>>> read(const std::vector<ReadJob>& jobs) = 0;

  // The allowance of the current pass: each reading is admitted before it
  // starts, in the order of the jobs, and one that no longer fits reads
  // nothing (its result is an error). Null means no limit. Set between
  // passes, never while a reading runs; not owned.
  virtual void set_budget(WorkBudget* budget) { (void)budget; }
};

}  // namespace ocr_helper
