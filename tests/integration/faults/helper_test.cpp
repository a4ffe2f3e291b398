// The recognition helper failing under the running application: killed
// while it reads a frame, and stopped (SIGSTOP) with a frame on its way.
// The user sees one clear error meanwhile, and translation goes on with a
// new helper: at once after the kill, after the 15 s limit after the stop.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "world.h"

namespace {

using namespace faults;

// User plus system time of a process and all its threads, in clock ticks;
// nothing once it is gone.
std::optional<long long> cpu_ticks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  std::string state;
  long long skip = 0, utime = 0, stime = 0;
  rest >> state;
  for (int i = 0; i < 10; ++i) rest >> skip;
  rest >> utime >> stime;
  return utime + stime;
}

// The bytes waiting in the pipe that is the process's standard input: a
// frame the application has begun to send. Opening the pipe through /proc
// gives a second reader of it; FIONREAD only counts, it takes nothing.
std::optional<int> queued_input(int pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  int bytes = 0;
  const bool counted = ::ioctl(fd, FIONREAD, &bytes) == 0;
  ::close(fd);
  if (!counted) return std::nullopt;
  return bytes;
}

// Whether the process is gone and reaped (a zombie still has its entry).
bool reaped(int pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

class HelperFaults : public faults::Test {
 protected:
  // Translation running over a window showing one known line, its
  // translation on the overlay.
  void translating() {
    window = text_window("Meet at the north gate");
    ASSERT_TRUE(window);
    app = start();
    ASSERT_TRUE(app);
    sign_in(*app);
    translate_window(*app, window->painter.id);
    ASSERT_TRUE(wait_for_label(*app, "(ko) Meet at the north gate")) << app->standard_error();
    ASSERT_TRUE(AppProcess::wait_until([&] { return (old_helper = helper(*app)).has_value(); }));
    ASSERT_TRUE(AppProcess::wait_until([&] { return overlay_shown(); })) << "the overlay never showed";
    // The helper idles: the window shows nothing new.
    failures_before = failure_lines(*app);
    statuses_before = status_events(*app);
    screens_before = screen_events(*app);
  }

  // After the fault: the new line translated by a new helper, one error in
  // between (one of `errors`) and none left, the overlay shown again.
  void expect_recovered(const std::vector<std::string>& errors) {
    auto shown = wait_for_label(*app, "(ko) Bring three potions", screens_before);
    ASSERT_TRUE(shown) << "translation did not go on\n" << app->standard_error();
    auto now_helper = helper(*app);
    ASSERT_TRUE(now_helper);
    EXPECT_NE(*now_helper, *old_helper);
    EXPECT_TRUE(reaped(*old_helper)) << "the old helper was left behind";

    // One error, then cleared by the next translated batch.
    ASSERT_TRUE(AppProcess::wait_until([&] { return !last_error(*app).has_value(); }))
        << "still " << last_error(*app).value_or("");
    // (Statuses without an error may come first: the views and counters
    // that other threads publish meanwhile.)
    auto history = error_history(*app, statuses_before);
    if (!history.empty() && history.front().empty()) history.erase(history.begin());
    EXPECT_TRUE(history.size() == 2 && std::count(errors.begin(), errors.end(), history[0]) == 1 && history[1].empty())
        << testing::PrintToString(history);
    EXPECT_EQ(failure_lines(*app), failures_before + 1) << app->standard_error();
    EXPECT_TRUE(running(*app));
    EXPECT_TRUE(AppProcess::wait_until([&] { return overlay_shown(); })) << "the overlay stayed hidden";
  }

  // Whether the changed frame reached the stopped helper's pipe: the
  // frame's pass began before anything the test does next.
  bool frame_on_its_way() {
    const bool queued = AppProcess::wait_until([&] { return queued_input(*old_helper).value_or(0) > 0; });
    EXPECT_TRUE(queued) << "no frame was sent to the helper\n" << app->standard_error();
    return queued;
  }

  std::optional<live_world::TextWindow> window;
  std::unique_ptr<AppProcess> app;
  std::optional<int> old_helper;
  std::size_t failures_before = 0, statuses_before = 0, screens_before = 0;
};

TEST_F(HelperFaults, KilledWhileReadingAFrameItIsReplacedAtOnce) {
  translating();
  if (HasFatalFailure()) return;
  const long long idle = cpu_ticks(*old_helper).value_or(0);
  ASSERT_TRUE(window->show("Meet at the north gate|Bring three potions"));
  // The helper is at work on the changed frame once it uses the processor.
  ASSERT_TRUE(AppProcess::wait_until([&] { return cpu_ticks(*old_helper).value_or(0) > idle; }));
  ASSERT_EQ(::kill(*old_helper, SIGKILL), 0);
  const auto killed = SteadyClock::now();
  // The helper reads the frame as the application writes it: killed before
  // the whole frame was written, the write fails; after, the reply does.
  expect_recovered({"OCR helper exited", "cannot write to the OCR helper: Broken pipe"});
  std::cout << "killed -> new line translated " << live_world::ms_since(killed, SteadyClock::now()) << " ms\n";
}

TEST_F(HelperFaults, StoppedWithAFrameOnItsWayItIsReplacedAfterTheLimit) {
  translating();
  if (HasFatalFailure()) return;
  ASSERT_EQ(::kill(*old_helper, SIGSTOP), 0);
  const auto stopped = SteadyClock::now();
  ASSERT_TRUE(window->show("Meet at the north gate|Bring three potions"));
  ASSERT_TRUE(frame_on_its_way());

  // Meanwhile the control window's commands are answered.
  EXPECT_TRUE(running(*app));

  expect_recovered({"OCR helper gave no reply within 15000 ms"});
  const double waited = live_world::ms_since(stopped, SteadyClock::now());
  std::cout << "stopped -> new line translated " << waited << " ms\n";
  EXPECT_GE(waited, 15'000) << "the helper was given up before its limit";
}

TEST_F(HelperFaults, StoppedAndTheUserRestartsMeanwhileTheLateFailureIsNotShown) {
  translating();
  if (HasFatalFailure()) return;
  ASSERT_EQ(::kill(*old_helper, SIGSTOP), 0);
  ASSERT_TRUE(window->show("Meet at the north gate|Bring three potions"));
  ASSERT_TRUE(frame_on_its_way());
  // Stop and Start while the frame waits for the helper: both answer, and
  // the frame's failure, which belongs to the old start, is dropped.
  auto stopped = app->call("settings", "start_stop");
  ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  EXPECT_FALSE(stopped->as_bool());
  auto started = app->call("settings", "start_stop");
  ASSERT_TRUE(started.ok()) << started.error().message();
  EXPECT_TRUE(started->as_bool());

  ASSERT_TRUE(wait_for_label(*app, "(ko) Bring three potions", screens_before)) << app->standard_error();
  EXPECT_TRUE(reaped(*old_helper));
  std::vector<std::string> errors;
  for (const auto& e : error_history(*app, statuses_before))
    if (!e.empty()) errors.push_back(e);
  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_EQ(failure_lines(*app), failures_before) << app->standard_error();
}

}  // namespace

int main(int argc, char** argv) { return faults::run_all(argc, argv); }
