#pragma once
// How much reading the helper may do in one pass over a frame. A frame of
// noise (static, foliage, particles) can show a hundred "lines", each
// costing every model a reading; the allowance bounds that. It counts the
// work of each reading as estimated from the size of its picture, and a
// reading is admitted before it starts, in an order fixed by the frame: so
// which readings a pass makes depends on the frame alone, never on the
// machine's load or on how the threads happened to run. (An allowance of CPU
// time made a frame near its end read differently from one run to the next:
// the same frame read twice gave two answers.)

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ocr-helper/geometry.h"

namespace ocr_helper {

using CpuTime = std::chrono::nanoseconds;

// The CPU time of the whole process so far (for diagnostics).
CpuTime process_cpu_time();

// Work in milliseconds of one thread, as estimated; about what the
// readings take on a current desktop core.
using WorkMs = double;

// Started and stopped between passes; admit() may be called from any
// thread, but the readers call it from the thread that hands out the work,
// in the work's own order.
class WorkBudget {
 public:
  // From now on, `allowance` of work; nothing: no limit.
  void start(std::optional<std::chrono::milliseconds> allowance);
  void stop() { start(std::nullopt); }
  // Reserves `work`; false (and nothing reserved) when it does not fit in
  // what is left.
  bool admit(WorkMs work);
  // Whether nothing is left for a reading of any size.
  bool spent() const;
  // The work admitted so far.
  WorkMs used() const;

 private:
  std::atomic<std::int64_t> m_used_us{0};
  std::atomic<std::int64_t> m_allowance_us{-1};  // -1: no limit
};

// The estimated work of reading a horizontal line picture of `width` x
// `height` pixels with one of Tesseract's models (`columns`: a vertical
// column, read top to bottom), and with the DB recogniser, which reads a
// line in about three times Tesseract's time.
WorkMs tesseract_work(int width, int height, bool columns = false);
WorkMs db_work(int width, int height);

// The allowances of the two passes over a frame. A frame of text needs
// well under a second of work; a 1920 x 1080 frame of noise would keep
// every model busy for half a minute. `QV_OCR_CPU_BUDGET_MS` in the
// environment sets the primary pass's allowance (the vertical pass gets
// half of it); an unreadable or non-positive value is ignored.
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
