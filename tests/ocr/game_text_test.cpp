// The parts of the helper's game-text reading that need no model: the
// detector's boxes from its probability map, CTC decoding, the choice and
// merging of readings, Simplified and Traditional Chinese, columns and the
// background cleaning.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <random>
#include <set>

#include "common/unicode.h"
#include "ocr-helper/chinese_variant.h"
#include "ocr-helper/cleaning.h"
#include "ocr-helper/columns.h"
#include "ocr-helper/combined_recognizer.h"
#include "ocr-helper/db_recognizer.h"
#include "ocr-helper/first_look.h"
#include "ocr-helper/helper.h"
#include "ocr-helper/image_cv.h"
#include "ocr-helper/line_items.h"
#include "ocr-helper/primary.h"
#include "ocr-helper/reading_choice.h"
#include "ocr-helper/text_detector.h"
#include "ocr-helper/vertical.h"

namespace {

using namespace ocr_helper;

// ---- the detector's boxes ----------------------------------------------

ProbabilityMap map_with(int width, int height, const std::vector<std::pair<cv::Rect, float>>& regions) {
  ProbabilityMap map{width, height, std::vector<float>(static_cast<std::size_t>(width) * height, 0.05f)};
  for (const auto& [r, p] : regions) {
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) map.values[static_cast<std::size_t>(y) * width + x] = p;
    }
  }
  return map;
}

TEST(DetectorBoxes, CoresGrowBackScaleToTheFrameAndComeByTheirTopEdges) {
  // Map at half the frame's size. A core of 40 x 10 grows by
  // 40 * 10 * 1.5 / (2 * 50) = 6 on every side.
  const ProbabilityMap map = map_with(200, 100, {
                                                    {{120, 60, 40, 10}, 0.9f},  // second row
                                                    {{100, 20, 40, 10}, 0.9f},  // first row, right
                                                    {{10, 22, 40, 10}, 0.9f},   // first row, left
                                                    {{10, 80, 30, 8}, 0.5f},    // too unsure on average
                                                    {{180, 90, 2, 2}, 0.95f},   // a speck
                                                });
  const auto boxes = boxes_from_probability(map, 0.5, 0.5, 400, 200);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], (Rect{(100 - 6) * 2.0, (20 - 6) * 2.0, 52 * 2.0, 22 * 2.0}));
  EXPECT_EQ(boxes[1], (Rect{(10 - 6) * 2.0, (22 - 6) * 2.0, 52 * 2.0, 22 * 2.0}));
  EXPECT_EQ(boxes[2], (Rect{(120 - 6) * 2.0, (60 - 6) * 2.0, 52 * 2.0, 22 * 2.0}));

  // The map of a frame narrowed to half its width: the same core, 20 map
  // pixels wide, grows by as much as the 40 x 10 core of the frame's own
  // shape does (6 map pixels, which side to side is 24 of the frame's).
  const ProbabilityMap narrowed = map_with(100, 100, {{{50, 20, 20, 10}, 0.9f}});
  const auto narrow = boxes_from_probability(narrowed, 0.25, 0.5, 400, 200);
  ASSERT_EQ(narrow.size(), 1u);
  EXPECT_EQ(narrow[0], (Rect{(50 - 6) * 4.0, (20 - 6) * 2.0, 32 * 4.0, 22 * 2.0}));
}

// The frame as it is gives columns, and lines it shows whole; the frame
// narrowed to half its width gives the lines it shows in pieces or not at
// all.
TEST(DetectorBoxes, TheTwoPassesMerge) {
  const std::vector<Rect> normal = {
      Rect{600, 40, 30, 200},                          // a column
      Rect{40, 300, 400, 24},                          // a line found whole
      Rect{40, 340, 100, 20}, Rect{170, 342, 120, 20},  // a line of letters set apart, in pieces
      Rect{40, 500, 200, 20},                          // a line only this pass found
  };
  const std::vector<Rect> squeezed = {
      Rect{590, 40, 60, 200},   // the column, widened: the normal pass's stands
      Rect{600, 100, 40, 20},   // a line inside that column: none
      Rect{36, 298, 410, 28},   // the whole line again: the normal pass's height stands, side to side the widest
      Rect{36, 338, 300, 26},   // the line of letters set apart
      Rect{40, 420, 300, 24},   // a line the normal pass missed
      // Three short rows stacked: two columns side by side, run together.
      Rect{800, 40, 90, 36}, Rect{802, 80, 88, 36}, Rect{800, 121, 90, 35},
  };
  EXPECT_THAT(merged_passes(normal, squeezed),
              testing::ElementsAre(Rect{600, 40, 30, 200}, Rect{36, 300, 410, 24}, Rect{36, 338, 300, 26},
                                   Rect{40, 420, 300, 24}, Rect{40, 500, 200, 20}));
}

// In a terminal with wide cells a syllable sits under a syllable, and the
// detector joins a few of them, or one and the space under it, into a tall
// box: no column where long rows run through most of it, or one row through
// a box a glyph and its gaps tall. A column beside
// the rows, or one that a row crosses, stays.
TEST(DetectorBoxes, ATallBoxThatRowsRunThroughIsNoColumn) {
  const std::vector<Rect> normal = {
      Rect{88, 8, 14, 91},    // glyphs of four rows, one under another
      Rect{443, 30, 20, 31},  // a glyph and the gap under it
      Rect{0, 6, 610, 20},    Rect{0, 32, 499, 20}, Rect{0, 57, 814, 20}, Rect{0, 82, 533, 20},
      Rect{900, 40, 30, 200},  // a column beside them
      Rect{960, 40, 30, 200},  // and one that one long row crosses
      Rect{850, 100, 300, 20},
      Rect{1300, 145, 24, 44},  // a glyph, the gap under it and the top of the glyph below
  };
  const std::vector<Rect> squeezed = {Rect{0, 32, 520, 22}, Rect{1293, 156, 78, 19}};
  const std::vector<Rect> merged = merged_passes(normal, squeezed);
  EXPECT_THAT(merged, testing::Not(testing::Contains(Rect{88, 8, 14, 91})));
  EXPECT_THAT(merged, testing::Not(testing::Contains(Rect{443, 30, 20, 31})));
  EXPECT_THAT(merged, testing::Not(testing::Contains(Rect{1300, 145, 24, 44})));
  EXPECT_THAT(merged, testing::Contains(Rect{1293, 156, 78, 19}));
  EXPECT_THAT(merged, testing::Contains(Rect{900, 40, 30, 200}));
  EXPECT_THAT(merged, testing::Contains(Rect{960, 40, 30, 200}));
  EXPECT_THAT(merged, testing::Contains(Rect{0, 57, 814, 20}));
}

TEST(DetectorBoxes, GrownBoxesStayInsideTheFrame) {
  const ProbabilityMap map = map_with(100, 50, {{{0, 0, 30, 10}, 0.9f}, {{80, 44, 20, 6}, 0.9f}});
  const auto boxes = boxes_from_probability(map, 1.0, 1.0, 100, 50);
  ASSERT_EQ(boxes.size(), 2u);
  for (const Rect& b : boxes) {
    EXPECT_GE(b.x, 0);
    EXPECT_GE(b.y, 0);
    EXPECT_LE(b.max_x(), 100);
    EXPECT_LE(b.max_y(), 50);
  }
  EXPECT_EQ(boxes[0].x, 0);
}

TEST(DetectorBoxes, MalformedMapsGiveNothing) {
  EXPECT_TRUE(boxes_from_probability(ProbabilityMap{}, 1, 1, 10, 10).empty());
  EXPECT_TRUE(boxes_from_probability(ProbabilityMap{10, 10, std::vector<float>(99, 1.0f)}, 1, 1, 10, 10).empty());
}

// ---- the recogniser's output -------------------------------------------

TEST(CharacterList, BlankFirstThenOneClassPerLine) {
  EXPECT_THAT(parse_characters("a\nb\r\n\nc\n"), testing::ElementsAre("", "a", "b", "", "c"));
  EXPECT_THAT(parse_characters("x\n \n"), testing::ElementsAre("", "x", " "));
}

TEST(CtcDecoding, MergesRepeatsDropsBlanksAndAveragesConfidence) {
  const std::vector<std::string> characters = {"", "a", "b", " "};
  struct Case {
    const char* name;
    std::vector<int> best;  // the most probable class per step
    const char* text;
  };
  const Case cases[] = {
      {"repeats merge", {1, 1, 2, 2, 2}, "ab"},
      {"a blank separates a doubled letter", {1, 0, 1}, "aa"},
      {"blanks only", {0, 0, 0}, ""},
      {"the space class", {1, 3, 2}, "a b"},
      {"a class beyond the list reads as nothing", {1, 7, 2}, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int classes = 8;
    std::vector<float> probabilities(c.best.size() * classes, 0.01f);
    for (std::size_t t = 0; t < c.best.size(); ++t) probabilities[t * classes + c.best[t]] = 0.6f + 0.1f * float(t % 2);
    const LineReading r = ctc_decode(probabilities.data(), int(c.best.size()), classes, characters);
    EXPECT_EQ(r.text, c.text);
  }
  // Each character's confidence is its first step's probability.
  std::vector<float> probabilities = {0.1f, 0.9f, 0.0f, 0.0f, /**/ 0.1f, 0.8f, 0.0f, 0.0f, /**/ 0.2f, 0.0f, 0.7f, 0.1f};
  const LineReading r = ctc_decode(probabilities.data(), 3, 4, characters);
  EXPECT_EQ(r.text, "ab");
  EXPECT_THAT(r.character_confidences, testing::ElementsAre(0.9f, 0.7f));
  EXPECT_FLOAT_EQ(r.confidence, 0.8f);
  // And the step it was read at.
  EXPECT_THAT(r.character_steps, testing::ElementsAre(0, 2));
  EXPECT_EQ(r.steps, 3);
}

// A reading whose characters were read at these steps.
LineReading stepped(std::string text, std::vector<int> steps) {
  LineReading r;
  r.text = std::move(text);
  r.character_steps = std::move(steps);
  r.character_confidences.assign(r.character_steps.size(), 0.99f);
  r.confidence = 0.99f;
  r.steps = r.character_steps.empty() ? 0 : r.character_steps.back() + 3;
  return r;
}

TEST(SkippedGlyphs, WideStepsBetweenCjkCharactersArePassedOverGlyphs) {
  struct Case {
    const char* name;
    LineReading reading;
    int skipped;
  };
  const Case cases[] = {
      // 是誰告訴你的 read without 誰 and 訴, which its list lacks.
      {"two glyphs passed over", stepped("地道，是告你的？", {2, 7, 12, 17, 27, 37, 42, 47}), 2},
      {"two side by side", stepped("你的信我没有", {3, 8, 13, 18, 33, 38}), 2},
      {"every glyph read", stepped("你的信，我一封都没有扔。", {3, 7, 12, 16, 22, 27, 32, 36, 42, 46, 51, 55}), 0},
      // Latin letters are narrower and words apart: their steps tell nothing.
      {"Latin", stepped("Go to the gate", {2, 4, 8, 10, 14, 16, 18, 30, 32, 34, 36}), 0},
      {"too few characters", stepped("地終", {3, 33}), 0},
      // (A class of two code points would put the steps out of line.)
      {"steps that do not line up", stepped("你的信我", {3, 8}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(skipped_glyphs(c.reading), c.skipped);
  }
}

// ---- Simplified and Traditional ----------------------------------------

TEST(ChineseVariant, CharactersOnlyOneScriptUsesDecide) {
  struct Case {
    const char* text;
    std::size_t simplified;
    std::size_t traditional;
    ChineseVariant variant;
  };
  const Case cases[] = {
      {"我们的国家", 2, 0, ChineseVariant::Simplified},
      {"我們的國家", 0, 2, ChineseVariant::Traditional},
      {"今天天气很好", 1, 0, ChineseVariant::Simplified},
      {"今天天氣很好", 0, 1, ChineseVariant::Traditional},
      {"天下大山", 0, 0, ChineseVariant::Unknown},  // shared characters only
      {"Hello, 世界", 0, 0, ChineseVariant::Unknown},
      {"们們", 1, 1, ChineseVariant::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const VariantCount count = count_variant_characters(c.text);
    EXPECT_EQ(count.simplified, c.simplified);
    EXPECT_EQ(count.traditional, c.traditional);
    EXPECT_EQ(variant_of(count), c.variant);
  }
  EXPECT_TRUE(simplified_only(U'们'));
  EXPECT_TRUE(traditional_only(U'們'));
  EXPECT_FALSE(simplified_only(U'天'));
  EXPECT_FALSE(traditional_only(U'天'));
  EXPECT_FALSE(simplified_only(U'a'));
}

// The DB recogniser reads a Traditional glyph missing from its list as the
// Simplified form, less surely than a Simplified glyph it knows. Each line
// settles on its own script, whatever the frame's other lines hold.
TEST(ChineseVariant, EachLineSettlesOnItsOwnScript) {
  const std::pair<const char*, const char*> cases[] = {
      {"带五張狼皮來，我會付給你。", "帶五張狼皮來，我會付給你。"},  // mostly Traditional: 带 becomes 帶
      {"十分在门见面", "十分在门见面"},                              // Simplified of its own
      {"一把生的匙", "一把生的匙"},                                  // nothing of its own: as read
      {"別の門で会おう", "別の門で会おう"},                          // Japanese stays as read
      {"残り時間：十二分", "残り時間：十二分"},
      {"오늘은 비가", "오늘은 비가"},
  };
  for (const auto& [read, settled] : cases) EXPECT_EQ(settled_chinese_variant(read, std::nullopt), settled) << read;
  EXPECT_EQ(settled_chinese_variant("我們的隊伍", Language::ChineseSimplified), "我们的队伍");
  EXPECT_EQ(settled_chinese_variant("我们的队伍", Language::ChineseTraditional), "我們的隊伍");
  EXPECT_EQ(settled_chinese_variant("会員", Language::Japanese), "会員");
  // 别 is what the DB recogniser writes for 別 too, which its list lacks:
  // the Traditional 頭 settles the line. 让 and 们 it writes only for
  // themselves, and they outweigh 頭.
  const auto lacks = [](char32_t cp) { return cp != U'別' && cp != U'聽'; };
  EXPECT_EQ(settled_chinese_variant("别回頭", std::nullopt, lacks), "別回頭");
  EXPECT_EQ(settled_chinese_variant("别回頭", std::nullopt), "别回頭");
  EXPECT_EQ(settled_chinese_variant("别让们回頭", std::nullopt, lacks), "别让们回头");
  EXPECT_EQ(settled_chinese_variant("别说了", std::nullopt, lacks), "别说了");
  EXPECT_EQ(to_variant("别相信那个商人", ChineseVariant::Traditional), "別相信那個商人");
  EXPECT_EQ(to_variant("天下", ChineseVariant::Traditional), "天下");
}

// ---- Tesseract's first look --------------------------------------------

TEST(FirstLook, ConfidentKnownWordsStandEverythingElseGoesToTheDbRecogniser) {
  const std::set<std::string> dictionary = {"Meet", "at", "the", "east", "gate", "in", "ten", "minutes", "Don't",
                                            "trust", "You", "found", "rusty", "key", "left", "te", "Mira"};
  const auto known = [&](const std::string& word) { return dictionary.count(word) > 0; };
  struct Case {
    const char* name;
    const char* text;
    float confidence;
    float ink_read;
    bool stands;
  };
  const Case cases[] = {
      {"a confident line of known words", "Meet at the east gate in ten minutes.", 0.95f, 1.0f, true},
      {"an apostrophe inside a word", "Don't trust", 0.95f, 1.0f, true},
      {"digits and punctuation", "You found a rusty key (3 left).", 0.93f, 0.98f, true},
      {"below the confidence", "Meet at the east gate in ten minutes.", 0.85f, 1.0f, false},
      {"an unknown word", "Anvone at the gate", 0.96f, 1.0f, false},
      {"letters and digits in one word", "Meet 1n ten minutes", 0.96f, 1.0f, false},
      {"a pipe for I", "Meet | at the gate", 0.96f, 1.0f, false},
      {"a brace for a parenthesis", "You found a rusty key (3 left}.", 0.96f, 1.0f, false},
      {"part of the line's ink left unread", "Meet at the gate", 0.96f, 0.7f, false},
      {"not ASCII", "Meet at the gäte", 0.96f, 1.0f, false},
      {"nothing read", "  ", 0.99f, 1.0f, false},
      {"digits alone", "250 42", 0.97f, 1.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(latin_first_look(c.text, c.confidence, c.ink_read, known), c.stands);
  }
  // Without the dictionaries there is no first look.
  EXPECT_FALSE(latin_first_look("Meet at the east gate", 0.99f, 1.0f, {}));
}

// ---- choosing and merging readings -------------------------------------

LineReading db_reading(std::string text, float confidence, std::vector<float> characters = {}) {
  if (characters.empty()) characters.assign(common::unicode::code_point_count(text), confidence);
  return LineReading{std::move(text), confidence, std::move(characters), {}, 0};
}

TEST(ChineseVariant, UnsureSimplifiedFormsOfTheDbRecogniserCountAsTraditional) {
  struct Case {
    const char* name;
    LineReading db;
    ChineseVariant variant;
  };
  const Case cases[] = {
      {"sure Simplified forms", db_reading("带五张狼皮来", 0.99f), ChineseVariant::Simplified},
      {"unsure Simplified forms", db_reading("带五张狼皮来", 0.97f, {0.6f, 0.99f, 0.7f, 0.99f, 0.99f, 0.55f}),
       ChineseVariant::Traditional},
      {"one unsure among sure ones", db_reading("带五张狼皮来", 0.97f, {0.99f, 0.99f, 0.99f, 0.99f, 0.99f, 0.63f}),
       ChineseVariant::Simplified},
      {"Traditional forms", db_reading("團隊缺治療", 0.99f), ChineseVariant::Traditional},
      {"shared characters only", db_reading("十分", 0.6f), ChineseVariant::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(db_variant(c.db), c.variant) << c.name;
  // 别 is what the recogniser writes for 別 too where its list lacks 別: a
  // sure 别 then counts for neither script, and 頭 tells the line's.
  const auto lacks = [](char32_t cp) { return cp != U'別'; };
  EXPECT_EQ(db_variant(db_reading("别回頭", 0.99f)), ChineseVariant::Unknown);
  EXPECT_EQ(db_variant(db_reading("别回頭", 0.99f), lacks), ChineseVariant::Traditional);
  EXPECT_EQ(db_variant(db_reading("别回头", 0.99f), lacks), ChineseVariant::Simplified);
  // Without a Traditional character it still counts against the unsure
  // forms of a Simplified line over a busy picture.
  EXPECT_EQ(db_variant(db_reading("别说来", 0.9f, {0.99f, 0.99f, 0.6f}), lacks), ChineseVariant::Simplified);
}

TEST(MergeReadings, TesseractFillsWhatTheDbRecogniserCouldNotRead) {
  struct Case {
    const char* name;
    LineReading db;
    const char* tesseract;
    ChineseVariant variant;
    const char* merged;
  };
  const Case cases[] = {
      // Its list has almost no kana: the kana come from Tesseract, the Han
      // characters the DB recogniser was sure of stay (橋, not 描).
      {"kana gaps", db_reading("北の橋崩。", 0.95f), "北の描が崩れてしまった。", ChineseVariant::Unknown,
       "北の橋が崩れてしまった。"},
      // A Han character aligns with Tesseract's Han misreading, not with kana.
      {"Han with Han", db_reading("北の崩。", 0.95f), "北の橋が衣れてしまった。", ChineseVariant::Unknown,
       "北の橋が崩れてしまった。"},
      {"Han with Han, not with punctuation", db_reading("北の橋崩", 0.95f), "北の橋が月れてしまった。",
       ChineseVariant::Unknown, "北の橋が崩れてしまった。"},
      // A mark is no misread of a letter: the DB's final mark stays after
      // the kana that only Tesseract read.
      {"a mark with no letter", db_reading("港の商人信用。", 0.9f), "港の商人を信用するな", ChineseVariant::Unknown,
       "港の商人を信用するな。"},
      {"an unsure character is replaced", db_reading("團隧副本", 0.9f, {0.99f, 0.6f, 0.99f, 0.99f}), "團隊副本",
       ChineseVariant::Traditional, "團隊副本"},
      {"a Simplified form in a Traditional line", db_reading("别相信", 0.97f), "別相信", ChineseVariant::Traditional,
       "別相信"},
      {"a sure character stays", db_reading("别相信", 0.97f), "別相信", ChineseVariant::Unknown, "别相信"},
      // A Japanese line (kana) writes the Traditional form Tesseract read,
      // not the Simplified one the DB recogniser's list has; another Han
      // character in its place is no such form and the sure reading stays.
      {"a Simplified form in a Japanese line", db_reading("錆键手入。", 0.97f), "錆びた鍵を手に入れた。",
       ChineseVariant::Unknown, "錆びた鍵を手に入れた。"},
      {"a sure character in a Japanese line", db_reading("錆键手入。", 0.97f), "錆びた鋭を手に入れた。",
       ChineseVariant::Unknown, "錆びた键を手に入れた。"},
      {"Traditional characters missing from the list", db_reading("北的橋已經塌了。", 0.9f), "北邊的橋已經場了。",
       ChineseVariant::Traditional, "北邊的橋已經塌了。"},
      {"Tesseract's Latin noise is not taken", db_reading("港の商人", 0.95f), "港の商人Ww", ChineseVariant::Unknown,
       "港の商人"},
      // Its half-width marks are the line's full-width ones.
      {"an exclamation mark only Tesseract read", db_reading("募集中", 0.65f), "レイドのヒーラーを募集中です !",
       ChineseVariant::Unknown, "レイドのヒーラーを募集中です！"},
      {"a mark inside the line", db_reading("上新覚。", 0.95f), "レベルが上がった ! 新しいスキルを覚えた。",
       ChineseVariant::Unknown, "レベルが上がった！新しいスキルを覚えた。"},
      {"a question mark at the end", db_reading("今夜人", 0.9f), "今夜ダンジョンに行く人いますか ?",
       ChineseVariant::Unknown, "今夜ダンジョンに行く人いますか？"},
      {"a question mark inside the line is the grain", db_reading("等級提升！學了新技能。", 0.8f),
       "等級提升 ! 學會了 ? 新技能。", ChineseVariant::Traditional, "等級提升！學會了新技能。"},
      // The ellipsis's small dots, which the DB recogniser seldom reads.
      {"an ellipsis only Tesseract read", db_reading("地図終", 0.95f), "地図はここで終わっている……",
       ChineseVariant::Unknown, "地図はここで終わっている……"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_readings(c.db, c.tesseract, c.variant), c.merged);
  }
  // A kanji of a Japanese line that the DB recogniser's list lacks is one it
  // read as a lookalike it has, however sure: Tesseract's stands. Where the
  // list is not known, or the line has no kana, the sure reading stays.
  const auto lacks_nuke = [](char32_t cp) { return cp != U'抜'; };
  const LineReading sure = db_reading("水車小屋下拔道", 0.97f);
  EXPECT_EQ(merge_readings(sure, "水車小屋の下の抜け道", ChineseVariant::Unknown, lacks_nuke), "水車小屋の下の抜け道");
  EXPECT_EQ(merge_readings(sure, "水車小屋の下の抜け道", ChineseVariant::Unknown), "水車小屋の下の拔け道");
  EXPECT_EQ(merge_readings(db_reading("拔道", 0.97f), "抜道", ChineseVariant::Unknown, lacks_nuke), "拔道");
}

TEST(ChooseReading, ScriptEvidenceAndConfidenceDecide) {
  struct Case {
    const char* name;
    LineReading db;
    double coverage;
    double glyphs;
    std::vector<Candidate> tesseract;
    const char* chosen;
  };
  const Case cases[] = {
      {"Latin read whole stays", db_reading("Meet at the gate", 0.97f), 2.1, 8, {}, "Meet at the gate"},
      {"Hangul where the DB recogniser read nothing", db_reading("", 0.0f), 0.0, 13,
       {{Reader::Korean, "녹슨 열쇠를 얻었습니다.", 0.2f}, {Reader::Japanese, "二全岩人", 0.3f}},
       "녹슨 열쇠를 얻었습니다."},
      {"a reading that does not fit its model loses", db_reading("", 0.0f), 0.0, 5,
       {{Reader::Korean, "0 EEE", 0.9f}}, ""},
      {"kana fill a Japanese line", db_reading("港の商人信用。", 0.97f), 0.62, 11,
       {{Reader::Japanese, "港の商人を信用するな。", 0.8f}, {Reader::Korean, "항구", 0.1f}}, "港の商人を信用するな。"},
      {"Traditional fills a Traditional line", db_reading("你獲得了一把生的匙。", 0.94f), 0.65, 12,
       {{Reader::Japanese, "保獲得了ー把生鐘的鐘邊", 0.32f}, {Reader::Traditional, "你獲得了一把生鏽的鑰匙。", 0.85f}},
       "你獲得了一把生鏽的鑰匙。"},
      {"a kanji-only Japanese reading leaves a whole Chinese line alone", db_reading("今天天气很好", 0.96f), 1.0, 6,
       {{Reader::Japanese, "今天天気很好", 0.9f}}, "今天天气很好"},
      // A small shadowed line of kana that the Korean model made a few
      // syllables of, a little more confident than the Japanese model:
      // the reading that explains the line's eleven glyphs wins.
      {"kana read as a few Hangul syllables", db_reading("", 0.0f), 0.0, 11,
       {{Reader::Korean, "스레 2푸년", 0.41f}, {Reader::Japanese, "持ち物がいっぱいです。", 0.38f}},
       "持ち物がいっぱいです。"},
      // And the reverse: a Korean line the Japanese model made a few kanji of.
      {"Hangul read as a few kanji", db_reading("", 0.0f), 0.0, 12,
       {{Reader::Korean, "북쪽 다리가 무너졌습니다.", 0.55f}, {Reader::Japanese, "北の二人です", 0.6f}},
       "북쪽 다리가 무너졌습니다."},
      // The DB recogniser made Han lookalikes of a Hangul line, unsure of them.
      {"Hangul over an unsure Han reading", db_reading("7水号救合4.", 0.69f), 1.0, 7,
       {{Reader::Korean, "가방이 가득 찼습니다.", 0.8f}, {Reader::Japanese, "水号", 0.4f}}, "가방이 가득 찼습니다."},
      {"a sure Han reading stays", db_reading("十分钟后见面。", 0.97f), 1.0, 7,
       {{Reader::Korean, "십분 후에", 0.8f}}, "十分钟后见面。"},
      // A whole Han reading nearly sure of itself, whose Traditional fill
      // Tesseract was unsure of: a Korean jumble does not take its place.
      {"a nearly sure whole Han reading beside an unsure fill", db_reading("第三章，沉人中的港口", 0.87f), 0.91, 11,
       {{Reader::Korean, "루드루 ㆍ 등머89※디", 0.33f}, {Reader::Traditional, "第三章沉入霧中的港口", 0.0f}},
       "第三章，沉入霧中的港口"},
      // The same, where the unsure Traditional reading is of the grain round
      // a shadowed Simplified line, not of its glyphs: it fills nothing.
      {"an unsure fill of other characters leaves a whole Han reading alone", db_reading("把利F的药水天台炼金术士", 0.76f),
       1.2, 10, {{Reader::Traditional, "犯刺下的寺水與給首人金水下", 0.22f}, {Reader::Japanese, "制下交区永洲符放金洲土", 0.0f}},
       "把利F的药水天台炼金术士"},
      // Tesseract's line confidence is its least sure word's: 0 for a whole
      // Korean line, beside the DB recogniser's sure reading of one glyph.
      {"a whole Hangul reading over a DB reading of one glyph", db_reading("   ！", 0.66f), 1.0 / 12, 12,
       {{Reader::Korean, "레이드 힐러 구합니다, 곡말 주세요!", 0.0f}, {Reader::Japanese, "串9|ビ宮村習", 0.0f}},
       "레이드 힐러 구합니다, 곡말 주세요!"},
      // A Korean line the Japanese model made a jumble of kana, Han, Latin
      // letters and digits of, a little more confident than the Korean one.
      {"a jumble of scripts loses to Hangul", db_reading("：", 0.88f), 0.05, 21,
       {{Reader::Japanese, "中垂下言き9!人1G呈言0レト", 0.26f},
        {Reader::Korean, "퀘스트 갱신: 은 물방앗간으로 돌아가라.", 0.23f}},
       "퀘스트 갱신: 은 물방앗간으로 돌아가라."},
      // Where both explain the line, confidence decides.
      {"both whole: the more confident", db_reading("", 0.0f), 0.0, 6,
       {{Reader::Korean, "가방이 가득", 0.5f}, {Reader::Japanese, "持ち物がいっ", 0.7f}}, "持ち物がいっ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_reading(c.db, c.coverage, c.glyphs, c.tesseract).text, c.chosen);
  }
}

TEST(Needs, TheDbReadingTellsWhichModelsReadToo) {
  struct Case {
    const char* name;
    LineReading db;
    double coverage;
    ChineseVariant frame;
    bool japanese, korean, traditional;
  };
  const Case cases[] = {
      {"Latin", db_reading("Your inventory is full.", 0.98f), 2.3, ChineseVariant::Unknown, false, false, false},
      {"nothing read", db_reading("", 0.0f), 0.0, ChineseVariant::Unknown, true, true, false},
      {"Han with gaps", db_reading("北の崩", 0.85f), 0.4, ChineseVariant::Unknown, true, false, false},
      // (An unsure Simplified form may be a Traditional glyph's: that model too.)
      {"digits and Han for a Hangul line", db_reading("号422 24号  67149.", 0.73f), 0.92, ChineseVariant::Unknown, true,
       true, true},
      // Read in part too: the Korean model still reads it (a Han
      // character with gaps alone calls only the Japanese one).
      {"a Han and digits for part of a Hangul line", db_reading("对44..", 0.66f), 0.52, ChineseVariant::Unknown, true,
       true, true},
      {"Latin with numbers", db_reading("Server restarted at 10:42.", 0.95f), 2.0, ChineseVariant::Unknown, false, false,
       false},
      {"a time stamp read, the rest of the line not", db_reading("[21:23]：.", 0.86f), 0.45, ChineseVariant::Unknown,
       true, true, false},
      {"whole Simplified", db_reading("北边的桥已经塌了。", 0.95f), 1.0, ChineseVariant::Simplified, false, false, false},
      {"Traditional characters", db_reading("團隊副本缺治療", 0.95f), 1.0, ChineseVariant::Unknown, false, false, true},
      {"shared characters in a Traditional frame", db_reading("十分在门見面", 0.9f), 0.9, ChineseVariant::Traditional,
       false, false, true},
      // (車 is Traditional: that model reads it too.)
      {"whole Han, unsure: Hangul or katakana lookalikes", db_reading("夕工卜更新：古水車小屋", 0.82f), 1.0,
       ChineseVariant::Unknown, true, true, true},
      {"whole Han, unsure, shared characters", db_reading("水 水 大", 0.7f), 1.0, ChineseVariant::Unknown, true, true,
       false},
  };
  // A Chinese line read surely and almost whole, but for two glyphs passed
  // over (誰 and 訴, missing from the list): the Traditional model reads it.
  // The same line read whole needs nothing.
  LineReading passed_over = stepped("磨坊下面的地道，是告你的？", {2, 7, 12, 17, 22, 27, 32, 36, 42, 52, 62, 67, 72});
  const Needs gaps = needs_of(passed_over, 0.89, ChineseVariant::Unknown);
  EXPECT_TRUE(gaps.traditional);
  EXPECT_FALSE(gaps.korean);
  // Not so a column, nor a line read unsurely.
  EXPECT_FALSE(needs_of(passed_over, 0.89, ChineseVariant::Unknown, true).traditional);
  LineReading unsure = passed_over;
  unsure.confidence = 0.6f;
  EXPECT_FALSE(needs_of(unsure, 0.89, ChineseVariant::Unknown).traditional);
  LineReading whole = stepped("磨坊下面的地道，是谁告诉你的？", {2, 7, 12, 17, 22, 27, 32, 36, 42, 47, 52, 57, 62, 67, 72});
  EXPECT_FALSE(needs_of(whole, 1.0, ChineseVariant::Unknown).any());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Needs n = needs_of(c.db, c.coverage, c.frame);
    EXPECT_EQ(n.japanese, c.japanese);
    EXPECT_EQ(n.korean, c.korean);
    EXPECT_EQ(n.traditional, c.traditional);
  }
}

TEST(Ellipsis, TheDotsThatEndACjkLineAreItsEllipsis) {
  struct Case {
    const char* read;
    int dots;
    const char* written;
  };
  const Case cases[] = {
      {"原来地图到这里就结束了......", 6, "原来地图到这里就结束了……"},
      {"地図はここで終わっている.…………", 6, "地図はここで終わっている……"},
      {"地図はここで終わっている,….…,", 6, "地図はここで終わっている……"},
      {"原来地图到这里就结束了", 6, "原来地图到这里就结束了……"},
      {"原来地图到这里就结束了..··", 5, "原来地图到这里就结束了……"},
      {"それで…", 3, "それで…"},
      {"それで.. ", 3, "それで…"},
      // Hangul's are full stops.
      {"지도는 여기서 끝나는구나...", 3, "지도는 여기서 끝나는구나..."},
      {"지도는 여기서 끝나는구나,,,", 3, "지도는 여기서 끝나는구나..."},
      {"지도는 여기서 끝나는구나", 6, "지도는 여기서 끝나는구나......"},
      // Fewer than three dots, or a line of none of these scripts.
      {"終わり。", 1, "終わり。"},
      {"終わり..", 2, "終わり.."},
      {"끝났어.", 1, "끝났어."},
      {"So this is where the map ends...", 3, "So this is where the map ends..."},
      {"So this is where the map ends,,,", 3, "So this is where the map ends,,,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    EXPECT_EQ(with_counted_ellipsis(c.read, c.dots), c.written);
  }
}

TEST(EndMark, OneReadingOfALineGetsTheEndMarkThatTheOtherKept) {
  struct Case {
    const char* reading;
    const char* other;
    const char* written;
  };
  const Case cases[] = {
      {"港商人信用寸", "港の商人信用。", "港商人信用寸。"},
      {"레이드 힐러 구합니다", "레이드 힐러 구합니다!", "레이드 힐러 구합니다!"},
      // Its own mark stands, as does any other last mark; a comma or a
      // bracket ends no sentence; nothing comes of an empty reading.
      {"等级提升！", "等级提升。", "等级提升！"},
      {"你好」", "你好。", "你好」"},
      {"你好", "你好，", "你好"},
      {"静かにして、", "静かにして。", "静かにして、"},
      // A dot or a comma where the other read a full stop is the stop.
      {"火车又晚点了，", "火车又晚点了。", "火车又晚点了。"},
      {"今晚暴風雨會來到山谷·", "今晚暴風雨會來到山谷。", "今晚暴風雨會來到山谷。"},
      {"안전해,", "안전해.", "안전해."},
      {"", "你好。", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    const LineReading out = with_end_mark_of(db_reading(c.reading, 0.9f), db_reading(c.other, 0.8f));
    EXPECT_EQ(out.text, c.written);
    EXPECT_EQ(out.confidence, 0.9f);
    // Still one confidence per character.
    EXPECT_EQ(out.character_confidences.size(), common::unicode::code_point_count(out.text));
  }
}

// Which lines of a frame are its picture: each case a frame's lines, and the
// ones that go.
TEST(PictureLines, UnsureLinesOverAPictureGoBesideTextMeantToBeRead) {
  struct Case {
    const char* name;
    std::vector<WrittenLine> lines;
    std::vector<bool> picture;
  };
  const WrittenLine subtitle{0.85f, true, true, ""};    // a light fill over a moving picture
  const WrittenLine sure{0.95f, true, false, ""};       // read surely, not set off
  const WrittenLine middling{0.7f, true, false, ""};    // over the picture, fairly sure
  const WrittenLine unsure{0.45f, true, false, ""};     // over the picture, unsure
  const WrittenLine speck{0.05f, true, true, ""};       // a speck that passed for a light fill
  const WrittenLine speck_plain{0.1f, true, false, ""};  // a piece of the picture read as text
  const WrittenLine flat_unsure{0.2f, false, false, ""}; // unsure, over a flat ground
  // A shadowed caption over the picture that lost its edge to it, and what
  // the picture's pattern reads as at the same confidence.
  const WrittenLine caption{0.54f, true, false, "レイドのヒーラーを人募集中です！"};
  const WrittenLine repeated{0.54f, true, false, "つついうがうつつがういついつい"};
  const WrittenLine garbled{0.49f, true, false, "把利下的寺水與給首人金水下"};
  const WrittenLine short_varied{0.54f, true, false, "|레버에인개"};
  const Case cases[] = {
      {"a subtitle and the picture read unsurely", {subtitle, unsure, speck_plain}, {false, true, true}},
      {"a subtitle and a speck of light", {subtitle, speck}, {false, true}},
      {"a line read surely and the picture", {sure, unsure, speck}, {false, true, true}},
      {"a fair line and a piece of the picture, nothing set off or sure", {middling, unsure, speck_plain}, {false, false, true}},
      {"nothing but unsure text over a picture stays", {unsure, speck_plain}, {false, false}},
      {"nothing but a speck stays", {speck}, {false}},
      {"over a flat ground nothing is the picture", {sure, flat_unsure}, {false, false}},
      {"a long varied reading at half sure stays beside a subtitle", {subtitle, caption}, {false, false}},
      {"a few kana over and over go", {subtitle, repeated}, {false, true}},
      {"below half sure even a varied reading goes", {subtitle, garbled}, {false, true}},
      {"a few varied letters go", {sure, short_varied}, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picture_lines(c.lines), c.picture);
  }
}

// ---- columns -----------------------------------------------------------

TEST(ArrangeBoxes, StackedGlyphsAndRowsAcrossColumnsBecomeColumns) {
  std::vector<Rect> boxes = {
      Rect{40, 400, 500, 30},                                               // a line
      Rect{600, 40, 30, 200},                                               // a column the detector found
      Rect{900, 40, 24, 24}, Rect{900, 70, 24, 24}, Rect{901, 100, 22, 24},  // a column glyph by glyph
      Rect{1100, 40, 60, 24}, Rect{1100, 70, 61, 24}, Rect{1101, 100, 60, 24}, Rect{1100, 130, 60, 24},  // two columns, row by row
      Rect{300, 40, 24, 24}, Rect{300, 70, 24, 24},                         // two glyphs: too few
      Rect{600, 245, 30, 28},                                               // a glyph below the found column
  };
  const BoxLayout layout = arrange_boxes(boxes);
  ASSERT_EQ(layout.columns.size(), 3u);
  EXPECT_EQ(layout.columns[0], (Rect{1100, 40, 61, 114}));
  EXPECT_EQ(layout.columns[1], (Rect{900, 40, 24, 84}));
  EXPECT_EQ(layout.columns[2], (Rect{600, 40, 30, 233}));
  EXPECT_THAT(layout.lines, testing::UnorderedElementsAre(Rect{40, 400, 500, 30}, Rect{300, 40, 24, 24}, Rect{300, 70, 24, 24}));
}

// Glyphs of a terminal's rows, one under another where the row's other
// words were boxed apart from them, stack with a row's spacing between them,
// and a stroke boxed apart does not close the gap: they stay lines.
TEST(ArrangeBoxes, GlyphsStackedAsFarApartAsRowsStayLines) {
  const std::vector<Rect> boxes = {Rect{506, 11, 25, 21}, Rect{507, 41, 23, 29}, Rect{512, 66, 15, 13},
                                   Rect{507, 74, 23, 26}, Rect{507, 109, 23, 24}};
  const BoxLayout layout = arrange_boxes(boxes);
  EXPECT_TRUE(layout.columns.empty());
  EXPECT_EQ(layout.lines.size(), boxes.size());

  // Rows closer together, each with a word boxed whole beside its glyph.
  const std::vector<Rect> rows = {Rect{415, 74, 23, 27},  Rect{416, 105, 24, 27}, Rect{415, 139, 25, 25},
                                  Rect{117, 74, 115, 27}, Rect{117, 105, 115, 28}, Rect{1, 142, 237, 21}};
  const BoxLayout terminal = arrange_boxes(rows);
  EXPECT_TRUE(terminal.columns.empty());
  EXPECT_EQ(terminal.lines.size(), rows.size());
}

TEST(ArrangeBoxes, StackedLinesOfTextStayLines) {
  // Lines of a paragraph share their left edge but are too wide for rows of columns.
  const BoxLayout layout = arrange_boxes({Rect{40, 40, 400, 24}, Rect{40, 70, 380, 24}, Rect{40, 100, 300, 24}});
  EXPECT_TRUE(layout.columns.empty());
  EXPECT_EQ(layout.lines.size(), 3u);
}

// A terminal with a CJK monospace font: every glyph boxed on its own, a
// glyph's width apart in a row, rows half a glyph apart. Vertical writing
// boxed glyph by glyph: a tenth of a glyph apart in a column, columns half
// a glyph apart. The same grid, read the two ways.
TEST(ArrangeBoxes, AGridOfGlyphsIsLinesOrColumnsByHowCloseItsGlyphsStack) {
  auto grid = [](double across, double down, int rows, int columns) {
    std::vector<Rect> boxes;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) boxes.push_back(Rect{10 + c * (28 + across), 10 + r * (28 + down), 28, 28});
    }
    return boxes;
  };
  const BoxLayout terminal = arrange_boxes(grid(28, 12, 5, 12));
  EXPECT_TRUE(terminal.columns.empty());
  ASSERT_EQ(terminal.lines.size(), 5u);
  for (const Rect& line : terminal.lines) EXPECT_EQ(line.width, 11 * 56 + 28);
  // One glyph further down than the others in its row still belongs to it.
  std::vector<Rect> uneven = grid(28, 12, 3, 12);
  uneven[13].y += 6;
  uneven[13].height += 4;
  EXPECT_EQ(arrange_boxes(uneven).lines.size(), 3u);

  const BoxLayout vertical = arrange_boxes(grid(14, 3, 8, 4));
  EXPECT_TRUE(vertical.lines.empty());
  EXPECT_EQ(vertical.columns.size(), 4u);
}

// The detector's column box over rows of a terminal's wide cells: its
// glyphs lie half a glyph apart, and it is cut into a box per glyph; a
// column of vertical writing stays whole.
TEST(SplitLooseColumns, ColumnsOfGlyphsSetApartAreCutIntoGlyphs) {
  auto frame_of = [](int pitch) {
    Frame f;
    f.width = 100, f.height = 300;
    f.rgba.assign(std::size_t{f.width} * f.height * 4, 255);
    for (int g = 0; g < 5; ++g) {
      for (int y = 10 + g * pitch; y < 10 + g * pitch + 24; ++y) {
        for (int x = 40; x < 64; ++x) {
          std::uint8_t* p = &f.rgba[(std::size_t(y) * f.width + x) * 4];
          p[0] = p[1] = p[2] = 0;
        }
      }
    }
    return f;
  };
  const Rect line{5, 120, 90, 20};
  const std::vector<Rect> loose = split_loose_columns(frame_of(36), {Rect{38, 8, 28, 4 * 36 + 28}, line});
  ASSERT_EQ(loose.size(), 6u);
  EXPECT_EQ(loose[0], (Rect{38, 10, 28, 24}));
  EXPECT_EQ(loose[4], (Rect{38, 10 + 4 * 36, 28, 24}));
  EXPECT_EQ(loose[5], line);
  const Rect column{38, 8, 28, 4 * 27 + 28};
  EXPECT_THAT(split_loose_columns(frame_of(27), {column}), testing::ElementsAre(column));
}

TEST(WordSpaces, ALineReadWithoutItsGapsTakesThemFromAReadingWithThem) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Brb,dinner.keepmyspotinline!", "Brb, dinner. Keep my spot in tine!", "Brb, dinner. keep my spot in line!"},
      // A character only the spaced reading has carries its space onward.
      {"Questupdated:lighthe", "Quest updated: light the", "Quest updated: ligh the"},
      // Too different, or nothing to take: as it was.
      {"Healerhere", "kKealewr slets raid", "Healerhere"},
      {"Meet me there", "Meetme there", "Meet me there"},
      // Letters set apart in a title: Tesseract splits words where the
      // reading has its spaces right.
      {"Chapter 3: Fog over Harrow's End", "} Cha pter 3t Fo Gover Herrowissend", "Chapter 3: Fog over Harrow's End"},
      {"Bringthree potions tothe", "Bring three potions to the", "Bring three potions to the"},
      {"北の門は", "北 の 門 は", "北の門は"},
  };
  for (const auto& [reading, spaced, want] : cases) EXPECT_EQ(with_word_spaces(reading, spaced), want) << reading;
}

// Dark blocks on white: glyphs of `size` in columns at the given x, `rows`
// high, `pitch` apart.
cv::Mat columns_picture(int width, int height, const std::vector<int>& xs, int size, int rows, int pitch) {
  cv::Mat ink(height, width, CV_8U, cv::Scalar(255));
  for (int x : xs) {
    for (int r = 0; r < rows; ++r) cv::rectangle(ink, cv::Rect(x, 5 + r * pitch, size, size), cv::Scalar(0), cv::FILLED);
  }
  return ink;
}

TEST(SeparateColumns, ColumnsApartRightToLeftAndGlyphGapsIgnored) {
  const cv::Mat two = columns_picture(80, 200, {5, 45}, 24, 5, 30);
  EXPECT_THAT(separate_columns(two), testing::ElementsAre(cv::Range(45, 69), cv::Range(5, 29)));

  // One column of 川-like glyphs: three strokes with narrow gaps.
  cv::Mat strokes(200, 40, CV_8U, cv::Scalar(255));
  for (int x : {8, 17, 26}) cv::rectangle(strokes, cv::Rect(x, 5, 4, 180), cv::Scalar(0), cv::FILLED);
  EXPECT_THAT(separate_columns(strokes), testing::ElementsAre(cv::Range(8, 30)));

  EXPECT_TRUE(separate_columns(cv::Mat(50, 50, CV_8U, cv::Scalar(255))).empty());
}

TEST(GlyphCells, RowsOfInkMergeIntoSquareCells) {
  // Glyphs 24 high and wide, 30 apart; the third is 三-like: three bars.
  cv::Mat ink = columns_picture(24, 200, {0}, 24, 2, 30);
  for (int y : {66, 75, 84}) cv::rectangle(ink, cv::Rect(0, y, 24, 4), cv::Scalar(0), cv::FILLED);
  EXPECT_THAT(glyph_cells(ink), testing::ElementsAre(cv::Range(5, 29), cv::Range(35, 59), cv::Range(66, 88)));

  const cv::Mat row = reflow_column(ink, glyph_cells(ink));
  EXPECT_EQ(row.rows, 24);
  EXPECT_EQ(row.cols, 3 * 24 + 2 * 4);  // cells a sixth of the glyph apart
}

// A column of four ring-shaped glyphs, 20 pixels wide with strokes of 4,
// in `fill` over `background`, each with a drop shadow 3 pixels down and
// right when one is given; the frame's pixels in RGBA.
Frame ring_column(cv::Vec3b fill, cv::Vec3b background, std::optional<cv::Vec3b> shadow) {
  cv::Mat bgr(150, 100, CV_8UC3, background);
  for (int k = 0; k < 4; ++k) {
    const cv::Rect glyph(40, 20 + 28 * k, 20, 20);
    if (shadow) cv::rectangle(bgr, glyph + cv::Point(3, 3), *shadow, 4);
    cv::rectangle(bgr, glyph, fill, 4);
  }
  Frame frame{100, 150, std::vector<std::uint8_t>(100 * 150 * 4)};
  cv::Mat rgba(150, 100, CV_8UC4, frame.rgba.data());
  cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  return frame;
}

TEST(ColumnItems, TheGreyRowIsDarkGlyphsOnWhiteWithoutTheShadow) {
  struct Case {
    const char* name;
    cv::Vec3b fill;
    cv::Vec3b background;
    std::optional<cv::Vec3b> shadow;
  };
  const Case cases[] = {
      {"dark on light", {30, 30, 30}, {235, 235, 235}, std::nullopt},
      {"light on dark", {230, 230, 230}, {40, 40, 40}, std::nullopt},
      {"yellow with a dark shadow on grey", {40, 220, 250}, {128, 128, 128}, cv::Vec3b{10, 10, 10}},
  };
  cv::Mat dark_on_light;  // the dark pixels of the first case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Item> items = column_items(ring_column(c.fill, c.background, c.shadow), Rect{36, 16, 30, 112});
    ASSERT_EQ(items.size(), 1u);
    const Item& item = items[0];
    EXPECT_TRUE(item.vertical);
    EXPECT_EQ(item.glyphs, 4);
    ASSERT_FALSE(item.plain.empty());
    // Four glyphs side by side, as tall as the rows Tesseract reads best.
    EXPECT_GT(item.plain.cols, 3 * item.plain.rows);
    EXPECT_NEAR(item.plain.rows - 20, kCleanTextHeight, 8);
    // The margin is white, and the dark pixels are the rings' strokes,
    // where they are for dark text on light: not the shadow's.
    EXPECT_GT(cv::mean(item.plain.rowRange(0, 8))[0], 250);
    const cv::Mat dark = item.plain < 100;
    if (dark_on_light.empty()) dark_on_light = dark;
    ASSERT_EQ(dark.size(), dark_on_light.size());
    const double both = cv::countNonZero(dark & dark_on_light), either = cv::countNonZero(dark | dark_on_light);
    EXPECT_GT(both / either, 0.7);
    // Around and inside the rings white, as the margin, not the
    // background's own grey: only the strokes' anti-aliased edges are grey.
    const int grey = cv::countNonZero((item.plain >= 100) & (item.plain < 200));
    EXPECT_LT(grey, cv::countNonZero(dark) / 4);
    // The DB recogniser reads that row too.
    ASSERT_EQ(item.db_input.type(), CV_8UC3);
  }
}

TEST(TurnedReadings, MapBackToTheUprightColumn) {
  // The inverse of what the vertical pass expects from a vertical reading.
  const Line upright{"縦書き", Rect{3, 10, 20, 150}, 0.8f};
  const Line turned = upright_to_turned(upright, 200);
  const Line back = turned_to_upright(turned, 200);
  EXPECT_EQ(back.text, upright.text);
  EXPECT_EQ(back.bbox, upright.bbox);
  EXPECT_EQ(back.confidence, upright.confidence);
}

// ---- cleaning ----------------------------------------------------------

// Text-like strokes (bars) in `fill`, optionally outlined, over a random
// colourful background; `line` is where the text lies.
cv::Mat text_crop(cv::Vec3b fill, std::optional<cv::Vec3b> outline, bool busy, cv::Rect& line) {
  cv::Mat bgr(60, 200, CV_8UC3);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> channel(0, 255);
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      bgr.at<cv::Vec3b>(y, x) = busy ? cv::Vec3b(channel(rng), channel(rng), channel(rng)) : cv::Vec3b(128, 128, 128);
    }
  }
  line = cv::Rect(10, 12, 180, 36);
  for (int k = 0; k < 12; ++k) {
    const cv::Rect stroke(16 + 14 * k, 16, 6, 28);
    if (outline) cv::rectangle(bgr, cv::Rect(stroke.x - 3, stroke.y - 3, stroke.width + 6, stroke.height + 6), *outline, cv::FILLED);
    cv::rectangle(bgr, stroke, fill, cv::FILLED);
  }
  return bgr;
}

TEST(Cleaning, TheTextBecomesDarkOnWhiteWhateverItsStyle) {
  struct Case {
    const char* name;
    cv::Vec3b fill;
    std::optional<cv::Vec3b> outline;
    bool busy;
  };
  const Case cases[] = {
      {"dark on grey", {20, 20, 20}, std::nullopt, false},
      {"white outlined in black on grey", {255, 255, 255}, cv::Vec3b{0, 0, 0}, false},
      {"white outlined in black on noise", {255, 255, 255}, cv::Vec3b{0, 0, 0}, true},
      {"yellow outlined in black on noise", {40, 220, 255}, cv::Vec3b{0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Rect line;
    const cv::Mat crop = text_crop(c.fill, c.outline, c.busy, line);
    const auto colour = estimate_text_colour(crop, line);
    ASSERT_TRUE(colour.has_value());
    const cv::Vec3f text = colour->centres[static_cast<std::size_t>(colour->text)];
    EXPECT_LT(cv::norm(text - cv::Vec3f(c.fill[0], c.fill[1], c.fill[2])), 60.0) << text;
    const cv::Mat mask = text_mask(crop, line, *colour);
    // Inside the strokes dark; between them (outline, background) light, on
    // average: a single noise pixel may match the text's colour.
    double strokes = 0, gaps = 0;
    for (int k = 0; k < 12; ++k) {
      strokes += cv::mean(mask(cv::Rect(17 + 14 * k, 18, 4, 24)))[0];
      if (k < 11) gaps += cv::mean(mask(cv::Rect(26 + 14 * k, 18, 1, 24)))[0];
    }
    EXPECT_LT(strokes / 12, 40);
    EXPECT_GT(gaps / 11, 200);
    // Above and below the line, nothing of the noise is left.
    EXPECT_EQ(cv::countNonZero(mask.rowRange(0, 6) < 128), 0);
    EXPECT_EQ(cv::countNonZero(mask.rowRange(54, 60) < 128), 0);
  }
}

// Plain anti-aliased text: its soft edge is no outline, and no stroke that
// touches the background through a gap in that edge may go (the final ㄹ
// of 늘 and the ㄷ of 다 were lost on this line, and Tesseract read 오느은).
TEST(Cleaning, AntiAliasedTextKeepsEveryStroke) {
  const auto frame = load_picture(QV_OCR_UNIT_FIXTURES "/korean-line.png");
  ASSERT_TRUE(frame.has_value());
  for (const Rect box : {Rect{21.6, 28.7, 355, 26.6}, Rect{22.4, 29.3, 354.2, 26.4}}) {
    const double pad = 0.2 * box.height;
    const Rect area = intersection(integral(inset(box, -pad, -pad)), Rect{0, 0, double(frame->width), double(frame->height)});
    // Enlarged first, as clean_line does with small text.
    const cv::Rect original(int(std::floor(box.x - area.x)), int(std::floor(box.y - area.y)), int(std::ceil(box.width)),
                            int(std::ceil(box.height)));
    const double enlarged = kCleanTextHeight / (kTextShare * original.height);
    cv::Mat crop;
    cv::resize(crop_bgr(*frame, area), crop, cv::Size(), enlarged, enlarged, cv::INTER_CUBIC);
    const cv::Rect line = cv::Rect(int(original.x * enlarged), int(original.y * enlarged), int(original.width * enlarged),
                                   int(original.height * enlarged)) &
                          cv::Rect(0, 0, crop.cols, crop.rows);
    const auto colour = estimate_text_colour(crop, line);
    ASSERT_TRUE(colour.has_value());
    const cv::Mat mask = text_mask(crop, line, *colour);
    // Every pixel nearest to the text's colour, in a piece larger than a
    // speck, stays dark.
    cv::Mat text_pixels(crop.rows, crop.cols, CV_8U, cv::Scalar(0));
    for (int y = 0; y < crop.rows; ++y) {
      for (int x = 0; x < crop.cols; ++x) {
        const cv::Vec3b p = crop.at<cv::Vec3b>(y, x);
        const cv::Vec3f f(p[0], p[1], p[2]);
        std::size_t best = 0;
        for (std::size_t k = 1; k < colour->centres.size(); ++k) {
          if (cv::norm(f - colour->centres[k]) < cv::norm(f - colour->centres[best])) best = k;
        }
        if (int(best) == colour->text) text_pixels.at<std::uint8_t>(y, x) = 255;
      }
    }
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(text_pixels, labels, stats, centroids, 8, CV_32S);
    double strokes = 0, kept = 0;
    for (int y = 0; y < crop.rows; ++y) {
      for (int x = 0; x < crop.cols; ++x) {
        const int l = labels.at<int>(y, x);
        if (l == 0 || l >= n || stats.at<int>(l, cv::CC_STAT_AREA) < 6) continue;
        strokes += 1;
        if (mask.at<std::uint8_t>(y, x) < 128) kept += 1;
      }
    }
    ASSERT_GT(strokes, 1000);
    EXPECT_GE(kept, 0.98 * strokes);
  }
}

// White text outlined in black over a background of pale and colourful
// patches: in four colours the fill merges with the pale patches and the
// outline passes for the text, which came out hollow.
TEST(Cleaning, AWhiteFillStandsApartFromPalePartsOfTheBackground) {
  cv::Mat bgr(60, 200, CV_8UC3);
  std::mt19937 rng(27);
  std::uniform_int_distribution<int> channel(0, 255), pale(204, 255);
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      bgr.at<cv::Vec3b>(y, x) = ((x / 25 + y / 20) % 2) == 0 ? cv::Vec3b(pale(rng), pale(rng), pale(rng))
                                                             : cv::Vec3b(channel(rng) / 2, channel(rng), channel(rng) / 3);
    }
  }
  const cv::Rect line(10, 12, 180, 36);
  for (int k = 0; k < 12; ++k) {
    const cv::Rect stroke(16 + 14 * k, 16, 6, 28);
    cv::rectangle(bgr, cv::Rect(stroke.x - 3, stroke.y - 3, stroke.width + 6, stroke.height + 6), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::rectangle(bgr, stroke, cv::Scalar(255, 255, 255), cv::FILLED);
  }
  const cv::Mat clean = clean_line(bgr, line);
  // The crop comes out scaled by this, inside a 10-pixel margin.
  const double scale = kCleanTextHeight / (kTextShare * line.height);
  ASSERT_NEAR(clean.rows, bgr.rows * scale + 20, 2);
  auto at = [&](double x, double y, double w, double h) {
    return cv::mean(clean(cv::Rect(int(10 + x * scale), int(10 + y * scale), int(w * scale), int(h * scale))))[0];
  };
  double fill = 0, outline = 0;
  for (int k = 0; k < 12; ++k) {
    fill += at(17 + 14 * k, 18, 4, 24);
    outline += at(13.5 + 14 * k, 18, 1.5, 24);
  }
  EXPECT_LT(fill / 12, 60);
  EXPECT_GT(outline / 12, 190);
}

TEST(Cleaning, CleanLinesComeOutAtTheSizeTesseractReadsBest) {
  cv::Rect line;
  const cv::Mat crop = text_crop({255, 255, 255}, cv::Vec3b{0, 0, 0}, false, line);
  const cv::Mat clean = clean_line(crop, line);
  const double expected = crop.rows * kCleanTextHeight / (kTextShare * line.height) + 20;
  EXPECT_NEAR(clean.rows, expected, 2);
  EXPECT_EQ(clean.type(), CV_8U);
  EXPECT_FALSE(estimate_text_colour(cv::Mat(60, 200, CV_8UC3, cv::Scalar(90, 90, 90)), line).has_value());
}

// Letters as rings (a stroke round a counter) on a ground: light strokes in a
// dark outline, or dark strokes without one. Where `bar` is set, a band of
// the fill's colour (or `bar_colour`) runs across the crop behind the right
// half of the line and touches the outlines, as a light part of a picture
// does; `gap`: the outlines open on the right where they meet it.
struct RingText {
  cv::Mat bgr;
  cv::Rect line;
  std::vector<cv::Rect> strokes;   // the letters' outer edges
  std::vector<cv::Rect> counters;  // their holes
};

RingText ring_text(cv::Vec3b fill, std::optional<cv::Vec3b> outline, cv::Vec3b ground, bool busy, bool bar,
                   std::optional<cv::Vec3b> bar_colour = std::nullopt, bool gap = false) {
  RingText t;
  t.bgr = cv::Mat(60, 220, CV_8UC3);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> channel(0, 255);
  for (int y = 0; y < t.bgr.rows; ++y) {
    for (int x = 0; x < t.bgr.cols; ++x) {
      t.bgr.at<cv::Vec3b>(y, x) = busy ? cv::Vec3b(channel(rng), channel(rng), channel(rng)) : ground;
    }
  }
  const cv::Rect bar_area(110, 20, 110, 20);
  if (bar) cv::rectangle(t.bgr, bar_area, bar_colour.value_or(fill), cv::FILLED);
  t.line = cv::Rect(14, 12, 190, 36);
  for (int k = 0; k < 10; ++k) {
    const cv::Rect stroke(16 + 19 * k, 16, 12, 28);
    if (outline) cv::rectangle(t.bgr, cv::Rect(stroke.x - 2, stroke.y - 2, stroke.width + 4, stroke.height + 4), *outline, cv::FILLED);
    if (gap && stroke.x > bar_area.x) {
      cv::rectangle(t.bgr, cv::Rect(stroke.br().x, bar_area.y, 2, bar_area.height), *bar_colour, cv::FILLED);
    }
    cv::rectangle(t.bgr, stroke, fill, cv::FILLED);
    const cv::Rect counter(stroke.x + 4, stroke.y + 5, 4, 18);
    cv::rectangle(t.bgr, counter, outline ? *outline : ground, cv::FILLED);
    t.strokes.push_back(stroke);
    t.counters.push_back(counter);
  }
  return t;
}

TEST(LightFill, LightLettersInADarkEdgeKeepTheirFillAndNothingOfThePictureBehind) {
  struct Case {
    const char* name;
    cv::Vec3b fill;
    std::optional<cv::Vec3b> outline;
    cv::Vec3b ground;
    bool busy, bar;
    std::optional<cv::Vec3b> bar_colour = std::nullopt;
    bool gap = false;
  };
  const Case cases[] = {
      {"white in black over noise", {255, 255, 255}, cv::Vec3b{0, 0, 0}, {}, true, false},
      // Light orange touches the fill where the outline opens: it is
      // another colour, and neither joins the fill nor takes it away.
      {"white in black, open onto a light orange bar", {255, 255, 255}, cv::Vec3b{0, 0, 0}, {40, 40, 40}, false, true,
       cv::Vec3b{150, 220, 255}, true},
      {"white in black over noise and a white bar", {255, 255, 255}, cv::Vec3b{0, 0, 0}, {}, true, true},
      {"yellow in black over a yellow bar", {0, 255, 255}, cv::Vec3b{10, 10, 10}, {200, 60, 20}, false, true},
      {"white on a dark ground", {240, 240, 240}, std::nullopt, {40, 30, 30}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RingText t = ring_text(c.fill, c.outline, c.ground, c.busy, c.bar, c.bar_colour, c.gap);
    const auto mask = light_fill_mask(t.bgr, t.line);
    ASSERT_TRUE(mask.has_value());
    ASSERT_EQ(mask->size(), t.bgr.size());
    for (std::size_t k = 0; k < t.strokes.size(); ++k) {
      // The stroke's left and right sides are the fill, the counter is not.
      const cv::Rect& s = t.strokes[k];
      EXPECT_LT(cv::mean((*mask)(cv::Rect(s.x + 1, s.y + 1, 2, s.height - 2)))[0], 30) << k;
      EXPECT_LT(cv::mean((*mask)(cv::Rect(s.x + s.width - 3, s.y + 1, 2, s.height - 2)))[0], 30) << k;
      EXPECT_GT(cv::mean((*mask)(t.counters[k]))[0], 225) << k;
    }
    // The bar, between the letters and past the line's end, stays white.
    if (c.bar) {
      EXPECT_GT(cv::mean((*mask)(cv::Rect(212, 20, 8, 20)))[0], 225);
    }
    EXPECT_EQ(cv::countNonZero(mask->rowRange(0, 8) < 128), 0);
  }
}

// Small glyphs' strokes are a pixel or two of fill with anti-aliased
// sides; the fill keeps them as wide as they are lighter than the middle
// between fill and outline, not only their cores (thinned, kana lost their
// voicing marks to Tesseract).
TEST(LightFill, StrokesKeepTheirAntiAliasedSidesToTheMiddleLevel) {
  cv::Mat bgr(40, 120, CV_8UC3);
  cv::RNG rng(3);
  rng.fill(bgr, cv::RNG::UNIFORM, cv::Scalar(0, 0, 0), cv::Scalar(256, 256, 256));
  const cv::Rect line(10, 8, 100, 24);
  std::vector<int> glyphs;
  for (int x = 14; x + 12 < 110; x += 14) {
    // Outline, then a stroke across the glyph: two rows of full fill
    // between sides of 70 % and 30 % (the middle level lies between them).
    bgr(cv::Rect(x - 2, 12, 14, 16)).setTo(cv::Scalar(0, 0, 0));
    const int levels[] = {77, 178, 255, 255, 178, 77};
    for (int k = 0; k < 6; ++k) bgr(cv::Rect(x, 17 + k, 10, 1)).setTo(cv::Scalar::all(levels[k]));
    glyphs.push_back(x);
  }
  const auto mask = light_fill_mask(bgr, line);
  ASSERT_TRUE(mask.has_value());
  for (int x : glyphs) {
    SCOPED_TRACE(x);
    // The core and the 70 % sides are text, the 30 % sides are not.
    for (int k = 1; k <= 4; ++k) EXPECT_LT(mask->at<std::uint8_t>(17 + k, x + 5), 128) << k;
    EXPECT_GT(mask->at<std::uint8_t>(17, x + 5), 128);
    EXPECT_GT(mask->at<std::uint8_t>(22, x + 5), 128);
  }
}

// The detector's box of a subtitle stops short of a mark standing apart at
// its end ("！", a full stop) or of a first glyph: past the line's ends the
// fill's regions within its rows and a glyph's gap of its glyphs are taken,
// one after another; a light region further off, or above the line, is not.
// Over per-pixel noise, whose light specks enclosed by dark pixels lie all
// along a line, only regions of a glyph's size are taken.
cv::Mat marks_ground(bool noise) {
  cv::Mat bgr(70, 420, CV_8UC3);
  if (noise) {
    cv::RNG rng(5);
    rng.fill(bgr, cv::RNG::UNIFORM, cv::Scalar(0, 0, 0), cv::Scalar(256, 256, 256));
    return bgr;
  }
  // A checkerboard of mid tones in cells of 6 pixels: busy, not noise.
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      bgr.at<cv::Vec3b>(y, x) = (x / 6 + y / 6) % 2 ? cv::Vec3b(40, 120, 160) : cv::Vec3b(150, 60, 90);
    }
  }
  return bgr;
}

// A white fill with a black outline of 2 pixels round it.
void outlined_glyph(cv::Mat& bgr, const cv::Rect& r) {
  bgr(cv::Rect(r.x - 2, r.y - 2, r.width + 4, r.height + 4)).setTo(cv::Scalar(0, 0, 0));
  bgr(r).setTo(cv::Scalar(255, 255, 255));
}

// Seven outlined glyphs from x 62 to 196 (rows 22 to 46), and the box the
// detector gave them.
cv::Rect outlined_line(cv::Mat& bgr) {
  for (int x = 62; x + 14 <= 200; x += 20) outlined_glyph(bgr, cv::Rect(x, 22, 14, 24));
  return cv::Rect(60, 18, 140, 32);
}

TEST(LightFill, MarksPastTheLineEndsJoinIt) {
  for (const bool noise : {false, true}) {
  SCOPED_TRACE(noise ? "over noise" : "over a pattern");
  cv::Mat bgr = marks_ground(noise);
  const cv::Rect line = outlined_line(bgr);
  const cv::Rect first(36, 22, 14, 24);      // a glyph the box missed, a gap of 10 before it
  const cv::Rect stop(210, 38, 6, 6);        // a full stop past the end
  const cv::Rect dots[] = {{232, 32, 4, 4}, {242, 32, 4, 4}, {252, 32, 4, 4}};  // an ellipsis after it
  const cv::Rect far_off(330, 22, 14, 24);   // the picture, far past the marks
  const cv::Rect above(214, 2, 10, 8);       // light above the line's rows
  const cv::Rect panel_edge(24, 12, 3, 44);  // a panel's light edge, above and below the glyphs
  for (const cv::Rect& r : {first, stop, dots[0], dots[1], dots[2], far_off, above, panel_edge}) outlined_glyph(bgr, r);
  const auto mask = light_fill_mask(bgr, line);
  ASSERT_TRUE(mask.has_value());
  auto inked = [&](const cv::Rect& r) { return cv::countNonZero((*mask)(r) < 128) > 0; };
  EXPECT_TRUE(inked(first));
  EXPECT_EQ(inked(stop), !noise);
  for (const cv::Rect& dot : dots) EXPECT_EQ(inked(dot), !noise);
  EXPECT_FALSE(inked(far_off));
  EXPECT_FALSE(inked(above));
  EXPECT_FALSE(inked(panel_edge));
  // clean_light_fill tells the columns its glyphs take, marks and all.
  cv::Range columns;
  ASSERT_TRUE(clean_light_fill(bgr, line, &columns).has_value());
  EXPECT_NEAR(columns.start, first.x, 2);
  EXPECT_NEAR(columns.end, noise ? line.br().x : dots[2].br().x, 3);
  // A crop widened past the line's own crop: the line is judged within
  // its own crop, and the marks beyond it join its fill the same.
  const cv::Rect own(line.x - 7, line.y - 7, line.width + 14, line.height + 14);
  cv::Range widened;
  ASSERT_TRUE(clean_light_fill(bgr, line, &widened, own).has_value());
  EXPECT_NEAR(widened.start, first.x, 2);
  EXPECT_NEAR(widened.end, noise ? line.br().x : dots[2].br().x, 3);
  }
}

// Light cells of a speckled picture run on from a line's end to the crop's
// edge, glyph to glyph: they are the ground, not marks. The same cells
// ending well short of the edge are the line's (an ellipsis).
TEST(LightFill, AGroundOfLightCellsIsNoMarks) {
  for (const bool to_edge : {true, false}) {
    SCOPED_TRACE(to_edge ? "running to the edge" : "ending short of it");
    cv::Mat bgr = marks_ground(false);
    const cv::Rect line = outlined_line(bgr);
    std::vector<cv::Rect> cells;
    for (int x = 210; x + 6 < bgr.cols - 2 && (to_edge || cells.size() < 3); x += 12) cells.emplace_back(x, 34, 6, 6);
    for (const cv::Rect& c : cells) outlined_glyph(bgr, c);
    const auto mask = light_fill_mask(bgr, line);
    ASSERT_TRUE(mask.has_value());
    for (const cv::Rect& c : cells) EXPECT_EQ(cv::countNonZero((*mask)(c) < 128) > 0, !to_edge) << c.x;
  }
}

// A line's fill is looked for past its ends as far as kMarkReach of its
// height, never over another line of its row (which would be read twice).
TEST(LightFill, MarksAreLookedForUpToTheNextLineOfTheRow) {
  const double r = kMarkReach * 20;
  struct Case {
    const char* name;
    std::vector<Rect> lines;
    std::vector<std::pair<double, double>> reach;
  };
  const Case cases[] = {
      {"alone", {Rect{200, 100, 300, 20}}, {{r, r}}},
      {"at the frame's left edge", {Rect{10, 100, 300, 20}}, {{r, r}}},
      {"two halves of a row",
       {Rect{200, 100, 100, 20}, Rect{310, 102, 100, 20}},
       {{r, 10}, {10, r}}},
      {"a line of another row", {Rect{200, 100, 100, 20}, Rect{310, 125, 100, 20}}, {{r, r}, {r, r}}},
      {"a column is none", {Rect{200, 100, 100, 20}, Rect::make_null()}, {{r, r}, {0, 0}}},
      {"a speck reaches nowhere", {Rect{200, 100, 30, 20}}, {{0, 0}}},
      // Its final "……", boxed apart, lower and inside its rows, is no line
      // of the row to the line, which reaches past it; the line is to it.
      {"over its marks boxed apart", {Rect{200, 100, 300, 30}, Rect{500, 108, 70, 18}}, {{75, 145}, {0, 45}}},
      // (whose marks they are not)
      {"over its marks, up to the next line",
       {Rect{200, 100, 300, 30}, Rect{500, 108, 70, 18}, Rect{600, 100, 100, 30}},
       {{75, 100}, {0, 30}, {30, 75}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reach = mark_reach(c.lines);
    ASSERT_EQ(reach.size(), c.reach.size());
    for (std::size_t i = 0; i < reach.size(); ++i) {
      EXPECT_DOUBLE_EQ(reach[i].first, c.reach[i].first) << i;
      EXPECT_DOUBLE_EQ(reach[i].second, c.reach[i].second) << i;
    }
  }
}

TEST(LightFill, DarkTextAndTextWithoutContrastAreNoLightFill) {
  struct Case {
    const char* name;
    cv::Vec3b fill, ground;
  };
  // Their counters are light and enclosed by the dark letters: they must not
  // pass for the text.
  const Case cases[] = {
      {"black on white", {0, 0, 0}, {255, 255, 255}},
      {"dark on mid grey", {20, 20, 20}, {128, 128, 128}},
      {"grey on grey", {150, 150, 150}, {110, 110, 110}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RingText t = ring_text(c.fill, std::nullopt, c.ground, false, false);
    EXPECT_FALSE(light_fill_mask(t.bgr, t.line).has_value());
    EXPECT_FALSE(clean_light_fill(t.bgr, t.line).has_value());
  }
  EXPECT_FALSE(light_fill_mask(cv::Mat(), cv::Rect(0, 0, 10, 10)).has_value());
}

// Over a flat ground the colours tell outlined text apart with its
// anti-aliased edges; the fill's picture is only for a busy picture behind.
TEST(LightFill, AFlatGroundNeedsNoFill) {
  const RingText flat = ring_text({255, 255, 255}, cv::Vec3b{0, 0, 0}, {128, 128, 128}, false, false);
  EXPECT_TRUE(flat_ground(flat.bgr, flat.line));
  EXPECT_TRUE(light_fill_mask(flat.bgr, flat.line).has_value());
  EXPECT_FALSE(clean_light_fill(flat.bgr, flat.line).has_value());
  const RingText busy = ring_text({255, 255, 255}, cv::Vec3b{0, 0, 0}, {}, true, false);
  EXPECT_FALSE(flat_ground(busy.bgr, busy.line));
  EXPECT_TRUE(clean_light_fill(busy.bgr, busy.line).has_value());
}

// clean_line takes the light fill's picture where there is one, at the size
// it gives every clean line.
TEST(LightFill, CleanLineTakesTheFillOfOutlinedText) {
  const RingText t = ring_text({255, 255, 255}, cv::Vec3b{0, 0, 0}, {}, true, true);
  const auto fill = clean_light_fill(t.bgr, t.line);
  ASSERT_TRUE(fill.has_value());
  const cv::Mat clean = clean_line(t.bgr, t.line);
  ASSERT_EQ(clean.size(), fill->size());
  EXPECT_EQ(cv::countNonZero(clean != *fill), 0);
  const double expected = t.bgr.rows * kCleanTextHeight / (kTextShare * t.line.height) + 20;
  EXPECT_NEAR(clean.rows, expected, 2);
}

// A fill mask (255 on the glyphs) of a line of glyphs 24 high in rows 10
// to 34, with the given regions filled too.
cv::Mat fill_with(const std::vector<cv::Rect>& regions) {
  cv::Mat mask(44, 400, CV_8U, cv::Scalar(0));
  for (int x = 10; x + 22 <= 150; x += 26) mask(cv::Rect(x, 10, 22, 24)).setTo(255);
  for (const cv::Rect& r : regions) mask(r).setTo(255);
  return mask;
}

TEST(Ellipsis, TheDotsThatEndALineAreCounted) {
  const cv::Rect line(6, 6, 300, 32);
  auto dot = [](int x, int y = 20) { return cv::Rect(x, y, 4, 4); };
  struct Case {
    const char* name;
    std::vector<cv::Rect> regions;
    int dots;
  };
  const Case cases[] = {
      {"a CJK ellipsis: two cells of three", {dot(160), dot(168), dot(176), dot(186), dot(194), dot(202)}, 6},
      {"three at the foot of the line", {dot(160, 30), dot(168, 30), dot(176, 30)}, 3},
      {"a full stop", {dot(160, 30)}, 0},
      {"nothing but glyphs", {}, 0},
      {"a glyph after the dots", {dot(160), dot(168), dot(176), cv::Rect(186, 10, 22, 24)}, 0},
      {"only the dots of the last run", {dot(160), dot(168), dot(200), dot(208), dot(216)}, 3},
      {"not in a row", {dot(160, 12), dot(168, 28), dot(176, 12)}, 0},
      // "！": a dot under its bar is part of it.
      {"an exclamation mark", {cv::Rect(162, 10, 4, 16), dot(162, 30)}, 0},
      {"specks above the line", {dot(160, 0), dot(168, 0), dot(176, 0)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trailing_dots(fill_with(c.regions), line), c.dots);
  }
}

TEST(LightFill, TheFillIsTheCropsSizeAndReadsOverBlack) {
  cv::Mat bgr = marks_ground(false);
  const cv::Rect line = outlined_line(bgr);
  cv::Mat fill;
  ASSERT_TRUE(clean_light_fill(bgr, line, nullptr, {}, &fill).has_value());
  ASSERT_EQ(fill.size(), bgr.size());
  // The glyphs' cores are in it, their outline and the pattern are not.
  EXPECT_EQ(cv::countNonZero(fill(cv::Rect(64, 24, 10, 20)) == 0), 0);
  EXPECT_EQ(cv::countNonZero(fill(cv::Rect(0, 0, 50, 70))), 0);
  EXPECT_EQ(fill.at<std::uint8_t>(20, 70), 0);  // the outline above the first glyph
  // Over black: the glyphs as they were, the pattern gone but within a
  // pixel of them.
  const cv::Mat over = fill_over_black(bgr, fill, 1);
  EXPECT_EQ(over.at<cv::Vec3b>(30, 68), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(over.at<cv::Vec3b>(5, 5), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(over.at<cv::Vec3b>(30, 300), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(over.at<cv::Vec3b>(30, 61), bgr.at<cv::Vec3b>(30, 61));  // the outline next to a glyph's edge
}

// Glyphs of two thin strokes (as Hangul's jamo stand apart) in words set
// apart: the fill's columns cover half the line's width, its gaps the rest.
// The same glyphs under a box twice as wide (the fill missing from half the
// line) are no light fill.
TEST(LightFill, GapsBetweenGlyphsAndWordsAreWithinTheLine) {
  cv::Mat bgr = marks_ground(false);
  int x = 40;
  for (int word = 0; word < 3; ++word) {
    for (int glyph = 0; glyph < 3; ++glyph, x += 11) {
      outlined_glyph(bgr, cv::Rect(x, 22, 4, 24));
      outlined_glyph(bgr, cv::Rect(x + 7, 22, 4, 24));
      x += 3;
    }
    x += 14;
  }
  const cv::Rect line(38, 18, x - 14 - 3 - 38 + 2, 32);
  bool by_gaps = false;
  EXPECT_TRUE(light_fill_mask(bgr, line, {}, true, &by_gaps).has_value());
  EXPECT_TRUE(by_gaps);
  // Else the fill's own columns must cover it.
  EXPECT_FALSE(light_fill_mask(bgr, line, {}, false, &by_gaps).has_value());
  EXPECT_FALSE(by_gaps);
  // Glyphs close together cover the line by their own columns.
  cv::Mat solid = marks_ground(false);
  for (int g = 0; g < 8; ++g) outlined_glyph(solid, cv::Rect(40 + 14 * g, 22, 11, 24));
  by_gaps = true;
  EXPECT_TRUE(light_fill_mask(solid, cv::Rect(38, 18, 8 * 14, 32), {}, true, &by_gaps).has_value());
  EXPECT_FALSE(by_gaps);
  const cv::Rect half_empty(38, 18, 2 * line.width, 32);
  EXPECT_FALSE(light_fill_mask(bgr, half_empty).has_value());
}

// Five words of four such glyphs pass by their gaps; with the middle word gone
// (of another colour, or lost to the mask) the gaps still cover enough of
// the line, but a stretch of glyphs and gaps is bare: no light fill.
TEST(LightFill, GlyphsMissingFromALineOfGapsLeaveItNoFill) {
  auto words = [](bool middle) {
    cv::Mat bgr = marks_ground(false);
    for (int word = 0, x = 40; word < 5; ++word, x += 14) {
      for (int glyph = 0; glyph < 4; ++glyph, x += 14) {
        if (word == 2 && !middle) continue;
        outlined_glyph(bgr, cv::Rect(x, 22, 4, 24));
        outlined_glyph(bgr, cv::Rect(x + 7, 22, 4, 24));
      }
    }
    return bgr;
  };
  const cv::Rect line(38, 18, 5 * 70 - 14, 32);
  bool by_gaps = false;
  EXPECT_TRUE(light_fill_mask(words(true), line, {}, true, &by_gaps).has_value());
  EXPECT_TRUE(by_gaps);
  EXPECT_FALSE(light_fill_mask(words(false), line).has_value());
}

}  // namespace
