#pragma once
// Translation through Gemini's generateContent API: one request per batch,
// each line with a numeric id, a JSON answer in a fixed schema mapped back by
// id; three models in turn, each with its own time budget.

#include <array>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"
#include "platform/http.h"
#include "translate/prompts.h"
#include "translate/translator.h"

namespace translate {

inline constexpr std::string_view GEMINI_BASE_URL = "https://generativelanguage.googleapis.com";

// The models in the order in which they are tried.
inline constexpr std::array<std::string_view, 3> GEMINI_MODELS = {
    "gemini-3.1-flash-lite", "gemini-flash-lite-latest", "gemini-3.5-flash-lite"};

// Each model's time budget, its thinking retry included; also the client's
// whole-request time-out.
inline constexpr std::chrono::milliseconds GEMINI_MODEL_BUDGET_MS{4000};

class GeminiTranslator final : public Translator {
 public:
  // Makes the HTTP client (4 s time-out) through `make_client` and merges
  // the glossary once. Fails only when the client cannot be created, with
  // the client's own error. `base_url` is the API host (tests point it at a
  // loopback server); `clock` measures the models' budgets and must outlive
  // the translator and its copies.
  static common::Result<GeminiTranslator> create(std::string api_key, Glossary user_glossary,
                                                 const platform::HttpFactory& make_client,
                                                 std::string base_url = std::string(GEMINI_BASE_URL),
                                                 common::Clock& clock = common::system_clock());

  // Copies share the HTTP client and copy everything else.
  GeminiTranslator(const GeminiTranslator&) = default;
  GeminiTranslator& operator=(const GeminiTranslator&) = default;
  GeminiTranslator(GeminiTranslator&&) = default;
  GeminiTranslator& operator=(GeminiTranslator&&) = default;

  // The reply box uses the reply prompt; live translation the game prompt.
  void set_prompt(Prompt prompt) { m_prompt = prompt; }
  Prompt prompt() const { return m_prompt; }

  // The model tried last; empty before the first request.
  std::string last_model() const override { return m_model; }
  common::Result<Lines> translate(const Lines& lines, const std::string& target) override;

  // Models that rejected the thinking settings; later batches on this object
  // send them none.
  const std::set<std::string>& no_thinking_models() const { return m_no_thinking_models; }
  const Glossary& glossary() const { return m_glossary; }

 private:
  GeminiTranslator() = default;

  std::string m_api_key;
  std::string m_model;
  std::shared_ptr<platform::Http> m_client;
  std::set<std::string> m_no_thinking_models;
  Glossary m_glossary;
  Prompt m_prompt = Prompt::Game;
  std::string m_base_url;
  common::Clock* m_clock = nullptr;
};

}  // namespace translate
