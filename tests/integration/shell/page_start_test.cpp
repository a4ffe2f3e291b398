// How the shell gets every window's page started: pages load one at a time
// (pages of windows opened together in the shared web process could stay
// half loaded otherwise), and a page that never speaks, or whose web
// process ended, is loaded again.
//
// The program's own limit is out of any test's reach, so that a page that is
// only slow on a busy machine is never taken for stuck; the tests pass the
// limit of a window themselves when they mean it to pass. The cases of
// PageStartLimit run alone, with QV_PAGE_START_TIMEOUT_MS giving the shell
// a limit that does pass.

#include <signal.h>
#include <sys/time.h>

#include "harness.h"
#include "support/process_tree.h"

namespace {

using namespace std::chrono_literals;
using harness::wait_report;
using harness::world;

constexpr auto kUnreachedLimit = std::chrono::milliseconds(std::chrono::hours(1));
constexpr double kClockSlackMs = 20;

platform::WindowOptions page(const std::string& label, const std::string& query) {
  platform::WindowOptions o;
  o.label = label;
  o.url = "index.html?" + query;
  o.size = platform::LogicalSize{200, 120};
  o.visible = false;  // as the overlay starts
  return o;
}

std::vector<const common::json::Value*> loads_of(const std::string& window) {
  std::vector<const common::json::Value*> out;
  for (const auto& r : world().reports)
    if (r.window == window && r.what == "loaded") out.push_back(&r.data);
  return out;
}

double number(const common::json::Value* report, const char* key) { return report->find(key)->as_double(); }

class PageStart : public harness::Test {
 protected:
  // A failed test leaves no window behind for the next one.
  void TearDown() override {
    close_all({"settings", "overlay", "reply"});
    harness::Test::TearDown();
  }
};

TEST_F(PageStart, PagesOfWindowsOpenedTogetherLoadOneAfterTheOther) {
  const char* labels[] = {"settings", "overlay", "reply"};
  for (const char* label : labels) ASSERT_TRUE(shell().create_window(page(label, "case=loads")).ok());
  for (const char* label : labels) ASSERT_NE(wait_report(label, "loaded"), nullptr) << harness::reports_of(label);
  for (int i = 1; i < 3; ++i) {
    const auto* before = loads_of(labels[i - 1]).front();
    const auto* after = loads_of(labels[i]).front();
    // Each document's times are wall-clock times that WebKit converts from
    // its monotonic clock, reading both clocks one after the other: on a
    // busy machine the two readings can be parted by a few milliseconds.
    // A page loading alongside the one before would begin a whole load
    // earlier.
    EXPECT_GE(number(after, "began"), number(before, "ended") - kClockSlackMs)
        << labels[i] << " began loading " << number(before, "ended") - number(after, "began") << " ms before "
        << labels[i - 1] << " had loaded";
  }
  // Each loaded once: none was taken for stuck.
  for (const char* label : labels) EXPECT_EQ(loads_of(label).size(), 1u) << label;
}

TEST_F(PageStart, APageThatNeverSpeaksIsLoadedAgain) {
  // The next window waits for no stuck page: the silent one has finished
  // loading, it only says nothing.
  ASSERT_TRUE(shell().create_window(page("overlay", "case=loads&silent=1")).ok());
  ASSERT_TRUE(shell().create_window(page("settings", "case=loads")).ok());
  ASSERT_NE(wait_report("settings", "loaded"), nullptr);
  // A page that has spoken is left alone when its limit passes.
  auto spoken = platform::gtk::pass_page_start_limit(shell(), "settings");
  ASSERT_TRUE(spoken.ok()) << spoken.error().message();
  EXPECT_FALSE(*spoken);
  auto silent = platform::gtk::pass_page_start_limit(shell(), "overlay");
  ASSERT_TRUE(silent.ok()) << silent.error().message();
  EXPECT_TRUE(*silent);
  const auto* again = wait_report("overlay", "loaded");
  ASSERT_NE(again, nullptr) << "the silent page was not loaded again";
  EXPECT_EQ(number(again, "n"), 2) << "the page came back from a second load of the same view";
  EXPECT_EQ(loads_of("settings").size(), 1u);
  EXPECT_FALSE(platform::gtk::pass_page_start_limit(shell(), "reply").ok()) << "no such window";
}

TEST_F(PageStart, PagesWhoseWebProcessWasKilledAreLoadedAgain) {
  open(page("settings", "case=loads"), false);
  open(page("overlay", "case=loads"), false);
  ASSERT_NE(wait_report("settings", "loaded"), nullptr);
  ASSERT_NE(wait_report("overlay", "loaded"), nullptr);
  int killed = 0;
  for (const support::TreeProcess& p : support::process_tree())
    if (p.name.rfind("WebKitWebProces", 0) == 0 && ::kill(p.pid, SIGKILL) == 0) ++killed;
  ASSERT_GT(killed, 0) << "no web process found";
  // Both views shared the process: both pages come back, in a new one.
  EXPECT_NE(wait_report("settings", "loaded", 1), nullptr) << harness::reports_of("settings");
  EXPECT_NE(wait_report("overlay", "loaded", 1), nullptr) << harness::reports_of("overlay");
}

// The shell's own timer, with the limit that the environment gave it: a page
// that says nothing is loaded again once the limit has passed, not before.
class PageStartLimit : public PageStart {};

double wall_ms() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_usec) / 1000.0;
}

TEST_F(PageStartLimit, ASilentPageIsLoadedAgainOnceItsLimitHasPassed) {
  const char* text = std::getenv("QV_PAGE_START_TIMEOUT_MS");
  if (text == nullptr) GTEST_SKIP() << "QV_PAGE_START_TIMEOUT_MS gives the limit of this case";
  auto limit = platform::gtk::page_start_limit_from(text);
  ASSERT_TRUE(limit.ok()) << limit.error().message();
  const double created = wall_ms();
  ASSERT_TRUE(shell().create_window(page("overlay", "case=loads&silent=1")).ok());
  // However slow the machine, the first load that speaks is a later one, and
  // it began no sooner than the limit after the window was made.
  const auto* again = wait_report("overlay", "loaded", 0, *limit * 4 + std::chrono::minutes(2));
  ASSERT_NE(again, nullptr) << "the silent page was not loaded again";
  EXPECT_GE(number(again, "n"), 2);
  EXPECT_GE(number(again, "began") - created, static_cast<double>(limit->count()) - 50)
      << "loaded again before its limit";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  platform::GtkShellOptions options;
  options.page_start_limit = kUnreachedLimit;
  ::testing::AddGlobalTestEnvironment(new harness::Environment(options));
  return RUN_ALL_TESTS();
}
