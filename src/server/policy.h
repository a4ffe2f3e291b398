#pragma once
// The rules of one request to the service: how long to wait before trying
// again, and which code an unsuccessful status stands for.

#include <chrono>
#include <string>
#include <string_view>

#include "server/codes.h"

namespace server {

// Attempts of a request that may be repeated (the translation request).
inline constexpr int kRetryAttempts = 3;
// A 429 reply is only waited out within the request when it asks for at
// most this long.
inline constexpr std::chrono::seconds kLongestRetryWait{2};

// The wait after a failed attempt (counted from 0): 250 ms, doubled for each
// earlier attempt.
std::chrono::milliseconds backoff_delay(int attempt);

// The delay that a "retry-after" header asks for: its whole value as an
// unsigned decimal integer (an optional leading "+"), clamped to 1..60
// seconds; 2 seconds for anything else (no header, a date, a sign, spaces,
// a number too large for 64 bits).
std::chrono::seconds retry_delay(const std::string* header);

// The code for a status that is neither a success nor retried: 401, 402,
// 409 (by the reply's error code), 429, and "service_unavailable" for the rest.
Code status_code(int status, std::string_view reply_error_code);

// Whether a repeatable request tries again after this status (5xx but 502).
inline bool retries_status(int status) { return status >= 500 && status != 502; }

// The base URL of the service: `configured` (the value of QUINDAVERAL_API)
// when given, else `builtin`; it must be an absolute https URL, or http to
// "localhost", "127.0.0.1" or "[::1]". The text itself without its trailing
// "/"s, or "invalid_server_url".
common::Result<std::string> service_base_url(const std::optional<std::string>& configured,
                                             std::string_view builtin);

// The parts of an absolute URL that the check above needs, both lower-cased.
struct UrlParts {
  std::string scheme;
  std::string host;  // IPv6 literals keep their brackets
};
// Parses "scheme://[userinfo@]host[:port][/path][?query][#fragment]".
common::Result<UrlParts> parse_url(std::string_view text);

}  // namespace server
