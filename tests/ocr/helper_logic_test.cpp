// The recognition helper's own logic without Tesseract: geometry, the
// vertical-text pass with a scripted reader, text clean-up and the reply.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include <opencv2/core.hpp>

#include "common/unicode.h"
#include "ocr-helper/budget.h"
#include "ocr-helper/diagnostics.h"
#include "ocr-helper/columns.h"
#include "ocr-helper/final_lines.h"
#include "ocr-helper/tesseract_recognizer.h"
#include "ocr-helper/vertical.h"
#include "ocr-helper/work_pool.h"
#include "ocr/line.h"

namespace {

using namespace ocr_helper;

// A white frame with black rectangles.
Frame frame_with(std::uint32_t width, std::uint32_t height, const std::vector<Rect>& blacks) {
  Frame f;
  f.width = width;
  f.height = height;
  f.rgba.assign(std::size_t{width} * height * 4, 255);
  for (const Rect& r : blacks) {
    for (int y = int(r.y); y < int(r.max_y()); ++y) {
      for (int x = int(r.x); x < int(r.max_x()); ++x) {
        std::uint8_t* p = &f.rgba[(std::size_t(y) * width + x) * 4];
        p[0] = p[1] = p[2] = 0;
      }
    }
  }
  return f;
}

// Five glyph-like blocks, 20 x 20, in one column at x = 100.
std::vector<Rect> column_glyphs() {
  std::vector<Rect> out;
  for (int i = 0; i < 5; ++i) out.push_back(Rect{100, 20.0 + 40 * i, 20, 20});
  return out;
}
// The text detector's box of that column.
const std::vector<Rect> kColumnDetected = {Rect{96, 16, 28, 188}};

class ScriptedRecognizer final : public Recognizer {
 public:
  common::Result<Recognition> recognize(const GrayImage&, std::optional<Language>) override { return Recognition{}; }
  std::vector<common::Result<std::vector<Line>>> read(const std::vector<ReadJob>& jobs) override {
    ++calls;
    std::vector<common::Result<std::vector<Line>>> out;
    for (const ReadJob& job : jobs) {
      const auto& table = job.direction == Direction::Vertical ? vertical : horizontal;
      auto it = table.find(job.language);
      if (it == table.end()) {
        out.push_back(common::Error("no reading"));
      } else {
        out.push_back(it->second);
      }
    }
    return out;
  }
  std::map<Language, std::vector<Line>> vertical;
  std::map<Language, std::vector<Line>> horizontal;
  int calls = 0;
};

TEST(Columns, GridOfBoxesGivesEightColumnsRightmostFirst) {
  std::vector<Rect> grid;
  for (double y : {0.0, 50.0, 100.0}) {
    for (double x = 0; x <= 280; x += 40) grid.push_back(Rect{x, y, 25, 30});
  }
  const auto columns = columns_from_components(grid);
  ASSERT_EQ(columns.size(), 8u);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    ASSERT_EQ(columns[i].size(), 3u);
    Rect u = Rect::make_null();
    for (const Rect& r : columns[i]) u = rect_union(u, r);
    EXPECT_EQ(u, (Rect{280.0 - 40 * i, 0, 25, 130}));
    EXPECT_EQ(row_bands(columns[i]).size(), 3u);
  }
}

TEST(Columns, ShapeRules) {
  struct Case {
    const char* name;
    std::vector<Rect> components;
    std::size_t columns;
  };
  const Case cases[] = {
      {"two glyph rows are no column", {{0, 0, 10, 30}, {0, 40, 10, 30}}, 0},
      {"too narrow", {{0, 0, 6, 10}, {0, 20, 6, 10}, {0, 40, 6, 10}}, 0},
      {"not tall enough", {{0, 0, 20, 10}, {0, 14, 20, 10}, {0, 28, 20, 10}}, 0},
      {"three rows far apart still join", {{0, 0, 10, 10}, {0, 100, 10, 10}, {0, 300, 10, 10}}, 1},
      {"small overlap does not join", {{0, 0, 10, 10}, {8, 20, 10, 10}, {16, 40, 10, 10}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(columns_from_components(c.components).size(), c.columns);
  }
}

TEST(Columns, RowBandsJoinWithinThreePixels) {
  const auto rows = row_bands({{0, 20, 5, 5}, {0, 0, 5, 10}, {0, 13, 5, 5}, {10, 0, 5, 4}});
  // 0-10 and 0-4 join; 13 is within 3 of 10; 20 is within 3 of 18.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Rect{0, 0, 15, 25}));
  EXPECT_EQ(row_bands({{0, 0, 5, 10}, {0, 13.5, 5, 5}}).size(), 2u);
}

TEST(InkComponents, KeepsGlyphSizedDarkSets) {
  const Frame f = frame_with(200, 100, {{10, 10, 5, 5},      // kept
                                        {30, 10, 1, 9},      // too narrow
                                        {50, 10, 100, 5},    // as wide as half the frame
                                        {160, 0, 5, 70},     // 70 % of the height
                                        {170, 30, 4, 4}});   // kept
  EXPECT_THAT(ink_components(f), testing::ElementsAre(Rect{10, 10, 5, 5}, Rect{170, 30, 4, 4}));
  // Transparent pixels count as white; a grey of R + G + B = 330 is not ink.
  Frame g = frame_with(20, 20, {});
  for (int y = 5; y < 10; ++y) {
    for (int x = 5; x < 10; ++x) {
      std::uint8_t* p = &g.rgba[(std::size_t(y) * 20 + x) * 4];
      p[0] = p[1] = p[2] = 110;
    }
  }
  EXPECT_TRUE(ink_components(g).empty());
  for (auto& b : g.rgba) b = 0;  // fully transparent
  EXPECT_TRUE(ink_components(g).empty());
  // Straight alpha: black at alpha 128 is mid grey over white (not ink), at 200 dark.
  for (std::uint8_t alpha : {std::uint8_t{128}, std::uint8_t{200}}) {
    Frame h = frame_with(20, 20, {});
    for (int y = 5; y < 10; ++y) {
      for (int x = 5; x < 10; ++x) {
        std::uint8_t* p = &h.rgba[(std::size_t(y) * 20 + x) * 4];
        p[0] = p[1] = p[2] = 0;
        p[3] = alpha;
      }
    }
    EXPECT_EQ(ink_components(h).size(), alpha == 200 ? 1u : 0u) << int(alpha);
  }
}

TEST(Text, CjkAndCleanUp) {
  EXPECT_TRUE(cjk("abc日"));
  EXPECT_TRUE(cjk("カ"));
  EXPECT_FALSE(cjk("안녕"));
  EXPECT_FALSE(cjk("abc"));
  const std::pair<const char*, const char*> cases[] = {
      {"今 天 天 气\n", "今天天气"},
      {"こんにちは 、 世界 。\n", "こんにちは、世界。"},
      {"Hello world\n", "Hello world"},
      {"안녕 하세요\n", "안녕 하세요"},
      {"日本 Japan 語\n", "日本 Japan 語"},
      {" 前後 \n", " 前後 "},
  };
  for (auto [in, out] : cases) EXPECT_EQ(clean_text(in), out) << in;
}

// Which models read a line whole, from their readings of its start. The
// starts are in language order: English, Korean, Japanese, Simplified and
// Traditional Chinese (which reads no starts).
TEST(ChooseWholeReaders, FollowsTheScriptOfTheStart) {
  using Start = std::optional<std::pair<const char*, float>>;
  struct Case {
    const char* name;
    std::array<Start, 5> starts;
    std::array<bool, 5> chosen;
  };
  const Start none;
  auto read = [](const char* text, float confidence) { return Start{{text, confidence}}; };
  const Case cases[] = {
      {"nothing read: every model", {none, none, none, none, none}, {true, true, true, true, true}},
      {"Latin read best by the Latin model",
       {read("Hello", 0.9f), read("HeIlo", 0.6f), read("Hello", 0.89f), read("Hel", 0.5f), none},
       {true, false, false, false, false}},
      {"Latin read best by a CJK model still goes to the Latin model",
       {read("Hel1o", 0.7f), none, none, read("Hello", 0.95f), none},
       {true, false, false, false, false}},
      {"Latin without a Latin reading goes to the best model",
       {none, read("abc", 0.8f), read("abc", 0.6f), none, none},
       {false, true, false, false, false}},
      {"equal best: the first in language order wins",
       {read("ok", 0.9f), read("안", 0.9f), none, none, none},
       {true, false, false, false, false}},
      {"kana within the margin of the best: Japanese alone",
       {read("c", 0.3f), none, read("こんにちは", 0.76f), read("这人", 0.85f), none},
       {false, false, true, false, false}},
      {"kana beyond the margin: a Han line for the Chinese and Japanese models",
       {read("c", 0.3f), none, read("こんにちは", 0.74f), read("这人", 0.85f), none},
       {false, false, true, true, true}},
      {"the prolonged sound mark alone is no kana",
       {none, none, read("一ー", 0.84f), read("一一", 0.85f), none},
       {false, false, true, true, true}},
      {"Hangul: the models close to the best",
       {read("OL", 0.2f), read("안녕", 0.9f), read("口", 0.885f), read("口", 0.87f), none},
       {false, true, true, false, false}},
      {"a Chinese model's start without Han or kana: only the close models",
       {none, none, read("o", 0.5f), read("。", 0.9f), none},
       {false, false, false, true, false}},
  };
  for (const Case& c : cases) {
    PerLanguage<std::optional<Line>> starts;
    for (std::size_t l = 0; l < starts.size(); ++l) {
      if (c.starts[l]) starts[l] = Line{c.starts[l]->first, Rect{0, 0, 80, 20}, c.starts[l]->second};
    }
    const PerLanguage<bool> chosen = choose_whole_readers(starts);
    EXPECT_EQ(std::vector<bool>(chosen.begin(), chosen.end()), std::vector<bool>(c.chosen.begin(), c.chosen.end()))
        << c.name;
  }
}

TEST(Rotation, UprightReadingMapsLikeTheTurnedCanvas) {
  const Rect region{40, 60, 30, 200};
  const Line upright{"縦書き", Rect{3, 10, 24, 150}, 0.8f};
  const Line turned = upright_to_turned(upright, region.height);
  // On the canvas (200 wide, 30 tall) the column lies along x, read backwards.
  EXPECT_EQ(turned.bbox, (Rect{40, 3, 150, 24}));
  EXPECT_EQ(turned.text, "き書縦");
  const Line back = turned_to_frame(turned, region, region.height);
  EXPECT_EQ(back.text, "縦書き");
  EXPECT_EQ(back.bbox, (Rect{43, 70, 24, 150}));
  EXPECT_EQ(back.confidence, 0.8f);
}

TEST(BestColumnReading, ScoresByCharactersTimesConfidence) {
  using Runs = std::vector<common::Result<std::vector<Line>>>;
  const Diagnostics off;
  auto line = [](const char* text, double x, std::optional<float> c) { return Line{text, Rect{x, 0, 10, 10}, c}; };
  struct Case {
    const char* name;
    Runs runs;
    std::string text;
  };
  const Case cases[] = {
      {"one character never wins", Runs{std::vector{line("日", 0, 1.0f)}}, ""},
      {"zero confidence never wins", Runs{std::vector{line("日本", 0, 0.0f)}, std::vector{line("語で", 0, std::nullopt)}}, ""},
      {"tie keeps the earlier language", Runs{std::vector{line("日本", 0, 0.5f)}, std::vector{line("中国", 0, 0.5f)}}, "日本"},
      {"a failed run is skipped", Runs{common::Error("x"), std::vector{line("中国", 0, 0.5f)}}, "中国"},
      {"latin lines are dropped", Runs{std::vector{line("ab", 0, 0.9f), line("日", 20, 0.9f)}}, ""},
      {"kept lines sorted by x", Runs{std::vector{line("本語", 10, 0.9f), line("日", 5, 0.9f)}}, "日本語"},
      {"more confident later language wins",
       Runs{std::vector{line("日本", 0, 0.5f)}, std::vector{line("中国", 0, 0.6f)}}, "中国"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const Line& l : best_column_reading(c.runs, "rotated", off)) text += l.text;
    EXPECT_EQ(text, c.text);
  }
}

TEST(VerticalFallback, ConfidentHorizontalLinesProtectTheirPlace) {
  const Frame frame = frame_with(300, 240, column_glyphs());
  ScriptedRecognizer reader;
  reader.vertical[Language::Japanese] = {Line{"縦書き", Rect{2, 2, 20, 190}, 0.99f}};
  const std::vector<Line> primary = {Line{"A wide line", Rect{80, 50, 200, 20}, 0.6f}};
  const auto result = vertical_fallback(frame, to_gray(frame), primary, kColumnDetected, reader, Diagnostics{});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].text, "A wide line");
  EXPECT_EQ(reader.calls, 0);  // dropped before any reading
}

TEST(VerticalFallback, ReplacesPrimaryLinesInsideAnAcceptedColumn) {
  const Frame frame = frame_with(300, 240, column_glyphs());
  ScriptedRecognizer reader;
  // The region is the column (100, 20, 20, 180) grown by 2: (98, 18, 24, 184).
  reader.vertical[Language::Japanese] = {Line{"縦書きです", Rect{2, 2, 20, 180}, 0.9f}};
  const std::vector<Line> primary = {
      Line{"x", Rect{101, 21, 18, 18}, 0.3f},    // centre inside: replaced
      Line{"edge", Rect{110, 150, 40, 10}, 0.3f},  // overlaps, centre outside: kept
      Line{"far", Rect{200, 10, 60, 20}, 0.3f},
  };
  const auto result = vertical_fallback(frame, to_gray(frame), primary, kColumnDetected, reader, Diagnostics{});
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0].text, "edge");
  EXPECT_EQ(result[1].text, "far");
  // Five glyph rows: the reflow ran and gave nothing, so the rotated reading stands.
  EXPECT_EQ(result[2].text, "縦書きです");
  EXPECT_EQ(result[2].bbox, (Rect{100, 20, 20, 180}));
  EXPECT_EQ(result[2].confidence, 0.9f);
}

TEST(VerticalFallback, ReflowJoinsItsLinesInOrderOverTheCandidate) {
  const Frame frame = frame_with(300, 240, column_glyphs());
  ScriptedRecognizer reader;
  reader.vertical[Language::Japanese] = {Line{"縦書", Rect{2, 2, 20, 180}, 0.9f}};
  reader.horizontal[Language::ChineseSimplified] = {Line{"二字", Rect{10, 8, 40, 20}, 0.7f},
                                                    Line{"一", Rect{5, 8, 4, 20}, 0.8f}};
  const auto result = vertical_fallback(frame, to_gray(frame), {}, kColumnDetected, reader, Diagnostics{});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].text, "一二字");
  EXPECT_EQ(result[0].bbox, (Rect{100, 20, 20, 180}));
  EXPECT_EQ(result[0].confidence, 0.7f);
}

TEST(VerticalFallback, ANativeColumnKeepsOutALessConfidentReading) {
  const Frame frame = frame_with(300, 240, column_glyphs());
  for (auto [fallback_confidence, replaced] : {std::pair{0.9f, false}, std::pair{0.95f, true}}) {
    SCOPED_TRACE(fallback_confidence);
    ScriptedRecognizer reader;
    reader.vertical[Language::Japanese] = {Line{"縦書き", Rect{2, 2, 20, 180}, fallback_confidence}};
    const std::vector<Line> primary = {Line{"native", Rect{100, 20, 20, 170}, 0.9f}};
    const auto result = vertical_fallback(frame, to_gray(frame), primary, kColumnDetected, reader, Diagnostics{});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].text, replaced ? "縦書き" : "native");
  }
}

TEST(VerticalFallback, TallDetectorRectanglesBecomeCandidates) {
  // Two glyph rows: no column from the components, but the detector's tall
  // rectangle is tried, with the rotated attempt only.
  const Frame frame = frame_with(300, 240, {{100, 20, 20, 20}, {100, 60, 20, 20}});
  ScriptedRecognizer reader;
  reader.vertical[Language::ChineseTraditional] = {Line{"中文", Rect{2, 2, 20, 60}, 0.8f}};
  reader.horizontal[Language::ChineseTraditional] = {Line{"never", Rect{0, 0, 1, 1}, 1.0f}};
  const auto result = vertical_fallback(frame, to_gray(frame), {}, {Rect{100, 20, 20, 60}, Rect{0, 0, 50, 10}},
                                        reader, Diagnostics{});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].text, "中文");
  EXPECT_EQ(result[0].bbox, (Rect{100, 20, 20, 60}));
}

// Over busy pictures dark pixels form tall groups by chance: a column that
// the text detector did not see is not read at all.
TEST(VerticalFallback, ColumnsTheDetectorDidNotSeeAreNotRead) {
  const Frame frame = frame_with(300, 240, column_glyphs());
  ScriptedRecognizer reader;
  reader.vertical[Language::Japanese] = {Line{"縦書きです", Rect{2, 2, 20, 180}, 0.99f}};
  // No box, a box elsewhere, a box over a third of the column.
  for (const std::vector<Rect>& detected :
       {std::vector<Rect>{}, std::vector<Rect>{{200, 10, 60, 20}}, std::vector<Rect>{{100, 20, 20, 60}}}) {
    EXPECT_TRUE(vertical_fallback(frame, to_gray(frame), {}, detected, reader, Diagnostics{}).empty());
  }
  EXPECT_EQ(reader.calls, 0);
  // Boxes over most of it, in two pieces.
  const auto read = vertical_fallback(frame, to_gray(frame), {}, {{98, 18, 24, 100}, {98, 118, 24, 80}}, reader, Diagnostics{});
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].text, "縦書きです");
}

// ---- the helper's threads, its allowance and its kept readings ----------

TEST(WorkPool, RunsEveryTaskOnceAlsoFromInsideATask) {
  for (std::size_t threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    WorkPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    std::vector<std::atomic<int>> ran(40);
    std::mutex seen_mutex;
    std::set<std::thread::id> seen;
    // Each outer task runs a batch of its own: with one thread everything
    // runs on the caller, with more no waiter waits for a task nobody runs.
    pool.run(8, [&](std::size_t outer) {
      pool.run(5, [&](std::size_t inner) {
        ++ran[outer * 5 + inner];
        std::lock_guard lock(seen_mutex);
        seen.insert(std::this_thread::get_id());
      });
    });
    for (std::size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i].load(), 1) << i;
    EXPECT_LE(seen.size(), threads);
    if (threads == 1) {
      EXPECT_EQ(*seen.begin(), std::this_thread::get_id());
    }
    pool.run(0, [&](std::size_t) { ADD_FAILURE() << "no task to run"; });
  }
}

TEST(WorkPool, ThreadsComeFromTheSettingOrTheCores) {
  struct Case {
    const char* setting;
    unsigned cores;
    std::size_t threads;
  };
  const Case cases[] = {
      {nullptr, 8, 4}, {nullptr, 2, 2}, {nullptr, 0, 1}, {"6", 2, 6}, {"1", 8, 1},
      {"0", 8, 4},     {"65", 8, 4},    {"two", 3, 3},   {"3x", 8, 4}, {"", 8, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reading_threads_from(c.setting, c.cores), c.threads) << (c.setting ? c.setting : "(none)") << " " << c.cores;
  }
}

TEST(WorkBudget, AdmitsWorkWhileItFitsWhatIsLeft) {
  WorkBudget budget;
  EXPECT_FALSE(budget.spent());  // never started: no limit
  EXPECT_TRUE(budget.admit(1e6));
  budget.start(std::chrono::milliseconds(100));
  EXPECT_TRUE(budget.admit(60));
  // What does not fit is refused and reserves nothing; smaller work still fits.
  EXPECT_FALSE(budget.admit(50));
  EXPECT_TRUE(budget.admit(40));
  EXPECT_DOUBLE_EQ(budget.used(), 100);
  EXPECT_TRUE(budget.spent());
  EXPECT_FALSE(budget.admit(0.01));
  budget.stop();
  EXPECT_FALSE(budget.spent());
  budget.start(std::chrono::milliseconds(0));
  EXPECT_TRUE(budget.spent());
  EXPECT_FALSE(budget.admit(1));
  // Admitted from several threads at once, never more than the allowance.
  budget.start(std::chrono::milliseconds(1000));
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) admitted += budget.admit(7) ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 1000 / 7);
}

TEST(WorkBudget, WorkGrowsWithTheLengthOfALineAtItsHeight) {
  // A line twice as long is twice the work; the same line twice as large is not.
  EXPECT_DOUBLE_EQ(tesseract_work(2000, 50), 2 * tesseract_work(1000, 50));
  EXPECT_DOUBLE_EQ(tesseract_work(2000, 100), tesseract_work(1000, 50));
  // A column's length is its height; the DB recogniser's reading costs more.
  EXPECT_DOUBLE_EQ(tesseract_work(50, 1000, true), tesseract_work(1000, 50));
  EXPECT_GT(db_work(1000, 50), tesseract_work(1000, 50));
  EXPECT_EQ(tesseract_work(0, 50), 0);
  EXPECT_EQ(db_work(100, 0), 0);
}

TEST(WorkBudget, PassAllowancesComeFromTheSetting) {
  const PassBudgets defaults = pass_budgets_from(nullptr);
  EXPECT_GT(defaults.primary, defaults.vertical);
  const std::pair<const char*, long> cases[] = {{"800", 800}, {"1", 1}, {"600000", 600000}};
  for (auto [setting, ms] : cases) {
    const PassBudgets b = pass_budgets_from(setting);
    EXPECT_EQ(b.primary.count(), ms) << setting;
    EXPECT_EQ(b.vertical.count(), std::max(1L, ms / 2)) << setting;
  }
  for (const char* unusable : {"0", "-5", "abc", "", "12ms", "600001"}) {
    EXPECT_EQ(pass_budgets_from(unusable).primary, defaults.primary) << unusable;
  }
}

// ---- the lines as written ------------------------------------------------

TEST(WrittenText, AsciiWhereAsciiWasDrawnSingleSpacesCjkPunctuationKept) {
  const std::pair<const char*, const char*> cases[] = {
      // A terminal's wide cells: fullwidth letters and punctuation of a Latin line.
      {"Ｍｅｅｔ ｍｅ ａｔ ｔｈｅ ｇａｔｅ．", "Meet me at the gate."},
      {"Ｂｏｓｓ ｓｐａｗｎｓ ｉｎ ３０ｓ！", "Boss spawns in 30s!"},
      {"uｎdｅr　the mountain。", "under the mountain."},
      // Letters and digits in a CJK line become ASCII; its punctuation stays.
      {"ＨＰが３０回復した！", "HPが30回復した！"},
      {"北の門は、夜明けに開きます。", "北の門は、夜明けに開きます。"},
      // Spaces: runs as one, none at the ends, none inside unspaced writing;
      // Korean and Latin keep theirs.
      {"  Bring   three\tpotions  ", "Bring three potions"},
      {"北 の 門 は", "北の門は"},
      {"오늘은  비가 내립니다", "오늘은 비가 내립니다"},
      {"HP 30 回復", "HP 30 回復"},
      {" \u3000 ", ""},
      // A lone small L before a word is the pronoun; a litre after a number,
      // an option and a last word stay.
      {"l will be there", "I will be there"},
      {"[Mio] Tell me if l can help", "[Mio] Tell me if I can help"},
      {"Pour 5 l of water", "Pour 5 l of water"},
      {"ls -l dungeon", "ls -l dungeon"},
      {"press l", "press l"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(written_text(in), out) << in;
}

std::vector<std::string> texts_of(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& l : lines) out.push_back(l.text);
  return out;
}

TEST(ReadingOrder, RowsTopToBottomLeftToRightColumnsRightToLeft) {
  const std::vector<Line> page = {
      // A letter-spaced title and the chapter line under it (the title's
      // box is taller and starts further left).
      Line{"Chapter Two", Rect{300, 140, 200, 24}, 0.9f},
      Line{"THE NORTHERN ROAD", Rect{200, 60, 400, 60}, 0.9f},
      // The speaker's name just above the dialogue it speaks.
      Line{"We leave at dawn.", Rect{120, 420, 500, 30}, 0.9f},
      Line{"Mara", Rect{110, 385, 80, 28}, 0.9f},
      // Menu buttons in one row, not quite level.
      Line{"Quit", Rect{620, 520, 80, 30}, 0.9f},
      Line{"Start", Rect{100, 522, 90, 30}, 0.9f},
      Line{"Options", Rect{330, 518, 130, 34}, 0.9f},
  };
  const std::vector<std::string> want = {"THE NORTHERN ROAD", "Chapter Two", "Mara", "We leave at dawn.",
                                         "Start", "Options", "Quit"};
  // Whatever order they come in.
  std::vector<Line> lines = page;
  for (int turn = 0; turn < 3; ++turn) {
    std::vector<Line> sorted = lines;
    sort_in_reading_order(sorted);
    EXPECT_EQ(texts_of(sorted), want) << turn;
    std::rotate(lines.begin(), lines.begin() + 2, lines.end());
  }
  std::vector<Line> reversed(page.rbegin(), page.rend());
  sort_in_reading_order(reversed);
  EXPECT_EQ(texts_of(reversed), want);

  // Vertical writing: a heading, then its columns from the right; a tall
  // column beside horizontal lines does not make them one row.
  std::vector<Line> vertical = {
      Line{"左の列です", Rect{100, 100, 30, 300}, 0.9f},  Line{"右の列です", Rect{200, 102, 30, 290}, 0.9f},
      Line{"中の列です", Rect{150, 100, 30, 280}, 0.9f},  Line{"第一章", Rect{100, 40, 130, 30}, 0.9f},
      Line{"side one", Rect{300, 120, 200, 20}, 0.9f}, Line{"side two", Rect{300, 160, 200, 20}, 0.9f},
  };
  sort_in_reading_order(vertical);
  EXPECT_EQ(texts_of(vertical),
            (std::vector<std::string>{"第一章", "右の列です", "中の列です", "左の列です", "side one", "side two"}));
}

TEST(FinalLines, DropsLinesLeftEmpty) {
  const auto lines = final_lines({Line{"  ", Rect{0, 0, 50, 20}, 0.9f}, Line{"Ｏｋ", Rect{0, 30, 50, 20}, 0.9f}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Ok");
}

// The detector splits lines of letters in wide cells at some word gaps,
// with boxes that reach into each other.
TEST(Columns, PiecesOfOneLineAreJoined) {
  const std::vector<Rect> split = {{64, 105, 420, 34}, {476, 111, 434, 24}, {65, 173, 847, 31}};
  EXPECT_THAT(joined_line_pieces(split), testing::ElementsAre(Rect{64, 105, 846, 34}, Rect{65, 173, 847, 31}));
  // Words apart (menu buttons), lines one above the other and a column
  // beside a line stay apart.
  const std::vector<Rect> apart = {{100, 500, 90, 30}, {220, 500, 130, 30}, {100, 540, 300, 30}, {402, 400, 30, 200}};
  EXPECT_EQ(joined_line_pieces(apart), apart);
}

// Readers make text of noise, a cursor, a window's buttons: such readings
// are dropped, lines of text kept whatever their least sure word.
TEST(FinalLines, WhatIsReadAsTextAndWhatIsNot) {
  const Rect box{10, 10, 200, 20};
  const std::tuple<const char*, float, bool> cases[] = {
      {"Meet at the gate", 0.95f, true},
      {"레이드 힐러 구합니다, 속말 주세요!", 0.0f, true},  // one unsure word, one script
      {"北の門は夜明けに開きます", 0.31f, true},
      {"x3", 0.85f, true},
      {"東", 0.93f, true},
      {"[|", 0.99f, false},  // no letter of any script
      {"·", 0.91f, false},
      {"ロロ", 0.7f, false},  // a short reading, unsure
      {"U", 0.6f, false},
      {"還一- mmョーーーー", 0.14f, false},  // a jumble of scripts, unsure
      {"10 0조6 ㄴㄴ 그라 dog", 0.37f, false},
      {"[21:20] 민준: 빨간 상자를 연 사람이 누구예요?", 0.62f, true},
  };
  for (const auto& [text, confidence, kept] : cases) EXPECT_EQ(read_as_text(Line{text, box, confidence}), kept) << text;
}

TEST(FinalLines, BoxedInkIsNoText) {
  // A hollow cursor block, a filled one (light on dark), a framed button
  // with a cross inside, and a letter.
  Frame frame;
  frame.width = 200, frame.height = 60;
  frame.rgba.assign(std::size_t{frame.width} * frame.height * 4, 255);
  auto paint = [&](int x0, int y0, int x1, int y1, std::uint8_t v) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        std::uint8_t* p = &frame.rgba[(std::size_t(y) * frame.width + x) * 4];
        p[0] = p[1] = p[2] = v;
      }
    }
  };
  auto frame_of = [&](int x0, int y0, int x1, int y1) {
    paint(x0, y0, x1, y0 + 2, 0), paint(x0, y1 - 2, x1, y1, 0), paint(x0, y0, x0 + 2, y1, 0), paint(x1 - 2, y0, x1, y1, 0);
  };
  frame_of(10, 10, 26, 40);                    // hollow cursor
  paint(40, 0, 80, 60, 20), paint(52, 12, 68, 44, 240);  // a light block on dark
  frame_of(100, 15, 130, 45);                  // a button...
  for (int i = 0; i < 16; ++i) paint(107 + i, 22 + i, 109 + i, 24 + i, 0);  // ... with a cross
  paint(160, 15, 164, 45, 0), paint(160, 41, 176, 45, 0);  // an L
  EXPECT_TRUE(boxed_ink(frame, Rect{10, 10, 16, 30}));
  EXPECT_TRUE(boxed_ink(frame, Rect{52, 12, 16, 32}));
  EXPECT_TRUE(boxed_ink(frame, Rect{100, 15, 30, 30}));
  EXPECT_FALSE(boxed_ink(frame, Rect{158, 14, 20, 32}));
  // Readings over boxed ink are dropped, given the frame.
  const std::vector<Line> read = {Line{"U", Rect{10, 10, 16, 30}, 0.98f}, Line{"L", Rect{158, 14, 20, 32}, 0.97f}};
  EXPECT_EQ(texts_of(final_lines(read, &frame)), (std::vector<std::string>{"L"}));
  EXPECT_EQ(final_lines(read).size(), 2u);
}

// A terminal with a CJK monospace font puts Korean syllables two cells
// apart, words three: the spaces come from the steps between the glyphs.
TEST(SpacedByGaps, GlyphsSetApartTakeTheirSpacesFromTheirSteps) {
  auto glyphs = [](const std::string& cells) {
    // One character of `cells` a cell of 20 pixels: a syllable starts a
    // glyph 16 wide, '.' a cell left empty.
    std::vector<Glyph> out;
    const std::u32string cps = common::unicode::decode_utf8(cells);
    for (std::size_t i = 0; i < cps.size(); ++i) {
      if (cps[i] == U'.') continue;
      out.push_back(Glyph{common::unicode::encode_utf8(std::u32string(1, cps[i])), 20.0 * i, 20.0 * i + 16});
    }
    return out;
  };
  EXPECT_EQ(spaced_by_gaps(glyphs("대.장.장.이.가..검.을..고.쳐")), "대장장이가 검을 고쳐");
  // Glyphs that touch are no text set apart: Tesseract's spaces stand.
  std::vector<Glyph> tight;
  for (int i = 0; i < 6; ++i) tight.push_back(Glyph{"가", 18.0 * i, 18.0 * i + 17});
  EXPECT_FALSE(spaced_by_gaps(tight).has_value());
  EXPECT_FALSE(spaced_by_gaps(glyphs("다.음")).has_value());
}

TEST(Diagnostics, CountsAllAndListsAtMost128) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Diagnostics diagnostics(fileno(file));
  diagnostics.set_frame(7);
  std::vector<Rect> rects(200, Rect{1, 2, 3, 4});
  diagnostics.write("vision-regions", rects);
  std::rewind(file);
  char buffer[65536] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  const std::string text(buffer, n);
  EXPECT_THAT(text, testing::StartsWith(R"({"frame":7,"stage":"vision-regions","count":200,"boxes":[{"x":1.0,"y":2.0,"width":3.0,"height":4.0},)"));
  std::size_t boxes = 0;
  for (auto at = text.find("\"x\""); at != std::string::npos; at = text.find("\"x\"", at + 1)) ++boxes;
  EXPECT_EQ(boxes, 128u);
  EXPECT_EQ(text.back(), '\n');
}

TEST(Reply, EncodesWhatTheClientReads) {
  const std::vector<Line> lines = {Line{"a \"quoted\" 行", Rect{50, 25, 100, 25}, 0.5f},
                                   Line{"no confidence", Rect{0, 0, 1, 1}, std::nullopt}};
  const std::string reply = encode_reply(lines);
  EXPECT_EQ(reply,
            R"([{"text":"a \"quoted\" 行","bbox":{"x":50.0,"y":25.0,"width":100.0,"height":25.0},"confidence":0.5},)"
            R"({"text":"no confidence","bbox":{"x":0.0,"y":0.0,"width":1.0,"height":1.0}}])");
  auto read = ocr::read_reply(reply);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ((*read)[0].text, lines[0].text);
  EXPECT_EQ((*read)[0].confidence, 0.5f);
  EXPECT_FALSE((*read)[1].confidence.has_value());
  EXPECT_EQ(encode_reply({}), "[]");
}

}  // namespace
