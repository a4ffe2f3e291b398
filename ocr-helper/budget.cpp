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

// Builds with AddressSanitizer and UndefinedBehaviorSanitizer do about three
// times the work for the same reading; their allowances grow alike, so that
// they read what a release build reads.
#ifdef QV_INSTRUMENTED_BUILD
constexpr int kBudgetScale = 3;
#else
constexpr int kBudgetScale = 1;
#endif
// A frame of three lines in two scripts costs about 1.5 s of CPU; the
// 1920 x 1080 frame of noise is cut off at these (bench/hostile/run.sh).
constexpr std::chrono::milliseconds kPrimaryAllowance{6000 * kBudgetScale};
constexpr std::chrono::milliseconds kVerticalAllowance{3000 * kBudgetScale};
// A setting above this (ten minutes) is a mistake, not an allowance.
constexpr long kLargestSettingMs = 600'000;

}  // namespace

CpuTime process_cpu_time() { return clock_time(CLOCK_PROCESS_CPUTIME_ID); }
CpuTime thread_cpu_time() { return clock_time(CLOCK_THREAD_CPUTIME_ID); }

void CpuBudget::start(std::optional<std::chrono::milliseconds> allowance) {
  m_excluded_ns.store(0, std::memory_order_relaxed);
  m_start_ns.store(process_cpu_time().count(), std::memory_order_relaxed);
  m_allowance_ns.store(allowance ? std::chrono::duration_cast<CpuTime>(*allowance).count() : -1,
                       std::memory_order_relaxed);
}

CpuTime CpuBudget::used() const {
  return CpuTime{process_cpu_time().count() - m_start_ns.load(std::memory_order_relaxed) -
                 m_excluded_ns.load(std::memory_order_relaxed)};
}

bool CpuBudget::spent() const {
  const std::int64_t allowance = m_allowance_ns.load(std::memory_order_relaxed);
  return allowance >= 0 && used().count() >= allowance;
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
