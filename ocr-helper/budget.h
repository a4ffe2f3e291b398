#pragma once
// How much of its own work the helper may spend on one pass over a frame.
// The allowance is counted in the CPU time of the helper's threads, not in
// wall time: on a machine whose cores are all busy a wall-clock deadline ran
// out before Tesseract had read a line (a mixed Japanese and Korean frame
// read at character error rate 0.5-1.0 where a quiet machine read it
// right), while what it guards against, a frame of noise that keeps every
// model busy, costs the same CPU time on any machine.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ocr_helper {

using CpuTime = std::chrono::nanoseconds;

// The CPU time of the whole process and of the calling thread so far.
CpuTime process_cpu_time();
CpuTime thread_cpu_time();

// Safe to read from every thread while a pass runs; started and stopped
// between passes.
class CpuBudget {
 public:
  // From now on, `allowance` of the process's CPU time; nothing: no limit.
  void start(std::optional<std::chrono::milliseconds> allowance);
  void stop() { start(std::nullopt); }
  // Whether the pass has used its allowance (never without one).
  bool spent() const;
  // CPU time that is not the pass's own (a model loaded on first use) and
  // does not count against it.
  void exclude(CpuTime time) { m_excluded_ns.fetch_add(time.count(), std::memory_order_relaxed); }
  // The CPU time the pass has used so far, without what was excluded.
  CpuTime used() const;

 private:
  std::atomic<std::int64_t> m_start_ns{0};
  std::atomic<std::int64_t> m_allowance_ns{-1};  // -1: no limit
  std::atomic<std::int64_t> m_excluded_ns{0};
};

// Runs `work` on the calling thread and keeps its CPU time out of `budget`
// (when there is one).
template <typename F>
auto excluded_from(CpuBudget* budget, F&& work) {
  struct Exclude {
    CpuBudget* budget;
    CpuTime start = thread_cpu_time();
    ~Exclude() {
      if (budget) budget->exclude(thread_cpu_time() - start);
    }
  } guard{budget};
  return work();
}

// The allowances of the two passes over a frame, in CPU time. A frame of
// text costs well under a second of CPU; a 1920 x 1080 frame of noise
// would keep every model busy for half a minute. `QV_OCR_CPU_BUDGET_MS`
// in the environment sets the primary pass's allowance (the vertical pass
// gets half of it); an unreadable or non-positive value is ignored.
struct PassBudgets {
  std::chrono::milliseconds primary;
  std::chrono::milliseconds vertical;
};
PassBudgets pass_budgets_from(const char* setting);
PassBudgets pass_budgets_from_environment();

// Reads a positive whole number of at most `max` from a setting; nothing
// when it is missing or not such a number.
std::optional<long> positive_setting(std::string_view text, long max);

}  // namespace ocr_helper
