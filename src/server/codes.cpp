/*
 * Maps codes to their texts and back through one table, so both directions agree.
 */
#include "server/codes.h"

#include <array>
#include <string>
#include <utility>

namespace server {

namespace {

// A new enumerator needs an entry and a larger array size here. Without an entry code_text() falls
// back to "service_unavailable" and parse_code() cannot return the code.
constexpr std::array<std::pair<Code, std::string_view>, 10> kCodes = {{
    {Code::InvalidServerUrl, "invalid_server_url"},
    {Code::ServiceUnavailable, "service_unavailable"},
    {Code::SignedOut, "signed_out"},
    {Code::OutOfLines, "out_of_lines"},
    {Code::RequestFailed, "request_failed"},
    {Code::ReceiptUnknown, "receipt_unknown"},
    {Code::RateLimited, "rate_limited"},
    {Code::InvalidResponse, "invalid_response"},
    {Code::CredentialStoreUnavailable, "credential_store_unavailable"},
    {Code::LineTooLong, "line_too_long"},
}};

}  // namespace

std::string_view code_text(Code code) {
  for (const auto& [c, text] : kCodes)
    if (c == code) return text;
  return "service_unavailable";
}

std::optional<Code> parse_code(std::string_view text) {
  for (const auto& [c, t] : kCodes)
    if (t == text) return c;
  return std::nullopt;
}

common::Error error(Code code) { return common::Error(std::string(code_text(code))); }

}  // namespace server
