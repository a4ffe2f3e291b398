#pragma once
// The account state of the service client, the stored sign-in credential and
// the account record that the front end sees.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "server/codes.h"

namespace server {

// The secret store item that holds the credential.
inline constexpr std::string_view kCredentialService = "Quindaveral";
inline constexpr std::string_view kCredentialAccount = "session";

// The sign-in credential. Stored as the compact JSON object
// {"token":..., "email":..., "expires":...}, keys in this order.
struct Credential {
  std::string token;          // bearer token
  std::string email;          // the masked address, never the full one
  std::uint64_t expires = 0;  // UNIX time in whole seconds
};

void write(common::json::Writer& w, const Credential& credential);
// Reads the stored form: an object with all three keys (others are
// ignored); any other shape is an error.
common::Result<Credential> read_credential(std::string_view text);

// Whole seconds since 1970; 0 for a clock set before 1970.
std::uint64_t unix_seconds(common::WallTime time);
// A credential is valid while its expiry lies strictly after `now_s`.
inline bool is_valid(const Credential& credential, std::uint64_t now_s) { return credential.expires > now_s; }

// The address with everything before the first "@" reduced to its first
// character (a whole code point; "*" when there is none) and "***":
// "alice@example.com" -> "a***@example.com". "" without an "@".
std::string mask_email(std::string_view address);

// The whole account state. `signed_in` is true exactly when `credential` is
// present.
struct Session {
  std::optional<std::uint64_t> balance;
  std::string email;  // masked; "" when signed out
  std::optional<Code> issue;
  bool signed_in = false;
  std::optional<Credential> credential;
  std::optional<common::Instant> rate_limited_until;
};

// What the front end sees of the session: the payload of the event
// "account". Written as {"signed_in":...,"email":...,"balance":...,"issue":...}.
struct Account {
  bool signed_in = false;
  std::string email;
  std::optional<std::uint64_t> balance;
  std::optional<std::string> issue;

  friend bool operator==(const Account&, const Account&) = default;
};

Account account_of(const Session& session);

void write(common::json::Writer& w, const Account& account);
common::Status decode(const common::json::Value& v, Account& out);

}  // namespace server
