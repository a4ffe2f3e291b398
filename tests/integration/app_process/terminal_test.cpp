// Live translation of a real terminal program: the whole application (its
// test build, with the real recognition helper) under a private X session
// (Xvfb, openbox, xcompmgr, a session bus with gnome-keyring) translating an
// xterm whose lines the test sets, against the fake translation service on
// loopback. What the service is asked for is what recognition read, after
// the application's own filtering: so each line shown must reach it once,
// as shown, and nothing else must (no piece of a line, no letters read as
// their fullwidth forms, nothing read from the cursor).
//
// Two fonts, one case each: a CJK monospace font, in which xterm gives every
// character a wide cell (a Latin letter stands alone in a cell twice its
// width), and an ordinary Latin monospace font.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app_process.h"
#include "integration/app/live_support.h"
#include "integration/app/terminal_source.h"
#include "support/main_loop.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace {

using app_process::AppProcess;

struct TerminalCase {
  std::string name;
  std::string font;      // as fontconfig names it
  std::string size_pt;   // xterm's font size, in points
  std::string geometry;  // in cells: at least 400 × 300 pixels, or the source list leaves it out
};

std::ostream& operator<<(std::ostream& out, const TerminalCase& c) { return out << c.name; }

// Game text with the punctuation such text has.
const std::vector<std::string> kFirstLines = {
    "Meet me behind the blacksmith tonight.",
    "Did you bring the silver key, Mara?",
    "The guards change shifts at midnight!",
};
// The second line as it changes.
const std::string kChangedLine = "Take the north road before dawn.";

std::string translation_of(const std::string& text) { return "(ko) " + text; }

// The text trimmed, each run of white space one space.
std::string one_spaced(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

bool is_frame_at_rest(const std::string& line) {
  return line.rfind("frame ", 0) == 0 && line.find("ocr_skipped=true") != std::string::npos;
}
bool is_frame_read(const std::string& line) {
  return line.rfind("frame ", 0) == 0 && line.find("ocr_skipped=false") != std::string::npos;
}

std::string quoted(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "\"" : ", \"") + t + "\"";
  return out.empty() ? "(none)" : out;
}

// Every request the service got, one a line, with its texts.
std::string listing(const std::vector<std::vector<std::string>>& requests) {
  std::size_t texts = 0;
  std::string out;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    texts += requests[i].size();
    out += "  request " + std::to_string(i + 1) + ": " + quoted(requests[i]) + "\n";
  }
  return "the service got " + std::to_string(texts) + " texts in " + std::to_string(requests.size()) +
         " requests:\n" + out;
}

// Whether the service got each of `shown` exactly once with its text as
// shown (white space runs as one space), and no other text.
testing::AssertionResult sent_exactly(const std::vector<std::vector<std::string>>& requests,
                                      const std::vector<std::string>& shown) {
  std::map<std::string, int> got;
  for (const auto& r : requests)
    for (const auto& t : r) ++got[one_spaced(t)];
  std::vector<std::string> missing, repeated, unexpected;
  for (const auto& line : shown) {
    const auto it = got.find(one_spaced(line));
    if (it == got.end()) missing.push_back(line);
    else if (it->second > 1) repeated.push_back(line);
  }
  for (const auto& [text, n] : got)
    if (std::none_of(shown.begin(), shown.end(), [&](const std::string& l) { return one_spaced(l) == text; }))
      unexpected.push_back(text);
  if (missing.empty() && repeated.empty() && unexpected.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << std::to_string(shown.size()) << " lines were shown: " << quoted(shown)
                                     << "\n" << listing(requests) << "never sent as shown: " << quoted(missing)
                                     << "\nsent more than once: " << quoted(repeated)
                                     << "\nsent but never shown: " << quoted(unexpected) << "\n";
}

// Where a step starts: the counts of events, requests and lines of standard
// error before it.
struct Mark {
  std::size_t events = 0;
  std::size_t requests = 0;
  std::size_t stderr_lines = 0;
};

app_process::Desktop& desktop() {
  static app_process::Desktop d;
  return d;
}

class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto started = app_process::Desktop::start();
    ASSERT_TRUE(started.ok()) << started.error().chain();
    desktop() = std::move(started).value();
  }
  void TearDown() override {
    desktop().keyring.reset();
    desktop().session.reset();
  }
};

class TerminalText : public ::testing::TestWithParam<TerminalCase> {
 protected:
  void SetUp() override {
    support::arm_catch_all_timer(support::kTestCatchAllSeconds);
    ASSERT_TRUE(desktop().session) << "no desktop";
    m_service.rule = translation_of;
    auto started = m_service.start();
    ASSERT_TRUE(started.ok()) << started.error().chain();
    auto json = [](std::string body) {
      support::FakeReply r;
      r.body = std::move(body);
      return r;
    };
    m_service.server->reply("/v1/auth/verify", json(R"({"token":"tok-terminal","expires_in":86400})"));
    m_service.server->reply("/v1/me", json(R"({"balance":100000})"));
  }
  void TearDown() override {
    m_app.reset();
    m_terminal.reset();
    support::arm_catch_all_timer(0);
  }

  // The terminal of the case, still empty, and the application translating
  // it: its first recognition has read the empty terminal, so every line
  // shown from now on is new (text there at Start counts as static).
  void start_translating_the_terminal() {
    const TerminalCase& c = GetParam();
    m_terminal = live_world::TerminalSource::open(*desktop().session, m_home.path(), c.font, c.size_pt, c.geometry);
    ASSERT_TRUE(m_terminal) << "xterm did not start";

    app_process::Launch launch = desktop().launch(m_home.path(), m_service.server->base_url());
    launch.socket = m_home.path() / "hook";
    auto started = AppProcess::start(launch);
    ASSERT_TRUE(started.ok()) << started.error().chain();
    m_app = std::move(started).value();
    ASSERT_TRUE(m_app->wait_started()) << "the application's pages never loaded\n" << m_app->standard_error();

    const auto window = live_world::window_among_sources(*m_app, m_terminal->title());
    ASSERT_TRUE(window.has_value()) << "the terminal (" << c.geometry << " cells at " << c.size_pt
                                    << " pt) is not among the sources";
    const std::size_t from = m_app->stderr_line_count();
    const auto translating = live_world::start_live_translation(*m_app, *window);
    ASSERT_TRUE(translating.ok()) << translating.error().chain();
    ASSERT_TRUE(AppProcess::wait_until([&] {
      const auto lines = m_app->stderr_lines_from(from);
      return std::any_of(lines.begin(), lines.end(), [](const auto& l) { return is_frame_read(l.second); });
    })) << "no recognition after Start\n" << tail_of_standard_error();
  }

  Mark mark() {
    return {m_app->events_from(0).size(), m_service.server->count("/v1/translate"), m_app->stderr_line_count()};
  }

  // Waits until what the terminal shows since `from` has been read, sent
  // and drawn: the service has been asked for something since then, every
  // text it was asked for has had its translation on the overlay, and
  // neither the overlay's views nor the requests changed over two passes
  // that found the picture unchanged (so the picture was not read half
  // drawn, and no batch is waiting to be sent). The labels of the last view
  // are kept.
  bool wait_settled(const Mark& from) {
    std::size_t next_event = from.events;
    std::set<std::string> drawn;
    std::size_t views = 0, seen_views = 0, seen_requests = 0;
    std::size_t quiet_from = m_app->stderr_line_count();
    m_last_labels.clear();
    return AppProcess::wait_until([&] {
      for (const auto& e : m_app->events_from(next_event)) {
        ++next_event;
        if (e.label != "overlay" || e.name != "screen") continue;
        const auto* labels = e.payload.find("labels");
        if (!labels) continue;
        ++views;
        m_last_labels.clear();
        for (const auto& l : labels->items()) {
          if (!l.find("text") || !l.find("text")->is_string()) continue;
          m_last_labels.push_back(l.find("text")->as_string());
          drawn.insert(l.find("text")->as_string());
        }
      }
      const auto requests = m_service.requests();
      if (views != seen_views || requests.size() != seen_requests) {
        seen_views = views;
        seen_requests = requests.size();
        quiet_from = m_app->stderr_line_count();
        return false;
      }
      if (requests.size() <= from.requests) return false;
      for (std::size_t i = from.requests; i < requests.size(); ++i)
        for (const auto& t : requests[i])
          if (!drawn.count(translation_of(t))) return false;
      const auto lines = m_app->stderr_lines_from(quiet_from);
      return std::count_if(lines.begin(), lines.end(), [](const auto& l) { return is_frame_at_rest(l.second); }) >= 2;
    });
  }

  // What the overlay shows and the service got, for a failure message.
  std::string what_happened() {
    return "the overlay's last view: " + quoted(m_last_labels) + "\n" + listing(m_service.requests());
  }
  // The application's last lines of standard error that are not timing lines.
  std::string tail_of_standard_error() {
    std::vector<std::string> kept;
    for (const auto& [at, line] : m_app->stderr_lines_from(0))
      if (line.rfind("frame ", 0) != 0) kept.push_back(line);
    std::string out = "the application's standard error (timing lines left out):\n";
    for (std::size_t i = kept.size() > 20 ? kept.size() - 20 : 0; i < kept.size(); ++i) out += "  " + kept[i] + "\n";
    return out;
  }

  static std::vector<std::string> sorted_translations(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(translation_of(one_spaced(l)));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> sorted_last_labels() const {
    std::vector<std::string> out;
    for (const auto& l : m_last_labels) out.push_back(one_spaced(l));
    std::sort(out.begin(), out.end());
    return out;
  }

  support::TempDir m_home;
  live_world::TranslationService m_service;
  std::unique_ptr<live_world::TerminalSource> m_terminal;
  std::unique_ptr<AppProcess> m_app;
  std::vector<std::string> m_last_labels;
};

TEST_P(TerminalText, EachLineShownIsSentOnceAsShownAndNothingElse) {
  start_translating_the_terminal();
  if (HasFatalFailure()) return;

  const Mark first = mark();
  ASSERT_TRUE(m_terminal->show(kFirstLines)) << "the terminal did not take the text";
  ASSERT_TRUE(wait_settled(first)) << "what the service was asked never all reached the overlay\n"
                                   << what_happened() << tail_of_standard_error();
  ASSERT_TRUE(sent_exactly(m_service.requests(), kFirstLines));
  EXPECT_EQ(sorted_last_labels(), sorted_translations(kFirstLines)) << what_happened();

  // One line changes: only it is sent, and the overlay follows.
  std::vector<std::string> changed = kFirstLines;
  changed[1] = kChangedLine;
  const Mark second = mark();
  ASSERT_TRUE(m_terminal->show(changed)) << "the terminal did not take the text";
  ASSERT_TRUE(wait_settled(second)) << "what the service was asked never all reached the overlay\n"
                                    << what_happened() << tail_of_standard_error();
  std::vector<std::string> all_shown = kFirstLines;
  all_shown.push_back(kChangedLine);
  EXPECT_TRUE(sent_exactly(m_service.requests(), all_shown));
  EXPECT_EQ(sorted_last_labels(), sorted_translations(changed)) << what_happened();
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, TerminalText,
    ::testing::Values(
        // Every character in a wide cell: 46 × 12 cells are 1154 × 460 pixels.
        TerminalCase{"NotoSansMonoCjkJp", "Noto Sans Mono CJK JP", "18", "46x12+40+40"},
        // 60 × 12 cells are 904 × 364 pixels.
        TerminalCase{"DejaVuSansMono", "DejaVu Sans Mono", "18", "60x12+40+40"}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);
  return RUN_ALL_TESTS();
}
