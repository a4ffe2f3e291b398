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
  void after(common::Duration delay, std::function<void()> task) override {
    std::lock_guard lock(m_mutex);
    m_pending.push_back({m_clock.now() + delay, std::move(task)});
  }
  // Moves the timer's time on by `elapsed` and runs the tasks then due, in
  // the order they were given, on the calling thread; how many ran.
  int pass(common::Duration elapsed) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(m_mutex);
      m_clock.advance(elapsed);
      const common::Instant now = m_clock.now();
      auto keep = std::stable_partition(m_pending.begin(), m_pending.end(),
                                        [&](const Pending& p) { return p.at > now; });
      for (auto it = keep; it != m_pending.end(); ++it) due.push_back(std::move(it->task));
      m_pending.erase(keep, m_pending.end());
    }
    for (auto& task : due) task();
    return static_cast<int>(due.size());
  }

 private:
  struct Pending {
    common::Instant at;
    std::function<void()> task;
  };
  fakes::FakeClock m_clock;
  std::mutex m_mutex;
  std::vector<Pending> m_pending;
};

}  // namespace support
