/*
 * Exercises the translator interface through the echo backend, a counting backend and the Gemini
 * backend over a fake client. The main subject is the provider factory: it keeps one translator
 * and hands out a fresh copy on each call, so whatever a copy records or learns stays with that
 * copy. The HTTP client is the exception, as Gemini copies share it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_clock.h"
#include "fakes/fake_http.h"
#include "translate/gemini.h"
#include "translate/translator.h"

namespace translate {
namespace {

TEST(EchoTranslator, MarksEachLineWithTheTarget) {
  EchoTranslator echo;
  auto out = echo.translate({"hello", "", "two words"}, "ko");
  ASSERT_TRUE(out.ok());
  // An empty line still gets its marker, so the output has as many lines as the input.
  EXPECT_EQ(*out, (Lines{"[xx\xE2\x86\x92ko] hello", "[xx\xE2\x86\x92ko] ", "[xx\xE2\x86\x92ko] two words"}));
  auto empty = echo.translate({}, "en");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // Story mode changes nothing for a backend that does not care about it.
  auto story = echo.translate_for({"a"}, "en", Purpose::Story);
  ASSERT_TRUE(story.ok());
  EXPECT_EQ(*story, Lines{"[xx\xE2\x86\x92" "en] a"});
}

// A backend whose copies count their own calls.
class Counting final : public Translator {
 public:
  std::string last_model() const override { return "count-" + std::to_string(m_calls); }
  common::Result<Lines> translate(const Lines& lines, const std::string&) override {
    ++m_calls;
    return lines;
  }

 private:
  // Copied with the object, so a copy starts from the count of its source.
  int m_calls = 0;
};

TEST(ProviderFactory, CopiesDoNotSeeEachOther) {
  ProviderFactory factory = provider(Counting());
  auto a = factory();
  ASSERT_TRUE(a->translate({"x"}, "en").ok());
  ASSERT_TRUE(a->translate({"x"}, "en").ok());
  auto b = factory();
  // The two translations ran on a alone; the factory's own object stayed at 0, and b was copied
  // from that.
  EXPECT_EQ(a->last_model(), "count-2");
  EXPECT_EQ(b->last_model(), "count-0");

  // Several threads may call one factory (and its copies) at once.
  std::vector<std::thread> threads;
  // Each thread has its own copy of the factory and makes 50 translators from it. None of these
  // 200 calls may reach the original, which is still at 0 afterwards.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([copy = factory] {
      for (int k = 0; k < 50; ++k) {
        auto t = copy();
        (void)t->translate({"x"}, "en");
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(factory()->last_model(), "count-0");
}

TEST(ProviderFactory, GeminiCopySharesTheClientButNotWhatItLearns) {
  auto http = std::make_shared<fakes::FakeHttp>();
  fakes::FakeHttpReply rejects;
  rejects.status = 400;
  rejects.body = R"({"error":{"message":"Thinking is not supported by this model"}})";
  fakes::FakeHttpReply answer;
  answer.body = R"({"candidates":[{"content":{"parts":[{"text":"[{\"id\":0,\"text\":\"hi\"}]"}]}}]})";
  http->push(rejects);
  http->push(answer);
  fakes::FakeClock clock;
  auto gemini = GeminiTranslator::create("key", {}, fakes::FakeHttp::factory(http), "http://fake", clock);
  ASSERT_TRUE(gemini.ok());
  ProviderFactory factory = provider(std::move(*gemini));

  auto first = factory();
  ASSERT_TRUE(first->translate({"hallo"}, "en").ok());
  // The 400 made this copy note the model as one that refuses the thinking settings; the retry
  // then used the second queued reply.
  EXPECT_EQ(dynamic_cast<GeminiTranslator&>(*first).no_thinking_models().size(), 1u);

  auto second = factory();
  EXPECT_TRUE(dynamic_cast<GeminiTranslator&>(*second).no_thinking_models().empty());
  EXPECT_EQ(second->last_model(), "");
  ASSERT_TRUE(second->translate({"hallo"}, "en").ok());
  // Both copies went through the one shared client; the second sent the
  // thinking settings again.
  const auto requests = http->requests();
  // Two requests came from the first copy (refused, then repeated) and one from the second, so
  // index 2 is the second copy's.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[2].body->find("thinkingConfig"), std::string::npos);
}

}  // namespace
}  // namespace translate
