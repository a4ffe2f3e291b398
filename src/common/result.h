#pragma once
// Errors as values. An Error carries the message that users see, an optional
// cause (the error it wraps) and a kind that later code can inspect even after
// the error has been wrapped under other messages.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace common {

// An HTTP client failure: whether the request timed out, whether the
// connection could not be made.
struct HttpFailure {
  bool timeout = false;
  bool connect = false;
};

// Which class of JSON reading failed: input failure, malformed text, text of
// the wrong shape, or input that ended early.
enum class JsonCategory { Io, Syntax, Data, Eof };

const char* to_string(JsonCategory category);

struct JsonFailure {
  JsonCategory category = JsonCategory::Data;
  std::uint64_t line = 0;    // 1-based; 0 when unknown
  std::uint64_t column = 0;  // 1-based byte column; 0 at the start of a line
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : m_message(std::move(message)) {}
  Error(std::string message, HttpFailure http) : m_message(std::move(message)), m_kind(http) {}
  Error(std::string message, JsonFailure json) : m_message(std::move(message)), m_kind(json) {}

  // The outermost message: what a user or a command's caller sees.
  const std::string& message() const { return m_message; }
  const Error* cause() const { return m_cause.get(); }

  // Returns a new error with `message` that wraps this one as its cause.
  Error wrap(std::string message) const;
  // The whole chain, outermost first, joined by ": " (for diagnostics only).
  std::string chain() const;

  // The kind of this error itself.
  const HttpFailure* http() const { return std::get_if<HttpFailure>(&m_kind); }
  const JsonFailure* json() const { return std::get_if<JsonFailure>(&m_kind); }
  // The first error in the chain (this one first) of that kind.
  const HttpFailure* find_http() const;
  const JsonFailure* find_json() const;

 private:
  std::string m_message;
  std::variant<std::monostate, HttpFailure, JsonFailure> m_kind;
  std::shared_ptr<const Error> m_cause;
};

// A value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : m_value(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  template <typename U, typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                    !std::is_same_v<std::decay_t<U>, T> &&
                                                    !std::is_same_v<std::decay_t<U>, Error> &&
                                                    !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : m_value(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return m_value.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(m_value); }
  const T& value() const& { return std::get<0>(m_value); }
  T&& value() && { return std::get<0>(std::move(m_value)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(m_value); }
  Error&& error() && { return std::get<1>(std::move(m_value)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> m_value;
};

// Success without a value, or an error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : m_error(std::move(error)) {}  // NOLINT: implicit by design
  static Status success() { return {}; }

  bool ok() const { return !m_error.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return *m_error; }
  Error&& error() && { return std::move(*m_error); }

 private:
  std::optional<Error> m_error;
};

}  // namespace common

// Returns the error of an expression whose result is a Result or Status.
#define QV_TRY(expr)                                      \
  do {                                                    \
    auto&& qv_try_result_ = (expr);                       \
    if (!qv_try_result_.ok()) return std::move(qv_try_result_).error(); \
  } while (false)

#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)
// QV_ASSIGN(auto x, expr): binds the value of a Result or returns its error.
#define QV_ASSIGN(decl, expr) QV_ASSIGN_IMPL(QV_CONCAT(qv_assign_, __LINE__), decl, expr)
#define QV_ASSIGN_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                    \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
