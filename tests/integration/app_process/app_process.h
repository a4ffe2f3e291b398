#pragma once
// The application started as a process of its own for a test or a
// benchmark: the test build of the executable (the shipped one plus the
// loopback hook of app_under_test.cpp) in a given X session and session
// bus, with its standard error collected, driven through the hook.

#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/process.h"
#include "common/result.h"
#include "support/child.h"
#include "support/keyring.h"
#include "support/patience.h"
#include "support/xsession.h"

namespace app_process {

using common::json::Value;
using Clock = std::chrono::steady_clock;

struct Launch {
  // Environment entries for the application (DISPLAY, the bus, HOME, ...).
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env;
  // Where the hook listens; empty: no hook (the process runs as shipped).
  std::filesystem::path socket;
  // A command that runs the application as its last argument (for example
  // one that first mounts a file system for it); it must exec it, so that
  // the process started is the application's own.
  std::vector<std::string> wrapper;
  // The program to start; empty: the test build (QV_APP_UNDER_TEST). An
  // installed copy of the shipped executable has no hook.
  std::filesystem::path executable;
};

// The desktop that a started application meets: a private X session (Xvfb,
// openbox, xcompmgr) and a private session bus with an unlocked
// gnome-keyring. This process is pointed at both, so that a stand-in panel
// of the test answers the application's tray on that bus.
struct Desktop {
  std::unique_ptr<support::XSession> session;
  std::unique_ptr<support::KeyringSession> keyring;

  static common::Result<Desktop> start(const support::XSessionOptions& options = {.compositor = true}) {
    Desktop d;
    auto session = support::XSession::start(options);
    if (!session.ok()) return session.error().wrap("could not start the X session");
    d.session = std::move(session).value();
    d.session->export_environment();
    auto keyring = support::KeyringSession::start();
    if (!keyring.ok()) return keyring.error().wrap("could not start the keyring");
    d.keyring = std::move(keyring).value();
    d.keyring->export_environment();
    return d;
  }

  // A start in this desktop with its home and XDG folders in `home`,
  // against the translation service at `service_url`.
  Launch launch(const std::filesystem::path& home, const std::string& service_url) const {
    Launch l;
    l.env = session->environment();
    l.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", keyring->bus_address());
    l.env.emplace_back("HOME", home.string());
    l.env.emplace_back("XDG_CONFIG_HOME", (home / "config").string());
    l.env.emplace_back("XDG_CACHE_HOME", (home / "cache").string());
    l.env.emplace_back("XDG_DATA_HOME", (home / "data").string());
    // What the application keeps in the temporary folder (the tray's icons)
    // goes with the home when a killed run cannot remove it.
    l.env.emplace_back("TMPDIR", home.string());
    l.env.emplace_back("QUINDAVERAL_API", service_url);
    l.env.emplace_back("NO_AT_BRIDGE", "1");
    // A page that is only slow on a busy machine is not taken for stuck.
    l.env.emplace_back("QV_PAGE_START_TIMEOUT_MS",
                       std::to_string(std::chrono::milliseconds(support::kPageStartLimit).count()));
    return l;
  }
};

class AppProcess {
 public:
  static common::Result<std::unique_ptr<AppProcess>> start(const Launch& launch) {
    common::SpawnOptions options;
    options.argv = launch.wrapper;
#ifdef QV_APP_UNDER_TEST
    options.argv.push_back(launch.executable.empty() ? std::string(QV_APP_UNDER_TEST) : launch.executable.string());
#else
    if (launch.executable.empty()) return common::Error("no program to start: this build has no test build of it");
    options.argv.push_back(launch.executable.string());
#endif
    options.env = launch.env;
    options.unset_env = launch.unset_env;
    options.unset_env.insert(options.unset_env.end(), {"GROQ_API_KEY", "GEMINI_API_KEY", "QV_TEST_HOOK"});
    if (!launch.socket.empty()) options.env.emplace_back("QV_TEST_HOOK", launch.socket.string());
    options.stderr_mode = common::Stream::Pipe;
    options.stdout_mode = common::Stream::Null;
    auto child = support::spawn_tied(options);
    if (!child.ok()) return child.error().wrap("cannot start the application");
    auto process = std::unique_ptr<AppProcess>(new AppProcess(std::move(child).value()));
    process->m_socket = launch.socket;
    return process;
  }

  ~AppProcess() {
    if (m_connection >= 0) ::close(m_connection);
    m_child.kill();
    m_child.wait();
    m_stop_reading = true;
    if (m_reader.joinable()) m_reader.join();
  }

  // A command as the page of `window` sends it; its result or its error text.
  common::Result<Value> call_args(const std::string& window, const std::string& name, Value args) {
    Value request = Value::object();
    request.set("window", window);
    request.set("name", name);
    request.set("args", std::move(args));
    QV_ASSIGN(Value answer, exchange(common::json::to_string(request)));
    const Value* ok = answer.find("ok");
    if (ok && ok->is_bool() && ok->as_bool()) return answer.find("result") ? *answer.find("result") : Value();
    const Value* error = answer.find("error");
    return common::Error(error && error->is_string() ? error->as_string() : "hook: malformed answer");
  }
  // The same with the arguments as JSON text.
  common::Result<Value> call(const std::string& window, const std::string& name, std::string_view args_json = "{}") {
    QV_ASSIGN(Value args, common::json::parse(args_json));
    return call_args(window, name, std::move(args));
  }

  // {label, message} of every event the application has sent so far.
  std::vector<std::pair<std::string, Value>> events() {
    std::vector<std::pair<std::string, Value>> out;
    auto listed = call("", "hook.events");
    if (!listed.ok() || !listed->is_array()) return out;
    for (const Value& e : listed->items()) {
      const Value* label = e.find("label");
      const Value* message = e.find("message");
      if (label && message) out.emplace_back(label->as_string(), *message);
    }
    return out;
  }
  // Each event from the `from`-th on, with when the shell accepted it.
  struct TimedEvent {
    std::string label;
    std::string name;
    Value payload;
    Clock::time_point at;
  };
  std::vector<TimedEvent> events_from(std::size_t from) {
    std::vector<TimedEvent> out;
    Value args = Value::object();
    args.set("from", static_cast<std::uint64_t>(from));
    auto listed = call_args("", "hook.events", std::move(args));
    if (!listed.ok() || !listed->is_array()) return out;
    for (const Value& e : listed->items()) {
      const Value* label = e.find("label");
      const Value* message = e.find("message");
      const Value* at = e.find("at_us");
      if (!label || !message || !at) continue;
      const Value* name = message->find("event");
      const Value* payload = message->find("payload");
      // Both processes read the one CLOCK_MONOTONIC of the machine.
      out.push_back({label->as_string(), name && name->is_string() ? name->as_string() : std::string(),
                     payload ? *payload : Value(), Clock::time_point(std::chrono::microseconds(at->as_uint()))});
    }
    return out;
  }

  // The payloads of the events of that name sent to `label` ("" for all).
  std::vector<Value> payloads(const std::string& label, const std::string& event) {
    std::vector<Value> out;
    for (const auto& [to, message] : events()) {
      const Value* name = message.find("event");
      if (to == label && name && name->is_string() && name->as_string() == event && message.find("payload"))
        out.push_back(*message.find("payload"));
    }
    return out;
  }
  // "<window> <command>" of every command the pages have sent, one a line.
  std::string page_commands() {
    std::string out;
    auto listed = call("", "hook.commands");
    if (!listed.ok()) return "<" + listed.error().message() + ">";
    for (const Value& c : listed->items()) out += c.find("window")->as_string() + " " + c.find("name")->as_string() + "\n";
    return out;
  }

  // Whether the page of `window` has sent the command `name`.
  bool page_sent(const std::string& window, const std::string& name) {
    auto listed = call("", "hook.commands");
    if (!listed.ok() || !listed->is_array()) return false;
    for (const Value& c : listed->items()) {
      const Value* w = c.find("window");
      const Value* n = c.find("name");
      if (w && n && w->as_string() == window && n->as_string() == name) return true;
    }
    return false;
  }
  // With QV_TEST_TIMER=stepped: `elapsed` passes on the application's timer
  // and the tasks then due run; how many ran.
  common::Result<int> pass_time(std::chrono::milliseconds elapsed) {
    Value args = Value::object();
    args.set("ms", static_cast<std::uint64_t>(elapsed.count()));
    QV_ASSIGN(Value ran, call_args("", "hook.pass_time", std::move(args)));
    if (!ran.is_number()) return common::Error("hook: hook.pass_time gave no count");
    return static_cast<int>(ran.as_double());
  }
  bool has_window(const std::string& label) {
    Value args = Value::object();
    args.set("label", label);
    auto has = call_args("", "hook.has_window", std::move(args));
    return has.ok() && has->is_bool() && has->as_bool();
  }

  // The control window's page and the overlay's page have loaded and spoken
  // (a stuck page is loaded again after the page-start limit: two waits).
  bool wait_started(std::chrono::milliseconds timeout = 2 * support::kHangDeadline) {
    return wait_until([&] { return page_sent("settings", "account_refresh") && page_sent("overlay", "overlay_ready"); },
                      timeout);
  }

  // Polls `done` (a real process does the work) until it holds or `timeout`
  // passes, turning this process's GLib loop meanwhile: a stand-in panel of
  // the test answers the application's tray from there (unanswered, the
  // tray's registration holds the application's loop until D-Bus gives up).
  static bool wait_until(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = support::kHangDeadline) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // The exit status once the process has ended by itself within `timeout`;
  // nothing when it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = support::kHangDeadline) {
    wait_until([&] { return exited().has_value(); }, timeout);
    return exited();
  }

  std::string standard_error() const {
    std::lock_guard lock(m_mutex);
    return m_stderr;
  }
  // Each whole line of standard error from the `from`-th on, with when it
  // arrived.
  std::vector<std::pair<Clock::time_point, std::string>> stderr_lines_from(std::size_t from) const {
    std::lock_guard lock(m_mutex);
    if (from >= m_lines.size()) return {};
    return {m_lines.begin() + static_cast<std::ptrdiff_t>(from), m_lines.end()};
  }
  std::size_t stderr_line_count() const {
    std::lock_guard lock(m_mutex);
    return m_lines.size();
  }
  std::size_t stderr_lines_equal(std::string_view line) const {
    const std::string text = standard_error();
    std::size_t n = 0, start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      n += std::string_view(text).substr(start, end - start) == line;
      start = end + 1;
    }
    return n;
  }

  pid_t pid() const { return m_child.pid(); }

 private:
  explicit AppProcess(common::Process child) : m_child(std::move(child)) {
    // Polled, so that it ends when told even while the web processes that
    // inherited the pipe keep it open.
    m_reader = std::thread([this, fd = m_child.stderr_fd()] {
      char chunk[4096];
      while (!m_stop_reading) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return;
        const auto now = Clock::now();
        std::lock_guard lock(m_mutex);
        m_stderr.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; (end = m_stderr.find('\n', m_line_start)) != std::string::npos; m_line_start = end + 1)
          m_lines.emplace_back(now, m_stderr.substr(m_line_start, end - m_line_start));
      }
    });
  }

  std::optional<int> exited() {
    if (!m_exit) m_exit = m_child.try_wait();
    return m_exit;
  }

  common::Status connect() {
    if (m_connection >= 0) return {};
    const auto deadline = Clock::now() + support::kHangDeadline;
    while (Clock::now() < deadline) {
      if (exited()) return common::Error("the application ended:\n" + standard_error());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, m_socket.c_str(), sizeof address.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        m_connection = fd;
        return {};
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return common::Error("the hook never listened");
  }

  // The loop of this process turns while the answer is awaited: the
  // application may be waiting meanwhile for a stand-in of the test on the
  // bus (its tray registering with the panel), and answers only after it.
  common::Result<Value> exchange(const std::string& request) {
    QV_TRY(connect());
    const std::string line = request + "\n";
    if (!common::write_all(m_connection, line.data(), line.size())) return common::Error("hook: cannot write");
    std::string answer;
    while (true) {
      pollfd p{m_connection, POLLIN, 0};
      const int ready = ::poll(&p, 1, 10);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return common::Error("hook: cannot wait for the answer");
      if (ready == 0) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        continue;
      }
      char chunk[4096];
      const ssize_t n = ::read(m_connection, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return common::Error("hook: connection lost");
      answer.append(chunk, static_cast<std::size_t>(n));
      if (answer.back() == '\n') break;
    }
    answer.pop_back();
    return common::json::parse(answer);
  }

  common::Process m_child;
  std::optional<int> m_exit;
  std::filesystem::path m_socket;
  int m_connection = -1;
  mutable std::mutex m_mutex;
  std::string m_stderr;
  std::size_t m_line_start = 0;
  std::vector<std::pair<Clock::time_point, std::string>> m_lines;
  std::atomic<bool> m_stop_reading{false};
  std::thread m_reader;
};

}  // namespace app_process
