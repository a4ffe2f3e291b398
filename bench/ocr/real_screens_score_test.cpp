// The scoring of the real-screen bench: what it counts as an error, a
// full-width letter, a phantom line and a line out of order decides what
// the bench says about a helper, so each rule is held to a small case.

#include "real_screens_score.h"

#include <gtest/gtest.h>

namespace real_screens {
namespace {

TruthLine latin(std::string text) { return {Script::Latin, std::move(text)}; }
TruthLine japanese(std::string text) { return {Script::Japanese, std::move(text)}; }
TruthLine korean(std::string text) { return {Script::Korean, std::move(text)}; }

struct SpacingCase {
  const char* name;
  std::vector<TruthLine> truth;
  std::vector<std::string> reading;
  std::size_t nows_errors;
  std::size_t space_errors;
};

class Spacing : public testing::TestWithParam<SpacingCase> {};

TEST_P(Spacing, CountsErrorsWithAndWithoutWhiteSpace) {
  const SpacingCase& c = GetParam();
  const FrameScore s = score_frame(c.truth, c.reading);
  EXPECT_EQ(s.nows_errors, c.nows_errors);
  EXPECT_EQ(s.space_errors, c.space_errors);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Spacing,
    testing::Values(
        // Latin and Korean keep their spaces: a missing one is an error with
        // spaces only.
        SpacingCase{"latin_missing_spaces", {latin("see you at the gate")}, {"seeyouatthegate"}, 0, 4},
        SpacingCase{"korean_missing_space", {korean("오늘 밤 모여요")}, {"오늘밤 모여요"}, 0, 1},
        // Japanese writes no spaces: the stock command's spaces between
        // kana and ideographs cost nothing, nor do the truth's own.
        SpacingCase{"japanese_spaced_reading", {japanese("北の門で待つ。")}, {"北 の 門 で 待つ 。"}, 0, 0},
        SpacingCase{"japanese_spaced_truth", {japanese("第三章　霧の港")}, {"第三章霧の港"}, 0, 0},
        // Runs of white space are one space; ends do not count.
        SpacingCase{"runs_and_ends", {latin("x3 loot")}, {"  x3 \t  loot "}, 0, 0},
        // Lines are joined by a line feed that counts as a character.
        SpacingCase{
            "two_lines_read_as_one", {latin("Party full"), latin("north gate")}, {"Party full north gate"}, 0, 1},
        // Spaces between full-width letters are Latin spaces, kept.
        SpacingCase{"fullwidth_letters_keep_spaces", {latin("ab cd")}, {"ａｂ ｃｄ"}, 4, 4},
        // Letter-spaced titles read letter by letter.
        SpacingCase{"letter_spaced_title", {latin("THE ROAD")}, {"T H E  R O A D"}, 0, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FullWidth, CountsOnlyFullWidthLettersAndDigitsTheTruthLacks) {
  // ｅ for e and ３ for 3 are errors in both rates and count as full-width;
  // the full-width question mark is punctuation, not a letter.
  const FrameScore s = score_frame({latin("Need 3 more?")}, {"Nｅｅd ３ more？"});
  EXPECT_EQ(s.fullwidth, 3u);
  EXPECT_EQ(s.nows_errors, 4u);
  // Drawn full-width letters read as such are not counted.
  EXPECT_EQ(score_frame({japanese("ＨＰが足りない")}, {"ＨＰが足りない"}).fullwidth, 0u);
}

TEST(Phantoms, AreLinesFoundInNoTruthLine) {
  const std::vector<TruthLine> truth = {latin("Party full, see you at the north gate."), latin("rowan@camp:~$")};
  const FrameScore s = score_frame(truth, {"Terminal", "see you at the", "ｒｏｗａｎ＠ｃａｍｐ：～＄"});
  // The title bar's text is no line of the terminal; a piece of a line is
  // found; a line read in the wrong width is still that line.
  ASSERT_EQ(s.phantoms.size(), 1u);
  EXPECT_EQ(s.phantoms[0], 0u);
  EXPECT_TRUE(s.places[0].phantom);
  EXPECT_FALSE(s.places[2].phantom);
  EXPECT_EQ(s.places[2].truth_line, 1u);
}

TEST(Phantoms, HalfOfTheLineWrongIsTheBoundary) {
  // "abcd" against "abxy": 2 of 4 wrong, likeness 0.5, not below it.
  EXPECT_TRUE(score_frame({latin("abxy")}, {"abcd"}).phantoms.empty());
  // "abcde" against "abxyz": 3 of 5 wrong.
  EXPECT_EQ(score_frame({latin("abxyz")}, {"abcde"}).phantoms.size(), 1u);
}

struct OrderCase {
  const char* name;
  std::vector<std::string> reading;
  std::vector<std::size_t> out_of_order;
};

class Order : public testing::TestWithParam<OrderCase> {};

TEST_P(Order, CountsLinesOutsideTheLongestRunInOrder) {
  const std::vector<TruthLine> truth = {latin("first line here"), latin("second line here"), latin("third one")};
  EXPECT_EQ(score_frame(truth, GetParam().reading).out_of_order, GetParam().out_of_order);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Order,
    testing::Values(OrderCase{"in_order", {"first line here", "second line", "here", "third one"}, {}},
                    OrderCase{"last_read_first", {"third one", "first line here", "second line here"}, {0}},
                    // Within one line the offset decides.
                    OrderCase{"halves_swapped", {"line here", "first", "second line here"}, {1}},
                    // A phantom has no place and is left out of the order.
                    OrderCase{"phantom_between", {"first line here", "zzzzzz", "second line here"}, {}},
                    // "line" stands in every line: the place after the
                    // previous line's is taken, so it is in order.
                    OrderCase{"tie_follows_previous", {"second line here", "line", "third one"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reading, KeepsOnlyLinesWithText) {
  EXPECT_EQ(non_empty_lines({"a", "", "  \t", "\f", " b "}), (std::vector<std::string>{"a", " b "}));
}

}  // namespace
}  // namespace real_screens
