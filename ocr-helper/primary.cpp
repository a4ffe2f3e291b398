#include "ocr-helper/primary.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "common/unicode.h"
#include "ocr-helper/cleaning.h"
#include "ocr-helper/columns.h"
#include "ocr-helper/final_lines.h"
#include "ocr-helper/first_look.h"
#include "ocr-helper/image_cv.h"
#include "ocr-helper/line_items.h"
#include "ocr-helper/reading_choice.h"
#include "ocr-helper/tesseract_recognizer.h"

namespace ocr_helper {

namespace {

// A reading of a line's plain grey this sure stands without a reading of
// its cleaned crop.
constexpr float kSurePlainReading = 0.9f;
// A reading in a script that only its model has (kana, Hangul) this sure
// needs no other model's reading of the line.
constexpr float kSureOwnScript = 0.75f;
// A box this low (frame pixels) over a picture holds glyphs of 6 pixels or
// less: no model reads them, the picture's specks pass for them.
constexpr double kLeastPictureBoxHeight = 10;
// The glyphs of a light fill keep this much of the picture round them (the
// anti-aliased edge between fill and outline) when read over black.
constexpr int kFillReachPx = 1;
// A fill with this much of its colour round it (fill_colour_around) is not
// read over black.
constexpr double kFillColourAround = 0.5;
// A light fill in a box this low (frame pixels, glyphs of 16 pixels or
// less) keeps too little of its strokes in its mask over a grainy picture:
// its plain grey is read as well.
constexpr double kSmallFillBoxHeight = 24;
// A box this much inside a light fill's line is a piece of it.
constexpr double kInsideLineShare = 0.8;
// A detector box this much under lines that were the picture is the picture.
constexpr double kPictureRegionShare = 0.5;

std::string trimmed(std::string_view text) { return std::string(common::unicode::trim(text)); }

// The lines of one Tesseract reading of a line's crop as one reading: its
// texts joined, the confidence of its least sure line.
std::optional<Candidate> joined(Reader reader, const std::vector<Line>& lines) {
  Candidate c{reader, "", 1.0f, 1.0f};
  for (const Line& line : lines) {
    if (!c.text.empty()) c.text += ' ';
    c.text += line.text;
    c.confidence = std::min(c.confidence, line.confidence.value_or(0.0f));
    c.ink_read = std::min(c.ink_read, line.ink_read.value_or(1.0f));
  }
  if (c.text.empty()) return std::nullopt;
  return c;
}

Language model_of(Reader reader) {
  switch (reader) {
    case Reader::Japanese: return Language::Japanese;
    case Reader::Korean: return Language::Korean;
    case Reader::Traditional: return Language::ChineseTraditional;
    case Reader::Db: break;
  }
  return Language::ChineseSimplified;
}

}  // namespace

struct PrimaryReader::Impl {
  Impl(TextDetector detector, DbFactory make_db, std::size_t db_count, Recognizer& tesseract, WorkPool& pool,
       std::function<bool(const std::string&)> known_word)
      : detector(std::move(detector)),
        make_db(std::move(make_db)),
        db_count(db_count),
        tesseract(tesseract),
        pool(pool),
        known_word(std::move(known_word)) {}

  TextDetector detector;
  DbFactory make_db;
  std::size_t db_count;
  Recognizer& tesseract;
  WorkPool& pool;
  std::function<bool(const std::string&)> known_word;
  WorkBudget* budget = nullptr;

  std::once_flag db_once;
  std::vector<DbRecognizer> recognizers;
  std::optional<common::Error> db_failure;
  // The characters of one code point that the DB recognisers can write.
  std::unordered_set<char32_t> db_characters;

  // Makes the DB recognisers when the first line needs them; their making
  // is not the pass's work.
  void make_recognizers() {
    std::call_once(db_once, [&] {
      std::vector<std::optional<common::Result<DbRecognizer>>> made(db_count);
      pool.run(db_count, [&](std::size_t i) { made[i] = make_db(); });
      for (auto& r : made) {
        if (r && r->ok()) {
          recognizers.push_back(std::move(*r).value());
        } else if (r && !db_failure) {
          db_failure = r->error();
        }
      }
      if (!recognizers.empty()) {
        db_failure.reset();
        for (const std::string& entry : recognizers.front().characters()) {
          const std::u32string cps = common::unicode::decode_utf8(entry);
          if (cps.size() == 1) db_characters.insert(cps[0]);
        }
      } else {
        if (!db_failure) db_failure = common::Error("no line recogniser");
        std::fprintf(stderr, "vision-ocr: %s\n", db_failure->message().c_str());
      }
    });
  }
};

PrimaryReader::PrimaryReader(TextDetector detector, DbFactory make_db, std::size_t db_recognizers,
                             Recognizer& tesseract, WorkPool& pool, std::function<bool(const std::string&)> known_word)
    : m_impl(std::make_unique<Impl>(std::move(detector), std::move(make_db), std::max<std::size_t>(1, db_recognizers),
                                    tesseract, pool, std::move(known_word))) {}
PrimaryReader::~PrimaryReader() = default;

void PrimaryReader::set_budget(WorkBudget* budget) { m_impl->budget = budget; }

std::size_t PrimaryReader::db_recognizers_loaded() const { return m_impl->recognizers.size(); }

common::Result<std::vector<LineReading>> PrimaryReader::read_db(const std::vector<cv::Mat>& lines) {
  std::vector<LineReading> out(lines.size());
  if (lines.empty()) return out;
  m_impl->make_recognizers();
  if (m_impl->recognizers.empty()) return *m_impl->db_failure;
  // Each recogniser reads one line at a time, the widest lines first: a
  // frame's reading takes as long as its slowest recogniser, and a wide
  // line taken last would leave the others idle meanwhile.
  std::vector<std::size_t> order(lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto width_of = [&](std::size_t i) {
    return lines[i].empty() ? 0.0 : double(lines[i].cols) / std::max(1, lines[i].rows);
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return width_of(a) > width_of(b); });
  // The allowance admits the lines in that order, before any is read.
  if (m_impl->budget != nullptr) {
    std::erase_if(order, [&](std::size_t i) { return !m_impl->budget->admit(db_work(lines[i].cols, lines[i].rows)); });
  }
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::optional<common::Error> failure;
  const std::size_t workers = std::min(m_impl->recognizers.size(), lines.size());
  m_impl->pool.run(workers, [&](std::size_t w) {
    DbRecognizer& recognizer = m_impl->recognizers[w];
    for (std::size_t k = next++; k < order.size(); k = next++) {
      const std::size_t i = order[k];
      auto reading = recognizer.read({lines[i]});
      if (!reading.ok()) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = reading.error();
        continue;
      }
      out[i] = std::move((*reading)[0]);
    }
  });
  if (failure) return *failure;
  return out;
}

common::Result<Recognition> PrimaryReader::read(const Frame& frame, std::optional<Language> language) {
  const bool trace = std::getenv("QV_OCR_TRACE") != nullptr;
  auto t0 = std::chrono::steady_clock::now();
  auto lap = [&](const char* what) {
    if (!trace) return;
    const auto now = std::chrono::steady_clock::now();
    std::fprintf(stderr, "TIME %s %.0f ms\n", what, std::chrono::duration<double, std::milli>(now - t0).count());
    t0 = now;
  };
  Impl& m = *m_impl;
  // Every frame is read from scratch, and every line on its own: a reading
  // that reused the frame before, or that looked at the frame's other lines,
  // made the same frame read differently (spaces lost, a cursor read as a
  // character) depending on what came before it.
  QV_ASSIGN(std::vector<Rect> detected, m.detector.detect(frame, &m.pool));
  const std::vector<Rect> boxes = split_loose_columns(frame, detected);
  lap("detect");
  Recognition out;
  out.regions = boxes;
  BoxLayout layout = arrange_boxes(boxes);
  // A busy scene can hold a hundred "lines" of noise; the first in reading
  // order are read, as Tesseract's own layout is capped.
  if (layout.lines.size() > kMaxLinesPerPicture) layout.lines.resize(kMaxLinesPerPicture);
  if (layout.columns.size() > kMaxLinesPerPicture) layout.columns.resize(kMaxLinesPerPicture);

  std::vector<Item> items;
  for (const Rect& box : layout.lines) {
    Item item = line_item(frame, box);
    if (!item.db_input.empty()) items.push_back(std::move(item));
  }
  for (const Rect& box : layout.columns) {
    for (Item& item : column_items(frame, box)) items.push_back(std::move(item));
  }
  std::vector<Rect> line_boxes;
  for (const Item& item : items) line_boxes.push_back(item.vertical ? Rect::make_null() : item.box);
  const std::vector<std::pair<double, double>> reach = mark_reach(line_boxes);
  // Which lines are light text enclosed by a dark edge, and their fill.
  m.pool.run(items.size(), [&](std::size_t i) {
    Item& item = items[i];
    if (item.vertical || item.crop.bgr.empty()) return;
    const double noise = background_noise(item.crop.bgr, item.crop.line);
    item.busy_ground = !flat_ground(item.crop.bgr, item.crop.line) && noise > kDetailedGround;
    // (A line that looks nowhere past its ends is its own crop.)
    const bool reaches = reach[i].first > 0 || reach[i].second > 0;
    const Crop wide = reaches ? padded_crop(frame, item.box, reach[i].first, reach[i].second) : item.crop;
    const cv::Rect core = reaches ? cv::Rect(int(std::lround(item.crop.area.x - wide.area.x)),
                                             int(std::lround(item.crop.area.y - wide.area.y)), item.crop.bgr.cols,
                                             item.crop.bgr.rows)
                                  : cv::Rect();
    cv::Range columns;
    if (std::optional<cv::Mat> fill = clean_light_fill(wide.bgr, wide.line, &columns, core, &item.fill, &item.fill_by_gaps)) {
      item.clean = std::move(*fill);
      item.light_fill = true;
      item.fill_line = wide.line;
      // Over a busy picture the DB recogniser reads the glyphs over black:
      // over the picture it lost the small marks ("，", a final "。" or
      // "！") and read the rest less surely. Over a smooth one, or one that
      // shares the fill's colour (yellow glyphs over yellow, whose thin
      // outline let the fill run into it: the mask lost those strokes), it
      // reads them as they are, as over grain (kGrainyGround).
      const bool apart = item.busy_ground && noise < kGrainyGround &&
                         fill_colour_around(wide.bgr, item.fill, wide.line) < kFillColourAround;
      const cv::Mat over_black = apart ? fill_over_black(wide.bgr, item.fill, kFillReachPx) : cv::Mat();
      auto db_input_of = [&](const Rect& box) {
        if (over_black.empty()) return cv::Mat();
        const Rect at = intersection(integral(box), wide.area);
        if (at.null) return cv::Mat();
        return over_black(cv::Rect(int(at.x - wide.area.x), int(at.y - wide.area.y), int(at.width), int(at.height))).clone();
      };
      item.db_over_black = db_input_of(item.box);
      // The line reaches as far as its glyphs do.
      const double left = std::min(item.box.min_x(), wide.area.x + columns.start);
      const double right = std::max(item.box.max_x(), wide.area.x + columns.end);
      if (left < item.box.min_x() - 1 || right > item.box.max_x() + 1) {
        const Rect box{left, item.box.y, right - left, item.box.height};
        Item widened = line_item(frame, box);
        if (!widened.db_input.empty()) {
          item.box = box;
          item.db_input = std::move(widened.db_input);
          item.db_over_black = db_input_of(box);
          item.crop = std::move(widened.crop);
          item.glyphs = widened.glyphs;
        }
      }
    }
  });
  // Specks of a picture too small to be glyphs are not read at all.
  std::erase_if(items, [](const Item& item) {
    return item.busy_ground && !item.light_fill && item.box.height < kLeastPictureBoxHeight;
  });
  // What the detector boxed apart from a light fill's line (its final
  // "……", set a little apart) lies inside the line once the line reaches
  // as far as its glyphs: it is read with the line, not again on its own
  // (as "000000").
  {
    std::vector<bool> piece(items.size(), false);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].vertical) continue;
      const double own = rect_area(items[i].box);
      for (std::size_t j = 0; j < items.size() && !piece[i]; ++j) {
        const Item& line = items[j];
        piece[i] = j != i && line.light_fill && !line.vertical && rect_area(line.box) > own &&
                   rect_area(intersection(items[i].box, line.box)) >= kInsideLineShare * own;
      }
    }
    std::size_t k = 0;
    std::erase_if(items, [&](const Item&) { return piece[k++]; });
  }
  lap("prepare");

  // Tesseract's Latin model looks at each line first; what it reads
  // confidently as known words stands (the DB reading's place), and the DB
  // recogniser reads the rest.
  std::vector<LineReading> db(items.size());
  std::vector<bool> first_look(items.size(), false);
  // Tesseract's Latin reading of each line, stood or not: the word spaces
  // of lines of letters set apart (see with_word_spaces).
  std::vector<std::string> latin(items.size());
  if (m.known_word && (!language || *language == Language::English)) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!items[i].vertical && !items[i].crop.bgr.empty()) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return items[a].box.width > items[b].box.width; });
    // First the line's plain grey, which keeps the anti-aliasing of its
    // letters (small letters and letters set apart read better so), then,
    // for the lines whose plain reading does not stand, the crop cleaned of
    // its background (outlines, shadows, busy pictures).
    std::vector<GrayImage> plain(items.size()), cleaned(items.size());
    m.pool.run(order.size(), [&](std::size_t k) {
      const Item& item = items[order[k]];
      plain[order[k]] = to_gray_image(item.light_fill ? item.clean : plain_line(item.crop.bgr, item.crop.line));
    });
    auto look = [&](const std::vector<std::size_t>& lines, const std::vector<GrayImage>& pictures) {
      std::vector<ReadJob> jobs;
      for (std::size_t i : lines) jobs.push_back({&pictures[i], Language::English, Direction::Horizontal});
      const auto results = m.tesseract.read(jobs);
      std::vector<std::size_t> missed;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::size_t i = lines[k];
        std::optional<Candidate> reading;
        if (k < results.size() && results[k].ok() && !results[k]->empty()) reading = joined(Reader::Db, *results[k]);
        if (trace && reading) std::fprintf(stderr, "TRACE first look %zu: %.2f [%s] ink read %.2f\n", i, reading->confidence, reading->text.c_str(), reading->ink_read);
        if (reading && latin[i].empty()) latin[i] = reading->text;
        if (!reading || !latin_first_look(reading->text, reading->confidence, reading->ink_read, m.known_word)) {
          if (!first_look[i]) missed.push_back(i);
          continue;
        }
        // A line whose reading stood already keeps the more confident one.
        if (first_look[i] && db[i].confidence >= reading->confidence) continue;
        db[i] = LineReading{reading->text, reading->confidence, {}, {}, 0};
        first_look[i] = true;
      }
      return missed;
    };
    std::vector<std::size_t> again = look(order, plain);
    // A light fill was read as cleaned already. But a fill only by the gaps
    // between its glyphs may have taken grain for gaps and lost strokes
    // ("O tr guild"), so where its reading stood, its line is read cleaned
    // by its colours as well, and the more confident reading stands.
    std::erase_if(again, [&](std::size_t i) { return items[i].light_fill; });
    for (std::size_t i : order) {
      if (items[i].light_fill && items[i].fill_by_gaps && first_look[i]) again.push_back(i);
    }
    m.pool.run(again.size(), [&](std::size_t k) {
      Item& item = items[again[k]];
      if (item.light_fill) {
        cleaned[again[k]] = to_gray_image(clean_by_colour(item.crop.bgr, item.crop.line));
        return;
      }
      // The cleaned crops serve Tesseract's other models later as well.
      item.clean = clean_line(item.crop.bgr, item.crop.line);
      cleaned[again[k]] = to_gray_image(item.clean);
    });
    (void)look(again, cleaned);
    lap("first-look");
  }
  std::vector<cv::Mat> inputs;
  std::vector<std::size_t> input_of;
  std::vector<std::size_t> over_black_of;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (first_look[i]) continue;
    inputs.push_back(items[i].db_input);
    input_of.push_back(i);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (first_look[i] || items[i].db_over_black.empty()) continue;
    inputs.push_back(items[i].db_over_black);
    over_black_of.push_back(i);
  }
  QV_ASSIGN(std::vector<LineReading> db_readings, read_db(inputs));
  for (std::size_t k = 0; k < over_black_of.size(); ++k) {
    const std::size_t i = over_black_of[k];
    LineReading& over = db_readings[input_of.size() + k];
    const auto plain = std::find(input_of.begin(), input_of.end(), i) - input_of.begin();
    LineReading& as_is = db_readings[static_cast<std::size_t>(plain)];
    if (trace) std::fprintf(stderr, "TRACE db %zu as is %.3f [%s] over black %.3f [%s]\n", i, as_is.confidence, as_is.text.c_str(), over.confidence, over.text.c_str());
    // The more confident reading stands, but over black only if it read as
    // many characters: where the fill's mask lost a glyph or a mark, the
    // recogniser reads the rest the more surely.
    if (over.confidence > as_is.confidence &&
        common::unicode::code_point_count(over.text) >= common::unicode::code_point_count(as_is.text)) {
      as_is = with_end_mark_of(std::move(over), as_is);
    }
  }
  for (std::size_t k = 0; k < input_of.size(); ++k) {
    // Its list has fullwidth letters, which it reads for letters set in a
    // terminal's wide cells; one character for one, so the confidences
    // still line up.
    db_readings[k].text = halfwidth_letters(db_readings[k].text);
    db[input_of[k]] = std::move(db_readings[k]);
  }
  lap("db");

  // The Tesseract readings each line needs, all at once. Each model reads
  // two pictures of a line: the crop cleaned of its background, and its
  // plain grey (which keeps the anti-aliasing that the mask's threshold
  // loses); the more confident reading stands. Outlined and shadowed text
  // reads best cleaned, plain text over most backgrounds best plain.
  std::vector<GrayImage> pictures(items.size()), plain_pictures(items.size());
  // A light fill only by its gaps: its plain grey as well.
  std::vector<GrayImage> fill_greys(items.size());
  std::vector<std::vector<Candidate>> tesseract(items.size());
  // Rounds `first` to `last` of the readings of `wanted`: 0 the line's
  // first picture, 1 its second where the first did not read surely.
  auto read_tesseract = [&](const std::vector<std::pair<std::size_t, Reader>>& wanted, int first, int last) {
    std::vector<std::size_t> to_clean;
    for (const auto& [i, reader] : wanted) {
      if (pictures[i].pixels.empty() && std::find(to_clean.begin(), to_clean.end(), i) == to_clean.end()) {
        to_clean.push_back(i);
      }
    }
    m.pool.run(to_clean.size(), [&](std::size_t k) {
      const std::size_t i = to_clean[k];
      Item& item = items[i];
      if (item.clean.empty()) {
        if (item.crop.bgr.empty()) return;
        item.clean = clean_line(item.crop.bgr, item.crop.line);
      }
      pictures[i] = to_gray_image(item.clean);
      if (!item.vertical && !item.light_fill && !item.crop.bgr.empty()) {
        plain_pictures[i] = to_gray_image(plain_line(item.crop.bgr, item.crop.line));
      }
      if (item.vertical && !item.plain.empty()) plain_pictures[i] = to_gray_image(item.plain);
      // A light fill is read first; where that reading is not sure, the
      // crop cleaned by its colours alone (a drop shadow's fill that the
      // edge and a dark picture seemed to enclose), never its plain grey
      // (the picture behind). A fill only by its gaps may be none (light
      // words with their spaces over a terminal's ground): its plain grey
      // is read too, sure fill or not, and the most confident stands; so is
      // a small fill's, whose thin strokes the mask breaks.
      if (item.light_fill) {
        plain_pictures[i] = std::move(pictures[i]);
        pictures[i] = to_gray_image(clean_by_colour(item.crop.bgr, item.crop.line));
        if (item.fill_by_gaps || item.box.height <= kSmallFillBoxHeight) {
          fill_greys[i] = to_gray_image(plain_line(item.crop.bgr, item.crop.line));
        }
      }
    });
    // First the plain grey of a line or column; the
    // cleaned crop only where that reading was not sure: plain text reads
    // right from its grey, and half of Tesseract's work went to a second
    // reading of lines it had read.
    auto candidate_of = [&](std::size_t i, Reader reader) -> const Candidate* {
      for (const Candidate& c : tesseract[i]) {
        if (c.reader == reader) return &c;
      }
      return nullptr;
    };
    // A line that one model read surely in a script only it has (Hangul,
    // kana) needs no second picture for any model.
    auto settled = [&](std::size_t i) {
      return std::any_of(tesseract[i].begin(), tesseract[i].end(), [](const Candidate& c) {
        if (c.confidence < kSurePlainReading) return false;
        if (c.reader == Reader::Korean) return mostly_hangul(c.text);
        return c.reader == Reader::Japanese && count_scripts(c.text).kana > 0;
      });
    };
    for (int round = first; round <= last; ++round) {
      std::vector<ReadJob> jobs;
      std::vector<std::pair<std::size_t, Reader>> job_of;
      for (const auto& [i, reader] : wanted) {
        const bool line = !plain_pictures[i].pixels.empty();
        std::vector<std::pair<const GrayImage*, Direction>> now;
        if (round == 0) {
          now.emplace_back(line ? &plain_pictures[i] : &pictures[i], Direction::Horizontal);
        } else {
          if (line && !settled(i)) {
            const Candidate* first = candidate_of(i, reader);
            if (first == nullptr || first->confidence < kSurePlainReading) now.emplace_back(&pictures[i], Direction::Horizontal);
          }
          now.emplace_back(&fill_greys[i], Direction::Horizontal);
        }
        for (const auto& [picture, direction] : now) {
          if (picture->pixels.empty()) continue;
          jobs.push_back({picture, model_of(reader), direction});
          job_of.emplace_back(i, reader);
        }
      }
      if (jobs.empty()) continue;
      auto results = m.tesseract.read(jobs);
      for (std::size_t j = 0; j < results.size() && j < job_of.size(); ++j) {
        if (!results[j].ok()) {
          if (trace) std::fprintf(stderr, "TRACE line %zu: %s\n", job_of[j].first, results[j].error().message().c_str());
          continue;
        }
        std::optional<Candidate> c = joined(job_of[j].second, *results[j]);
        if (!c) continue;
        if (trace) std::fprintf(stderr, "TRACE tesseract %zu round %d model %d: %.2f [%s]\n", job_of[j].first, round, int(c->reader), c->confidence, c->text.c_str());
        // One candidate per model: the more confident of its pictures.
        std::vector<Candidate>& of_line = tesseract[job_of[j].first];
        auto same = std::find_if(of_line.begin(), of_line.end(), [&](const Candidate& o) { return o.reader == c->reader; });
        if (same == of_line.end()) {
          of_line.push_back(std::move(*c));
        } else if (c->confidence > same->confidence) {
          *same = std::move(*c);
        }
      }
    }
  };
  // What the DB recognisers can write (without them, nothing is known).
  std::function<bool(char32_t)> db_writes;
  if (!m.db_characters.empty()) db_writes = [&m](char32_t cp) { return m.db_characters.contains(cp); };
  std::vector<double> coverage(items.size());
  std::vector<std::pair<std::size_t, Reader>> wanted;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // White space is no glyph.
    std::string_view text = db[i].text;
    std::size_t characters = common::unicode::grapheme_count(text);
    for (char c : text) characters -= c == ' ' ? 1 : 0;
    coverage[i] = double(characters) / items[i].glyphs;
    Needs needs;
    if (language) {
      needs.japanese = *language == Language::Japanese;
      needs.korean = *language == Language::Korean;
      needs.traditional = *language == Language::ChineseTraditional;
    } else if (!first_look[i]) {
      needs = needs_of(db[i], coverage[i], ChineseVariant::Unknown, items[i].vertical, db_writes);
    }
    if (needs.japanese) wanted.emplace_back(i, Reader::Japanese);
    if (needs.korean) wanted.emplace_back(i, Reader::Korean);
    if (needs.traditional) wanted.emplace_back(i, Reader::Traditional);
  }
  lap("clean");
  // The models in turn, Japanese first: a line that one model read surely
  // in a script only it has (kana, Hangul) needs no other model's reading.
  // In a session of Japanese, the Korean and Traditional Chinese models
  // then never load (nor cost their time and memory).
  auto surely_own_script = [&](std::size_t i) {
    return std::any_of(tesseract[i].begin(), tesseract[i].end(), [](const Candidate& c) {
      if (c.confidence < kSureOwnScript) return false;
      if (c.reader == Reader::Korean) return mostly_hangul(c.text);
      return c.reader == Reader::Japanese && count_scripts(c.text).kana > 0;
    });
  };
  auto pending = [&](Reader reader) {
    std::vector<std::pair<std::size_t, Reader>> now;
    for (const auto& [i, r] : wanted) {
      if (r == reader && !surely_own_script(i)) now.emplace_back(i, r);
    }
    return now;
  };
  auto surely_japanese = [&](std::size_t i) {
    return std::any_of(tesseract[i].begin(), tesseract[i].end(), [](const Candidate& c) {
      return c.reader == Reader::Japanese && c.confidence >= kSureOwnScript && count_scripts(c.text).kana > 0;
    });
  };
  // The Korean model's first reading comes before the Japanese model's
  // second: a Hangul line that it reads surely at once then needs no second
  // Japanese reading (half of the Japanese model's work in a session of
  // Korean). Where the Japanese model's second reading turns out surely
  // Japanese, the Korean model's readings are dropped: it would never have
  // read the line.
  const auto japanese = pending(Reader::Japanese);
  read_tesseract(japanese, 0, 0);
  const auto korean = pending(Reader::Korean);
  read_tesseract(korean, 0, 0);
  read_tesseract(japanese, 1, 1);
  std::vector<std::pair<std::size_t, Reader>> korean_left;
  for (const auto& [i, r] : korean) {
    if (!surely_japanese(i)) {
      korean_left.emplace_back(i, r);
      continue;
    }
    std::erase_if(tesseract[i], [](const Candidate& c) { return c.reader == Reader::Korean; });
  }
  read_tesseract(korean_left, 1, 1);
  read_tesseract(pending(Reader::Traditional), 0, 1);
  lap("tesseract");

  std::vector<WrittenLine> written;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Candidate chosen = choose_reading(db[i], coverage[i], items[i].glyphs, tesseract[i], db_writes);
    if (chosen.reader == Reader::Db && !first_look[i] && !latin[i].empty()) {
      const ScriptCounts s = count_scripts(chosen.text);
      if (s.latin + s.digits > 0 && s.latin + s.digits >= 0.6 * s.total()) chosen.text = with_word_spaces(chosen.text, latin[i]);
    }
    chosen.text = settled_chinese_variant(chosen.text, language, db_writes);
    if (items[i].light_fill) chosen.text = with_counted_ellipsis(chosen.text, trailing_dots(items[i].fill, items[i].fill_line));
    if (trace) {
      // Every reading of the line and the one written, for tuning.
      std::fprintf(stderr, "TRACE box %.0f,%.0f %.0fx%.0f fill %d%s busy %d noise %.1f cover %.2f of %.1f %s %.2f [%s]", items[i].box.x, items[i].box.y,
                   items[i].box.width, items[i].box.height, int(items[i].light_fill), items[i].fill_by_gaps ? " by gaps" : "", int(items[i].busy_ground),
                   items[i].crop.bgr.empty() ? -1.0 : background_noise(items[i].crop.bgr, items[i].crop.line), coverage[i], items[i].glyphs,
                   first_look[i] ? "first-look" : "db", db[i].confidence, db[i].text.c_str());
      if (const int skipped = skipped_glyphs(db[i]); skipped > 0) std::fprintf(stderr, " (%d passed over)", skipped);
      for (const Candidate& c : tesseract[i]) std::fprintf(stderr, " | %d %.2f [%s]", int(c.reader), c.confidence, c.text.c_str());
      std::fprintf(stderr, " => %.2f [%s]\n", chosen.confidence, chosen.text.c_str());
    }
    std::string text = trimmed(chosen.text);
    if (text.empty()) continue;
    // The DB recogniser's confidence is the mean of its characters': this
    // low, it read no text (noise, a piece of a picture).
    if (chosen.reader == Reader::Db && chosen.confidence < kNoTextConfidence) continue;
    out.lines.push_back(Line{std::move(text), items[i].box, std::clamp(chosen.confidence, 0.0f, 1.0f)});
    written.push_back(
        WrittenLine{out.lines.back().confidence.value_or(0.0f), items[i].busy_ground, items[i].light_fill, out.lines.back().text});
  }
  const std::vector<bool> picture = picture_lines(written);
  std::size_t k = 0;
  std::vector<Rect> picture_boxes;
  std::erase_if(out.lines, [&](const Line& line) {
    const bool drop = picture[k++];
    if (trace && drop) std::fprintf(stderr, "TRACE picture %.2f [%s]\n", line.confidence.value_or(0.0f), line.text.c_str());
    if (drop) picture_boxes.push_back(line.bbox);
    return drop;
  });
  // What the detector found where the lines were the picture is the picture
  // too, for the vertical pass as well: it read columns of a checkerboard of
  // noise there beside a subtitle (圖2圖一, 開丨国』).
  std::erase_if(out.regions, [&](const Rect& r) { return covered_share(r, picture_boxes) >= kPictureRegionShare; });
  return out;
}

}  // namespace ocr_helper
