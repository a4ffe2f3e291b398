#pragma once
// The application's windows on a real X server: a private session (Xvfb,
// openbox, with or without xcompmgr), the GTK shell with the embedded front
// end, the X11 screen facility and the application handle on the real
// clock, with a timer whose time the tests move. GTK can be set up once per
// process, so one world serves a whole test program.
//
// As in the application, the main thread only runs the loop: the test calls
// the application's operations on a command thread of its own while the
// main thread turns the loop, and the main thread is marked as one that
// never takes a lock of the state (a lock taken there is recorded and fails
// the test).

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "common/process.h"
#include "context/context.h"
#include "platform/linux/screen_x11.h"
#include "platform/linux/shell_gtk.h"
#include "overlay_window.h"
#include "support/main_loop.h"
#include "support/patience.h"
#include "support/step_timer.h"
#include "support/painter.h"
#include "support/temp_dir.h"
#include "support/xsession.h"

namespace app_world {

using namespace std::chrono_literals;

inline std::vector<std::string>& lock_violations() {
  static std::vector<std::string> v;
  return v;
}
inline std::mutex& lock_violations_mutex() {
  static std::mutex m;
  return m;
}

struct World {
  std::unique_ptr<support::XSession> session;
  std::unique_ptr<support::TempDir> home;
  std::unique_ptr<context::ApplicationContext> context;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<platform::X11Screen> screen;
  std::unique_ptr<support::StepTimer> timer;
  std::unique_ptr<capture::VisibilityCache> visibility;
  std::unique_ptr<app::State> state;
  std::unique_ptr<app::App> app;
  std::mutex commands_mutex;
  std::vector<std::string> commands;  // "<window> <command>" as pages asked
};

inline World& world() {
  static World w;
  return w;
}

// Turns the loop until `done` holds or `timeout` passes.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = support::kHangDeadline) {
  return support::pump_until(done, timeout);
}

// Runs `f` on a thread of its own (as the command thread does) while the
// main thread turns the loop, and returns its result.
template <typename F>
auto on_command_thread(F f) -> decltype(f()) {
  return support::on_other_thread(std::move(f));
}

// The page's preferences, answered as the application would.
inline void stub_dispatcher(platform::CommandRequest request, platform::Reply reply) {
  {
    std::lock_guard lock(world().commands_mutex);
    world().commands.push_back(request.window + " " + request.name);
  }
  if (request.name == "get_preferences") {
    reply.resolve(preferences::to_json(preferences::Preferences::defaults()));
  } else {
    reply.resolve("null");
  }
}

inline bool page_asked(const std::string& window_and_command) {
  std::lock_guard lock(world().commands_mutex);
  for (const auto& c : world().commands)
    if (c == window_and_command) return true;
  return false;
}

class Environment : public ::testing::Environment {
 public:
  explicit Environment(bool compositor) : m_compositor(compositor) {}
  void SetUp() override {
    auto session = support::XSession::start({.compositor = m_compositor});
    ASSERT_TRUE(session.ok()) << session.error().chain();
    World& w = world();
    w.session = std::move(session).value();
    w.session->export_environment();
    w.home = std::make_unique<support::TempDir>();
    const std::string home = w.home->path().string();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);

    auto built = context::build_context(context::embedded_assets());
    ASSERT_TRUE(built.ok());
    w.context = std::make_unique<context::ApplicationContext>(std::move(built).value());
    w.context->windows.clear();  // no control window: the tests make theirs
    platform::GtkShellOptions options;
    options.page_start_limit = support::kPageStartLimit;
    auto shell = platform::create_gtk_shell(*w.context, options);
    ASSERT_TRUE(shell.ok()) << shell.error().chain();
    w.shell = std::move(shell).value();
    w.shell->set_dispatcher(&stub_dispatcher);
    auto screen = platform::X11Screen::create({});
    ASSERT_TRUE(screen.ok()) << screen.error().chain();
    w.screen = std::move(screen).value();

    common::Clock& clock = common::system_clock();
    w.timer = std::make_unique<support::StepTimer>();
    w.visibility = std::make_unique<capture::VisibilityCache>(clock);
    w.state = std::make_unique<app::State>(app::ProviderKeys{}, nullptr, clock);
    w.app = std::make_unique<app::App>(app::App{*w.state, *w.shell, *w.screen, clock, *w.timer, *w.visibility});

    app::set_lock_violation_handler([](std::string_view message) {
      std::lock_guard lock(lock_violations_mutex());
      lock_violations().emplace_back(message);
    });
    app::forbid_state_locks_on_this_thread();
  }
  void TearDown() override {
    World& w = world();
    w.app.reset();
    w.state.reset();
    w.shell.reset();
    w.screen.reset();
    w.session.reset();
    w.home.reset();
  }

 private:
  bool m_compositor;
};

// A catch-all timer per test, and no lock taken on the main thread.
class Test : public ::testing::Test {
 protected:
  void SetUp() override {
    support::arm_catch_all_timer(support::kTestCatchAllSeconds);
    ASSERT_NE(world().app, nullptr);
  }
  void TearDown() override {
    for (const char* label : {"overlay", "picker", "reply", "toast", "settings"}) {
      if (shell().has_window(label)) (void)shell().destroy(label);
    }
    pump_until([&] {
      for (const char* label : {"overlay", "picker", "reply", "toast", "settings"})
        if (shell().has_window(label)) return false;
      return true;
    });
    {
      std::lock_guard lock(lock_violations_mutex());
      EXPECT_TRUE(lock_violations().empty()) << lock_violations().front();
      lock_violations().clear();
    }
    support::arm_catch_all_timer(0);
  }

  platform::Shell& shell() { return *world().shell; }
  platform::X11Screen& screen() { return *world().screen; }
  app::App& app() { return *world().app; }
  app::State& state() { return *world().state; }

  int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return support::run(*world().session, std::move(args)).value_or(-1);
  }
  std::string xdotool_output(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return support::run_output(*world().session, std::move(args)).value_or("");
  }

  // The overlay as the application's start-up makes it: hidden, click-through.
  void create_overlay() {
    ASSERT_TRUE(shell().create_window(overlay_window_options()).ok());
    ASSERT_TRUE(shell().set_click_through("overlay", platform::ClickThrough::On).ok());
  }

  // Our own window with this title as the screen facility lists it (mapped
  // windows only).
  std::optional<platform::WindowInfo> own_window(const std::string& title) {
    auto windows = screen().windows();
    if (!windows.ok()) return std::nullopt;
    for (const auto& w : *windows) {
      if (w.pid.ok() && *w.pid == screen().own_pid() && w.title.ok() && *w.title == title) return w;
    }
    return std::nullopt;
  }
  static capture::ScreenRect rect_of(const platform::WindowInfo& w) {
    return {w.x.value_or(-1), w.y.value_or(-1), w.width.value_or(0), w.height.value_or(0)};
  }
};

// The game's window: the capture tests' painter.
inline common::Result<support::Painter> paint(std::vector<std::string> args) {
  return support::paint(*world().session, QV_PAINT_WINDOW, std::move(args));
}

}  // namespace app_world
