#pragma once
// The service client's error codes. Every error of the client is an Error
// whose message is exactly one of these texts, with nothing added, so that
// a command can hand it to the front end as it is and the session can keep
// it as its issue.

#include <optional>
#include <string_view>

#include "common/result.h"

namespace server {

enum class Code {
  InvalidServerUrl,
  ServiceUnavailable,
  SignedOut,
  OutOfLines,
  RequestFailed,
  ReceiptUnknown,
  RateLimited,
  InvalidResponse,
  CredentialStoreUnavailable,
  LineTooLong,
};

// "invalid_server_url", "service_unavailable", ...
std::string_view code_text(Code code);
// The code of a text, or nothing for any other text.
std::optional<Code> parse_code(std::string_view text);
// An error whose message is the code's text.
common::Error error(Code code);
// The code that an error of the client carries, or nothing.
inline std::optional<Code> code_of(const common::Error& e) { return parse_code(e.message()); }

}  // namespace server
