#include "translate/cache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using translate::TranslationCache;

TEST(TranslationCache, KeysByNormalisedTextAndExactTarget) {
  TranslationCache cache;
  EXPECT_EQ(cache.get("Hello  World", "ja"), std::nullopt);
  cache.insert("Hello  World", "ja", "こんにちは世界");
  EXPECT_EQ(cache.get(" hello world\n", "ja"), "こんにちは世界");
  EXPECT_EQ(cache.get("HELLO WORLD", "JA"), std::nullopt);  // the target is not normalised
  cache.insert("hello world", "ko", "안녕 세상");
  EXPECT_EQ(cache.size(), 2u);
  cache.insert("HELLO WORLD", "ja", "やあ世界");  // replaces
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.get("hello world", "ja"), "やあ世界");
}

TEST(TranslationCache, EveryUseTakesATick) {
  TranslationCache cache;
  cache.get("miss", "en");
  cache.get("miss", "en");
  cache.insert("a", "en", "A");
  EXPECT_EQ(cache.tick(), 3u);
}

std::string text(int i) { return "text " + std::to_string(i); }

TEST(TranslationCache, EvictsTheLeastRecentlyUsed) {
  TranslationCache cache;
  for (int i = 0; i < 2000; ++i) cache.insert(text(i), "en", "t" + std::to_string(i));
  ASSERT_EQ(cache.size(), 2000u);
  // Text 0 is looked up after everything else was stored: it outlives text 1.
  ASSERT_TRUE(cache.get(text(0), "en"));
  cache.insert(text(2000), "en", "new");
  EXPECT_EQ(cache.size(), 2000u);
  EXPECT_EQ(cache.get(text(1), "en"), std::nullopt);
  EXPECT_EQ(cache.get(text(0), "en"), "t0");
  EXPECT_EQ(cache.get(text(2000), "en"), "new");
  // Replacing an existing key never evicts.
  cache.insert(text(2), "en", "again");
  EXPECT_EQ(cache.size(), 2000u);
  EXPECT_TRUE(cache.get(text(3), "en"));
  // Next to go is text 4 (text 2 and 3 were just used), then text 5.
  cache.insert(text(2001), "en", "x");
  cache.insert(text(2002), "en", "y");
  EXPECT_EQ(cache.get(text(4), "en"), std::nullopt);
  EXPECT_EQ(cache.get(text(5), "en"), std::nullopt);
  EXPECT_TRUE(cache.get(text(6), "en"));
  EXPECT_TRUE(cache.get(text(2), "en"));
  EXPECT_TRUE(cache.get(text(3), "en"));
}

}  // namespace
