#include "ocr-helper/budget.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace ocr_helper {

namespace {

CpuTime clock_time(clockid_t clock) {
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return CpuTime{0};
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// A frame of three lines in two scripts needs about 1.5 s of work; the
// 1920 x 1080 frame of noise is cut off at these (bench/hostile/run.sh).
constexpr std::chrono::milliseconds kPrimaryAllowance{6000};
constexpr std::chrono::milliseconds kVerticalAllowance{3000};
// A setting above this (ten minutes) is a mistake, not an allowance.
constexpr long kLargestSettingMs = 600'000;

// Both engines scale a line to a fixed height before reading it, and then
// take about this long per column of it (measured on lines of game text).
constexpr double kTesseractHeight = 36;
constexpr WorkMs kTesseractColumnMs = 0.06;
constexpr double kDbHeight = 48;
constexpr WorkMs kDbColumnMs = 0.16;

std::int64_t microseconds(WorkMs ms) { return static_cast<std::int64_t>(ms * 1000.0); }

}  // namespace

CpuTime process_cpu_time() { return clock_time(CLOCK_PROCESS_CPUTIME_ID); }

void WorkBudget::start(std::optional<std::chrono::milliseconds> allowance) {
  m_used_us.store(0, std::memory_order_relaxed);
  m_allowance_us.store(allowance ? std::chrono::duration_cast<std::chrono::microseconds>(*allowance).count() : -1,
                       std::memory_order_relaxed);
}

bool WorkBudget::admit(WorkMs work) {
  const std::int64_t allowance = m_allowance_us.load(std::memory_order_relaxed);
  const std::int64_t want = microseconds(work);
  if (allowance < 0) {
    m_used_us.fetch_add(want, std::memory_order_relaxed);
    return true;
  }
  std::int64_t used = m_used_us.load(std::memory_order_relaxed);
  do {
    if (used + want > allowance) return false;
  } while (!m_used_us.compare_exchange_weak(used, used + want, std::memory_order_relaxed));
  return true;
}

bool WorkBudget::spent() const {
  const std::int64_t allowance = m_allowance_us.load(std::memory_order_relaxed);
  return allowance >= 0 && m_used_us.load(std::memory_order_relaxed) >= allowance;
}

WorkMs WorkBudget::used() const { return double(m_used_us.load(std::memory_order_relaxed)) / 1000.0; }

WorkMs tesseract_work(int width, int height, bool columns) {
  if (width <= 0 || height <= 0) return 0;
  const double length = columns ? height : width, across = columns ? width : height;
  return length * kTesseractHeight / across * kTesseractColumnMs;
}

WorkMs db_work(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  return double(width) * kDbHeight / double(height) * kDbColumnMs;
}

std::optional<long> positive_setting(std::string_view text, long max) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value <= 0 || value > max) return std::nullopt;
  return value;
}

PassBudgets pass_budgets_from(const char* setting) {
  if (setting != nullptr) {
    if (auto ms = positive_setting(setting, kLargestSettingMs)) {
      return {std::chrono::milliseconds(*ms), std::chrono::milliseconds(std::max(1L, *ms / 2))};
    }
  }
  return {kPrimaryAllowance, kVerticalAllowance};
}

PassBudgets pass_budgets_from_environment() { return pass_budgets_from(std::getenv("QV_OCR_CPU_BUDGET_MS")); }

}  // namespace ocr_helper
