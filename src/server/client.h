#pragma once
// The one client of the product's translation service: sign-in with an
// e-mail code, sign-out, the account and its line balance, readiness, and
// translation requests. It owns the account state (`Session`) behind one
// lock, keeps the sign-in credential in the system's secret store, and
// reports every change of the account through one callback.
//
// Every error it returns is an Error whose message is exactly one code of
// server/codes.h. The token, the one-time code and the full e-mail address
// never appear in an error text or on standard error.
//
// Locking: the session lock is held for a whole operation, the HTTP exchange
// with its retries and waits included, so requests to the service go out one
// at a time and ready()/account() wait while one is under way. The account
// callback runs with the session lock held and must not call back into the
// client. Lock order: session, then the callback's lock.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/http.h"
#include "platform/secret_store.h"
#include "server/codes.h"
#include "server/session.h"

namespace server {

// The service's address when QUINDAVERAL_API is not set (fixed at build time).
std::string_view builtin_base_url();
// What sign-in reports as "device_name": the platform that the application
// runs on ("linux", "macos").
std::string_view device_name();

// Whether an operation signs out this device only or every device.
enum class LogoutScope { ThisDevice, Everywhere };

// What a translation request is for ("purpose" in the request).
enum class RequestPurpose { Live, Story, Reply };

// The most lines per translation request, and code points per line.
inline constexpr std::size_t kMaxLines = 40;
inline constexpr std::size_t kMaxLineLength = 500;

class ServerClient {
 public:
  // The account callback: receives every new account snapshot.
  using Notify = std::function<void(const Account&)>;

  struct Dependencies {
    // Makes the one HTTP client (5 s to connect, 15 s per request).
    platform::HttpFactory make_http;
    // The secret store; null means that none is available.
    std::shared_ptr<platform::SecretStore> secrets;
    // Back-off, retry waits and rate limits (monotonic), expiry (wall time);
    // must outlive the client. Null: the system clock.
    common::Clock* clock = nullptr;
    // The value of QUINDAVERAL_API; nothing when unset or not valid UTF-8.
    // Empty: read from the process environment.
    std::function<std::optional<std::string>()> configured_url;
  };

  // Called once at start-up. Fails with "invalid_server_url" or
  // "service_unavailable" (no HTTP client). Loads the stored credential:
  // signed in when it is valid; an expired one is deleted; trouble with the
  // store leaves the user signed out with the issue
  // "credential_store_unavailable". Reports nothing.
  static common::Result<std::shared_ptr<ServerClient>> create(Dependencies dependencies);

  ServerClient(const ServerClient&) = delete;
  ServerClient& operator=(const ServerClient&) = delete;

  // Any thread; blocks. Asks the service to mail a one-time code to `email`.
  common::Status start(std::string_view email);
  // Any thread; blocks. Signs in with the address and the code, stores the
  // credential and reads the balance. The account after the balance refresh,
  // or after sign-in when that refresh failed. Errors: the request's codes,
  // "invalid_response", "credential_store_unavailable" (not signed in then).
  common::Result<Account> verify(std::string_view email, std::string_view code);
  // Any thread; blocks. Signs out once the service confirms; deletes the
  // stored credential ("credential_store_unavailable" when that fails, but
  // signed out locally all the same).
  common::Status logout(LogoutScope scope);
  // Any thread; blocks. Reads the balance; signed out, returns the account
  // without asking the service.
  common::Result<Account> refresh();
  // Any thread; waits for a request in progress. Whether a translation may
  // be sent now: a valid credential, a balance other than 0, no issue
  // "receipt_unknown", no rate limit ahead. Contacts nobody.
  bool ready() const;
  // Any thread; waits for a request in progress. The account snapshot.
  Account account() const;
  // Any thread. Installs the account callback, replacing an earlier one.
  void set_notify(std::shared_ptr<const Notify> callback);

  // Any thread; blocks. Translates up to 40 lines of up to 500 code points
  // each; one translation per line in input order. Refused without a request
  // while the issue is "receipt_unknown" or a rate limit lies ahead.
  common::Result<std::vector<std::string>> translate(const std::vector<std::string>& lines,
                                                     const std::string& target, const std::string& source,
                                                     RequestPurpose purpose);

  // Without a trailing "/".
  const std::string& base_url() const { return m_base_url; }

 private:
  enum class Auth { None, Bearer };
  enum class Retry { Once, Three };

  ServerClient() = default;

  // The one way to the service; the caller holds the session lock.
  common::Result<common::json::Value> request(Session& session, std::string_view path,
                                              const std::optional<common::json::Value>& body, Auth auth,
                                              Retry retry);
  // Signs out in memory, reports it, deletes the stored credential.
  common::Status clear(Session& session);
  // Sets the issue, reports it and returns the code's error.
  common::Error fail(Session& session, Code code);
  // Hands the account snapshot to the callback; the caller holds the session lock.
  void publish(const Session& session);
  void load_credential(Session& session);
  common::Result<Account> refresh_locked(Session& session);
  std::uint64_t now_s() const;

  std::string m_base_url;
  std::shared_ptr<platform::Http> m_http;
  std::shared_ptr<platform::SecretStore> m_secrets;
  common::Clock* m_clock = nullptr;

  mutable std::mutex m_session_mutex;
  Session m_session;

  mutable std::mutex m_notify_mutex;
  std::shared_ptr<const Notify> m_notify;
};

}  // namespace server
