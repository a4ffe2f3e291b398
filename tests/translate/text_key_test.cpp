#include "translate/text_key.h"

#include <gtest/gtest.h>

namespace {

TEST(NormalizeText, Table) {
  struct Case {
    const char* text;
    const char* key;
  };
  const Case cases[] = {
      {"  Hello   WORLD\n", "hello world"},
      {"   \t\n ", ""},
      {"", ""},
      {"a\u00a0\u2003b\u3000c\u0085d", "a b c d"},  // no-break, em and ideographic spaces, next line
      {"\u3000ゲーム\u3000開始\u3000", "ゲーム 開始"},
      {"a\u200bb", "a\u200bb"},                     // zero-width space is not white space
      {"ÉCOLE ÀÉÎÕÜ", "école àéîõü"},
      {"ΟΔΟΣ ΣΟΦΟΣ", "οδος σοφος"},                 // final sigma at the end of each word
      {"İstanbul", "i\u0307stanbul"},               // full lower-case mapping
      {"Tab\tand\x0bvertical\x0c", "tab and vertical"},
      {"\xff ok", "\xef\xbf\xbd ok"},                // malformed bytes become U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(translate::normalize_text(c.text), c.key) << c.text;
}

}  // namespace
