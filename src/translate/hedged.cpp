#include "translate/hedged.h"

#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "common/channel.h"

namespace translate {

namespace {

// One attempt's answer; no result when the attempt ended without one (its
// backend could not be made, or it failed abnormally).
struct AttemptMessage {
  std::string name;
  std::optional<common::Result<Lines>> result;
};

// Two attempts send one message each; the room to spare means a send never
// waits, also after the race has closed the channel.
using AttemptChannel = common::Channel<AttemptMessage>;
constexpr std::size_t kChannelCapacity = 8;

void run_attempt(const std::shared_ptr<AttemptChannel>& channel, const ProviderFactory& factory,
                 const Lines& lines, const std::string& target) {
  AttemptMessage message;
  try {
    std::unique_ptr<Translator> translator = factory();
    if (translator) {
      // translate, not translate_for: story mode does not reach the backends.
      auto result = translator->translate(lines, target);
      std::string name = translator->last_model();
      message.name = name.rfind("gemini", 0) == 0 ? std::string("gemini") : std::move(name);
      message.result = std::move(result);
    }
  } catch (...) {
    message.result.reset();
  }
  channel->try_send(std::move(message));  // refused once the race has returned
}

// True when the attempt's thread started.
bool start_attempt(const std::shared_ptr<AttemptChannel>& channel, const ProviderFactory& factory,
                   const Lines& lines, const std::string& target) {
  try {
    std::thread([channel, factory, lines, target] { run_attempt(channel, factory, lines, target); }).detach();
    return true;
  } catch (...) {
    return false;
  }
}

void write_to_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

HedgedTranslator::HedgedTranslator(std::optional<ProviderFactory> groq_provider,
                                   std::optional<ProviderFactory> gemini_provider)
    : HedgedTranslator(std::move(groq_provider), std::move(gemini_provider), Options{}) {}

HedgedTranslator::HedgedTranslator(std::optional<ProviderFactory> groq_provider,
                                   std::optional<ProviderFactory> gemini_provider, Options options)
    : m_options(std::move(options)),
      m_groq_provider(std::move(groq_provider)),
      m_gemini_provider(std::move(gemini_provider)) {}

common::Result<Lines> HedgedTranslator::race(const Lines& lines, const std::string& target, Purpose purpose) {
  const bool story = purpose == Purpose::Story;
  const std::optional<ProviderFactory>* primary = story ? &m_gemini_provider : &m_groq_provider;
  const std::optional<ProviderFactory>* secondary = story ? &m_groq_provider : &m_gemini_provider;
  const std::chrono::milliseconds delay = story ? m_options.story_delay_ms : m_options.live_delay_ms;
  if (!primary->has_value()) {
    primary = secondary;
    secondary = nullptr;
  }
  if (!primary->has_value()) {
    m_last_provider = "echo";
    return EchoTranslator().translate(lines, target);
  }

  common::Clock& clock = m_options.clock ? *m_options.clock : common::system_clock();
  const common::Instant start = clock.now();
  auto channel = std::make_shared<AttemptChannel>(kChannelCapacity);
  common::Error current("Translation provider failed");
  bool hedged = false;
  std::optional<common::Result<Lines>> result;

  // Takes one message: a success settles the race, a failure becomes the
  // current error, an attempt without an answer changes nothing.
  auto take = [&](AttemptMessage message) {
    if (!message.result) return;
    m_last_provider = message.name;
    if (message.result->ok()) result = std::move(*message.result);
    else current = message.result->error();
  };

  bool primary_outstanding = start_attempt(channel, **primary, lines, target);
  if (primary_outstanding) {
    if (auto message = channel->recv_for(delay)) {
      primary_outstanding = false;
      take(std::move(*message));
    }
  }

  if (!result) {
    int outstanding = primary_outstanding ? 1 : 0;
    if (secondary != nullptr && secondary->has_value()) {
      if (start_attempt(channel, **secondary, lines, target)) ++outstanding;
      hedged = true;
    }
    while (outstanding > 0 && !result) {
      auto message = channel->recv();
      --outstanding;
      if (message) take(std::move(*message));
    }
    if (!result) result = current;
  }
  channel->close();

  const auto latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
  const std::string line = "batch provider=" + m_last_provider + " latency_ms=" + std::to_string(latency_ms) +
                           " hedged=" + (hedged ? "true" : "false") + "\n";
  if (m_options.diagnostics) m_options.diagnostics(line);
  else write_to_stderr(line);
  return std::move(*result);
}

}  // namespace translate
