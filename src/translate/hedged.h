#pragma once
// A hedged race of the two direct backends: the preferred one starts at
// once, the other when the first has not answered within a short delay or
// has already failed; the first success wins.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "translate/translator.h"

namespace translate {

inline constexpr std::chrono::milliseconds HEDGE_LIVE_DELAY_MS{1500};
inline constexpr std::chrono::milliseconds HEDGE_STORY_DELAY_MS{3000};

class HedgedTranslator final : public Translator {
 public:
  // Receives each diagnostic line, line break included.
  using Diagnostics = std::function<void(std::string_view line)>;

  struct Options {
    std::chrono::milliseconds live_delay_ms = HEDGE_LIVE_DELAY_MS;
    std::chrono::milliseconds story_delay_ms = HEDGE_STORY_DELAY_MS;
    // Measures the latency reported in the diagnostic line; must outlive
    // the translator.
    common::Clock* clock = nullptr;  // null: the system clock
    // Where the "batch provider=" line goes; empty: standard error.
    Diagnostics diagnostics;
  };

  // Each factory is absent when its provider key is absent.
  HedgedTranslator(std::optional<ProviderFactory> groq_provider, std::optional<ProviderFactory> gemini_provider);
  HedgedTranslator(std::optional<ProviderFactory> groq_provider, std::optional<ProviderFactory> gemini_provider,
                   Options options);

  // "groq", "gemini" or "echo": the backend whose answer the race took
  // last; empty before the first race.
  std::string last_model() const override { return m_last_provider; }
  common::Result<Lines> translate(const Lines& lines, const std::string& target) override {
    return race(lines, target, Purpose::Live);
  }
  common::Result<Lines> translate_for(const Lines& lines, const std::string& target, Purpose purpose) override {
    return race(lines, target, purpose);
  }

  // Caller's thread; each attempt runs on a detached thread of its own and
  // its answer is discarded once the race has returned. Live: Groq first,
  // Gemini after 1.5 s; story: Gemini first, Groq after 3 s. With neither
  // backend the lines go through the echo backend.
  common::Result<Lines> race(const Lines& lines, const std::string& target, Purpose purpose);

  const Options& options() const { return m_options; }

 private:
  std::string m_last_provider;
  Options m_options;
  std::optional<ProviderFactory> m_groq_provider;
  std::optional<ProviderFactory> m_gemini_provider;
};

}  // namespace translate
