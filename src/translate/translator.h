#pragma once
// The interface of every translation backend, the factory that hands out
// fresh copies of a configured backend, and the stand-by echo backend.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace translate {

using Lines = std::vector<std::string>;

// Story mode waits longer for a backend and prefers the thorough one.
enum class Purpose { Live, Story };

// One translation backend. Owned by one holder at a time, which may move it
// to another thread; not for concurrent use.
class Translator {
 public:
  virtual ~Translator() = default;

  // The model or backend that produced the last answer.
  virtual std::string last_model() const = 0;
  // One translation per line, in input order, or an error carrying the
  // failing backend's message (and the kind of its origin).
  virtual common::Result<Lines> translate(const Lines& lines, const std::string& target) = 0;
  // As translate(); backends that care about story mode override it.
  virtual common::Result<Lines> translate_for(const Lines& lines, const std::string& target, Purpose purpose) {
    (void)purpose;
    return translate(lines, target);
  }
};

// A shared, thread-safe maker of fresh, exclusively owned translators; copies
// share the same kept backend, and several threads may call it at once.
class ProviderFactory {
 public:
  using Make = std::function<std::unique_ptr<Translator>()>;
  explicit ProviderFactory(Make make) : m_make(std::make_shared<const Make>(std::move(make))) {}

  // Any thread. A new translator; null only when the maker fails.
  std::unique_ptr<Translator> operator()() const { return (*m_make)(); }

 private:
  std::shared_ptr<const Make> m_make;
};

// Keeps `translator` and returns a factory of copies of it. A copy shares
// the kept translator's HTTP client and copies everything else, so what a
// copy learns is never seen by the factory or by later copies.
template <typename T>
ProviderFactory provider(T translator) {
  auto kept = std::make_shared<const T>(std::move(translator));
  return ProviderFactory([kept]() -> std::unique_ptr<Translator> { return std::make_unique<T>(*kept); });
}

// The stand-by backend when no direct backend is configured: marks each line
// with the target instead of translating it.
class EchoTranslator final : public Translator {
 public:
  std::string last_model() const override { return "echo"; }
  // Always succeeds: "[xx→" + target + "] " + line, for each line.
  common::Result<Lines> translate(const Lines& lines, const std::string& target) override;
};

}  // namespace translate
