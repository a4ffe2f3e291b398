#pragma once
// One private X session (Xvfb, openbox, xcompmgr, a session bus) and one
// desktop shell for a whole test program, with a stub command dispatcher
// that records what the test pages report. GTK can be initialised once per
// process, so the session lives as long as the program; each test opens and
// destroys its own windows.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "context/context.h"
#include "platform/linux/shell_gtk.h"
#include "support/main_loop.h"
#include "support/patience.h"
#include "support/xsession.h"

namespace test_pages {
const context::AssetTable& assets();
}

namespace harness {

struct ReportEntry {
  std::string window;
  std::string what;
  common::json::Value data;
};

struct World {
  std::unique_ptr<support::XSession> session;
  std::unique_ptr<context::ApplicationContext> app;
  std::unique_ptr<platform::Shell> shell;
  std::vector<ReportEntry> reports;
  std::vector<platform::CommandRequest> commands;  // every dispatched command
  std::function<void(const ReportEntry&)> on_report;  // main thread
};

inline World& world() {
  static World w;
  return w;
}

// Iterates the main loop until `done` holds or `timeout` passes.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = support::kHangDeadline) {
  return support::pump_until(done, timeout);
}

inline std::size_t count_reports(const std::string& window, const std::string& what) {
  std::size_t n = 0;
  for (const auto& r : world().reports)
    if (r.window == window && r.what == what) ++n;
  return n;
}

// The `index`-th report of that kind from that window, waiting for it.
inline const common::json::Value* wait_report(const std::string& window, const std::string& what, std::size_t index = 0,
                                              std::chrono::milliseconds timeout = support::kHangDeadline) {
  if (!pump_until([&] { return count_reports(window, what) > index; }, timeout)) return nullptr;
  std::size_t n = 0;
  for (const auto& r : world().reports)
    if (r.window == window && r.what == what && n++ == index) return &r.data;
  return nullptr;
}

inline void stub_dispatcher(platform::CommandRequest request, platform::Reply reply) {
  world().commands.push_back(request);
  const std::string& name = request.name;
  if (name == "echo") {
    reply.resolve(common::json::to_string(request.args));
  } else if (name == "echo_later") {
    // answered from another thread, as the application's command thread does
    std::thread([reply = std::move(reply), text = common::json::to_string(request.args)]() mutable {
      reply.resolve(text);
    }).detach();
  } else if (name == "fail") {
    const auto* message = request.args.find("message");
    reply.reject(message && message->is_string() ? message->as_string() : "?");
  } else if (name == "drop") {
    // the reply goes out of scope unanswered
  } else if (name == "report") {
    const auto* what = request.args.find("what");
    const auto* data = request.args.find("data");
    world().reports.push_back({request.window, what && what->is_string() ? what->as_string() : "",
                               data ? *data : common::json::Value()});
    reply.resolve("null");
    if (world().on_report) world().on_report(world().reports.back());
  } else if (name == "loaded" || name == "tock") {
    reply.resolve("null");
  } else {
    reply.reject("Unknown command " + name);
  }
}

inline std::string reports_of(const std::string& window) {
  std::string out;
  for (const auto& r : world().reports)
    if (r.window == window) out += r.what + "=" + common::json::to_string(r.data) + " ";
  return out;
}

// Starts the session and the shell once; every test then uses them.
class Environment : public ::testing::Environment {
 public:
  explicit Environment(platform::GtkShellOptions options = with_test_limit()) : m_options(std::move(options)) {}
  static platform::GtkShellOptions with_test_limit() {
    platform::GtkShellOptions options;
    options.page_start_limit = support::kPageStartLimit;
    return options;
  }
  void SetUp() override {
    auto session = support::XSession::start({.compositor = true, .session_bus = true});
    ASSERT_TRUE(session.ok()) << session.error().chain();
    world().session = std::move(session).value();
    world().session->export_environment();
    m_home = "/tmp/qv-shell-test-" + std::to_string(getpid());
    const std::string& home = m_home;
    g_mkdir_with_parents(home.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    auto app = context::build_context(test_pages::assets());
    ASSERT_TRUE(app.ok());
    world().app = std::make_unique<context::ApplicationContext>(std::move(app).value());
    world().app->windows.clear();  // tests open their own
    platform::GtkShellOptions options = m_options;
    options.console_to_stderr = getenv("QV_TEST_CONSOLE") != nullptr;
    auto shell = platform::create_gtk_shell(*world().app, options);
    ASSERT_TRUE(shell.ok()) << shell.error().chain();
    world().shell = std::move(shell).value();
    world().shell->set_dispatcher(&stub_dispatcher);
  }
  void TearDown() override {
    world().shell.reset();
    world().session.reset();
    std::error_code ec;
    if (!m_home.empty()) std::filesystem::remove_all(m_home, ec);
  }

 private:
  platform::GtkShellOptions m_options;
  std::string m_home;
};

// A catch-all timer: a test whose event never comes fails instead of hanging.
class Test : public ::testing::Test {
 protected:
  void SetUp() override {
    support::arm_catch_all_timer(support::kTestCatchAllSeconds);
    ASSERT_NE(world().shell, nullptr);
    world().reports.clear();
  }
  void TearDown() override { support::arm_catch_all_timer(0); }

  platform::Shell& shell() { return *world().shell; }
  int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return support::run(*world().session, std::move(args)).value_or(-1);
  }
  // Creates a window at a place and waits for its page's "listening" report.
  void open(platform::WindowOptions options, bool wait_listening = true) {
    auto id = shell().create_window(options);
    ASSERT_TRUE(id.ok()) << id.error().message();
    if (wait_listening) {
      ASSERT_NE(wait_report(options.label, "listening"), nullptr) << options.label << ": " << reports_of(options.label);
    }
  }
  void close_all(std::initializer_list<const char*> labels) {
    for (const char* label : labels) {
      if (shell().has_window(label)) (void)shell().destroy(label);
    }
    pump_until([&] {
      for (const char* label : labels)
        if (shell().has_window(label)) return false;
      return true;
    });
  }
};

}  // namespace harness
