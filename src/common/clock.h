#pragma once
// Time behind an interface, so that logic with delays and windows is tested
// with a fake clock instead of sleeps.

#include <chrono>

namespace common {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for delays and time-outs. Any thread.
  virtual Instant now() const = 0;
  // Calendar time, for expiry dates. Any thread.
  virtual WallTime wall_now() const = 0;
  // Blocks the calling thread for `duration` (a fake clock advances instead).
  virtual void sleep_for(Duration duration) = 0;
};

// The process's real clock; lives for the whole process.
Clock& system_clock();

}  // namespace common
