// Settling readings: a reading of a still picture, or an all but certain
// one, stands at once; over a moving picture one waits for a second reading
// that agrees with it; a line whose picture stays keeps its settled text
// whatever later readings say, while one whose picture changed starts
// afresh.

#include "tracker/settler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using tracker::LineEvidence;
using tracker::Settler;

ocr::Line line(std::string text, float confidence, double x = 100, double y = 400) {
  return ocr::Line{false, std::move(text), {x, y, 500, 36}, confidence};
}

// Over a moving picture:
constexpr LineEvidence kNew{false, true, true, true};        // another picture than before, steady
constexpr LineEvidence kSame{true, true, true, true};        // the picture it showed at the reading before
constexpr LineEvidence kChanging{false, false, true, true};  // caught while it changed
// Nothing moves behind it:
constexpr LineEvidence kStill{false, true, false};
constexpr LineEvidence kStillChanging{false, false, false};

// One reading of one line: the text the settler holds for it, or none while
// it is not settled.
std::optional<std::string> settle(Settler& settler, const ocr::Line& l, LineEvidence evidence) {
  const auto& held = settler.read({l}, {evidence});
  if (held.size() != 1 || !held[0].settled) return std::nullopt;
  return held[0].line.text;
}

TEST(Settler, ReadingsOfOnePictureSettleOnceSureOrAgreeingAndThenHoldTheirText) {
  struct Step {
    const char* text;
    float confidence;
    LineEvidence evidence;
    std::optional<std::string> held;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"over a moving picture a reading waits for one that agrees, however sure; later readings of the same "
       "picture change nothing",
       {{"それなら私たちが最初だ。", 0.999f, kNew, std::nullopt},
        {"それなら私たちが最初だ。", 0.6f, kSame, "それなら私たちが最初だ。"},
        {"それがなほ私たちが最初だ。", 0.6f, kSame, "それなら私たちが最初だ。"},
        {"きち私最初だ。", 0.995f, kSame, "それなら私たちが最初だ。"}}},
      {"a sure reading without its last mark is another reading",
       {{"Who opened the lighthouse door", 1.0f, kNew, std::nullopt},
        {"/ho opened the lighthouse d0or", 0.98f, kSame, std::nullopt},
        {"Who opened the lighthouse door?", 0.9f, kSame, std::nullopt},
        {"Who opened the lighthouse door?", 0.9f, kSame, "Who opened the lighthouse door?"}}},
      {"a settled line whose place seems to change over a moving picture, read like its text, is the line it was",
       {{"Hold on to the rope, all of you!", 0.9f, kNew, std::nullopt},
        {"Hold on to the rope, all of you!", 0.9f, kSame, "Hold on to the rope, all of you!"},
        {"Hold on to the rope all of you", 0.9f, kNew, "Hold on to the rope, all of you!"}}},
      {"a still picture reads the same again: any steady reading of it stands at once",
       {{"Meet me behind the blacksmith tonight.", 0.6f, kStill, "Meet me behind the blacksmith tonight."}}},
      {"but not one caught while it changed",
       {{"Meet me behind the", 0.6f, kStillChanging, std::nullopt},
        {"Meet me behind the blacksmith tonight.", 0.6f, kStill, "Meet me behind the blacksmith tonight."}}},
      {"unsure readings wait until two agree, with any reading before",
       {{"を密度私だちが最初だ。", 0.5f, kNew, std::nullopt},
        {"それなら私たちが最初だ。", 0.8f, kSame, std::nullopt},
        {"それなら私たちが最初だ!", 0.7f, kSame, std::nullopt},
        {"それなら私たちが最初だ。", 0.6f, kSame, "それなら私たちが最初だ。"}}},
      {"agreeing is reading the very same text, but for the white space between its words",
       {{"Take the north road before dawn.", 0.6f, kNew, std::nullopt},
        {"take the north road before dawn.", 0.7f, kSame, std::nullopt},
        {"Take the north road before dawn,", 0.7f, kSame, std::nullopt},
        {" Take the  north road before dawn. ", 0.5f, kSame, "Take the north road before dawn."}}},
      {"a reading of a still picture caught while changing waits; the next steady one settles",
       {{"Hello wo", 0.995f, kStillChanging, std::nullopt},
        {"Hello world, traveller.", 0.6f, kStill, "Hello world, traveller."}}},
      {"readings of a picture that changed each time never agree",
       {{"Hel", 0.5f, kChanging, std::nullopt},
        {"Hello wor", 0.5f, kChanging, std::nullopt},
        {"Hello world, trav", 0.5f, kChanging, std::nullopt}}},
      {"other text in the same place is read afresh",
       {{"Meet me at the gate.", 0.995f, kNew, std::nullopt},
        {"Meet me at the gate.", 0.995f, kSame, "Meet me at the gate."},
        {"Bring the silver key.", 0.6f, kNew, std::nullopt},
        {"Bring the silver key.", 0.6f, kSame, "Bring the silver key."}}},
  };
  for (const Case& c : cases) {
    Settler settler;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(settle(settler, line(s.text, s.confidence), s.evidence), s.held) << c.what << ", reading " << i + 1;
    }
  }
}

TEST(Settler, AskForReadingsWhileALineWaitsAndStopsAfterFourOfOnePicture) {
  Settler settler;
  EXPECT_FALSE(settler.wants_reading());
  const char* readings[] = {"静、张寝", "静かにして、見張りが", "静かにし、見張り寝", "かにして見張りが寝"};
  settler.read({line(readings[0], 0.4f)}, {kNew});
  for (int i = 1; i < 4; ++i) {
    EXPECT_TRUE(settler.wants_reading()) << "after reading " << i;
    settler.read({line(readings[i], 0.4f)}, {kSame});
  }
  EXPECT_FALSE(settler.wants_reading()) << "four readings that never agreed";
  ASSERT_EQ(settler.lines().size(), 1u);
  EXPECT_FALSE(settler.lines()[0].settled);
  // Its picture changes: the new text is read afresh, and may be asked again.
  settler.read({line("静かにして、見張りが寝ている。", 0.5f)}, {kNew});
  EXPECT_TRUE(settler.wants_reading());
}

TEST(Settler, LinesOfOneReadingAreHeldApartAndInOrder) {
  Settler settler;
  // Two lines of a subtitle and a blank reading, which gets nothing.
  const std::vector<ocr::Line> first = {line("The storm is coming.", 0.995f, 100, 400), line("  ", 0.999f, 0, 0),
                                        line("Hold on to the rope!", 0.5f, 100, 440)};
  const auto& held = settler.read(first, {kStill, kNew, kNew});
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(held[0].settled);
  EXPECT_FALSE(held[1].settled);
  EXPECT_EQ(held[1].line.bbox.y, 440);

  // The second line's picture stays and is read to agree; the first line's
  // box moved a pixel, still its own place. Lines are matched by place, not
  // by their order in the reading.
  ocr::Line moved = line("The storm is cominq.", 0.5f, 101, 401);
  const auto& again = settler.read({line("Hold on to the rope!", 0.6f, 100, 440), moved}, {kSame, kSame});
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].line.text, "Hold on to the rope!");
  EXPECT_TRUE(again[0].settled);
  EXPECT_EQ(again[1].line.text, "The storm is coming.");
  EXPECT_EQ(again[1].line.bbox.x, 101) << "the held line has its box of the latest reading";
  EXPECT_FALSE(settler.wants_reading());

  // A line away from every line before is new even when its picture is
  // said to be unchanged.
  const auto& apart = settler.read({line("The storm is coming.", 0.5f, 100, 100)}, {kSame});
  ASSERT_EQ(apart.size(), 1u);
  EXPECT_FALSE(apart[0].settled);
}

TEST(Settler, AReadingOfPartOfThePictureLeavesTheLinesElsewhereAsTheyWere) {
  Settler settler;
  settler.read({line("Hold on to the rope!", 0.995f, 100, 440), line("A sign on the wall", 0.5f, 100, 100)},
               {kNew, kNew});
  ASSERT_TRUE(settler.wants_reading());
  // Only the band of the subtitle is read again, and reads other text: the
  // sign above keeps its one reading, unsettled, and is not read again by
  // the reading of another part.
  const ocr::BoundingBox band{0, 420, 960, 80};
  const auto& held = settler.read({line("The storm is coming.", 0.995f, 100, 440)}, {kStill}, {band});
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].line.text, "A sign on the wall") << "top to bottom";
  EXPECT_FALSE(held[0].settled);
  EXPECT_EQ(held[1].line.text, "The storm is coming.");
  EXPECT_TRUE(held[1].settled);
  // The sign's own area read again, agreeing: it settles; the subtitle stays.
  const auto& again = settler.read({line("A sign on the wall", 0.6f, 100, 100)}, {kSame}, {{0, 80, 960, 80}});
  ASSERT_EQ(again.size(), 2u);
  EXPECT_TRUE(again[0].settled);
  EXPECT_EQ(again[1].line.text, "The storm is coming.");
  // A line in a read area that the reading no longer finds is gone.
  EXPECT_EQ(settler.read({}, {}, {band}).size(), 1u);
}

}  // namespace
