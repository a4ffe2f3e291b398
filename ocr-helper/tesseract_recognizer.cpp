#include "ocr-helper/tesseract_recognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>

#include "common/unicode.h"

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

// A Latin reading at least this confident is not read again by the other
// models: they read Latin lines less confidently (0.76-0.89 against 0.96 on
// rendered English) and the Latin model reads Hangul, kana and Han text at
// 0.32 or less.
constexpr float kLatinAccept = 0.80f;

constexpr const char* kModels[8] = {"eng", "kor", "jpn", "chi_sim", "chi_tra", "jpn_vert", "chi_sim_vert", "chi_tra_vert"};

bool cjk_like(char32_t cp) {
  return (cp >= 0x2E80 && cp <= 0x2FDF) ||  // radicals
         (cp >= 0x3000 && cp <= 0x303F) ||  // CJK punctuation
         (cp >= 0x3040 && cp <= 0x30FF) ||  // kana
         (cp >= 0x31F0 && cp <= 0x31FF) ||  // kana extensions
         (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFF00 && cp <= 0xFFEF) ||  // full-width forms
         (cp >= 0x20000 && cp <= 0x3FFFF);
}

}  // namespace

std::string clean_text(std::string_view text) {
  std::u32string cps = common::unicode::decode_utf8(text);
  while (!cps.empty() && (cps.back() == U'\n' || cps.back() == U'\r')) cps.pop_back();
  std::u32string out;
  out.reserve(cps.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] == U' ' && !out.empty() && cjk_like(out.back())) {
      std::size_t j = i;
      while (j < cps.size() && cps[j] == U' ') ++j;
      if (j < cps.size() && cjk_like(cps[j])) {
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
  std::mutex mutex;
  tesseract::TessBaseAPI api;
  std::shared_future<common::Status> ready;
};

TesseractRecognizer::TesseractRecognizer(std::string tessdata) {
  for (std::size_t i = 0; i < m_engines.size(); ++i) {
    auto engine = std::make_unique<Engine>();
    engine->model = kModels[i];
    Engine* e = engine.get();
    // Loading takes 100-600 ms per model, so they load side by side.
    e->ready = std::async(std::launch::async, [e, tessdata]() -> common::Status {
                 std::vector<std::string> vars = kInitVariables, values = kInitValues;
                 const int rc = e->api.Init(tessdata.empty() ? nullptr : tessdata.c_str(), e->model.c_str(),
                                            tesseract::OEM_LSTM_ONLY, nullptr, 0, &vars, &values, false);
                 if (rc != 0) return common::Error("the " + e->model + " model could not be loaded");
                 // A missing model in a combination is dropped silently, so look.
                 std::vector<std::string> loaded;
                 e->api.GetLoadedLanguagesAsVector(&loaded);
                 if (std::find(loaded.begin(), loaded.end(), e->model) == loaded.end()) {
                   return common::Error("the " + e->model + " model is missing");
                 }
                 return {};
               }).share();
    m_engines[i] = std::move(engine);
  }
}

TesseractRecognizer::~TesseractRecognizer() {
  for (auto& e : m_engines) {
    if (e->ready.valid()) e->ready.wait();
    e->api.End();
  }
}

common::Status TesseractRecognizer::wait_ready() {
  std::string missing;
  for (auto& e : m_engines) {
    const common::Status& s = e->ready.get();
    if (!s.ok()) missing += (missing.empty() ? "" : "; ") + s.error().message();
  }
  if (!missing.empty()) return common::Error(missing);
  return {};
}

TesseractRecognizer::Engine& TesseractRecognizer::engine(Language language, Direction direction) {
  if (direction == Direction::Vertical) {
    switch (language) {
      case Language::ChineseSimplified: return *m_engines[6];
      case Language::ChineseTraditional: return *m_engines[7];
      default: return *m_engines[5];  // Korean and Latin columns are read as Japanese
    }
  }
  return *m_engines[static_cast<std::size_t>(language)];
}

common::Result<TesseractRecognizer::Reading> TesseractRecognizer::run(Engine& e, const GrayImage& image,
                                                                       int page_mode) {
  const common::Status& ready = e.ready.get();
  if (!ready.ok()) return ready.error();
  if (image.width <= 0 || image.height <= 0) return Reading{};
  std::lock_guard lock(e.mutex);
  e.api.SetPageSegMode(static_cast<tesseract::PageSegMode>(page_mode));
  e.api.SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
  e.api.SetSourceResolution(kScreenDpi);
  if (e.api.Recognize(nullptr) != 0) {
    e.api.Clear();
    return common::Error("the " + e.model + " model could not read the picture");
  }
  Reading out;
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
      out.lines.push_back(Line{std::move(cleaned), box, confidence});
    } while (it->Next(tesseract::RIL_TEXTLINE));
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

common::Result<Recognition> TesseractRecognizer::recognize(const GrayImage& image, std::optional<Language> language) {
  if (language) {
    QV_ASSIGN(Reading reading, run(engine(*language, Direction::Horizontal), image, kPrimaryMode));
    return recognition_of(std::move(reading.lines));
  }
  // Without a language: the layout (the same for every model) and a Latin
  // reading first; only the lines that the Latin model is unsure of are read
  // again by the other models, each on its own thread, and each line keeps
  // the most confident reading. The same text as reading the whole picture
  // with every model, at little more than the cost of one model when most
  // text is Latin.
  QV_ASSIGN(Reading latin, run(engine(Language::English, Direction::Horizontal), image, kPrimaryMode));
  std::vector<std::size_t> unsure;
  std::vector<GrayImage> crops;
  std::vector<Rect> crop_boxes;
  for (std::size_t i = 0; i < latin.lines.size(); ++i) {
    const Line& line = latin.lines[i];
    if (!blank(line) && *line.confidence >= kLatinAccept) continue;
    const double pad = std::max(2.0, std::round(line.bbox.height * 0.25));
    auto piece = crop(image, inset(line.bbox, -pad, -pad));
    if (!piece) continue;
    unsure.push_back(i);
    crops.push_back(std::move(*piece));
  }
  constexpr Language kOthers[] = {Language::Korean, Language::Japanese, Language::ChineseSimplified,
                                  Language::ChineseTraditional};
  std::vector<std::future<std::vector<std::optional<Line>>>> futures;
  if (!unsure.empty()) {
    for (Language l : kOthers) {
      futures.push_back(std::async(std::launch::async, [this, l, &crops] {
        std::vector<std::optional<Line>> out;
        for (const GrayImage& piece : crops) {
          auto reading = run(engine(l, Direction::Horizontal), piece, tesseract::PSM_SINGLE_LINE);
          out.push_back(reading.ok() ? as_one_line(reading->lines) : std::nullopt);
        }
        return out;
      }));
    }
  }
  for (auto& f : futures) {
    const std::vector<std::optional<Line>> readings = f.get();
    for (std::size_t k = 0; k < unsure.size(); ++k) {
      Line& line = latin.lines[unsure[k]];
      const auto& other = readings[k];
      if (!other) continue;
      if (blank(line) || *other->confidence > *line.confidence) {
        line.text = other->text;
        line.confidence = other->confidence;
      }
    }
  }
  return recognition_of(std::move(latin.lines));
}

std::vector<common::Result<std::vector<Line>>> TesseractRecognizer::read(const std::vector<ReadJob>& jobs) {
  std::vector<std::future<common::Result<std::vector<Line>>>> futures;
  for (const ReadJob& job : jobs) {
    futures.push_back(std::async(std::launch::async, [this, job]() -> common::Result<std::vector<Line>> {
      const int mode = job.direction == Direction::Vertical ? tesseract::PSM_SINGLE_BLOCK_VERT_TEXT
                                                             : tesseract::PSM_SINGLE_LINE;
      QV_ASSIGN(Reading reading, run(engine(job.language, job.direction), *job.image, mode));
      std::vector<Line> lines;
      for (Line& line : reading.lines) {
        if (!blank(line)) lines.push_back(std::move(line));
      }
      return lines;
    }));
  }
  std::vector<common::Result<std::vector<Line>>> out;
  for (auto& f : futures) out.push_back(f.get());
  return out;
}

}  // namespace ocr_helper
