#pragma once
// The recognizer over Tesseract 5 (LSTM models). One engine per model,
// loaded when a reading first needs it (the Latin model, which every frame
// needs, loads at start on a thread of its own): a session of English text
// never pays for the CJK models' memory. An engine serves one reading at a
// time; separate engines read side by side on the helper's threads.

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ocr-helper/budget.h"
#include "ocr-helper/recognizer.h"
#include "ocr-helper/work_pool.h"

namespace tesseract {
class TessBaseAPI;
}

namespace ocr_helper {

// A glyph that Tesseract read, and where it lies side to side in the picture.
struct Glyph {
  std::string text;
  double left = 0;
  double right = 0;
};

// The text of a line of glyphs set apart (at the median, a gap of at least
// kSetApartGap of a glyph's width between them: a terminal's wide cells),
// with a space wherever a glyph's centre lies at least kWordStep times the
// median step from the one before, and nowhere else. Nothing for glyphs
// not set apart (or fewer than three): their word gaps are Tesseract's to
// read. A terminal with a CJK monospace font puts the syllables of a
// Korean word two cells apart and words three, and Tesseract made spaces
// of some of the two-cell steps.
inline constexpr double kSetApartGap = 0.5;
inline constexpr double kWordStep = 1.3;
std::optional<std::string> spaced_by_gaps(const std::vector<Glyph>& glyphs);

// Tesseract separates Han and kana characters by spaces, which the rest of
// the system does not expect, and ends every line with a line feed.
std::string clean_text(std::string_view text);

// The most text lines of one picture that an unrestricted reading reads,
// in the layout's order: a busy scene (foliage, static, particles) can show
// a hundred lines of noise, each costing every model a reading.
inline constexpr std::size_t kMaxLinesPerPicture = 100;

// One value per language, in kAllLanguages order.
template <typename T>
using PerLanguage = std::array<T, std::size(kAllLanguages)>;

// Which models read the whole line in a reading without a language, from
// each model's reading of the line's start (none where it read nothing;
// Traditional Chinese reads no starts). Every model when no start was read;
// only the Latin model for a start read as Latin; only the Japanese model
// when its start holds kana and is about as confident as the best; otherwise
// the models whose start is close to the best, and for a Han start read best
// by a Chinese model both Chinese models and the Japanese one too.
PerLanguage<bool> choose_whole_readers(const PerLanguage<std::optional<Line>>& starts);

class TesseractRecognizer final : public Recognizer {
 public:
  // Which models may be used.
  enum class Models {
    // Every model; the horizontal ones load at start.
    All,
    // Japanese, Korean and Traditional Chinese, read horizontally: what the
    // learned detector and the DB recogniser leave to Tesseract; and the
    // Latin model, twice and with its dictionaries, for the first look at
    // each line (loaded at start).
    BesideDb,
  };
  // Loads the models read at start, side by side on the pool. `tessdata`
  // is the folder of the models; empty means TESSDATA_PREFIX, else
  // Tesseract's own default. A model file that is missing is reported on
  // standard error here, not at the first reading that wants it. Readings
  // run on `pool` (none: a pool of the helper's usual size of its own).
  explicit TesseractRecognizer(std::string tessdata = {}, std::size_t max_lines = kMaxLinesPerPicture,
                               Models models = Models::All, WorkPool* pool = nullptr);

  // Whether the model of `language` read in `direction` may be used (its
  // file is there; it may not have loaded yet).
  bool has(Language language, Direction direction) const;
  // Whether that model has loaded (for measuring what a session costs).
  bool loaded(Language language, Direction direction) const;
  ~TesseractRecognizer() override;
  TesseractRecognizer(const TesseractRecognizer&) = delete;
  TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

  common::Result<Recognition> recognize(const GrayImage& image, std::optional<Language> language) override;
  std::vector<common::Result<std::vector<Line>>> read(const std::vector<ReadJob>& jobs) override;
  void set_budget(WorkBudget* budget) override { m_budget = budget; }

  // Whether the Latin model's dictionaries hold `word` (letters, as read);
  // false unless that model was loaded with them (Models::BesideDb).
  bool known_word(const std::string& word);

  // Waits for the models that load at start; the error names the ones that
  // did not load.
  common::Status wait_ready();

 public:
  struct Engine;

 private:
  // Every text line the layout found, in its order; blank where nothing was read.
  struct Reading {
    std::vector<Line> lines;
  };
  struct LinePiece;
  struct Progress;
  Engine& engine(Language language, Direction direction);
  // Loads `e` once (the first caller loads, others wait); its status.
  const common::Status& load(Engine& e);
  // `admitted`: the reading's work was admitted already (else it is here).
  common::Result<Reading> run(Engine& engine, const GrayImage& image, int page_mode, bool admitted = false);
  // The text lines' boxes, without reading them.
  common::Result<std::vector<Rect>> layout(Engine& engine, const GrayImage& image);
  // Steps of a reading without a language.
  static std::vector<LinePiece> cut_pieces(const GrayImage& image, const std::vector<Rect>& boxes);
  void read_starts(Language language, const std::vector<LinePiece>& pieces, Progress& progress);
  void read_wholes(Language language, const std::vector<LinePiece>& pieces, Progress& progress);
  static Line best_reading(const LinePiece& piece, const Progress& progress, std::size_t line_index);

  // One engine per model, in the order of the model table.
  std::vector<std::unique_ptr<Engine>> m_engines;
  std::string m_tessdata;
  std::size_t m_max_lines;
  WorkBudget* m_budget = nullptr;
  std::unique_ptr<WorkPool> m_own_pool;
  WorkPool* m_pool;
  // The models loading at start.
  std::vector<Engine*> m_at_start;
};

}  // namespace ocr_helper
