// The backends and the race over the real HTTP client, against loopback
// servers that each test starts and stops.
#include <gtest/gtest.h>

#include "common/json.h"
#include "fakes/fake_http.h"
#include "platform/linux/http_curl.h"
#include "support/fake_http_server.h"
#include "translate/translate.h"

namespace translate {
namespace {

using namespace std::chrono_literals;
using support::Chunk;
using support::FakeHttpServer;
using support::FakeReply;

const std::string kGroqPath = "/openai/v1/chat/completions";
std::string gemini_path(std::string_view model) {
  return "/v1beta/models/" + std::string(model) + ":generateContent";
}

std::unique_ptr<FakeHttpServer> start_server() {
  auto server = FakeHttpServer::start();
  EXPECT_TRUE(server.ok());
  return std::move(*server);
}

// A blank line ends an event, hence the two newlines. quote supplies the JSON quotes and escapes
// around the content.
std::string sse(const std::string& content) {
  return "data: {\"choices\":[{\"delta\":{\"content\":" + common::json::quote(content) + "}}]}\n\n";
}

// items is itself JSON text carried as a string inside the outer JSON, so the backend has to parse
// twice: the reply, then the text in it.
FakeReply gemini_answer(const std::string& items, std::chrono::milliseconds delay = 0ms) {
  FakeReply reply;
  reply.body = R"({"candidates":[{"content":{"parts":[{"text":)" + common::json::quote(items) + "}]}}]}";
  reply.delay_ms = delay;
  return reply;
}

// The text holds one row per line: index, tab, translation. The closing [DONE] event is needed,
// because a stream that ends without it is an error (see StreamShapes).
FakeReply groq_answer(const std::string& text, std::chrono::milliseconds delay = 0ms) {
  FakeReply reply;
  reply.content_type = "text/event-stream";
  reply.chunks = {{sse(text)}, {"data: [DONE]\n\n"}};
  reply.delay_ms = delay;
  return reply;
}

GroqTranslator groq_for(const FakeHttpServer& server, Glossary glossary = {}) {
  auto groq = GroqTranslator::create("gsk-test-key", std::move(glossary), platform::linux_impl::make_http,
                                     server.base_url());
  EXPECT_TRUE(groq.ok());
  return std::move(*groq);
}

GeminiTranslator gemini_for(const FakeHttpServer& server) {
  auto gemini = GeminiTranslator::create("AIza-test-key", {}, platform::linux_impl::make_http, server.base_url());
  EXPECT_TRUE(gemini.ok());
  return std::move(*gemini);
}

// The body that the backend builds, as a fake client receives it.
template <typename Make>
std::string body_through_fake(Make make, const Lines& lines, const std::string& target) {
  // Only the request matters here, so the one queued reply is an error and the result of translate
  // is dropped. The body has been recorded by then; at(0) throws if no request was made.
  auto http = std::make_shared<fakes::FakeHttp>();
  http->push(fakes::FakeHttpReply{.error = common::Error("stop here")});
  auto t = make(fakes::FakeHttp::factory(http));
  (void)t.translate(lines, target);
  return *http->requests().at(0).body;
}

TEST(GroqServer, RequestOnTheWire) {
  auto server = start_server();
  server->reply(kGroqPath, groq_answer("0\tHallo\n1\tWelt"));
  // A line break inside a line would split its row in two, so the request carries one space for CR
  // and one for LF: "wor  ld".
  const Lines lines = {"Hello", "wor\r\nld"};
  auto out = groq_for(*server, {{"gg", "gut gespielt"}}).translate(lines, "de");
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, (Lines{"Hallo", "Welt"}));

  const auto requests = server->requests(kGroqPath);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("Authorization"), std::optional<std::string>("Bearer gsk-test-key"));
  EXPECT_EQ(r.header("User-Agent"), std::optional<std::string>("orvelin-dev"));
  EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/json"));
  // The same key, glossary and lines go through the fake client, so equal bodies show that the
  // real client sends the bytes unchanged.
  const std::string expected = body_through_fake(
      [](platform::HttpFactory f) {
        return std::move(*GroqTranslator::create("gsk-test-key", {{"gg", "gut gespielt"}}, f, "http://x"));
      },
      lines, "de");
  EXPECT_EQ(r.body, expected);
  EXPECT_TRUE(r.body.starts_with(R"({"messages":[{"content":"Translate in-game text)"));
  // The glossary is JSON inside a JSON string, so its quotes arrive escaped.
  EXPECT_NE(r.body.find(R"(\"gg\":\"gut gespielt\")"), std::string::npos);
  EXPECT_NE(r.body.find(R"({"content":"0\tHello\n1\twor  ld","role":"user"})"), std::string::npos);
}

TEST(GroqServer, StreamShapes) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::optional<Lines> expected;
    std::string error;
  };
  auto streamed = [](std::vector<Chunk> chunks, support::StreamEnd end = support::StreamEnd::Complete) {
    FakeReply r;
    r.content_type = "text/event-stream";
    r.chunks = std::move(chunks);
    r.end = end;
    return r;
  };
  // The first case cuts this event after 7 and 27 bytes; later cuts fall between the two newlines
  // that end an event and inside [DONE]. The reader must therefore keep unfinished bytes from one
  // read to the next.
  const std::string first = sse("0\tone\n");
  // Each request holds the lines a and b. With joined data lines only row 0 comes back, so row 1
  // falls back to its source text b. [DONE] with a single newline never completes its event, so
  // the stream counts as unfinished. A failure after row 0 has arrived gives an error, not a
  // partial result.
  const std::vector<Case> cases = {
      {"events split across reads",
       streamed({{first.substr(0, 7)}, {first.substr(7, 20), 10ms}, {first.substr(27) + "data: {\"choi", 10ms},
                 {"ces\":[{\"delta\":{\"content\":\"1\\ttwo\"}}]}\n", 10ms}, {"\ndata: [DO", 10ms}, {"NE]\n\n", 10ms}}),
       Lines{"one", "two"}, ""},
      {"several data lines in one event",
       streamed({{"data: {\"choices\":\ndata: [{\"delta\":{\"content\":\"0\\tjoined\"}}]}\n\n"}, {"data: [DONE]\n\n"}}),
       Lines{"joined", "b"}, ""},
      {"[DONE] only at the end of its event", streamed({{first}, {"data: [DONE]\n"}}), std::nullopt,
       "Groq stream ended before completion"},
      {"a stream cut short", streamed({{first}, {"data: {\"cho", 10ms}}, support::StreamEnd::Drop), std::nullopt,
       "Groq stream read failed"},
      {"an error event", streamed({{first}, {"data: {\"error\":{\"message\":\"rate limit\"}}\n\n"}}), std::nullopt,
       "Groq stream error"},
      {"a refused key", FakeReply{.status = 401, .body = R"({"error":{"message":"Invalid API Key"}})"}, std::nullopt,
       "Groq HTTP 401 Unauthorized"},
  };
  auto server = start_server();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each reply takes the place of the one before it on this path, so one server can serve the
    // whole table.
    server->reply(kGroqPath, c.reply);
    auto out = groq_for(*server).translate({"a", "b"}, "en");
    if (c.expected) {
      ASSERT_TRUE(out.ok()) << out.error().message();
      EXPECT_EQ(*out, *c.expected);
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().message(), c.error);
      // The whole chain is searched, not just the message, so a key quoted in an underlying cause
      // would fail the test too.
      EXPECT_EQ(out.error().chain().find("gsk-test-key"), std::string::npos);
    }
  }
  // No server at all.
  const std::string url = server->base_url();
  // After this, url points at a port with no listener, so the request fails before there is any
  // HTTP status to report.
  server->stop();
  auto groq = GroqTranslator::create("gsk-test-key", {}, platform::linux_impl::make_http, url);
  auto out = groq->translate({"a"}, "en");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "Groq transport failure");
}

// Covers two reasons for a further request: a 503 moves on to the next model, and a 400 that
// complains about thinking repeats the same model without those settings. That gives three
// requests: model 0, model 1, model 1.
TEST(GeminiServer, RequestOnTheWireAndModelsInOrder) {
  auto server = start_server();
  server->reply(gemini_path(GEMINI_MODELS[0]), FakeReply{.status = 503, .body = R"({"error":{"message":"busy"}})"});
  server->script(gemini_path(GEMINI_MODELS[1]),
                 {FakeReply{.status = 400, .body = R"({"error":{"message":"Thinking is not enabled"}})"},
                  gemini_answer(R"([{"id":1,"text":"zwei"},{"id":0,"text":"eins"}])")});
  GeminiTranslator gemini = gemini_for(*server);
  const Lines lines = {"one", "two"};
  auto out = gemini.translate(lines, "de");
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The reply lists id 1 before id 0, so this holds only if rows are placed by id and not by
  // position.
  EXPECT_EQ(*out, (Lines{"eins", "zwei"}));
  EXPECT_EQ(gemini.last_model(), "gemini-flash-lite-latest");

  const auto all = server->requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].path, gemini_path(GEMINI_MODELS[0]));
  EXPECT_EQ(all[1].path, gemini_path(GEMINI_MODELS[1]));
  EXPECT_EQ(all[2].path, gemini_path(GEMINI_MODELS[1]));
  for (const auto& r : all) {
    EXPECT_EQ(r.header("x-goog-api-key"), std::optional<std::string>("AIza-test-key"));
    EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/json"));
    EXPECT_FALSE(r.header("Authorization").has_value());
  }
  const std::string expected = body_through_fake(
      [](platform::HttpFactory f) { return std::move(*GeminiTranslator::create("AIza-test-key", {}, f, "http://x")); },
      lines, "de");
  // Both models get the same bytes; the model is named in the path alone.
  EXPECT_EQ(all[0].body, expected);
  EXPECT_EQ(all[1].body, expected);
  // The retry left the thinking settings out and changed nothing else.
  std::string without = expected;
  const std::string thinking = R"(,"thinkingConfig":{"thinkingLevel":"minimal"})";
  // The pattern starts with the comma, so what remains is still valid JSON. If the settings were
  // not found, erase would throw std::out_of_range.
  without.erase(without.find(thinking), thinking.size());
  EXPECT_EQ(all[2].body, without);
}

TEST(GeminiServer, FixedErrors) {
  auto server = start_server();
  // With every model failing, the error and last_model describe the last one tried.
  for (auto model : GEMINI_MODELS) server->reply(gemini_path(model), FakeReply{.status = 503});
  GeminiTranslator gemini = gemini_for(*server);
  auto out = gemini.translate({"a"}, "en");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "Gemini HTTP 503 Service Unavailable");
  EXPECT_EQ(gemini.last_model(), "gemini-3.5-flash-lite");

  // The other models still answer 503. Getting the "no text" error with the first model's name
  // shows that an answer without text ends the walk and does not move on to the next model.
  server->reply(gemini_path(GEMINI_MODELS[0]), FakeReply{.body = R"({"candidates":[]})"});
  out = gemini.translate({"a"}, "en");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "Gemini returned no text");
  EXPECT_EQ(gemini.last_model(), "gemini-3.1-flash-lite");

  const std::string url = server->base_url();
  server->stop();
  auto gone = GeminiTranslator::create("AIza-test-key", {}, platform::linux_impl::make_http, url);
  out = gone->translate({"a"}, "en");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "Gemini transport failure");
  EXPECT_EQ(out.error().chain().find("AIza-test-key"), std::string::npos);
}

// Two servers and the diagnostic lines of one race. The callback made in race() holds this, so the
// object must outlive the translator and stay in place; the tests declare it first, which destroys
// it last.
struct Providers {
  std::unique_ptr<FakeHttpServer> groq_server = start_server();
  std::unique_ptr<FakeHttpServer> gemini_server = start_server();
  std::vector<std::string> lines;

  HedgedTranslator race(std::chrono::milliseconds live_delay, bool with_groq = true, bool with_gemini = true) {
    HedgedTranslator::Options options;
    options.live_delay_ms = live_delay;
    options.diagnostics = [this](std::string_view line) { lines.emplace_back(line); };
    std::optional<ProviderFactory> groq, gemini;
    if (with_groq) groq = provider(groq_for(*groq_server));
    if (with_gemini) gemini = provider(gemini_for(*gemini_server));
    return HedgedTranslator(groq, gemini, options);
  }
};

TEST(HedgedServer, Race) {
  {
    SCOPED_TRACE("Groq answers in time");
    Providers p;
    p.groq_server->reply(kGroqPath, groq_answer("0\tfrom groq"));
    p.gemini_server->reply(gemini_path(GEMINI_MODELS[0]), gemini_answer(R"([{"id":0,"text":"from gemini"}])"));
    // An hour's delay rules out a timed start, so Gemini would be contacted only if Groq failed.
    HedgedTranslator race = p.race(1h);
    auto out = race.translate({"a"}, "en");
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(*out, Lines{"from groq"});
    EXPECT_EQ(race.last_model(), "groq");
    EXPECT_TRUE(p.gemini_server->requests().empty());
    ASSERT_EQ(p.lines.size(), 1u);
    EXPECT_TRUE(p.lines[0].starts_with("batch provider=groq latency_ms="));
    EXPECT_TRUE(p.lines[0].ends_with(" hedged=false\n"));
  }
  {
    SCOPED_TRACE("Groq slow: Gemini starts at the hedge delay and wins");
    Providers p;
    p.groq_server->reply(kGroqPath, groq_answer("0\tfrom groq", 3000ms));
    p.gemini_server->reply(gemini_path(GEMINI_MODELS[0]), gemini_answer(R"([{"id":0,"text":"from gemini"}])"));
    // Gemini starts after 50 ms, while Groq holds its answer back for 3000 ms, which leaves a wide
    // margin on a slow machine.
    HedgedTranslator race = p.race(50ms);
    auto out = race.translate({"a"}, "en");
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(*out, Lines{"from gemini"});
    EXPECT_EQ(race.last_model(), "gemini");
    EXPECT_EQ(p.groq_server->count(kGroqPath), 1u);
    EXPECT_TRUE(p.lines.at(0).ends_with(" hedged=true\n"));
  }
  {
    SCOPED_TRACE("Groq fails early: Gemini at once");
    Providers p;
    p.groq_server->reply(kGroqPath, FakeReply{.status = 500});
    p.gemini_server->reply(gemini_path(GEMINI_MODELS[0]), gemini_answer(R"([{"id":0,"text":"from gemini"}])"));
    // With a delay of an hour, the test can finish promptly only if Groq's failure itself starts
    // Gemini.
    HedgedTranslator race = p.race(1h);
    auto out = race.translate({"a"}, "en");
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(*out, Lines{"from gemini"});
    EXPECT_TRUE(p.lines.at(0).starts_with("batch provider=gemini "));
  }
  {
    SCOPED_TRACE("story mode: Gemini first");
    Providers p;
    p.groq_server->reply(kGroqPath, groq_answer("0\tfrom groq"));
    p.gemini_server->reply(gemini_path(GEMINI_MODELS[0]), gemini_answer(R"([{"id":0,"text":"from gemini"}])"));
    HedgedTranslator race = p.race(0ms);  // story keeps its own 3 s delay
    // If the live delay of 0 ms applied here, Groq would be started right away; its count of zero
    // shows that it does not.
    auto out = race.translate_for({"a"}, "en", Purpose::Story);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(*out, Lines{"from gemini"});
    EXPECT_EQ(p.groq_server->count(kGroqPath), 0u);
  }
}

TEST(HedgedServer, BothFailAndTheLineGoesToStandardError) {
  auto groq_server = start_server();
  auto gemini_server = start_server();
  groq_server->reply(kGroqPath, FakeReply{.status = 401});
  // The 30 ms hold Gemini back so that Groq's 401 arrives first. The order matters because the
  // error returned is that of the provider that failed last.
  for (auto model : GEMINI_MODELS)
    gemini_server->reply(gemini_path(model), FakeReply{.status = 403, .delay_ms = 30ms});
  // No options are passed, so the diagnostic line takes its default route, which the capture below
  // picks up.
  HedgedTranslator race(provider(groq_for(*groq_server)), provider(gemini_for(*gemini_server)));
  testing::internal::CaptureStderr();
  auto out = race.translate({"a"}, "en");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out.ok());
  // Groq failed first; Gemini answered last.
  EXPECT_EQ(out.error().message(), "Gemini HTTP 403 Forbidden");
  EXPECT_EQ(race.last_model(), "gemini");
  EXPECT_TRUE(err.starts_with("batch provider=gemini latency_ms=")) << err;
  EXPECT_TRUE(err.ends_with(" hedged=true\n")) << err;
  // Both keys end in "test-key", so one search covers the two.
  EXPECT_EQ(err.find("test-key"), std::string::npos);
}

TEST(HedgedServer, EchoWithoutBackends) {
  HedgedTranslator race(std::nullopt, std::nullopt);
  testing::internal::CaptureStderr();
  auto out = race.translate({"a"}, "fr");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(out.ok());
  // The literal is split because a hex escape takes in every hex digit that follows it, and f is
  // one.
  EXPECT_EQ(*out, Lines{"[xx\xE2\x86\x92" "fr] a"});
}

}  // namespace
}  // namespace translate
