#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "platform/linux/opener_xdg.h"
#include "platform/linux/shell_gtk.h"

namespace {

TEST(PageStartLimit, TakesWholeMillisecondsUpToADayAndRefusesTheRest) {
  using std::chrono::milliseconds;
  const std::pair<const char*, std::int64_t> good[] = {{"1", 1}, {"1500", 1500}, {"0600", 600}, {"86400000", 86'400'000}};
  for (const auto& [text, ms] : good) {
    auto limit = platform::gtk::page_start_limit_from(text);
    ASSERT_TRUE(limit.ok()) << text << ": " << limit.error().message();
    EXPECT_EQ(*limit, milliseconds(ms)) << text;
  }
  // A limit the timer cannot hold, none at all, or text that is not a plain
  // number: refused, so the default stays.
  for (const char* text : {"", "0", "000", "-5", "+5", "1.5", "10s", " 10", "10 ", "86400001",
                           "99999999999999999999999"}) {
    auto limit = platform::gtk::page_start_limit_from(text);
    EXPECT_FALSE(limit.ok()) << "\"" << text << "\" gave " << (limit.ok() ? limit->count() : 0) << " ms";
  }
}

TEST(JsStringLiteral, HoldsAnyTextExactlyAndNeverEndsEarly) {
  const std::string cases[] = {
      "",
      "plain",
      "\"); window.__pwned = 1; (\"",
      "'); alert(1); ('",
      "back\\slash \\\" \\u0041",
      "</script><script>alert(1)</script>",
      "line\nbreak\r\t\x01",
      "\u2028\u2029 separators",
      "Grüße — 翻訳 😀",
      "${template} `tick`",
  };
  for (const std::string& text : cases) {
    std::string literal = platform::gtk::js_string_literal(text);
    ASSERT_GE(literal.size(), 2u);
    EXPECT_EQ(literal.front(), '"');
    EXPECT_EQ(literal.back(), '"');
    // Inside, no quote, backslash-quote, newline, "<" or non-ASCII can end it or be read as markup.
    std::string inner = literal.substr(1, literal.size() - 2);
    for (char c : inner) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7f && c != '"' && c != '\'' && c != '<') << text;
    }
    // Our escapes are JSON's too, so a JSON reader gives the text back.
    auto back = common::json::parse(literal);
    ASSERT_TRUE(back.ok()) << literal;
    EXPECT_EQ(back->as_string(), text);
  }
  // Invalid UTF-8 becomes U+FFFD rather than passing through.
  EXPECT_EQ(platform::gtk::js_string_literal("a\xff" "b"), "\"a\\ufffdb\"");
}

TEST(PageOrigin, OnlyOurSchemeAndHostAreOurs) {
  const std::string base = "quindaveral://app/";
  struct Case {
    const char* uri;
    context::PageOrigin expected;
  };
  const Case cases[] = {
      {"quindaveral://app/index.html", context::PageOrigin::Own},
      {"quindaveral://app/index.html?view=overlay", context::PageOrigin::Own},
      {"quindaveral://app/", context::PageOrigin::Own},
      {"quindaveral://app", context::PageOrigin::Foreign},
      {"quindaveral://app.evil/index.html", context::PageOrigin::Foreign},
      {"quindaveral://other/index.html", context::PageOrigin::Foreign},
      {"http://127.0.0.1:5173/", context::PageOrigin::Foreign},
      {"https://example.com/quindaveral://app/", context::PageOrigin::Foreign},
      {"about:blank", context::PageOrigin::Foreign},
      {"data:text/html,x", context::PageOrigin::Foreign},
      {"", context::PageOrigin::Foreign},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::gtk::page_origin(c.uri, base), c.expected) << c.uri;
  EXPECT_EQ(platform::gtk::page_origin("quindaveral://app/index.html", ""), context::PageOrigin::Foreign);
}

TEST(XdgOpener, PassesTheAddressAsOneArgumentAndReapsTheChild) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("qv-opener-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path script = dir / "stand-in";
  fs::path out = dir / "args";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << out.string() << ".tmp' && mv '" << out.string() << ".tmp' '"
      << out.string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  auto opener = platform::create_xdg_opener(script.string());
  const std::string url = "https://quindaveral.com/a b;$(touch x)#pricing";
  EXPECT_FALSE(opener->open_url(url).ok()) << "white space is refused";
  const std::string good = "https://quindaveral.com/?a=1&b=$(id)#pricing";
  ASSERT_TRUE(opener->open_url(good).ok());
  // The child runs on its own; wait (bounded) for what it wrote.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  std::ifstream in(out);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args, "1|" + good + "|");
  EXPECT_FALSE(opener->open_url("file:///etc/passwd").ok());
  EXPECT_FALSE(platform::create_xdg_opener((dir / "missing").string())->open_url(good).ok());
  fs::remove_all(dir);
}

// The children of this process: all of them, or those that have ended but
// were not reaped.
int children(bool only_zombies) {
  namespace fs = std::filesystem;
  int zombies = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    zombies += ppid == getpid() && (!only_zombies || state == 'Z');
  }
  return zombies;
}

TEST(XdgOpener, EveryOpenerThatEndedIsReapedSoClicksLeaveNoZombies) {
  auto opener = platform::create_xdg_opener("true");
  constexpr int kClicks = 20;
  for (int i = 0; i < kClicks; ++i) ASSERT_TRUE(opener->open_url("https://quindaveral.com/#pricing").ok());
  // The stand-in ends at once; its reaper runs beside the caller. Every
  // child is gone once each has ended and been reaped (however long a busy
  // machine takes to run them); without the reaping they stay zombies
  // forever, and only a hang reaches the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (children(false) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(children(false), 0) << children(true) << " of them ended and were not reaped";
}

}  // namespace
