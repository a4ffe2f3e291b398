#pragma once
// The application handle: the one `State` and the platform services that
// every command, handler and thread of the application reaches it through,
// plus the one way to report a failure (`fail`) and to send the status.
//
// Threads: every function here may be called from any thread except the
// GTK main thread, which never takes a lock of the state (window operations
// are posted to it and waited for; events are posted and never waited for).
// None of them holds a lock of the state while it emits an event or asks the
// shell for a window operation.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/state.h"
#include "capture/source.h"
#include "common/clock.h"
#include "common/result.h"
#include "pipeline/view.h"
#include "platform/screen.h"
#include "platform/shell.h"

namespace app {

// Runs a task once after a delay, on a thread of its own. The task must not
// touch the shared state (it may post window operations).
class Timer {
 public:
  virtual ~Timer() = default;
  // Any thread. Never fails; a thread that cannot be started stops the program.
  virtual void after(common::Duration delay, std::function<void()> task) = 0;
};

// A detached thread per task that sleeps on `clock`, then runs it.
class ThreadTimer final : public Timer {
 public:
  explicit ThreadTimer(common::Clock& clock) : m_clock(clock) {}
  void after(common::Duration delay, std::function<void()> task) override;

 private:
  common::Clock& m_clock;
};

// One diagnostic line, without its line break; written whole.
using LogLine = std::function<void(std::string_view line)>;
// Writes the line and a line feed to standard error in one write.
void log_to_stderr(std::string_view line);

// The last view handed to the overlay, whoever sent it, so that a frame
// that changed nothing need not send it again (see publish_live).
struct PublishedView {
  std::mutex mutex;  // taken alone, or inside the `live` lock
  std::optional<pipeline::View> view;  // with sequence 0
};

// The capture worker's pace, for the source follower. Each worker pass
// begins by looking at a window source and laying the overlay over it (or
// hiding it), and a pass sleeps only when it took less than its interval
// (at most 120 ms), so while the worker sleeps the source is looked at again
// soon; the follower then leaves its own look to the worker.
class WorkerPace {
 public:
  // The worker sleeps until `next`, when its next pass begins.
  void resting_until(common::Instant next) {
    std::lock_guard lock(m_mutex);
    m_next = next;
  }
  // The worker runs a pass (or has stopped).
  void passing() {
    std::lock_guard lock(m_mutex);
    m_next.reset();
  }
  // Whether the worker sleeps now and begins a pass no later than `by`.
  bool sleeps_until_before(common::Instant by) const {
    std::lock_guard lock(m_mutex);
    return m_next && *m_next <= by;
  }

 private:
  mutable std::mutex m_mutex;
  std::optional<common::Instant> m_next;
};

struct App {
  State& state;
  platform::Shell& shell;
  platform::Screen& screen;
  common::Clock& clock;
  Timer& timer;
  // Answers whether a window source is visible (with its short memory).
  capture::VisibilityCache& visibility;
  LogLine log = &log_to_stderr;
  std::shared_ptr<PublishedView> published = std::make_shared<PublishedView>();
  // Held by publish_status from its copy of the status to the hand-over to
  // the shell, so that statuses reach the control window in the order they
  // were taken and the last one it gets is the newest. Taken alone; the
  // shell's emission never waits for the main thread.
  std::shared_ptr<std::mutex> status_order = std::make_shared<std::mutex>();
  // The status last handed over, under `status_order`; empty when none was
  // or the last could not be sent.
  std::shared_ptr<std::string> status_sent = std::make_shared<std::string>();
  std::shared_ptr<WorkerPace> worker_pace = std::make_shared<WorkerPace>();
};

// Window labels and the event names of this module.
inline constexpr std::string_view kSettingsWindow = "settings";
inline constexpr std::string_view kOverlayWindow = "overlay";
inline constexpr std::string_view kPickerWindow = "picker";
inline constexpr std::string_view kReplyWindow = "reply";
inline constexpr std::string_view kToastWindow = "toast";

inline constexpr std::string_view kFailureLine = "Orvelin operation failed";
inline constexpr std::string_view kStatusUndelivered = "Could not deliver settings status";

// Reports a failure to the user: one fixed line on the diagnostics (never the
// message itself), the message as `last_error` of the status, the status
// sent to "settings". Returns the message (an error's outermost text), which
// a command returns as its error text. Must not be called while `status` is
// held. Never fails.
std::string fail(const App& app, const common::Error& error);
std::string fail(const App& app, std::string_view message);

// Runs `body` (returning common::Status); its error goes through `fail`,
// and the message is the error returned.
template <typename F>
common::Status reported(const App& app, F&& body) {
  common::Status status = std::forward<F>(body)();
  if (status.ok()) return status;
  return common::Error(fail(app, status.error()));
}

// Sends a copy of the status to "settings" as "status"; when that cannot be
// sent, one line on the diagnostics. Never fails towards its caller. The
// status goes out on every frame, so the shell may hold it back for up to
// platform::kGroupedDelay to hand it over with the next ones.
void publish_status(const App& app);
// The same, but nothing is sent when the status equals the one last sent
// (the frames of an unchanged window).
void publish_changed_status(const App& app);

}  // namespace app
