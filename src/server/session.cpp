/*
 * Converts the session state between its forms: the credential to and from its stored JSON, the
 * session to the account snapshot, and that snapshot to and from JSON. The token is written only
 * with the credential; account_of() leaves it out.
 */
#include "server/session.h"

#include <chrono>

#include "common/unicode.h"

namespace server {

namespace json = common::json;

void write(json::Writer& w, const Credential& credential) {
  w.begin_object();
  w.field("token", credential.token);
  w.field("email", credential.email);
  w.field("expires", credential.expires);
  w.end_object();
}

common::Result<Credential> read_credential(std::string_view text) {
  QV_ASSIGN(json::Value v, json::parse(text));
  if (!v.is_object()) return json::type_error(v, "a credential object");
  QV_ASSIGN(json::Record record, json::Record::open(v, "Credential", {"token", "email", "expires"}));
  Credential credential;
  QV_TRY(record.required("token", credential.token));
  QV_TRY(record.required("email", credential.email));
  QV_TRY(record.required("expires", credential.expires));
  return credential;
}

std::uint64_t unix_seconds(common::WallTime time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  // A negative count would turn into a huge unsigned number and make stored credentials look
  // expired, so it becomes 0.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::string mask_email(std::string_view address) {
  const auto at = address.find('@');
  if (at == std::string_view::npos) return "";
  // Decoded first so that a first character of several bytes is kept whole and not cut in the
  // middle.
  const std::u32string local = common::unicode::decode_utf8(address.substr(0, at));
  std::string out;
  if (local.empty()) {
    // With nothing before the "@" the result has four stars: "@example.com" gives
    // "****@example.com".
    out = "*";
  } else {
    common::unicode::append_utf8(out, local.front());
  }
  out += "***@";
  out += address.substr(at + 1);
  return out;
}

Account account_of(const Session& session) {
  Account account;
  account.signed_in = session.signed_in;
  account.email = session.email;
  account.balance = session.balance;
  // Without an issue the field stays empty, so the front end can tell "no issue" from any code.
  if (session.issue) account.issue = std::string(code_text(*session.issue));
  return account;
}

void write(json::Writer& w, const Account& account) {
  w.begin_object();
  w.field("signed_in", account.signed_in);
  w.field("email", account.email);
  w.field("balance", account.balance);
  w.field("issue", account.issue);
  w.end_object();
}

common::Status decode(const json::Value& v, Account& out) {
  QV_ASSIGN(json::Record record, json::Record::open(v, "Account", {"signed_in", "email", "balance", "issue"}));
  // Filled in a local first, so `out` keeps its old value when a member is missing or has the
  // wrong type.
  Account account;
  QV_TRY(record.required("signed_in", account.signed_in));
  QV_TRY(record.required("email", account.email));
  QV_TRY(record.optional("balance", account.balance));
  QV_TRY(record.optional("issue", account.issue));
  out = std::move(account);
  return {};
}

}  // namespace server
