#pragma once
// The main loop of tests that run real windows: turning it until something
// happens, and the catch-all timer that fails a test whose event never
// comes instead of letting it hang.

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "support/patience.h"

namespace support {

// Iterates the default GLib main context until `done` holds or `timeout`
// passes; whether `done` held.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kHangDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A short timer bounds the blocking iteration, so the deadline is seen.
    g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
  }
}

// Runs `f` on a thread of its own (as the application's command thread
// would) while the calling thread turns the loop, and returns its result;
// window requests that `f` makes are carried out meanwhile.
template <typename F>
auto on_other_thread(F f, std::chrono::milliseconds timeout = std::chrono::seconds(60)) -> decltype(f()) {
  std::optional<decltype(f())> out;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    out.emplace(f());
    done = true;
  });
  pump_until([&] { return done.load(); }, timeout);
  worker.join();
  return std::move(*out);
}

// After `seconds` the process ends with status 3 and a line on standard
// error; 0 disarms the timer.
inline void arm_catch_all_timer(unsigned seconds) {
  signal(SIGALRM, [](int) {
    const char message[] = "catch-all timer: the test did not finish in time\n";
    (void)!write(2, message, sizeof message - 1);
    _exit(3);
  });
  alarm(seconds);
}

}  // namespace support
