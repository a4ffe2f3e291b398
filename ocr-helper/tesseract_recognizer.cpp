#include "ocr-helper/tesseract_recognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "common/unicode.h"
#include "ocr-helper/vertical.h"

namespace ocr_helper {

namespace {

// Dictionaries would "correct" game text towards words; readings stay literal.
const std::vector<std::string> kInitVariables = {"load_system_dawg", "load_freq_dawg"};
const std::vector<std::string> kInitValues = {"0", "0"};

// Screens carry no resolution; without one Tesseract guesses and says so.
constexpr int kScreenDpi = 96;

// The whole picture as one block of lines. The automatic layout analysis
// splits Hangul whose vowels sit below the consonant (오, 늘) into separate
// thin lines, or finds no text at all on a one-line crop of some sizes.
constexpr int kPrimaryMode = tesseract::PSM_SINGLE_BLOCK;

// The start of a line that every model reads, in line heights: a few
// glyphs, enough to tell the scripts apart.
constexpr double kStartHeights = 4.0;
// Models whose start reading is this close to the best one read the whole line too.
constexpr float kCloseStart = 0.02f;
constexpr float kKanaMargin = 0.1f;
// A model that read the previous line confidently in its own script reads
// the next line whole at once: lines of a frame are mostly in one script,
// and that model would otherwise read the line's start and then the line.
constexpr float kOwnScriptConfidence = 0.8f;

// Every model the helper loads, each with what it reads; the engines are
// made in this order.
struct Model {
  Language language;
  Direction direction;
  const char* name;
};
constexpr Model kModels[] = {
    {Language::English, Direction::Horizontal, "eng"},
    {Language::Korean, Direction::Horizontal, "kor"},
    {Language::Japanese, Direction::Horizontal, "jpn"},
    {Language::ChineseSimplified, Direction::Horizontal, "chi_sim"},
    {Language::ChineseTraditional, Direction::Horizontal, "chi_tra"},
    {Language::Japanese, Direction::Vertical, "jpn_vert"},
    {Language::ChineseSimplified, Direction::Vertical, "chi_sim_vert"},
    {Language::ChineseTraditional, Direction::Vertical, "chi_tra_vert"},
};

// The model that reads `language` in `direction`. Korean and Latin have no
// vertical model; their columns are read as Japanese.
constexpr std::size_t model_index(Language language, Direction direction) {
  for (std::size_t i = 0; i < std::size(kModels); ++i) {
    if (kModels[i].language == language && kModels[i].direction == direction) return i;
  }
  if (direction == Direction::Vertical && language != Language::Japanese) {
    return model_index(Language::Japanese, Direction::Vertical);
  }
  return std::size(kModels);
}

constexpr bool every_language_has_a_model() {
  for (Language language : kAllLanguages) {
    for (Direction direction : {Direction::Horizontal, Direction::Vertical}) {
      if (model_index(language, direction) >= std::size(kModels)) return false;
    }
  }
  return true;
}
static_assert(every_language_has_a_model());

namespace unicode = common::unicode;

// Kana, Han or Hangul anywhere in the text.
bool has_east_asian(std::string_view text) {
  return unicode::contains(text, [](char32_t cp) { return unicode::is_written_unspaced(cp) || unicode::is_hangul(cp); });
}

bool has_kana(std::string_view text) { return unicode::contains(text, unicode::is_telltale_kana); }

bool has_hangul(std::string_view text) { return unicode::contains(text, unicode::is_hangul); }

// The English model's letters: all but é are ASCII.
bool has_latin_letter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// A confident reading in the script that only this model reads: Latin for
// English, kana for Japanese, Hangul for Korean. The Chinese models share
// their characters with Japanese, so no reading of theirs is one.
bool own_script(Language language, const Line& line) {
  if (*line.confidence < kOwnScriptConfidence) return false;
  switch (language) {
    case Language::English: return has_latin_letter(line.text) && !has_east_asian(line.text);
    case Language::Japanese: return has_kana(line.text);
    case Language::Korean: return has_hangul(line.text);
    case Language::ChineseSimplified:
    case Language::ChineseTraditional: return false;
  }
  return false;
}

float confidence_of(const std::optional<Line>& line) { return line ? *line->confidence : -1.0f; }

}  // namespace

PerLanguage<bool> choose_whole_readers(const PerLanguage<std::optional<Line>>& starts) {
  PerLanguage<bool> chosen{};
  float best = -1.0f;
  std::size_t winner = 0;
  for (std::size_t l = 0; l < starts.size(); ++l) {
    if (confidence_of(starts[l]) > best) best = confidence_of(starts[l]), winner = l;
  }
  if (!starts[winner]) {
    // No model read anything at the start: every model reads the whole line.
    chosen.fill(true);
    return chosen;
  }
  for (std::size_t l = 0; l < starts.size(); ++l) {
    chosen[l] = starts[l] && confidence_of(starts[l]) >= best - kCloseStart;
  }
  // A start that the best model read as Latin letters is a Latin line: the
  // CJK models read Latin too, sometimes more confidently than the Latin
  // model on a cut-off word, but the Latin model reads the whole line best.
  constexpr std::size_t kLatin = language_index(Language::English);
  if (!has_east_asian(starts[winner]->text)) {
    chosen.fill(false);
    chosen[kLatin] = starts[kLatin].has_value();
    if (!chosen[kLatin]) chosen[winner] = true;
    return chosen;
  }
  // Kana in a Japanese start about as confident as the best one make a
  // Japanese line: the Chinese models have no kana.
  constexpr std::size_t kJapanese = language_index(Language::Japanese);
  if (starts[kJapanese] && has_kana(starts[kJapanese]->text) && confidence_of(starts[kJapanese]) >= best - kKanaMargin) {
    chosen.fill(false);
    chosen[kJapanese] = true;
    return chosen;
  }
  // Both Chinese scripts share most characters, so a few glyphs never
  // tell them apart, and Japanese shares the Han characters too.
  const Language w = kAllLanguages[winner];
  if ((w == Language::ChineseSimplified || w == Language::ChineseTraditional) && cjk(starts[winner]->text)) {
    for (Language l : {Language::ChineseSimplified, Language::ChineseTraditional, Language::Japanese}) {
      chosen[language_index(l)] = true;
    }
  }
  return chosen;
}

std::optional<std::string> spaced_by_gaps(const std::vector<Glyph>& glyphs) {
  if (glyphs.size() < 3) return std::nullopt;
  // From centre to centre: a glyph's edges as Tesseract gives them move
  // with its shape, its middle hardly.
  std::vector<double> widths, steps;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    widths.push_back(glyphs[i].right - glyphs[i].left);
    if (i > 0) steps.push_back((glyphs[i].left + glyphs[i].right - glyphs[i - 1].left - glyphs[i - 1].right) / 2);
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double width = median(widths), step = median(steps);
  // Only glyphs set apart: ordinary text has its words' gaps, which
  // Tesseract reads.
  if (width <= 0 || step - width < kSetApartGap * width) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    if (i > 0 && steps[i - 1] >= kWordStep * step) out += ' ';
    out += glyphs[i].text;
  }
  return out;
}

std::string clean_text(std::string_view text) {
  std::u32string cps = common::unicode::decode_utf8(text);
  while (!cps.empty() && (cps.back() == U'\n' || cps.back() == U'\r')) cps.pop_back();
  std::u32string out;
  out.reserve(cps.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] == U' ' && !out.empty() && unicode::is_written_unspaced(out.back())) {
      std::size_t j = i;
      while (j < cps.size() && cps[j] == U' ') ++j;
      if (j < cps.size() && unicode::is_written_unspaced(cps[j])) {
        i = j - 1;
        continue;
      }
    }
    out.push_back(cps[i]);
  }
  return common::unicode::encode_utf8(out);
}

std::string_view language_code(Language language) {
  switch (language) {
    case Language::English: return "en-US";
    case Language::Korean: return "ko-KR";
    case Language::Japanese: return "ja-JP";
    case Language::ChineseSimplified: return "zh-Hans";
    case Language::ChineseTraditional: return "zh-Hant";
  }
  return "";
}

std::optional<Language> language_from_code(std::string_view code) {
  for (Language language : kAllLanguages) {
    if (language_code(language) == code) return language;
  }
  return std::nullopt;
}

struct TesseractRecognizer::Engine {
  std::string model;
  // With its dictionaries (the first look's Latin model).
  bool dictionaries = false;
  // Why it cannot be used: not wanted, or its file is missing; empty when
  // it can.
  std::string unusable;
  std::once_flag once;
  std::atomic<bool> loaded{false};
  common::Status status;  // once loaded
  std::mutex mutex;
  tesseract::TessBaseAPI api;
};

namespace {

// Where Tesseract looks for its models when it is not told.
constexpr const char* kDefaultTessdata = "/usr/share/tesseract-ocr/5/tessdata";

std::string tessdata_folder(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') return prefix;
  return kDefaultTessdata;
}

// The models' names, with replacements for measuring others (Debian's
// script models, "kor=Hangul,jpn=Japanese" in QV_OCR_TESSERACT_MODELS):
// a developer's setting for the accuracy bench, not the user's.
std::string model_name(const char* name) {
  const char* setting = std::getenv("QV_OCR_TESSERACT_MODELS");
  if (setting == nullptr) return name;
  const std::string_view all(setting);
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find(',', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view pair = all.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    start = end + 1;
  }
  return name;
}

common::Status init_engine(TesseractRecognizer::Engine& e, const std::string& tessdata) {
  std::vector<std::string> vars = kInitVariables, values = kInitValues;
  if (e.dictionaries) values.assign(values.size(), "1");
  const int rc =
      e.api.Init(tessdata.c_str(), e.model.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &vars, &values, false);
  if (rc != 0) {
    std::fprintf(stderr, "vision-ocr: the %s model could not be loaded\n", e.model.c_str());
    return common::Error("the " + e.model + " model could not be loaded");
  }
  // A missing model in a combination is dropped silently, so look.
  std::vector<std::string> loaded;
  e.api.GetLoadedLanguagesAsVector(&loaded);
  if (std::find(loaded.begin(), loaded.end(), e.model) == loaded.end()) {
    std::fprintf(stderr, "vision-ocr: the %s model is missing\n", e.model.c_str());
    return common::Error("the " + e.model + " model is missing");
  }
  // Tesseract prints the statistics of pictures in which its layout finds
  // no text ("Bottom=0, top=80, ...") to its debug file, standard error by
  // default; they are no diagnostics of ours.
  e.api.SetVariable("debug_file", "/dev/null");
  return {};
}

}  // namespace

TesseractRecognizer::TesseractRecognizer(std::string tessdata, std::size_t max_lines, Models models, WorkPool* pool)
    : m_tessdata(tessdata_folder(tessdata)), m_max_lines(max_lines), m_pool(pool) {
  if (m_pool == nullptr) {
    m_own_pool = std::make_unique<WorkPool>(reading_threads_from_environment());
    m_pool = m_own_pool.get();
  }
  for (const Model& model : kModels) {
    auto engine = std::make_unique<Engine>();
    engine->model = model_name(model.name);
    Engine* e = engine.get();
    const bool first_look = models == Models::BesideDb && model.language == Language::English &&
                            model.direction == Direction::Horizontal;
    const bool wanted = models == Models::All || first_look ||
                        (model.direction == Direction::Horizontal &&
                         (model.language == Language::Japanese || model.language == Language::Korean ||
                          model.language == Language::ChineseTraditional));
    if (!wanted) {
      e->unusable = "the " + e->model + " model is not loaded";
    } else if (!std::filesystem::exists(std::filesystem::path(m_tessdata) / (e->model + ".traineddata"))) {
      e->unusable = "the " + e->model + " model could not be loaded";
      std::fprintf(stderr, "vision-ocr: %s: no %s.traineddata in %s\n", e->unusable.c_str(), e->model.c_str(),
                   m_tessdata.c_str());
    }
    // The Latin model of the first look has its dictionaries, which tell
    // whether its words are words (see known_word). It loads at start, as
    // does every horizontal model of Tesseract alone (each of its readings
    // uses all). (A twin of it read a Latin frame's lines two at a time, in
    // no less CPU time and 14 MiB more.)
    e->dictionaries = first_look;
    if (e->unusable.empty() && (first_look || (models == Models::All && model.direction == Direction::Horizontal))) {
      m_at_start.push_back(e);
    }
    m_engines.push_back(std::move(engine));
  }
  // Loading takes 100-600 ms per model, so those of the start load side by
  // side, on the pool's threads (the helper starts no others).
  m_pool->run(m_at_start.size(), [this](std::size_t i) { (void)load(*m_at_start[i]); });
}

TesseractRecognizer::~TesseractRecognizer() {
  for (auto& engine : m_engines) {
    if (engine->loaded.load()) engine->api.End();
  }
}

const common::Status& TesseractRecognizer::load(Engine& e) {
  std::call_once(e.once, [&] {
    if (!e.unusable.empty()) {
      e.status = common::Error(e.unusable);
    } else {
      e.status = init_engine(e, m_tessdata);
    }
    e.loaded.store(true);
  });
  return e.status;
}

bool TesseractRecognizer::has(Language language, Direction direction) const {
  return m_engines[model_index(language, direction)]->unusable.empty();
}

bool TesseractRecognizer::loaded(Language language, Direction direction) const {
  const Engine& e = *m_engines[model_index(language, direction)];
  return e.loaded.load() && e.status.ok();
}

common::Status TesseractRecognizer::wait_ready() {
  std::string missing;
  for (Engine* e : m_at_start) {
    const common::Status& s = load(*e);
    if (!s.ok() && missing.find(s.error().message()) == std::string::npos) {
      missing += (missing.empty() ? "" : "; ") + s.error().message();
    }
  }
  if (!missing.empty()) return common::Error(missing);
  return {};
}

bool TesseractRecognizer::known_word(const std::string& word) {
  Engine& e = engine(Language::English, Direction::Horizontal);
  if (!e.dictionaries || !load(e).ok()) return false;
  std::lock_guard lock(e.mutex);
  return e.api.IsValidWord(word.c_str()) != 0;
}

TesseractRecognizer::Engine& TesseractRecognizer::engine(Language language, Direction direction) {
  return *m_engines[model_index(language, direction)];
}

common::Result<TesseractRecognizer::Reading> TesseractRecognizer::run(Engine& first, const GrayImage& image,
                                                                       int page_mode, bool admitted) {
  const common::Status& ready = load(first);
  if (!ready.ok()) return ready.error();
  if (image.width <= 0 || image.height <= 0) return Reading{};
  std::lock_guard lock(first.mutex);
  Engine& e = first;
  const bool columns = page_mode == tesseract::PSM_SINGLE_BLOCK_VERT_TEXT;
  if (!admitted && m_budget != nullptr && !m_budget->admit(tesseract_work(image.width, image.height, columns))) {
    return common::Error("the " + e.model + " model ran out of time");
  }
  tesseract::ETEXT_DESC monitor;
  e.api.SetPageSegMode(static_cast<tesseract::PageSegMode>(page_mode));
  e.api.SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
  e.api.SetSourceResolution(kScreenDpi);
  if (e.api.Recognize(&monitor) != 0) {
    e.api.Clear();
    return common::Error("the " + e.model + " model could not read the picture");
  }
  Reading out;
  // The picture's columns of ink, and which of them lie inside a word read.
  std::vector<char> ink(static_cast<std::size_t>(image.width), 0), read(ink.size(), 0);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) ink[static_cast<std::size_t>(x)] |= image.at(x, y) < 128 ? 1 : 0;
  }
  if (std::unique_ptr<tesseract::ResultIterator> words{e.api.GetIterator()}) {
    do {
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!words->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
      for (int x = std::max(0, left); x < std::min(image.width, right); ++x) read[static_cast<std::size_t>(x)] = 1;
    } while (words->Next(tesseract::RIL_WORD));
  }
  std::size_t ink_columns = 0, read_columns = 0;
  for (std::size_t x = 0; x < ink.size(); ++x) {
    ink_columns += ink[x];
    read_columns += ink[x] & read[x];
  }
  const float ink_read = ink_columns == 0 ? 1.0f : float(read_columns) / float(ink_columns);
  std::unique_ptr<tesseract::ResultIterator> it(e.api.GetIterator());
  if (it) {
    do {
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
      // Tesseract's boxes are top-left pixels with exclusive right and bottom edges.
      const Rect box{double(left), double(top), double(right - left), double(bottom - top)};
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!text) {
        out.lines.push_back(Line{"", box, 0.0f});
        continue;
      }
      std::string cleaned = clean_text(text.get());
      const float confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
      out.lines.push_back(Line{std::move(cleaned), box, confidence, ink_read});
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  // One line of Hangul set apart (a terminal's wide cells): its spaces
  // from the gaps between its syllables, where Tesseract puts them between
  // some of the syllables of a word.
  if (out.lines.size() == 1 && has_hangul(out.lines[0].text)) {
    std::vector<Glyph> glyphs;
    if (std::unique_ptr<tesseract::ResultIterator> symbols{e.api.GetIterator()}) {
      do {
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!symbols->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom)) continue;
        std::unique_ptr<char[]> text(symbols->GetUTF8Text(tesseract::RIL_SYMBOL));
        if (text) glyphs.push_back(Glyph{text.get(), double(left), double(right)});
      } while (symbols->Next(tesseract::RIL_SYMBOL));
    }
    if (std::optional<std::string> spaced = spaced_by_gaps(glyphs)) out.lines[0].text = std::move(*spaced);
  }
  e.api.Clear();
  return out;
}

namespace {

bool blank(const Line& line) { return common::unicode::trim(line.text).empty(); }

Recognition recognition_of(std::vector<Line> lines) {
  Recognition out;
  for (Line& line : lines) {
    out.regions.push_back(line.bbox);
    if (!blank(line)) out.lines.push_back(std::move(line));
  }
  return out;
}

// The lines of one reading of a single-line crop as one line.
std::optional<Line> as_one_line(const std::vector<Line>& lines) {
  std::optional<Line> out;
  for (const Line& line : lines) {
    if (blank(line)) continue;
    if (!out) {
      out = line;
      continue;
    }
    out->text = clean_text(out->text + " " + line.text);
    out->confidence = std::min(*out->confidence, *line.confidence);
  }
  return out;
}

}  // namespace

// One text line of the layout, cut out with a margin, and its first few
// glyphs; no start when the line is short: its start is the whole line.
struct TesseractRecognizer::LinePiece {
  Rect box;
  GrayImage whole;
  std::optional<GrayImage> start;
};

std::vector<TesseractRecognizer::LinePiece> TesseractRecognizer::cut_pieces(const GrayImage& image,
                                                                          const std::vector<Rect>& boxes) {
  std::vector<LinePiece> pieces;
  for (const Rect& box : boxes) {
    const double pad = std::max(2.0, std::round(box.height * 0.25));
    auto whole = crop(image, inset(box, -pad, -pad));
    if (!whole) continue;
    LinePiece piece{box, std::move(*whole), std::nullopt};
    const double start_width = kStartHeights * box.height + 2 * pad;
    if (piece.whole.width > start_width * 1.5) {
      piece.start = crop(piece.whole, Rect{0, 0, start_width, double(piece.whole.height)});
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

namespace {

// Traditional Chinese tells nothing from a start that Simplified Chinese
// does not: Han starts are read whole by both anyway.
constexpr std::size_t kTraditional = language_index(Language::ChineseTraditional);
constexpr std::size_t kStartReaders = std::size(kAllLanguages) - 1;

}  // namespace

// What every model has read of every line, shared by the models' tasks
// under its lock.
struct TesseractRecognizer::Progress {
  struct OfLine {
    PerLanguage<std::optional<Line>> starts;
    PerLanguage<std::optional<Line>> wholes;
    PerLanguage<bool> chosen{};
    // Read whole in place of the start: starts[l] is the whole reading too.
    PerLanguage<bool> read_whole{};
  };
  explicit Progress(std::size_t lines) : lines(lines) {}
  std::vector<OfLine> lines;
  std::mutex mutex;
};

// The most confident of the chosen models' whole readings (a short line's
// start reading is its whole reading), with the layout's box; blank when
// none of them read anything.
Line TesseractRecognizer::best_reading(const LinePiece& piece, const Progress& progress, std::size_t line_index) {
  const Progress::OfLine& p = progress.lines[line_index];
  std::optional<Line> best;
  for (std::size_t l = 0; l < p.chosen.size(); ++l) {
    if (!p.chosen[l]) continue;
    const std::optional<Line>& reading = piece.start || l == kTraditional ? p.wholes[l] : p.starts[l];
    if (reading && (!best || *reading->confidence > *best->confidence)) best = reading;
  }
  Line line = best ? std::move(*best) : Line{"", piece.box, 0.0f};
  line.bbox = piece.box;
  return line;
}

common::Result<Recognition> TesseractRecognizer::recognize(const GrayImage& image, std::optional<Language> language) {
  if (language) {
    QV_ASSIGN(Reading reading, run(engine(*language, Direction::Horizontal), image, kPrimaryMode));
    return recognition_of(std::move(reading.lines));
  }
  // Without a language. Reading the whole picture with every model and
  // keeping, per line, the most confident reading gives the right text but
  // costs five readings (the CJK models are twice as slow as the Latin one).
  // Instead, after the layout (which does not depend on the model), every
  // model reads the start of each line, which tells the scripts apart, and
  // only the models whose start reading came out best read the whole line
  // (choose_whole_readers); the line keeps the most confident of those
  // readings. A model that read the line above confidently in its own
  // script reads the line whole straight away, and that reading stands for
  // its start too. Any loaded model finds the same lines.
  Engine* layout_engine = nullptr;
  for (Language l : kAllLanguages) {
    Engine& e = engine(l, Direction::Horizontal);
    if (load(e).ok()) {
      layout_engine = &e;
      break;
    }
  }
  if (layout_engine == nullptr) return common::Error("no recognition model could be loaded");
  QV_ASSIGN(std::vector<Rect> boxes, layout(*layout_engine, image));
  const std::vector<LinePiece> pieces = cut_pieces(image, boxes);
  Progress progress(pieces.size());
  // Every model's starts first, then the choice per line, then the whole
  // lines: no model's task waits for another's, so a pool of any size reads.
  m_pool->run(std::size(kAllLanguages), [&](std::size_t l) { read_starts(kAllLanguages[l], pieces, progress); });
  for (Progress::OfLine& p : progress.lines) p.chosen = choose_whole_readers(p.starts);
  m_pool->run(std::size(kAllLanguages), [&](std::size_t l) { read_wholes(kAllLanguages[l], pieces, progress); });
  std::vector<Line> lines;
  for (std::size_t k = 0; k < pieces.size(); ++k) lines.push_back(best_reading(pieces[k], progress, k));
  return recognition_of(std::move(lines));
}

// One model's starts of every line (Traditional Chinese reads none).
void TesseractRecognizer::read_starts(Language language, const std::vector<LinePiece>& pieces, Progress& progress) {
  const std::size_t l = language_index(language);
  if (l == kTraditional) return;
  Engine& e = engine(language, Direction::Horizontal);
  bool settled = false;  // the previous line was confidently in this model's own script
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const bool ahead = settled && pieces[k].start;
    auto reading = run(e, pieces[k].start && !ahead ? *pieces[k].start : pieces[k].whole, tesseract::PSM_SINGLE_LINE);
    std::optional<Line> line;
    if (reading.ok()) line = as_one_line(reading->lines);
    settled = line && own_script(language, *line);
    std::lock_guard lock(progress.mutex);
    Progress::OfLine& p = progress.lines[k];
    p.starts[l] = line;
    if (ahead) {
      p.wholes[l] = std::move(line);
      p.read_whole[l] = true;
    }
  }
}

// One model's whole readings of the lines it was chosen for.
void TesseractRecognizer::read_wholes(Language language, const std::vector<LinePiece>& pieces, Progress& progress) {
  const std::size_t l = language_index(language);
  Engine& e = engine(language, Direction::Horizontal);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    {
      std::lock_guard lock(progress.mutex);
      const Progress::OfLine& p = progress.lines[k];
      // A short line was read whole already, except by Traditional Chinese.
      if (!p.chosen[l] || (!pieces[k].start && l != kTraditional) || p.read_whole[l]) continue;
    }
    auto reading = run(e, pieces[k].whole, tesseract::PSM_SINGLE_LINE);
    std::lock_guard lock(progress.mutex);
    if (reading.ok()) progress.lines[k].wholes[l] = as_one_line(reading->lines);
  }
}

common::Result<std::vector<Rect>> TesseractRecognizer::layout(Engine& e, const GrayImage& image) {
  const common::Status& ready = load(e);
  if (!ready.ok()) return ready.error();
  std::vector<Rect> out;
  if (image.width <= 0 || image.height <= 0) return out;
  std::lock_guard lock(e.mutex);
  e.api.SetPageSegMode(static_cast<tesseract::PageSegMode>(kPrimaryMode));
  e.api.SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
  e.api.SetSourceResolution(kScreenDpi);
  std::unique_ptr<tesseract::PageIterator> it(e.api.AnalyseLayout());
  if (it) {
    do {
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
      out.push_back(Rect{double(left), double(top), double(right - left), double(bottom - top)});
    } while (out.size() < m_max_lines && it->Next(tesseract::RIL_TEXTLINE));
  }
  e.api.Clear();
  return out;
}

std::vector<common::Result<std::vector<Line>>> TesseractRecognizer::read(const std::vector<ReadJob>& jobs) {
  std::vector<common::Result<std::vector<Line>>> out(jobs.size(), std::vector<Line>{});
  // One task per engine, reading that model's jobs in order: a task per job
  // would mostly wait for the engine its model shares.
  struct Lane {
    std::vector<std::size_t> jobs;
    std::shared_ptr<std::atomic<std::size_t>> next;
  };
  std::vector<Lane> lanes;
  std::vector<std::size_t> lane_of_model(m_engines.size(), SIZE_MAX);
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const std::size_t m = model_index(jobs[j].language, jobs[j].direction);
    if (lane_of_model[m] == SIZE_MAX) {
      lane_of_model[m] = lanes.size();
      lanes.push_back({{}, std::make_shared<std::atomic<std::size_t>>(0)});
    }
    lanes[lane_of_model[m]].jobs.push_back(j);
  }
  // The allowance admits the jobs in their order, before any runs.
  std::vector<bool> admitted(jobs.size(), true);
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const GrayImage* image = jobs[j].image;
    if (m_budget == nullptr || image == nullptr) continue;
    admitted[j] = m_budget->admit(tesseract_work(image->width, image->height, jobs[j].direction == Direction::Vertical));
  }
  m_pool->run(lanes.size(), [&](std::size_t k) {
    const Lane& lane = lanes[k];
    for (std::size_t i = (*lane.next)++; i < lane.jobs.size(); i = (*lane.next)++) {
      const ReadJob& job = jobs[lane.jobs[i]];
      if (!admitted[lane.jobs[i]]) {
        out[lane.jobs[i]] = common::Error("the reading ran out of time");
        continue;
      }
      const int mode = job.direction == Direction::Vertical ? tesseract::PSM_SINGLE_BLOCK_VERT_TEXT
                                                             : tesseract::PSM_SINGLE_LINE;
      auto reading = run(engine(job.language, job.direction), *job.image, mode, /*admitted=*/true);
      if (!reading.ok()) {
        out[lane.jobs[i]] = reading.error();
        continue;
      }
      std::vector<Line> lines;
      for (Line& line : reading->lines) {
        if (!blank(line)) lines.push_back(std::move(line));
      }
      out[lane.jobs[i]] = std::move(lines);
    }
  });
  return out;
}

}  // namespace ocr_helper
