// The application as the shipped executable runs it, plus a loopback hook
// for tests and benchmarks: a Unix socket (at $QV_TEST_HOOK) on which each
// line is one request and each answer one line.
//
//   {"window":"settings","name":"get_status","args":{}}
//       a command as the page of that window would send it (the permission
//       table first, then the application's dispatcher)
//   {"name":"hook.events"}    every event the shell accepted so far:
//       [{"label":"settings","message":{"event":...,"payload":...},"at_us":...}, ...]
//       with when it was accepted (microseconds of CLOCK_MONOTONIC, which
//       every process of the machine shares); {"args":{"from":N}} leaves
//       out the first N
//   {"name":"hook.commands"}  every command pages sent: [{"window","name"}]
//   {"name":"hook.has_window","args":{"label":"overlay"}}
//   {"name":"hook.element","args":{"window":"settings","selector":"#toggle"}}
//       what that page shows of the first matching element (its rectangle
//       in the page area, text, value, state); it only reads the page, so
//       a test finds where to click and what is shown, and acts through X
//   {"name":"hook.pass_time","args":{"ms":800}}
//       with QV_TEST_TIMER=stepped, whose timer (what the application does
//       later, such as closing the toast) runs only as the test says: that
//       much time passes for it and the tasks then due run; how many ran
//
// Answers: {"ok":true,"result":<JSON>} or {"ok":false,"error":"<text>"}.
// This program exists only in the test tree; the shipped executable has no
// hook.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/run.h"
#include "common/json.h"
#include "common/process.h"
#include "platform/linux/shell_gtk.h"
#include "support/patience.h"
#include "support/step_timer.h"

namespace {

using common::json::Value;

struct Recorder {
  std::mutex mutex;
  struct Event {
    std::string label;
    std::string message;
    std::int64_t at_us = 0;
  };
  std::vector<Event> events;
  std::vector<std::pair<std::string, std::string>> commands;  // window, name
};

Recorder& recorder() {
  static Recorder r;
  return r;
}

std::string answer_ok(std::string_view result_json) {
  common::json::Writer w;
  w.begin_object().key("ok").value(true).key("result").raw(result_json).end_object();
  return w.take();
}
std::string answer_error(std::string_view text) {
  common::json::Writer w;
  w.begin_object().key("ok").value(false).key("error").value(text).end_object();
  return w.take();
}

std::string recorded_events(std::size_t from) {
  std::lock_guard lock(recorder().mutex);
  common::json::Writer w;
  w.begin_array();
  for (std::size_t i = from; i < recorder().events.size(); ++i) {
    const Recorder::Event& e = recorder().events[i];
    w.begin_object().key("label").value(e.label).key("message").raw(e.message).key("at_us").value(e.at_us).end_object();
  }
  w.end_array();
  return w.take();
}

std::string recorded_commands() {
  std::lock_guard lock(recorder().mutex);
  common::json::Writer w;
  w.begin_array();
  for (const auto& [window, name] : recorder().commands)
    w.begin_object().key("window").value(window).key("name").value(name).end_object();
  w.end_array();
  return w.take();
}

// The application's timer with QV_TEST_TIMER=stepped.
support::StepTimer* stepped_timer() {
  static support::StepTimer* timer = [] {
    const char* kind = std::getenv("QV_TEST_TIMER");
    return kind != nullptr && std::string_view(kind) == "stepped" ? new support::StepTimer() : nullptr;
  }();
  return timer;
}

std::string text_of(const Value& request, std::string_view key) {
  const Value* v = request.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

std::string handle(const app::Attached& attached, std::string_view line) {
  auto parsed = common::json::parse(line);
  if (!parsed.ok() || !parsed->is_object()) return answer_error("hook: a request is one JSON object");
  const Value& request = *parsed;
  const std::string name = text_of(request, "name");
  const Value* args = request.find("args");
  const Value arguments = args && args->is_object() ? *args : Value::object();
  if (name == "hook.events") {
    const Value* from = arguments.find("from");
    return answer_ok(recorded_events(from && from->is_number() ? static_cast<std::size_t>(from->as_uint()) : 0));
  }
  if (name == "hook.commands") return answer_ok(recorded_commands());
  if (name == "hook.has_window") {
    const Value* label = arguments.find("label");
    const bool has = label && label->is_string() && attached.shell.has_window(label->as_string());
    return answer_ok(has ? "true" : "false");
  }

  if (name == "hook.pass_time") {
    const Value* ms = arguments.find("ms");
    if (!stepped_timer()) return answer_error("hook: the timer runs on the real clock (QV_TEST_TIMER=stepped)");
    if (!ms || !ms->is_number()) return answer_error("hook: hook.pass_time takes ms");
    const int ran = stepped_timer()->pass(std::chrono::milliseconds(static_cast<std::int64_t>(ms->as_double())));
    return answer_ok(std::to_string(ran));
  }

  if (name == "hook.element") {
    const Value* window = arguments.find("window");
    const Value* selector = arguments.find("selector");
    if (!window || !window->is_string() || !selector || !selector->is_string())
      return answer_error("hook: hook.element takes a window and a selector");
    auto described = platform::gtk::describe_element(attached.shell, window->as_string(), selector->as_string(),
                                                      support::kHangDeadline);
    return described.ok() ? answer_ok(*described) : answer_error(described.error().message());
  }

  auto answered = std::make_shared<std::promise<common::Result<std::string>>>();
  auto future = answered->get_future();
  platform::CommandRequest command{text_of(request, "window"), name, arguments};
  // Delivered on the main thread, as the shell delivers a page's message.
  attached.shell.post([deliver = attached.deliver, command = std::move(command), answered]() mutable {
    platform::Reply reply(command.name, [answered](common::Result<std::string> result) {
      answered->set_value(std::move(result));
    });
    deliver(std::move(command), std::move(reply));
  });
  if (future.wait_for(support::kHangDeadline) != std::future_status::ready) return answer_error("hook: no answer");
  common::Result<std::string> result = future.get();
  return result.ok() ? answer_ok(*result) : answer_error(result.error().message());
}

void serve(app::Attached attached, std::string path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener < 0 || path.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "hook: cannot make the socket\n");
    std::_Exit(2);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) {
    std::fprintf(stderr, "hook: cannot listen on %s\n", path.c_str());
    std::_Exit(2);
  }
  std::thread([attached = std::move(attached), listener] {
    while (true) {
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::thread([attached, connection] {
        std::string buffer;
        char chunk[4096];
        while (true) {
          const ssize_t n = ::read(connection, chunk, sizeof chunk);
          if (n <= 0) break;
          buffer.append(chunk, static_cast<std::size_t>(n));
          for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            const std::string answer = handle(attached, std::string_view(buffer).substr(0, end)) + "\n";
            buffer.erase(0, end + 1);
            if (!common::write_all(connection, answer.data(), answer.size())) break;
          }
        }
        ::close(connection);
      }).detach();
    }
  }).detach();
}

}  // namespace

int main() {
  const char* path = std::getenv("QV_TEST_HOOK");
  app::RunOptions options;
  options.on_event = [](std::string_view label, std::string_view message) {
    const auto at = std::chrono::steady_clock::now().time_since_epoch();
    std::lock_guard lock(recorder().mutex);
    recorder().events.push_back(
        {std::string(label), std::string(message), std::chrono::duration_cast<std::chrono::microseconds>(at).count()});
  };
  options.on_command = [](const platform::CommandRequest& request) {
    std::lock_guard lock(recorder().mutex);
    recorder().commands.emplace_back(request.window, request.name);
  };
  options.timer = stepped_timer();
  if (path != nullptr && *path != '\0') {
    options.attach = [socket = std::string(path)](const app::Attached& attached) { serve(attached, socket); };
  }
  app::run(options);
}
