/*
 * Checks the fixed text that goes into a translation request, namely the glossary and the prompt
 * strings, together with the UTF-8 validity check. User entries are merged over a built-in table
 * ordered by byte value, so the expected rows and positions depend on letter case. The prompts are
 * pinned by length and by their ends, so even a small edit to one makes a count fail here.
 */
#include <gtest/gtest.h>

#include "common/unicode.h"
#include "translate/prompts.h"

namespace translate {
namespace {

std::vector<std::string> terms(const Glossary& g) {
  std::vector<std::string> out;
  for (const auto& [term, gloss] : g) out.push_back(term);
  return out;
}

// Upper-case ASCII letters have lower byte values than lower-case ones, so PQ comes before boss.
TEST(Glossary, BuiltInRowsInByteOrder) {
  const Glossary merged = merged_glossary({});
  EXPECT_EQ(terms(merged), (std::vector<std::string>{"LF", "LF2M", "LFM", "PQ", "boss", "dps", "ez", "gg", "healer",
                                                      "obo", "pst", "raid", "tank", "wtb", "wts"}));
  EXPECT_EQ(merged.at("raid"), "raid (Korean \xEB\xA0\x88\xEC\x9D\xB4\xEB\x93\x9C, never \xEA\xB3\xB5\xEA\xB2\xA9)");
  EXPECT_EQ(merged.at("healer"), "healer role (Korean \xED\x9E\x90\xEB\x9F\xAC)");
}

TEST(Glossary, UserEntriesLaidOverTheBuiltInRows) {
  struct Case {
    const char* name;
    Glossary user;
    std::size_t rows;
    std::string term;
    std::string gloss;
  };
  // Terms match by exact bytes: gg replaces a row and the total stays 15, while lf stands beside
  // LF and makes 16.
  const std::vector<Case> cases = {
      {"same term replaces", {{"gg", "good going"}}, 15, "gg", "good going"},
      {"other letter case is a new row", {{"lf", "low frame rate"}}, 16, "lf", "low frame rate"},
      {"built-in row kept beside it", {{"lf", "low frame rate"}}, 16, "LF", "looking for members"},
      {"new term added", {{"afk", "away from keyboard"}}, 16, "afk", "away from keyboard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Glossary merged = merged_glossary(c.user);
    EXPECT_EQ(merged.size(), c.rows);
    EXPECT_EQ(merged.at(c.term), c.gloss);
  }
  // A new term takes its place in the byte order.
  const auto order = terms(merged_glossary({{"afk", "x"}, {"Z", "y"}}));
  // LF, LF2M, LFM and PQ fill positions 0 to 3, so Z lands at 4 and afk at 5, ahead of boss.
  EXPECT_EQ(order[4], "Z");
  EXPECT_EQ(order[5], "afk");
  EXPECT_EQ(order[6], "boss");
}

TEST(Prompts, ExactLengthsAndEnds) {
  EXPECT_EQ(GAME_PROMPT.size(), 603u);
  // The two Korean characters near the end take three bytes each, which accounts for the whole
  // difference: 603 - 2 × 2 = 599.
  EXPECT_EQ(common::unicode::code_point_count(GAME_PROMPT), 599u);
  EXPECT_EQ(REPLY_PROMPT.size(), 228u);
  EXPECT_EQ(GEMINI_PROMPT_SUFFIX.size(), 51u);
  EXPECT_EQ(GROQ_PROMPT_SUFFIX.size(), 86u);
  EXPECT_EQ(GAME_PROMPT.substr(0, 30), "Translate in-game text (chat, ");
  EXPECT_TRUE(GAME_PROMPT.ends_with("is its enhancement level (Korean: N\xEA\xB0\x95\xED\x99\x94), not character level."));
  EXPECT_TRUE(REPLY_PROMPT.ends_with("to send, no explanation, no quotes."));
  EXPECT_EQ(prompt_text(Prompt::Game), GAME_PROMPT);
  EXPECT_EQ(prompt_text(Prompt::Reply), REPLY_PROMPT);
}

TEST(Unicode, ValidUtf8) {
  EXPECT_TRUE(common::unicode::is_valid_utf8(""));
  EXPECT_TRUE(common::unicode::is_valid_utf8("plain \xEB\xA0\x88 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(common::unicode::is_valid_utf8("\xFF"));
  // EB opens a three-byte sequence, but the string stops after two of them.
  EXPECT_FALSE(common::unicode::is_valid_utf8("cut \xEB\xA0"));
  EXPECT_FALSE(common::unicode::is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(common::unicode::is_valid_utf8("\xED\xA0\x80"));      // surrogate
}

}  // namespace
}  // namespace translate
