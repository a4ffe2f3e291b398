#include "tracker/tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ocr::BoundingBox;
using ocr::Line;
using tracker::LineTracker;
using tracker::Mode;
using tracker::ScreenTracker;

Line line(std::string text, double x = 0, double y = 0, double h = 20) { return Line{false, std::move(text), {x, y, 200, h}, {}}; }

std::vector<Line> lines(std::initializer_list<const char*> texts) {
  std::vector<Line> out;
  double y = 0;
  for (const char* t : texts) out.push_back(line(t, 0, y += 30));
  return out;
}

TEST(Normalized, KeepsLettersAndDigitsLowerCased) {
  EXPECT_EQ(tracker::normalized("Hello, World! 42"), "helloworld42");
  EXPECT_EQ(tracker::normalized("ΣΟΦΊΑ · 東京タワー ½"), "σοφία東京タワー½");
  EXPECT_EQ(tracker::normalized("İ"), "i\u0307");  // full mapping: two code points
  EXPECT_EQ(tracker::normalized("...!?  --"), "");
}

TEST(Similar, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool similar;
  };
  const Case cases[] = {
      {"Hello, World!", "hello world", true},     // equal after normalisation
      {"!!!", "...", true},                       // both normalise to nothing
      {"abcdefghij", "abcdefghiX", true},         // 10 code points, one edit: exactly 0.9
      {"abcdefghi", "abcdefghX", false},          // 9 code points: must be equal
      {"abcdefghi", "abcdefghij", false},         // one side under 10 is enough
      {"abcdefghij", "abcdefgXYj", false},        // two edits in ten: 0.8
      {"abcdefghij", "abcdefghijk", true},        // 1 − 1/11
      {"abcdefghij", "abcdefghijkl", false},      // 1 − 2/12
      {"한국어문장입니다요오케이", "한국어문장입니다요오케일", true},  // 12 code points, one edit
      {"한국어문장입니다요", "한국어문장입니다오", false},          // 9 code points (27 bytes): must be equal
      {"", "a", false},
      {"short", "shirt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tracker::similar(c.a, c.b), c.similar) << c.a << " | " << c.b;
    EXPECT_EQ(tracker::similar(c.b, c.a), c.similar) << c.b << " | " << c.a;
  }
}

TEST(ModeJson, ReadsTheTwoNames) {
  EXPECT_EQ(common::json::read<Mode>(R"("chat")").value(), Mode::chat);
  EXPECT_EQ(common::json::read<Mode>(R"({"dialogue":null})").value(), Mode::dialogue);
  auto bad = common::json::read<Mode>(R"("zone")");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("`chat` or `dialogue`"), std::string::npos) << bad.error().message();
}

TEST(LineTrackerDialogue, ReportsOnTheSecondStillFrameOnce) {
  LineTracker t;
  using V = std::vector<std::string>;
  EXPECT_EQ(t.update(lines({"Welcome, traveller."}), Mode::dialogue), V{});
  EXPECT_EQ(t.update(lines({"Welcome, traveller."}), Mode::dialogue), V{"Welcome, traveller."});
  EXPECT_EQ(t.update(lines({"Welcome, traveller."}), Mode::dialogue), V{});
  // A similar reading that stands still is not reported again.
  EXPECT_EQ(t.update(lines({"Welcome, traveler."}), Mode::dialogue), V{});
  EXPECT_EQ(t.update(lines({"Welcome, traveler."}), Mode::dialogue), V{});
  // A frame without text resets both memories.
  EXPECT_EQ(t.update(lines({"  "}), Mode::dialogue), V{});
  EXPECT_EQ(t.update(lines({"Welcome, traveller."}), Mode::dialogue), V{});
  EXPECT_EQ(t.update(lines({"Welcome, traveller."}), Mode::dialogue), V{"Welcome, traveller."});
}

TEST(LineTrackerDialogue, JoinsTrimmedLinesAndIgnoresPunctuationOnly) {
  LineTracker t;
  t.update(lines({"  first line ", "", "second\t"}), Mode::dialogue);
  EXPECT_EQ(t.update(lines({"  first line ", "", "second\t"}), Mode::dialogue),
            std::vector<std::string>{"first line\nsecond"});
  LineTracker punctuation;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(punctuation.update(lines({"...", "!?"}), Mode::dialogue).empty());
}

TEST(LineTrackerChat, ReportsEachNewLineOnceWithinTheHistory) {
  LineTracker t;
  using V = std::vector<std::string>;
  EXPECT_EQ(t.update(lines({" hello there ", "hello there", "general kenobi"}), Mode::chat),
            (V{"hello there", "general kenobi"}));
  EXPECT_EQ(t.update(lines({"Hello there!", "you are a bold one"}), Mode::chat), V{"you are a bold one"});
  // Chat mode leaves the dialogue memory alone and the other way round.
  t.update(lines({"a dialogue text"}), Mode::dialogue);
  EXPECT_EQ(t.update(lines({"a dialogue text"}), Mode::dialogue), V{"a dialogue text"});
  EXPECT_EQ(t.update(lines({"a dialogue text"}), Mode::chat), V{"a dialogue text"});
}

TEST(LineTrackerChat, TheOldestTextLeavesAfter256) {
  LineTracker t;
  EXPECT_EQ(t.update({line("message number zero")}, Mode::chat).size(), 1u);
  // 256 more distinct texts, each under 10 code points, so none is similar to another.
  for (int i = 1; i <= 256; ++i) ASSERT_EQ(t.update({line("msg " + std::to_string(i))}, Mode::chat).size(), 1u) << i;
  EXPECT_TRUE(t.update({line("msg 256")}, Mode::chat).empty());
  EXPECT_TRUE(t.update({line("msg 1")}, Mode::chat).empty());  // 256 texts are kept, not 255
  EXPECT_EQ(t.update({line("message number zero")}, Mode::chat), std::vector<std::string>{"message number zero"});
}

std::vector<std::uint64_t> ids(const std::vector<tracker::ScreenSlot>& slots) {
  std::vector<std::uint64_t> out;
  for (const auto& s : slots) out.push_back(s.id);
  return out;
}

TEST(ScreenTrackerTest, FollowsLinesAcrossFrames) {
  ScreenTracker t;
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(ids(t.update({line("Quest accepted: the lost sword", 100, 100), line(" ", 0, 0),
                          line("Gold sack dropped here", 100, 300)})),
            (V{1, 2}));
  // Moved by 5 pixels and read slightly differently: same ids, first texts kept.
  const auto& moved = t.update({line("Quest accepted: the lost swerd", 105, 103), line("Gold sack dropped here", 96, 300)});
  EXPECT_EQ(ids(moved), (V{1, 2}));
  EXPECT_EQ(moved[0].text, "Quest accepted: the lost sword");
  EXPECT_EQ(moved[0].bbox, (BoundingBox{105, 103, 200, 20}));
  // Moved by 40 pixels: a new slot; the unmatched old slot is dropped.
  EXPECT_EQ(ids(t.update({line("Quest accepted: the lost sword", 145, 103)})), (V{3}));
  EXPECT_EQ(ids(t.update({})), V{});
  EXPECT_EQ(ids(t.update({line("Quest accepted: the lost sword", 145, 103)})), (V{4}));
  EXPECT_EQ(t.next_id(), 4u);
}

TEST(ScreenTrackerTest, ToleranceFollowsLineHeight) {
  struct Case {
    double height;
    double shift;
    bool kept;
  };
  const Case cases[] = {
      {100, 30, true}, {100, 31, false},  // 0.6 × 100 = 60, lowered to 30
      {5, 8, true},    {5, 9, false},     // 0.6 × 5 = 3, raised to 8
      {20, 12, true},  {20, 12.5, false}, // 0.6 × 20 = 12
  };
  for (const auto& c : cases) {
    ScreenTracker t;
    t.update({line("A tracked line of text", 50, 50, c.height)});
    const auto& slots = t.update({line("A tracked line of text", 50 + c.shift, 50 - c.shift, c.height)});
    EXPECT_EQ(slots[0].id == 1, c.kept) << c.height << " " << c.shift;
  }
}

TEST(ScreenTrackerTest, NearestWinsAndTiesGoToTheEarlierSlot) {
  ScreenTracker t;
  t.update({line("same words in the line", 90, 100), line("same words in the line", 110, 100),
            line("same words in the line", 104, 100)});
  // Nearest (id 3, distance 1) wins over ids 1 and 2.
  EXPECT_EQ(ids(t.update({line("same words in the line", 103, 100), line("same words in the line", 100, 100),
                          line("other text entirely here", 500, 500)})),
            (std::vector<std::uint64_t>{3, 1, 4}));
  // Now slots 3 (103) and 1 (100); a line at 101.5 is 1.5 from both: the earlier (3) wins,
  // and a second line can still take the other.
  EXPECT_EQ(ids(t.update({line("same words in the line", 101.5, 100), line("same words in the line", 101.5, 100)})),
            (std::vector<std::uint64_t>{3, 1}));
}

TEST(ScreenTrackerTest, DissimilarTextAtTheSamePlaceIsANewSlot) {
  ScreenTracker t;
  t.update({line("Press start to continue", 10, 10)});
  const auto& slots = t.update({line("Loading the next level now", 10, 10)});
  EXPECT_EQ(ids(slots), std::vector<std::uint64_t>{2});
  EXPECT_EQ(slots[0].text, "Loading the next level now");
}

}  // namespace
