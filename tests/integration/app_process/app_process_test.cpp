// The whole application started as a process, as the README's run command
// starts it: under Xvfb with openbox and xcompmgr, on a private session bus
// with gnome-keyring, against a loopback fake of the translation service
// (QUINDAVERAL_API). Commands go through the test build's loopback hook as
// the pages would send them; the tray is clicked over D-Bus as a panel
// clicks it; shortcuts are pressed with xdotool.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app_process.h"
#include "support/fake_http_server.h"
#include "support/keyring.h"
#include "support/main_loop.h"
#include "support/status_notifier.h"
#include "support/temp_dir.h"
#include "support/xsession.h"

// After our headers and GoogleTest's: Xlib's macros would break them.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status
#undef Bool
#undef None

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_process::AppProcess;
using app_process::Value;

// Runs the built application as a child process and checks it from outside, through its hook
// commands, its windows, its standard error and its exit status. One X session, one keyring bus
// and one fake service are filled in once and shared by the tests; they are null until the
// environment is set up. Each test gets a fresh home folder, but what it leaves in the keyring and
// the requests the service has counted carry over to the next test.
struct World {
  std::unique_ptr<support::XSession> session;
  std::unique_ptr<support::KeyringSession> keyring;
  std::unique_ptr<support::FakeHttpServer> service;
};
// Built on the first call and the same object from then on, so the environment and the tests see
// one set of servers.
World& world() {
  static World w;
  return w;
}

class Environment : public ::testing::Environment {
 public:
  // Each fatal assertion leaves the remaining members null. GoogleTest then runs no test at all,
  // so the tests use world() without checking it.
  void SetUp() override {
    auto session = support::XSession::start({.compositor = true});
    ASSERT_TRUE(session.ok()) << session.error().chain();
    world().session = std::move(session).value();
    world().session->export_environment();
    auto keyring = support::KeyringSession::start();
    ASSERT_TRUE(keyring.ok()) << keyring.error().chain();
    world().keyring = std::move(keyring).value();
    // This process's bus too: its stand-in panel clicks the tray there.
    world().keyring->export_environment();
    auto service = support::FakeHttpServer::start();
    ASSERT_TRUE(service.ok()) << service.error().chain();
    world().service = std::move(service).value();
    // Only the body is set; the rest of the reply keeps FakeReply's defaults.
    auto json = [](std::string body) {
      support::FakeReply r;
      r.body = std::move(body);
      return r;
    };
    world().service->reply("/v1/auth/start", json("{}"));
    // The token here and the balance 77 below are what expect_signed_in and the Authorization
    // check compare with, so change them together.
    world().service->reply("/v1/auth/verify", json(R"({"token":"tok-e2e-1","expires_in":86400})"));
    world().service->reply("/v1/me", json(R"({"balance":77})"));
    world().service->reply("/v1/auth/logout", json("{}"));
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp, so the X session outlasts what was started after
    // it.
    world().service.reset();
    world().keyring.reset();
    world().session.reset();
  }
};

class Application : public ::testing::Test {
 protected:
  // Armed again for each test, so one test's running time is not charged to the next.
  void SetUp() override { support::arm_catch_all_timer(support::kTestCatchAllSeconds); }
  void TearDown() override { support::arm_catch_all_timer(0); }

  // The application in this test's own home, against the fake service.
  std::unique_ptr<AppProcess> start(std::vector<std::pair<std::string, std::string>> extra = {},
                                    std::vector<std::string> unset = {}) {
    app_process::Launch launch;
    launch.env = world().session->environment();
    // The bus this process joined too, so the application's tray icon and the test's panel meet on
    // it.
    launch.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", world().keyring->bus_address());
    launch.env.emplace_back("HOME", m_home.path().string());
    launch.env.emplace_back("XDG_CONFIG_HOME", config_home().string());
    launch.env.emplace_back("XDG_CACHE_HOME", (m_home.path() / "cache").string());
    launch.env.emplace_back("XDG_DATA_HOME", (m_home.path() / "data").string());
    launch.env.emplace_back("TMPDIR", m_home.path().string());  // the tray's icons go with the home
    launch.env.emplace_back("QUINDAVERAL_API", world().service->base_url());
    // Keeps GTK from loading its accessibility bridge, which would look for one more bus service.
    launch.env.emplace_back("NO_AT_BRIDGE", "1");
    // Appended last, so a name already set above appears twice; the invalid address test relies on
    // the later QUINDAVERAL_API being the one that counts.
    for (auto& e : extra) launch.env.push_back(std::move(e));
    // Drops the names from everything gathered so far, extras included, and must come before the
    // next line moves the list away.
    std::erase_if(launch.env, [&](const auto& e) { return std::find(unset.begin(), unset.end(), e.first) != unset.end(); });
    launch.unset_env = std::move(unset);
    // Counts up so that a restart in the same home gets its own socket: hook-1, then hook-2. The
    // hook refuses a path that does not fit sun_path, 108 bytes on Linux with the final zero, so
    // the home's path has to stay short.
    launch.socket = m_home.path() / ("hook-" + std::to_string(++m_starts));
    auto started = AppProcess::start(launch);
    // A fatal assertion cannot be used in a function that returns a value, so failure comes back
    // as null and callers assert on the pointer first.
    EXPECT_TRUE(started.ok()) << started.error().message();
    return started.ok() ? std::move(started).value() : nullptr;
  }
  fs::path config_home() const { return m_home.path() / "config"; }
  fs::path config_folder() const { return config_home() / "com.kestrup.orvelin"; }
  // Call it before start() for the application to find the file as it loads; an existing file of
  // that name is replaced.
  void write_config(const std::string& name, const std::string& text) {
    fs::create_directories(config_folder());
    std::ofstream(config_folder() / name) << text;
  }

  // Clicks "Quit" in the tray as a panel would; the process ends with 0.
  void quit_from_tray(AppProcess& app, support::StatusNotifierWatcher& panel) {
    // The assertions here leave only this helper, so the calling test carries on after a failure.
    ASSERT_TRUE(support::pump_until([&] { return !panel.items().empty(); })) << "the tray icon never registered";
    // The icon registers before its menu is exported: a panel shows the
    // menu when it is there.
    common::Status clicked = common::Error("not clicked");
    // Each attempt overwrites the result, so when time runs out the assertion below reports the
    // last real reason.
    support::pump_until(
        [&] { return (clicked = support::StatusNotifierWatcher::click(panel.items().back(), "Quit")).ok(); });
    ASSERT_TRUE(clicked.ok()) << clicked.error().message() << " (" << panel.items().back() << ")\n"
                              << app.standard_error();
    auto status = app.wait_exit();
    ASSERT_TRUE(status.has_value()) << "still running after Quit";
    EXPECT_EQ(*status, 0);
  }
  // Waits for ownership, so an application started afterwards finds a host at once. The sign-in
  // test calls it after the start to cover the other order.
  std::unique_ptr<support::StatusNotifierWatcher> panel() {
    auto watcher = support::StatusNotifierWatcher::start();
    EXPECT_TRUE(support::pump_until([&] { return watcher->owned(); }));
    return watcher;
  }
  // Streamed into assertions, whose operands GoogleTest evaluates only on failure, so gdb is not
  // run for a passing test.
  static std::string backtrace(AppProcess& app) {
    auto out = support::run_output(*world().session, {"gdb", "-p", std::to_string(app.pid()), "-batch", "-ex", "thread apply all bt 25"});
    return out.ok() ? *out : "<no gdb>";
  }
  // A failed call gives a bracketed text rather than nothing, so it cannot pass for "no error"
  // where nullopt is expected.
  static std::optional<std::string> last_error(AppProcess& app) {
    auto status = app.call("settings", "get_status");
    if (!status.ok()) return "<get_status failed: " + status.error().message() + ">";
    const Value* e = status->find("last_error");
    if (!e || e->is_null()) return std::nullopt;
    return e->as_string();
  }
  static void expect_signed_in(const Value& account) {
    EXPECT_TRUE(account.find("signed_in")->as_bool());
    EXPECT_EQ(account.find("email")->as_string(), "a***@example.com");
    EXPECT_EQ(account.find("balance")->as_uint(), 77u);
    EXPECT_TRUE(account.find("issue")->is_null());
  }
  // Gives xdotool's exit status, or -1 if there is none, which a comparison with 0 treats as
  // failure.
  int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return support::run(*world().session, std::move(args)).value_or(-1);
  }

 private:
  // Shared by all starts within one test, which is how settings survive a restart. The processes
  // are locals of the test body and so are gone before the folder.
  support::TempDir m_home;
  int m_starts = 0;
};

TEST_F(Application, StartsWithTheControlWindowTheHiddenOverlayAndTheTrayAndQuitsFromTheTray) {
  auto watcher = panel();
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->wait_started()) << app->standard_error() << "pages sent:\n" << app->page_commands() << backtrace(*app);
  EXPECT_TRUE(app->has_window("settings"));
  EXPECT_TRUE(app->has_window("overlay"));
  // The overlay exists but is not mapped until translation runs.
  EXPECT_NE(xdotool({"search", "--onlyvisible", "--name", "^Translation overlay$"}), 0);
  // This search has to succeed, so it also shows that xdotool works; the check above would accept
  // -1 as well.
  EXPECT_EQ(xdotool({"search", "--all", "--name", "^Quindaveral$"}), 0) << "the control window's title";

  // A fresh status: stopped, no error.
  auto status = app->call("settings", "get_status");
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_FALSE(status->find("running")->as_bool());
  EXPECT_EQ(status->find("message")->as_string(), "");
  EXPECT_TRUE(status->find("first_translation_ms")->is_null());
  EXPECT_TRUE(status->find("last_error")->is_null());

  // Each window's page may use only its own commands.
  auto refused = app->call("overlay", "auth_logout", R"({"everywhere":true})");
  // The settings page may use auth_logout, so it is the window that is refused here; the next call
  // fails on its name instead.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Command auth_logout not allowed by ACL");
  auto unknown = app->call("settings", "Sources");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "Command Sources not found");

  quit_from_tray(*app, *watcher);
}

TEST_F(Application, ASettingsFileWithAnInvalidFontSizeGivesTheDefaultsSilently) {
  write_config("settings.json", R"({"font_size":40})");
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->wait_started()) << app->standard_error() << "pages sent:\n" << app->page_commands() << backtrace(*app);
  auto preferences = app->call("settings", "get_preferences");
  ASSERT_TRUE(preferences.ok());
  // The 40 from the file is discarded, not clamped to the nearest allowed size.
  EXPECT_EQ(preferences->find("font_size")->as_double(), 20.0);
  EXPECT_EQ(preferences->find("opacity")->as_double(), 0.82);
  EXPECT_TRUE(preferences->find("indicator")->as_bool());
  const auto& shortcuts = preferences->find("shortcuts")->items();
  // Fatal, because the lines below index three elements.
  ASSERT_EQ(shortcuts.size(), 3u);
  EXPECT_EQ(shortcuts[0].as_string(), "Alt+Shift+T");
  EXPECT_EQ(shortcuts[1].as_string(), "Alt+Shift+S");
  EXPECT_EQ(shortcuts[2].as_string(), "Alt+Shift+R");
  EXPECT_EQ(last_error(*app), std::nullopt);
  EXPECT_EQ(app->stderr_lines_equal("Orvelin operation failed"), 0u) << app->standard_error();
  // The overlay page read the same preferences when it loaded.
  EXPECT_TRUE(app->page_sent("overlay", "get_preferences"));
}

TEST_F(Application, AShortcutHeldByAnotherClientIsReportedOnceAndTheOthersWork) {
  // Another X client holds Alt+Shift+T, with and without Caps and Num Lock.
  Display* other = XOpenDisplay(world().session->display().c_str());
  ASSERT_NE(other, nullptr);
  const int t = XKeysymToKeycode(other, XK_t);
  // X matches a grab's modifiers exactly, so each lock state needs its own grab: none, Caps, Num
  // and both.
  for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(other, t, Mod1Mask | ShiftMask | locks, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  // Xlib buffers requests. This waits until the server has handled the grabs, so they are in place
  // before the application tries its own.
  XSync(other, False);

  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->wait_started()) << app->standard_error() << "pages sent:\n" << app->page_commands() << backtrace(*app);
  const auto error = last_error(*app);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("Alt+Shift+T"), std::string::npos) << *error;
  EXPECT_NE(error->find("in use"), std::string::npos) << *error;
  // The four held combinations count as one refused shortcut, and the two that work add no line.
  EXPECT_EQ(app->stderr_lines_equal("Orvelin operation failed"), 1u) << app->standard_error();

  // The two others are ours: recorded while recording, acted on otherwise.
  ASSERT_TRUE(app->call("settings", "set_shortcut_recording", R"({"recording":true})").ok());
  // Without a window argument xdotool presses through XTEST, so the server sees real key presses
  // and grabs fire.
  ASSERT_EQ(xdotool({"key", "alt+shift+s"}), 0);
  // The second key waits for the first to be recorded, which fixes the order checked below.
  ASSERT_TRUE(AppProcess::wait_until([&] { return !app->payloads("settings", "shortcut-recorded").empty(); }));
  ASSERT_EQ(xdotool({"key", "alt+shift+r"}), 0);
  ASSERT_TRUE(AppProcess::wait_until([&] { return app->payloads("settings", "shortcut-recorded").size() >= 2; }));
  auto recorded = app->payloads("settings", "shortcut-recorded");
  EXPECT_EQ(recorded[0].as_string(), "Alt+Shift+S");
  EXPECT_EQ(recorded[1].as_string(), "Alt+Shift+R");

  ASSERT_TRUE(app->call("settings", "set_shortcut_recording", R"({"recording":false})").ok());
  ASSERT_EQ(xdotool({"key", "alt+shift+r"}), 0);
  // Until this press acts, the last error is still the one about Alt+Shift+T, so waiting for the
  // exact text shows the change.
  EXPECT_TRUE(AppProcess::wait_until([&] { return last_error(*app) == std::string("Choose a window first"); }))
      << "the reply shortcut acts: without a source it says so";
  // Still two: the press made after recording ended was not recorded.
  EXPECT_EQ(app->payloads("settings", "shortcut-recorded").size(), 2u);
  // Closing the connection releases its grabs, which would otherwise hold Alt+Shift+T on the
  // display later tests share.
  XCloseDisplay(other);
}

TEST_F(Application, SignInIsKeptInTheKeyringAndSeenAfterARestart) {
  {
    // The block ends the first process and its panel before the second start.
    auto app = start();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->wait_started()) << app->standard_error() << "pages sent:\n" << app->page_commands() << backtrace(*app);
    auto account = app->call("settings", "auth_verify", R"({"email":"ann@example.com","code":"123456"})");
    ASSERT_TRUE(account.ok()) << account.error().message();
    expect_signed_in(*account);
    // Every window heard of it.
    EXPECT_TRUE(AppProcess::wait_until([&] { return !app->payloads("", "account").empty(); }));
    auto watcher = panel();
    // The icon registers again with a host that appears later.
    quit_from_tray(*app, *watcher);
  }
  // A baseline for the second run. If the first run made one request, there must be at least two
  // below, and the last is then the new process's.
  const std::size_t refreshes = world().service->count("/v1/me");
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->wait_started()) << app->standard_error() << "pages sent:\n" << app->page_commands() << backtrace(*app);
  auto account = app->call("settings", "account_refresh");
  ASSERT_TRUE(account.ok()) << account.error().message();
  expect_signed_in(*account);
  auto me = world().service->requests("/v1/me");
  ASSERT_GT(me.size(), refreshes);
  // This process never signed in itself, so the token can only have come from storage.
  EXPECT_EQ(me.back().header("Authorization"), std::optional<std::string>("Bearer tok-e2e-1"));
  // Nothing of the account went wrong at start-up (the credential was read
  // from the keyring, not found missing or unreadable).
  const auto error = last_error(*app);
  // Other errors are tolerated here; no error at all differs from each code and passes.
  for (const char* code : {"signed_out", "credential_store_unavailable", "invalid_server_url"})
    EXPECT_NE(error, std::optional<std::string>(code));

  // Signed out here, the next start is signed out.
  ASSERT_TRUE(app->call("settings", "auth_logout", R"({"everywhere":false})").ok());
  // Assigning directly would run start() before the old process is released, and two would share
  // the home and the bus.
  app.reset();
  app = start();
  ASSERT_TRUE(app->wait_started()) << app->standard_error() << "pages sent:\n" << app->page_commands() << backtrace(*app);
  auto signed_out = app->call("settings", "account_refresh");
  ASSERT_TRUE(signed_out.ok());
  EXPECT_FALSE(signed_out->find("signed_in")->as_bool());
}

TEST_F(Application, AnInvalidServiceAddressStopsStartUpWithItsMessage) {
  auto app = start({{"QUINDAVERAL_API", "ftp://127.0.0.1/"}});
  // Covers only the launch. The process is expected to end by itself, so the test waits for its
  // exit and not for its start-up.
  ASSERT_TRUE(app);
  auto status = app->wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(app->stderr_lines_equal("Server client initialization failed: invalid_server_url"), 1u)
      << app->standard_error();
}

TEST_F(Application, WithoutAConfigurationFolderStartUpFailsAndTheProcessEnds) {
  // Both must go, since XDG_CONFIG_HOME alone would still name a configuration folder.
  auto app = start({}, {"HOME", "XDG_CONFIG_HOME"});
  ASSERT_TRUE(app);
  auto status = app->wait_exit();
  ASSERT_TRUE(status.has_value()) << app->standard_error();
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(app->stderr_lines_equal("Application setup failed: No home folder: HOME is not set"), 1u)
      << app->standard_error();
}

TEST_F(Application, WithoutAnXDisplayItEndsAtOnceWithOneLine) {
  auto app = start({}, {"DISPLAY"});
  ASSERT_TRUE(app);
  auto status = app->wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  // The exit may be noticed before the output has been collected, so wait for some text first.
  EXPECT_TRUE(AppProcess::wait_until([&] { return !app->standard_error().empty(); }));
  // Compares the whole output, so one extra line, from a library for instance, fails the test.
  EXPECT_EQ(app->standard_error(), "Quindaveral needs an X11 session: DISPLAY is not set\n");
}

}  // namespace

// Registers the environment before any test runs; GoogleTest takes ownership of it and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Environment);
  return RUN_ALL_TESTS();
}
