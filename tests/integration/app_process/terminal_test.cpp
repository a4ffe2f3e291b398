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
#include "integration/app/desktop_environment.h"
#include "integration/app/frame_lines.h"
#include "integration/app/live_support.h"
#include "integration/app/sent_texts.h"
#include "integration/app/terminal_source.h"
#include "support/main_loop.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace {

using app_process::AppProcess;
using live_world::desktop;
using live_world::is_frame_at_rest;
using live_world::is_frame_read;
using live_world::one_spaced;
using live_world::quoted;
using live_world::listing;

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

// Whether the service got each of `shown` exactly once with its text as
// shown (white space runs as one space), and no other text.
testing::AssertionResult sent_exactly(const std::vector<std::vector<std::string>>& requests,
                                      const std::vector<std::string>& shown) {
  const auto sent = live_world::compare_sent(requests, shown);
  if (sent.exact()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << sent.report(shown, requests);
}

// Where a step starts: the counts of events, requests and lines of standard
// error before it.
struct Mark {
  std::size_t events = 0;
  std::size_t requests = 0;
  std::size_t stderr_lines = 0;
};

class TerminalText : public ::testing::TestWithParam<TerminalCase> {
 protected:
  void SetUp() override {
    support::arm_catch_all_timer(support::kTestCatchAllSeconds);
    ASSERT_TRUE(desktop().session) << "no desktop";
    m_service.rule = translation_of;
    auto started = m_service.start();
    ASSERT_TRUE(started.ok()) << started.error().chain();
    m_service.accept_sign_in("tok-terminal");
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
    // Among the sources only at 400 × 300 pixels or more.
    auto started = live_world::start_translating_window(launch, m_terminal->title());
    ASSERT_TRUE(started.ok()) << "the terminal of " << c.geometry << " cells at " << c.size_pt << " pt: "
                              << started.error().chain();
    m_app = std::move(started->app);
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
  std::string tail_of_standard_error() { return live_world::untimed_tail(*m_app); }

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
  ::testing::AddGlobalTestEnvironment(new live_world::DesktopEnvironment);
  return RUN_ALL_TESTS();
}
