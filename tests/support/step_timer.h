#pragma once
// A timer for the application whose time the test moves.

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "app/handle.h"
#include "fakes/fake_clock.h"

namespace support {

// The application's timer (what it does later, such as closing the toast),
// on a clock of its own that only the test moves: a test says how much time
// has passed instead of waiting for it, so no load makes a task late or
// early.
class StepTimer final : public app::Timer {
 public:
  StepTimer() : m_clock(m_own_clock) {}
  // On a clock that the test shares with the rest of the application.
  explicit StepTimer(fakes::FakeClock& clock) : m_clock(clock) {}
  void after(common::Duration delay, std::function<void()> task) override {
    std::lock_guard lock(m_mutex);
    m_pending.push_back({m_clock.now() + delay, std::move(task)});
  }
  // Moves the timer's time on by `elapsed` and runs the tasks then due, in
  // the order they were given, on the calling thread; how many ran.
  int pass(common::Duration elapsed) {
    {
      std::lock_guard lock(m_mutex);
      m_clock.advance(elapsed);
    }
    return run_due();
  }
  // Runs the tasks that are due now, likewise.
  int run_due() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(m_mutex);
      const common::Instant now = m_clock.now();
      auto keep = std::stable_partition(m_pending.begin(), m_pending.end(),
                                        [&](const Pending& p) { return p.at > now; });
      for (auto it = keep; it != m_pending.end(); ++it) due.push_back(std::move(it->task));
      m_pending.erase(keep, m_pending.end());
    }
    for (auto& task : due) task();
    return static_cast<int>(due.size());
  }
  std::size_t pending() const {
    std::lock_guard lock(m_mutex);
    return m_pending.size();
  }

 private:
  struct Pending {
    common::Instant at;
    std::function<void()> task;
  };
  fakes::FakeClock m_own_clock;
  fakes::FakeClock& m_clock;
  mutable std::mutex m_mutex;
  std::vector<Pending> m_pending;
};

}  // namespace support
