#pragma once
// What the fault tests share: the whole application started as a process
// (the test build with its loopback hook) under a private X session with
// openbox and xcompmgr, on a private bus with gnome-keyring, against a
// loopback fake of the translation service whose answers to "/v1/translate"
// a test can change, and a window of ours that shows known text.
//
// Each test program makes one World in its environment; each test gets a
// home folder of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "integration/app/live_support.h"
#include "integration/app_process/app_process.h"
#include "platform/linux/secret_store_libsecret.h"
#include "server/session.h"
#include "support/fake_http_server.h"
#include "support/keyring.h"
#include "support/main_loop.h"
#include "support/painter.h"
#include "support/patience.h"
#include "support/process_tree.h"
#include "support/temp_dir.h"
#include "support/xsession.h"

namespace faults {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_process::AppProcess;
using app_process::Value;
using SteadyClock = std::chrono::steady_clock;

inline constexpr const char* kToken = "tok-faults-1";
inline constexpr const char* kFailedLine = "Orvelin operation failed";
inline constexpr const char* kTranslationFailed = "Translation failed; check API configuration";

// The translation service on loopback. "/v1/translate" answers each line
// with "(ko) " and the line unless a test queued other replies, which are
// used first, one per request, in turn.
class Service {
 public:
  common::Status start() {
    QV_ASSIGN(m_server, support::FakeHttpServer::start());
    auto json = [](std::string body) {
      support::FakeReply r;
      r.body = std::move(body);
      return r;
    };
    m_server->reply("/v1/auth/start", json("{}"));
    m_server->reply("/v1/auth/verify", json(std::string(R"({"token":")") + kToken + R"(","expires_in":86400})"));
    m_server->reply("/v1/me", json(R"({"balance":500})"));
    m_server->reply("/v1/auth/logout", json("{}"));
    m_server->handle("/v1/translate", [this](const support::RecordedRequest& request) {
      std::lock_guard lock(m_mutex);
      if (!m_queued.empty()) {
        support::FakeReply next = std::move(m_queued.front());
        m_queued.pop_front();
        return next;
      }
      return translated(request);
    });
    return {};
  }

  support::FakeHttpServer& server() { return *m_server; }
  std::string base_url() const { return m_server->base_url(); }

  // The next requests to "/v1/translate" get these, one each, in turn.
  void queue(std::vector<support::FakeReply> replies) {
    std::lock_guard lock(m_mutex);
    for (auto& r : replies) m_queued.push_back(std::move(r));
  }
  void clear_queue() {
    std::lock_guard lock(m_mutex);
    m_queued.clear();
  }
  std::size_t queued() {
    std::lock_guard lock(m_mutex);
    return m_queued.size();
  }

  std::vector<support::RecordedRequest> translate_requests() const { return m_server->requests("/v1/translate"); }

  // The normal answer: every line of the request marked as translated.
  static support::FakeReply translated(const support::RecordedRequest& request) {
    support::FakeReply reply;
    Value translations = Value::array();
    if (auto body = common::json::parse(request.body); body.ok() && body->find("lines")) {
      for (const Value& line : body->find("lines")->items()) {
        Value t = Value::object();
        t.set("id", line.find("id")->as_string());
        t.set("text", "(ko) " + line.find("text")->as_string());
        translations.push(std::move(t));
      }
    }
    Value answer = Value::object();
    answer.set("balance", 400);
    answer.set("translations", std::move(translations));
    reply.body = common::json::to_json(answer);
    return reply;
  }

 private:
  std::unique_ptr<support::FakeHttpServer> m_server;
  std::mutex m_mutex;
  std::deque<support::FakeReply> m_queued;
};

// The bytes waiting in a pipe that process `pid` holds as descriptor `fd`.
// Opening it through /proc gives one more end of the same pipe; FIONREAD
// only counts, it takes nothing from it.
inline std::optional<int> pipe_bytes(int pid, int fd) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const int own = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return std::nullopt;
  int bytes = 0;
  const bool counted = ::ioctl(own, FIONREAD, &bytes) == 0;
  ::close(own);
  if (!counted) return std::nullopt;
  return bytes;
}

// How many times the application has written the fixed failure line, once
// the test has read all that it wrote before this call. Its standard error
// comes through a pipe that a thread of the test drains, so a count taken
// right after a command may not yet hold the command's own line: this waits
// until the pipe is empty and the text read stays the same over two looks.
inline std::size_t failure_lines(AppProcess& app) {
  std::optional<std::size_t> seen;
  const bool settled = AppProcess::wait_until(
      [&] {
        if (pipe_bytes(app.pid(), 2).value_or(0) != 0) {
          seen.reset();
          return false;
        }
        const std::size_t size = app.standard_error().size();
        const bool same = seen == size;
        seen = size;
        return same;
      },
      support::kHangDeadline);
  EXPECT_TRUE(settled) << "standard error never settled";
  return app.stderr_lines_equal(kFailedLine);
}

// The token of the credential that the keyring holds for the application,
// "" when it holds none, or the store's error between angle brackets. This
// process's bus is the keyring's (the environment points it there first).
inline std::string stored_token() {
  static const std::shared_ptr<platform::SecretStore> store = platform::linux_impl::make_secret_store();
  auto secret = store->read(server::kCredentialService, server::kCredentialAccount);
  if (!secret.ok()) return "<" + secret.error().message() + ">";
  if (!secret->has_value()) return "";
  auto parsed = common::json::parse(**secret);
  const Value* token = parsed.ok() ? parsed->find("token") : nullptr;
  return token && token->is_string() ? token->as_string() : "<unreadable: " + **secret + ">";
}

inline support::FakeReply reply(int status, std::string body, std::string content_type = "application/json",
                                support::Headers headers = {}) {
  support::FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  r.headers = std::move(headers);
  return r;
}

struct World {
  // The X session and the keyring, as the other whole-application tests
  // have them.
  app_process::Desktop desktop;
  std::unique_ptr<Service> service;
};
inline World& world() {
  static World w;
  return w;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // This process reads the keyring too, and its stand-in of a panel (none
    // here) would answer the tray on the same bus: the desktop points it there.
    auto desktop = app_process::Desktop::start();
    ASSERT_TRUE(desktop.ok()) << desktop.error().chain();
    world().desktop = std::move(desktop).value();
    world().service = std::make_unique<Service>();
    auto started = world().service->start();
    ASSERT_TRUE(started.ok()) << started.error().chain();
  }
  void TearDown() override {
    world().service.reset();
    world().desktop = {};
  }
};

// One "screen" event's label texts.
inline std::vector<std::string> label_texts(const Value& view) {
  std::vector<std::string> out;
  if (const Value* labels = view.find("labels"); labels && labels->is_array())
    for (const Value& l : labels->items()) out.push_back(l.find("text")->as_string());
  return out;
}

class Test : public ::testing::Test {
 protected:
  void SetUp() override { support::arm_catch_all_timer(catch_all_seconds()); }
  void TearDown() override {
    support::arm_catch_all_timer(0);
    world().service->clear_queue();
  }
  // The longest a test of the program may take before it is ended.
  virtual unsigned catch_all_seconds() const { return support::kTestCatchAllSeconds; }

  struct StartOptions {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> wrapper;
    // The bus of the application (the world's keyring's unless told).
    std::string bus;
  };
  // The application in this test's own home, against the fake service;
  // its pages loaded.
  std::unique_ptr<AppProcess> start(StartOptions options = {}) {
    app_process::Launch launch = world().desktop.launch(m_home.path(), world().service->base_url());
    // This test's configuration folder, and another bus when told (later
    // entries win).
    launch.env.emplace_back("XDG_CONFIG_HOME", config_home().string());
    if (!options.bus.empty()) launch.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", options.bus);
    for (auto& e : options.env) launch.env.push_back(std::move(e));
    launch.socket = m_home.path() / ("hook-" + std::to_string(++m_starts));
    launch.wrapper = std::move(options.wrapper);
    auto started = AppProcess::start(launch);
    EXPECT_TRUE(started.ok()) << started.error().message();
    if (!started.ok()) return nullptr;
    std::unique_ptr<AppProcess> app = std::move(started).value();
    EXPECT_TRUE(app->wait_started()) << app->standard_error() << "pages sent:\n" << app->page_commands();
    return app;
  }

  fs::path home() const { return m_home.path(); }
  fs::path config_home() const { return m_home.path() / "config"; }
  fs::path config_folder() const { return config_home() / "com.kestrup.orvelin"; }

  // A window of ours showing `text` ("|" between lines).
  std::optional<live_world::TextWindow> text_window(const std::string& text, const std::string& size = "900x300",
                                                    const std::string& position = "120,90") {
    auto painter = support::paint(*world().desktop.session, QV_TEXT_WINDOW,
                                  {"--title", "Quest Log", "--class", "TextGame", "--size", size, "--position",
                                   position, "--text", text});
    EXPECT_TRUE(painter.ok()) << painter.error().message();
    if (!painter.ok()) return std::nullopt;
    live_world::TextWindow window{std::move(painter).value()};
    EXPECT_EQ(xdotool({"windowactivate", "--sync", std::to_string(window.painter.id)}), 0);
    return window;
  }

  static Value sign_in(AppProcess& app) {
    auto account = app.call("settings", "auth_verify", R"({"email":"ann@example.com","code":"123456"})");
    EXPECT_TRUE(account.ok()) << account.error().message();
    return account.ok() ? *account : Value();
  }

  // Chooses the window as the control window does ("TextGame" its key) and
  // starts live translation.
  static void translate_window(AppProcess& app, std::uint32_t window, bool whole_window = true) {
    const std::string args =
        R"({"target":"ko","sourceLanguage":"en","mode":"chat","captureMode":"screen","displayStyle":"cover",)"
        R"("wholeWindow":)" + std::string(whole_window ? "true" : "false") +
        R"(,"glossary":{},"source":{"kind":"window","id":)" + std::to_string(window) + "}}";
    auto configured = app.call("settings", "configure", args);
    ASSERT_TRUE(configured.ok()) << configured.error().message();
    auto started = app.call("settings", "start_stop");
    ASSERT_TRUE(started.ok()) << started.error().message();
    ASSERT_TRUE(started->as_bool());
  }

  // Waits until a "screen" event from index `from` on has a label holding
  // `part`; that event's index.
  static std::optional<std::size_t> wait_for_label(AppProcess& app, const std::string& part, std::size_t from = 0,
                                                   std::chrono::milliseconds timeout = support::kHangDeadline) {
    std::optional<std::size_t> found;
    AppProcess::wait_until(
        [&] {
          const auto views = app.payloads("overlay", "screen");
          for (std::size_t i = from; i < views.size(); ++i)
            for (const auto& text : label_texts(views[i]))
              if (text.find(part) != std::string::npos) {
                found = i;
                return true;
              }
          return false;
        },
        timeout);
    return found;
  }
  static std::size_t screen_events(AppProcess& app) { return app.payloads("overlay", "screen").size(); }
  static std::size_t status_events(AppProcess& app) { return app.payloads("settings", "status").size(); }

  // The "last_error" of every "status" event from index `from` on, runs of
  // one value taken once ("" for null).
  static std::vector<std::string> error_history(AppProcess& app, std::size_t from = 0) {
    std::vector<std::string> out;
    const auto statuses = app.payloads("settings", "status");
    for (std::size_t i = from; i < statuses.size(); ++i) {
      const Value* e = statuses[i].find("last_error");
      const std::string text = e && e->is_string() ? e->as_string() : "";
      if (out.empty() || out.back() != text) out.push_back(text);
    }
    return out;
  }
  static std::optional<std::string> last_error(AppProcess& app) {
    auto status = app.call("settings", "get_status");
    if (!status.ok()) return "<get_status failed: " + status.error().message() + ">";
    const Value* e = status->find("last_error");
    if (!e || e->is_null()) return std::nullopt;
    return e->as_string();
  }
  static bool running(AppProcess& app) {
    auto status = app.call("settings", "get_status");
    return status.ok() && status->find("running")->as_bool();
  }
  // The last "account" event's payload, or null when none came.
  static Value last_account(AppProcess& app) {
    auto accounts = app.payloads("", "account");
    return accounts.empty() ? Value() : accounts.back();
  }

  static bool overlay_shown() {
    return xdotool({"search", "--onlyvisible", "--name", "^Translation overlay$"}) == 0;
  }
  static int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return support::run(*world().desktop.session, std::move(args)).value_or(-1);
  }

  // The recognition helper that the application runs, if any.
  static std::optional<int> helper(AppProcess& app) { return support::descendant_named(app.pid(), "vision-ocr"); }

 private:
  support::TempDir m_home;
  int m_starts = 0;
};

inline int run_all(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Environment);
  return RUN_ALL_TESTS();
}

}  // namespace faults
