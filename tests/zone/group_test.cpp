/*
 * Pins down how recognised lines are gathered into blocks, using small hand-made screens. Each
 * test passes boxes to zone::group and checks the joined text, the covering box, the median line
 * size or the block order. Many cases sit right on a threshold, so changing a strict comparison to
 * a loose one, or the reverse, shows up here. Horizontal and vertical writing follow separate
 * rules and are tested apart.
 */
#include "zone/group.h"

#include <gtest/gtest.h>

namespace {

using ocr::BoundingBox;
using ocr::Line;

// Sets a confidence of 0.9 on each line, so the check that a block has none shows that it is not
// carried over.
Line line(std::string text, double x, double y, double w, double h) { return Line{false, std::move(text), {x, y, w, h}, 0.9f}; }

std::vector<std::string> texts(const std::vector<zone::Block>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(b.line.text);
  return out;
}

TEST(Group, BlankInputGivesNoBlocks) {
  EXPECT_TRUE(zone::group({}).empty());
  // The ideographic space U+3000 counts as blank, just like a space or a tab.
  EXPECT_TRUE(zone::group({line("", 0, 0, 10, 10), line(" \t\u3000", 0, 20, 10, 10)}).empty());
}

TEST(Group, SingleLineKeepsItsBoxAndTrimsText) {
  const auto blocks = zone::group({line("  Hello \n", 5, 6, 100, 20)});
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].line.text, "Hello");
  EXPECT_EQ(blocks[0].line.bbox, (BoundingBox{5, 6, 100, 20}));
  EXPECT_FALSE(blocks[0].line.confidence.has_value());
  EXPECT_FALSE(blocks[0].line.vertical);
  EXPECT_EQ(blocks[0].median_size, 20);
}

TEST(Group, HorizontalAdjacencyThresholds) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::vector<std::string> expected;
  };
  // With heights of 20 the bound is 12: a top at 32 leaves a gap of exactly 12 and stays apart,
  // while 31.99 merges. For heights 100 and 10 the bound is 0.6 × 10 = 6, which the gap of 6 does
  // not stay under. Without x overlap the centres may differ by 0.15 of the larger width, here 15,
  // so 60 is too far.
  const Case cases[] = {
      {"subtitle lines 5 apart merge", {line("one", 0, 0, 100, 20), line("two", 0, 25, 100, 20)}, {"one two"}},
      {"a gap of exactly 0.6 x height stays apart",
       {line("one", 0, 0, 100, 20), line("two", 0, 32, 100, 20)},
       {"one", "two"}},
      {"a gap just under the bound merges", {line("one", 0, 0, 100, 20), line("two", 0, 31.99, 100, 20)}, {"one two"}},
      {"same row, no x overlap, centres far apart", {line("left", 0, 0, 100, 20), line("right", 200, 0, 100, 20)},
       {"left", "right"}},
      {"a zero-width mark inside the line joins it",
       {line("wide", 0, 0, 100, 20), line("mark", 55, 22, 0, 20)},
       {"wide mark"}},
      {"x ranges touching at an edge do not overlap", {line("a", 0, 0, 100, 20), line("b", 100, 22, 100, 20)},
       {"a", "b"}},
      {"just beside the line below, centres 60 apart", {line("top", 0, 0, 100, 20), line("under", 105, 22, 10, 20)},
       {"top", "under"}},
      {"the gap bound uses the smaller height", {line("big", 0, 0, 100, 100), line("small", 0, 106, 100, 10)},
       {"big", "small"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(zone::group(c.lines)), c.expected) << c.name;
}

TEST(Group, ChainsJoinWhateverTheOrder) {
  // a touches b and b touches c, a does not touch c
  const Line a = line("a", 0, 0, 100, 20);
  const Line b = line("b", 0, 25, 100, 20);
  const Line c = line("c", 0, 50, 100, 20);
  // The gaps a to b and b to c are 5, but a to c is 30, so only b links them. Starting with c and
  // a leaves two groups that b must then join, and the text still reads from top to bottom.
  for (const auto& input : {std::vector<Line>{a, b, c}, std::vector<Line>{c, a, b}, std::vector<Line>{b, c, a}}) {
    const auto blocks = zone::group(input);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].line.text, "a b c");
    EXPECT_EQ(blocks[0].line.bbox, (BoundingBox{0, 0, 100, 70}));
  }
}

TEST(Group, BlocksComeOutInTheOrderOfTheirLastLine) {
  // a (top 0) and c (top 100) are adjacent through their x overlap only when
  // close; make them a tall pair with b beside them, adjacent to neither.
  const Line a = line("a", 0, 0, 100, 90);
  const Line c = line("c", 0, 100, 100, 90);
  const Line b = line("b", 500, 50, 100, 20);
  // a and c merge over a gap of 10, and their last line starts at 100. b starts at 50, so it comes
  // first although a lies above it.
  EXPECT_EQ(texts(zone::group({a, b, c})), (std::vector<std::string>{"b", "a c"}));
}

TEST(Group, VerticalWritingDetection) {
  struct Case {
    Line line;
    bool vertical;
  };
  // Height must reach 1.8 × width, which is 36 for a width of 20, and the text must be of a script
  // written in columns. A set flag overrides both, even for a wide Latin line.
  const Case cases[] = {
      {line("縦書き", 0, 0, 20, 100), true},
      {line("かな", 0, 0, 20, 36), true},       // exactly 1.8 × width
      {line("かな", 0, 0, 20, 35.9), false},    // just below
      {line("Latin", 0, 0, 20, 100), false},    // tall but Latin
      {line("縦", 0, 0, 0, 100), false},        // no width
      {line("𠀀", 0, 0, 10, 100), true},        // supplementary ideograph
      {Line{true, "abc", {0, 0, 100, 10}, {}}, true},  // flagged
  };
  for (const auto& c : cases) EXPECT_EQ(zone::is_vertical_writing(c.line), c.vertical) << c.line.text;
}

TEST(Group, VerticalColumnsReadRightToLeftWithoutSeparator) {
  const auto blocks = zone::group({
      line("左の列", 100, 0, 20, 100),
      line("右の列", 130, 0, 20, 100),
      line("下", 130, 105, 20, 40),
  });
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0].line.vertical);
  // The right column is read to its end, including the piece 5 below it, before the left one
  // begins.
  EXPECT_EQ(blocks[0].line.text, "右の列下左の列");
  EXPECT_EQ(blocks[0].line.bbox, (BoundingBox{100, 0, 50, 145}));
  EXPECT_EQ(blocks[0].median_size, 20);  // over widths
}

TEST(Group, VerticalAndHorizontalNeverMerge) {
  // The boxes overlap, so only the difference in writing direction keeps them apart.
  const auto blocks = zone::group({line("縦書き", 0, 0, 20, 100), line("horizontal", 0, 10, 200, 20)});
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_NE(blocks[0].line.vertical, blocks[1].line.vertical);
}

TEST(Group, MedianLineSize) {
  auto median = [](std::vector<double> heights) {
    std::vector<Line> lines;
    double y = 0;
    for (double h : heights) {
      lines.push_back(line("x", 0, y, 100, h));
      // A gap of 1 keeps every line within reach of the next, so all of them land in one block.
      y += h + 1;
    }
    const auto blocks = zone::group(lines);
    EXPECT_EQ(blocks.size(), 1u);
    // The -1 avoids indexing an empty result and matches no expected median.
    return blocks.empty() ? -1.0 : blocks[0].median_size;
  };
  // An even count averages the two middle sizes, (12 + 14) / 2 = 13; the next input is unsorted on
  // purpose.
  EXPECT_EQ(median({10, 12, 14, 30}), 13);
  EXPECT_EQ(median({30, 10, 12}), 12);
}

TEST(Group, MergedBoxIsClampedAtZero) {
  const auto blocks = zone::group({line("neg", -50, -40, 10, 10)});
  ASSERT_EQ(blocks.size(), 1u);
  // The right edge, -50 + 10 = -40, is raised to 0 while the left edge stays, so the width becomes
  // 50. In the same way the height becomes 40.
  EXPECT_EQ(blocks[0].line.bbox, (BoundingBox{-50, -40, 50, 40}));
}

}  // namespace
