// The caching translator: only unseen texts reach the backend, each once,
// and a new translator adopts the previous one's cache.
#include "translate/cached.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace translate {
namespace {

// A backend that answers "<target:text>" for each line (or what a test
// scripts) and records every call.
struct Calls {
  std::vector<Lines> lines;
  std::vector<Purpose> purposes;
};

// The call log is held through a shared pointer, so a test can still read it after the translator
// has been moved into the CachedTranslator.
class RecordingTranslator final : public Translator {
 public:
  explicit RecordingTranslator(std::shared_ptr<Calls> calls) : m_calls(std::move(calls)) {}

  std::string last_model() const override { return "recording"; }
  common::Result<Lines> translate(const Lines& lines, const std::string& target) override {
    return translate_for(lines, target, Purpose::Live);
  }
  common::Result<Lines> translate_for(const Lines& lines, const std::string& target, Purpose purpose) override {
    // The call is logged before the scripted error is looked at, so a failing call is counted too.
    m_calls->lines.push_back(lines);
    m_calls->purposes.push_back(purpose);
    if (m_error) return *m_error;
    Lines out;
    for (const std::string& line : lines) out.push_back("<" + target + ":" + line + ">");
    // Cuts or pads the answer: three lines with a count of 2 lose the third translation, two lines
    // with a count of 3 gain one "<extra>".
    if (m_answer_count) out.resize(*m_answer_count, "<extra>");
    return out;
  }

  // When set, it is returned for every call and takes precedence over m_answer_count; it stays in
  // force until the test resets it.
  std::optional<common::Error> m_error;
  // Unset means one translation per line.
  std::optional<std::size_t> m_answer_count;

 private:
  std::shared_ptr<Calls> m_calls;
};

struct Fixture {
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  // Not owned: null until make() runs, and valid only as long as the translator that make() handed
  // over is alive. A second make() points it at the newer backend, while both write to the same
  // calls.
  RecordingTranslator* backend = nullptr;

  CachedTranslator make() {
    auto inner = std::make_unique<RecordingTranslator>(calls);
    // The pointer is taken before the move empties inner; moving a unique_ptr leaves the object
    // where it is, so the address stays good.
    backend = inner.get();
    return CachedTranslator(std::move(inner));
  }
};

TEST(CachedTranslator, SendsOnlyUnseenTextsEachOnce) {
  Fixture f;
  CachedTranslator cached = f.make();
  EXPECT_EQ(cached.last_model(), "recording");

  auto empty = cached.translate_for({}, "en", Purpose::Live);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // An empty request is answered without reaching the backend at all.
  EXPECT_TRUE(f.calls->lines.empty());

  // Two lines that differ in case and spacing: only the first is sent, both
  // get its translation.
  auto first = cached.translate_for({"Hello  World", "bye", "hello world"}, "en", Purpose::Story);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, (Lines{"<en:Hello  World>", "<en:bye>", "<en:Hello  World>"}));
  ASSERT_EQ(f.calls->lines.size(), 1u);
  EXPECT_EQ(f.calls->lines[0], (Lines{"Hello  World", "bye"}));
  EXPECT_EQ(f.calls->purposes[0], Purpose::Story);

  // All cached: no call.
  auto again = cached.translate_for({"BYE", " hello   WORLD "}, "en", Purpose::Live);
  ASSERT_TRUE(again.ok());
  // The answers keep the spelling that was first sent, two spaces included, which shows they come
  // from the cache and not from a new call.
  EXPECT_EQ(*again, (Lines{"<en:bye>", "<en:Hello  World>"}));
  EXPECT_EQ(f.calls->lines.size(), 1u);

  // Another target is a miss; a mix sends only the miss.
  auto other = cached.translate_for({"bye", "new"}, "ko", Purpose::Live);
  ASSERT_TRUE(other.ok());
  // "bye" is already stored for "en", yet it is sent again because the target is part of the key.
  EXPECT_EQ(f.calls->lines.back(), (Lines{"bye", "new"}));
  auto mixed = cached.translate_for({"bye", "later"}, "en", Purpose::Live);
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(*mixed, (Lines{"<en:bye>", "<en:later>"}));
  EXPECT_EQ(f.calls->lines.back(), Lines{"later"});
}

TEST(CachedTranslator, ShortAnswerKeepsTheCompletePairs) {
  Fixture f;
  CachedTranslator cached = f.make();
  f.backend->m_answer_count = 2;
  auto short_answer = cached.translate_for({"a", "b", "c"}, "en", Purpose::Live);
  ASSERT_FALSE(short_answer.ok());
  EXPECT_EQ(short_answer.error().message(), "Missing cached translation");
  // The call as a whole failed, but "a" and "b" had their translations and were stored.
  EXPECT_EQ(cached.cache().size(), 2u);

  // Back to one answer per line, so the repeat needs only "c" from the backend.
  f.backend->m_answer_count.reset();
  auto repeat = cached.translate_for({"a", "b", "c"}, "en", Purpose::Live);
  ASSERT_TRUE(repeat.ok());
  EXPECT_EQ(f.calls->lines.back(), Lines{"c"});
  EXPECT_EQ(*repeat, (Lines{"<en:a>", "<en:b>", "<en:c>"}));

  // Surplus translations are ignored.
  f.backend->m_answer_count = 3;
  auto long_answer = cached.translate_for({"x", "y"}, "en", Purpose::Live);
  ASSERT_TRUE(long_answer.ok());
  EXPECT_EQ(*long_answer, (Lines{"<en:x>", "<en:y>"}));
  // Three entries from before plus "x" and "y"; the surplus "<extra>" was not stored.
  EXPECT_EQ(cached.cache().size(), 5u);
}

TEST(CachedTranslator, BackendErrorIsReturnedUnchangedAndCachesNothing) {
  Fixture f;
  CachedTranslator cached = f.make();
  f.backend->m_error = common::Error("Gemini request deadline exceeded", common::HttpFailure{true, false});
  auto failed = cached.translate_for({"a"}, "en", Purpose::Live);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Gemini request deadline exceeded");
  ASSERT_NE(failed.error().http(), nullptr);
  EXPECT_TRUE(failed.error().http()->timeout);
  EXPECT_EQ(cached.cache().size(), 0u);
}

TEST(CachedTranslator, AdoptsThePreviousCacheWhole) {
  Fixture old_side;
  CachedTranslator old_translator = old_side.make();
  ASSERT_TRUE(old_translator.translate_for({"one", "two"}, "ja", Purpose::Live).ok());
  // Read before the take-over, since old_translator is moved from below.
  const std::uint64_t tick = old_translator.cache().tick();

  Fixture new_side;
  CachedTranslator fresh = new_side.make();
  ASSERT_TRUE(fresh.translate_for({"own"}, "ja", Purpose::Live).ok());
  fresh.take_cache_from(std::move(old_translator));
  EXPECT_EQ(fresh.cache().tick(), tick);
  EXPECT_EQ(fresh.cache().size(), 2u);  // its own entry was discarded

  auto answered = fresh.translate_for({"TWO", "one"}, "ja", Purpose::Live);
  ASSERT_TRUE(answered.ok());
  // A new call would have given "<ja:TWO>"; the lower-case text is the one the old translator
  // stored.
  EXPECT_EQ(*answered, (Lines{"<ja:two>", "<ja:one>"}));
  EXPECT_EQ(new_side.calls->lines.size(), 1u);  // only the call before the take-over
  EXPECT_EQ(fresh.last_model(), "recording");
}

TEST(CachedTranslator, BuildWithoutKeysEchoes) {
  // This factory fails whenever it is called, so a build that succeeds cannot have depended on an
  // HTTP client.
  auto never = [](const platform::HttpOptions&) -> common::Result<std::shared_ptr<platform::Http>> {
    return common::Error("no HTTP client here", common::HttpFailure{});
  };
  auto built = CachedTranslator::build(std::nullopt, std::nullopt, {}, Prompt::Game, never);
  ASSERT_TRUE(built.ok());
  auto echoed = built->translate_for({"hi", "there"}, "de", Purpose::Live);
  ASSERT_TRUE(echoed.ok());
  // The escapes are the UTF-8 bytes of an arrow. The literal is split after them because "d" and
  // "e" are hex digits and would otherwise be read as part of the last escape.
  EXPECT_EQ(*echoed, (Lines{"[xx\xE2\x86\x92" "de] hi", "[xx\xE2\x86\x92" "de] there"}));

  // A backend whose HTTP client cannot be made fails the build with that error.
  for (auto [groq, gemini] : {std::pair<std::optional<std::string>, std::optional<std::string>>{"gsk", std::nullopt},
                              {std::nullopt, "AIza"}}) {
    // Each pass supplies just one of the two keys, so either one alone is enough to make the build
    // ask for an HTTP client.
    auto failed = CachedTranslator::build(groq, gemini, {{"HP", "health"}}, Prompt::Reply, never);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "no HTTP client here");
  }
}

}  // namespace
}  // namespace translate
