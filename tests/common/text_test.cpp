#include <gtest/gtest.h>

#include "common/similarity.h"
#include "common/unicode.h"

namespace {

namespace u = common::unicode;

TEST(Unicode, Properties) {
  for (char32_t ws : {U' ', U'\t', U'\n', U'\u00a0', U'\u2003', U'\u3000', U'\u0085', U'\u2028'})
    EXPECT_TRUE(u::is_white_space(ws)) << static_cast<int>(ws);
  for (char32_t no : {U'a', U'\u200b', U'_'}) EXPECT_FALSE(u::is_white_space(no)) << static_cast<int>(no);
  for (char32_t alpha : {U'a', U'Z', U'é', U'한', U'か', U'漢', U'Ⅻ'}) EXPECT_TRUE(u::is_alphabetic(alpha));
  for (char32_t num : {U'7', U'٣', U'Ⅻ', U'½', U'²'}) EXPECT_TRUE(u::is_numeric(num)) << static_cast<int>(num);
  for (char32_t neither : {U'!', U'-', U'€', U' '}) EXPECT_FALSE(u::is_alphanumeric(neither));
}

TEST(Unicode, FullLowerCasing) {
  EXPECT_EQ(u::lower_char(U'A'), U"a");
  EXPECT_EQ(u::lower_char(U'\u0130'), U"i\u0307");  // İ has a two-code-point lower case
  EXPECT_EQ(u::lower_char(U'Σ'), U"σ");            // no context for a single character
  EXPECT_EQ(u::to_lower("HELLO ΟΔΟΣ"), "hello οδος");  // final sigma in context
  EXPECT_EQ(u::to_lower("\xff"), "\xef\xbf\xbd");
}

TEST(Unicode, CountsAndTrim) {
  EXPECT_EQ(u::code_point_count("añ한😀"), 4u);
  EXPECT_EQ(u::grapheme_count("e\u0301👍🏽🇰🇷"), 3u);
  EXPECT_EQ(u::trim("\u3000 \t hi there\u00a0\n"), "hi there");
  EXPECT_EQ(u::trim(" \u2003 "), "");
  EXPECT_EQ(u::trim("x"), "x");
  EXPECT_EQ(u::trim("\xe3\x80"), "\xe3\x80");  // a broken sequence is not white space
  EXPECT_EQ(u::decode_utf8("a\xffz"), U"a\uFFFDz");
  EXPECT_EQ(u::encode_utf8(U"a한😀"), "a한😀");
}

TEST(Similarity, NormalisedLevenshteinOverCodePoints) {
  struct Case {
    const char* a;
    const char* b;
    double expected;
  };
  const Case cases[] = {
      {"", "", 1.0},         {"abc", "", 0.0},     {"", "abc", 0.0},   {"kitten", "sitting", 1.0 - 3.0 / 7.0},
      {"abcd", "abcd", 1.0}, {"한국어", "한국인", 1.0 - 1.0 / 3.0}, {"日本", "日本語", 1.0 - 1.0 / 3.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(common::normalized_levenshtein(c.a, c.b), c.expected) << c.a << "|" << c.b;
}

}  // namespace
