#pragma once
// A clock that only moves when told to (or when code "sleeps" on it).

#include <mutex>

#include "common/clock.h"

namespace fakes {

class FakeClock final : public common::Clock {
 public:
  FakeClock() : m_now(std::chrono::hours(1000)), m_wall(std::chrono::seconds(1'800'000'000)) {}

  common::Instant now() const override {
    std::lock_guard lock(m_mutex);
    return m_now;
  }
  common::WallTime wall_now() const override {
    std::lock_guard lock(m_mutex);
    return m_wall;
  }
  void sleep_for(common::Duration duration) override {
    std::lock_guard lock(m_mutex);
    m_slept += duration;
    m_now += duration;
    m_wall += std::chrono::duration_cast<common::WallTime::duration>(duration);
  }

  void advance(common::Duration duration) {
    std::lock_guard lock(m_mutex);
    m_now += duration;
    m_wall += std::chrono::duration_cast<common::WallTime::duration>(duration);
  }
  void set_wall(common::WallTime wall) {
    std::lock_guard lock(m_mutex);
    m_wall = wall;
  }
  // Total time that code has slept on this clock.
  common::Duration slept() const {
    std::lock_guard lock(m_mutex);
    return m_slept;
  }

 private:
  mutable std::mutex m_mutex;
  common::Instant m_now;
  common::WallTime m_wall;
  common::Duration m_slept{};
};

}  // namespace fakes
