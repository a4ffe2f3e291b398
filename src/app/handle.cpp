#include "app/handle.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace app {

void ThreadTimer::after(common::Duration delay, std::function<void()> task) {
  try {
    std::thread([&clock = m_clock, delay, task = std::move(task)] {
      clock.sleep_for(delay);
      task();
    }).detach();
  } catch (const std::system_error& e) {
    std::string line = std::string("Could not start a timer thread: ") + e.what() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::abort();
  }
}

void log_to_stderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string fail(const App& app, const common::Error& error) { return fail(app, error.message()); }

std::string fail(const App& app, std::string_view message) {
  std::string text(message);
  app.log(kFailureLine);
  app.state.status.with_locked([&](Status& s) { s.last_error = text; });
  publish_status(app);
  return text;
}

namespace {

void send_status(const App& app, bool when_changed) {
  // Copied and handed over as one step: two threads that each copied the
  // status and then emitted could otherwise hand the older copy over last,
  // and the control window would keep showing it (an error already
  // replaced, or "running" after a stop) until some later status came.
  // Sent on every frame that changed it: the control window gets statuses
  // in groups, a message to its web process at most every quarter of a
  // second.
  common::Status sent;
  {
    std::lock_guard order(*app.status_order);
    std::string text = common::json::to_json(app.state.status.copy());
    if (when_changed && text == *app.status_sent) return;
    sent = app.shell.emit_to(kSettingsWindow, "status", text, platform::Delivery::grouped);
    *app.status_sent = sent.ok() ? std::move(text) : std::string();
  }
  if (!sent.ok()) app.log(kStatusUndelivered);
}

}  // namespace

void publish_status(const App& app) { send_status(app, false); }

void publish_changed_status(const App& app) { send_status(app, true); }

}  // namespace app
