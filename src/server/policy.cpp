/*
 * Holds the rules that requests follow, as functions without state: how long to wait between
 * attempts, which code a status becomes, and which service address is accepted. service_base_url()
 * relies on parse_url() for a lower-cased scheme and host and then applies the https or loopback
 * rule to them.
 */
#include "server/policy.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace server {

std::chrono::milliseconds backoff_delay(int attempt) {
  // Attempt 0 gives 250 ms, 1 gives 500 ms and 2 gives 1 s. The clamp keeps the shift count within
  // 0..16, as shifting by a negative or too large count is undefined.
  return std::chrono::milliseconds(250) * (1 << std::clamp(attempt, 0, 16));
}

std::chrono::seconds retry_delay(const std::string* header) {
  constexpr std::chrono::seconds fallback{2};
  if (header == nullptr) return fallback;
  std::string_view text = *header;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fallback;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying whether value * 10 + digit still fits; afterwards the wrapped
    // result could pass for a small number.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fallback;
    value = value * 10 + digit;
  }
  // "0" becomes 1 s and "120" becomes 60 s.
  return std::chrono::seconds(std::clamp<std::uint64_t>(value, 1, 60));
}

Code status_code(int status, std::string_view reply_error_code) {
  switch (status) {
    case 401: return Code::SignedOut;
    case 402: return Code::OutOfLines;
    case 409:
      // With these two codes the service already knows the request, so its outcome is open; any
      // other conflict is a plain failure.
      return reply_error_code == "request_in_progress" || reply_error_code == "request_already_completed"
                 ? Code::ReceiptUnknown
                 : Code::RequestFailed;
    case 429: return Code::RateLimited;
    default: return Code::ServiceUnavailable;
  }
}

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

common::Result<UrlParts> parse_url(std::string_view text) {
  const common::Error invalid = error(Code::InvalidServerUrl);
  // No white space or control characters anywhere.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return invalid;

  // Without a scheme, "localhost:8080" reads as scheme "localhost" and is refused below for
  // lacking "//".
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return invalid;
  UrlParts parts;
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return invalid;
    parts.scheme += lower(c);
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return invalid;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The standard parser ends the host at a backslash, libcurl does not: with
  // one in the authority the two disagree on the host, so refuse it outright
  // rather than check a host that the requests may not go to.
  if (authority.find('\\') != std::string_view::npos) return invalid;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    // A bracket closing at index 1 means "[]", an address with nothing in it.
    if (close == std::string_view::npos || close < 2) return invalid;
    for (char c : authority.substr(1, close - 1))
      if (!is_digit(c) && !(lower(c) >= 'a' && lower(c) <= 'f') && c != ':' && c != '.') return invalid;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return invalid;
      port = after.substr(1);
    }
  } else {
    // Splits at the first colon, so an IPv6 address without brackets leaves colons in the port and
    // fails the digit test.
    const auto port_colon = authority.find(':');
    host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
    for (char c : host)
      if (c == '[' || c == ']' || c == '\\' || c == '^' || c == '|' || c == '<' || c == '>' || c == '"')
        return invalid;
  }
  if (host.empty()) return invalid;
  if (!port.empty()) {
    // Five digits at most keep `value` below 100000, so it cannot overflow before the range test.
    if (port.size() > 5) return invalid;
    unsigned value = 0;
    for (char c : port) {
      if (!is_digit(c)) return invalid;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return invalid;
  }
  for (char c : host) parts.host += lower(c);
  return parts;
}

common::Result<std::string> service_base_url(const std::optional<std::string>& configured,
                                             std::string_view builtin) {
  // A configured value that is present but empty does not fall back to the built-in one; it fails
  // to parse.
  std::string text = configured ? *configured : std::string(builtin);
  QV_ASSIGN(UrlParts parts, parse_url(text));
  const bool loopback = parts.host == "localhost" || parts.host == "127.0.0.1" || parts.host == "[::1]";
  if (!(parts.scheme == "https" || (parts.scheme == "http" && loopback))) return error(Code::InvalidServerUrl);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace server
