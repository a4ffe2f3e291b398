/*
 * Runs the account and the translation requests against the service over one HTTP client. create()
 * wires up the clock, secret store and transport and loads a stored credential. From then on
 * start(), verify(), logout(), refresh() and translate() take the session lock and go through
 * request(), which sends, retries and turns a bad reply into a code. State changes end in
 * publish(), so the account callback sees a snapshot taken under the same lock. verify() releases
 * the lock before it calls refresh(), because refresh() takes it again and the mutex is not
 * recursive.
 */
#include "server/client.h"

#include <cstdlib>
#include <limits>

#include "common/unicode.h"
#include "common/uuid.h"
#include "server/policy.h"

namespace server {

namespace json = common::json;

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{5000};
constexpr std::chrono::milliseconds kRequestTimeout{15000};

std::optional<std::string> api_from_environment() {
  const char* value = std::getenv("QUINDAVERAL_API");
  // The null test has to come first, as getenv returns null for an unset variable. Text that is
  // not UTF-8 counts as unset, so the built-in address is used.
  if (value == nullptr || !common::unicode::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string_view purpose_text(RequestPurpose purpose) {
  switch (purpose) {
    case RequestPurpose::Story: return "story";
    case RequestPurpose::Reply: return "reply";
    case RequestPurpose::Live: break;
  }
  return "live";
}

// An integer of 0 or more under `key`, or nothing.
std::optional<std::uint64_t> count_member(const json::Value& reply, std::string_view key) {
  // A negative number, a fraction or a string under the key gives nothing, just like a missing
  // key, so callers have one failure to test for.
  if (!reply.is_object()) return std::nullopt;
  const json::Value* v = reply.find(key);
  std::uint64_t out = 0;
  if (v == nullptr || !json::decode(*v, out).ok()) return std::nullopt;
  return out;
}

}  // namespace

std::string_view builtin_base_url() { return QV_SERVICE_URL; }
std::string_view device_name() { return QV_DEVICE_NAME; }

common::Result<std::shared_ptr<ServerClient>> ServerClient::create(Dependencies dependencies) {
  // An empty `configured_url` function means reading the environment; a function that is set but
  // returns nothing means the built-in address, without a look at the environment.
  std::optional<std::string> configured =
      dependencies.configured_url ? dependencies.configured_url() : api_from_environment();
  auto base_url = service_base_url(configured, builtin_base_url());
  if (!base_url) return error(Code::InvalidServerUrl);

  // The constructor is private, so std::make_shared cannot reach it and the object is created with
  // new.
  std::shared_ptr<ServerClient> client(new ServerClient());
  client->m_clock = dependencies.clock != nullptr ? dependencies.clock : &common::system_clock();
  client->m_secrets = std::move(dependencies.secrets);
  if (!dependencies.make_http) return error(Code::ServiceUnavailable);
  platform::HttpOptions options;
  options.connect_timeout_ms = kConnectTimeout;
  options.timeout_ms = kRequestTimeout;
  auto http = dependencies.make_http(options);
  if (!http || *http == nullptr) return error(Code::ServiceUnavailable);
  client->m_http = std::move(*http);

  // Needs m_clock for the expiry check and m_secrets for the read, so both are set above. It
  // writes to the session without the lock, which works because no other thread has the client
  // yet.
  client->load_credential(client->m_session);
  client->m_base_url = std::move(*base_url);
  return client;
}

std::uint64_t ServerClient::now_s() const { return unix_seconds(m_clock->wall_now()); }

void ServerClient::load_credential(Session& session) {
  if (!m_secrets) {
    session.issue = Code::CredentialStoreUnavailable;
    return;
  }
  auto stored = m_secrets->read(kCredentialService, kCredentialAccount);
  if (!stored) {
    session.issue = Code::CredentialStoreUnavailable;
    return;
  }
  // An empty store is the normal signed-out state and sets no issue, unlike a read that failed.
  if (!stored->has_value()) return;
  auto credential = read_credential(**stored);
  if (!credential) {
    // Left in the store: it may be a newer version's record.
    session.issue = Code::CredentialStoreUnavailable;
    return;
  }
  // An expired record is removed, so the next start finds an empty store. The user is signed out
  // either way; only a failed removal sets an issue.
  if (!is_valid(*credential, now_s())) {
    if (!m_secrets->remove(kCredentialService, kCredentialAccount).ok())
      session.issue = Code::CredentialStoreUnavailable;
    return;
  }
  session.signed_in = true;
  // The e-mail is copied before the credential is moved from on the next line.
  session.email = credential->email;
  session.credential = std::move(*credential);
}

void ServerClient::publish(const Session& session) {
  // The lock stays held while the callback runs. A set_notify() from another thread therefore
  // waits for a running callback, and one from inside the callback would deadlock.
  std::lock_guard lock(m_notify_mutex);
  if (m_notify && *m_notify) (*m_notify)(account_of(session));
}

void ServerClient::set_notify(std::shared_ptr<const Notify> callback) {
  std::shared_ptr<const Notify> previous;
  {
    std::lock_guard lock(m_notify_mutex);
    // Exchanging instead of assigning keeps the old callback alive past the lock, so destructors
    // of what it captured do not run while the mutex is held.
    previous = std::exchange(m_notify, std::move(callback));
  }
  // `previous` is released here, outside the lock.
}

common::Error ServerClient::fail(Session& session, Code code) {
  session.issue = code;
  publish(session);
  return error(code);
}

// Memory is reset and reported before the store is touched, so a store failure still leaves the
// user signed out here. The caller gets that failure as the status only; it is not kept as the
// session's issue.
common::Status ServerClient::clear(Session& session) {
  session.credential.reset();
  session.email.clear();
  session.issue.reset();
  session.balance.reset();
  session.signed_in = false;
  session.rate_limited_until.reset();
  publish(session);
  if (!m_secrets) return error(Code::CredentialStoreUnavailable);
  if (!m_secrets->remove(kCredentialService, kCredentialAccount).ok())
    return error(Code::CredentialStoreUnavailable);
  return {};
}

common::Result<json::Value> ServerClient::request(Session& session, std::string_view path,
                                                  const std::optional<json::Value>& body, Auth auth,
                                                  Retry retry) {
  // An expiry that passed since the last call is caught here, before anything is sent: the session
  // is cleared and the caller gets SignedOut. Past this check the credential is present, which the
  // bearer token line below relies on.
  if (auth == Auth::Bearer && (!session.credential || !is_valid(*session.credential, now_s()))) {
    QV_TRY(clear(session));
    return error(Code::SignedOut);
  }

  platform::HttpRequest http_request;
  // The presence of a body picks the method: refresh() passes none and gets a GET, while logout()
  // passes an empty object to get a POST.
  http_request.method = body ? platform::HttpMethod::Post : platform::HttpMethod::Get;
  http_request.url = m_base_url + std::string(path);
  if (body) {
    http_request.body = json::to_string(*body);
    if (body->is_object()) {
      const json::Value* id = body->find("request_id");
      // The key is set once, ahead of the loop, so repeated attempts carry the same one and the
      // service can recognise them as a single request. Among the callers here, only translate()
      // puts a "request_id" in its body.
      if (id != nullptr && id->is_string()) http_request.headers.push_back({"Idempotency-Key", id->as_string()});
    }
  }
  if (auth == Auth::Bearer) http_request.bearer_token = session.credential->token;

  const int attempts = retry == Retry::Three ? kRetryAttempts : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const bool last = attempt + 1 == attempts;
    auto backoff = [&] {
      // With three attempts the waits are 250 ms after the first and 500 ms after the second. The
      // last attempt does not wait, since nothing follows it.
      if (!last) m_clock->sleep_for(backoff_delay(attempt));
    };

    auto response = m_http->send(http_request);
    if (!response) {
      // No reply: the transport's message is dropped, only the code goes on.
      if (retry == Retry::Once) return error(Code::ServiceUnavailable);
      backoff();
      continue;
    }
    const std::chrono::seconds delay = retry_delay(response->header("retry-after"));
    auto parsed = response->json();

    if (response->success()) {
      if (parsed) return std::move(*parsed);
      // A success whose body is not JSON is handled like a missing reply: one-shot requests end
      // here without touching the session's issue, repeatable ones try again.
      if (retry == Retry::Once) return error(Code::ServiceUnavailable);
      backoff();
      continue;
    }

    std::string reply_code;
    if (parsed) {
      const json::Value* code = parsed->pointer("/error/code");
      if (code != nullptr && code->is_string()) reply_code = code->as_string();
    }

    // By the last attempt the service may have done the work without the client learning of it,
    // hence ReceiptUnknown and not ServiceUnavailable. A 502 does not enter this branch and ends
    // at once as ServiceUnavailable.
    if (retry == Retry::Three && retries_status(response->status)) {
      if (last) return fail(session, Code::ReceiptUnknown);
      backoff();
      continue;
    }

    const Code code = status_code(response->status, reply_code);
    switch (code) {
      case Code::SignedOut:
        // clear() also resets the issue, so it must run before the fail() below, which then
        // records SignedOut. Without a bearer token, as in start() and verify(), a 401 says
        // nothing about the stored credential, so that is kept.
        if (auth == Auth::Bearer) QV_TRY(clear(session));
        break;
      case Code::OutOfLines:
        // Makes ready() return false until the balance is replaced or reset.
        session.balance = 0;
        break;
      case Code::RateLimited:
        session.rate_limited_until = m_clock->now() + delay;
        // The attempts numbered 0 and 1 are those with another one left, so this limit goes
        // together with kRetryAttempts being 3. A delay of 2 s, also the value used without a
        // header, is waited out here; one of 3 s fails at once and leaves rate_limited_until to
        // block later translations.
        if (retry == Retry::Three && attempt <= 1 && delay <= kLongestRetryWait) {
          m_clock->sleep_for(delay);
          continue;
        }
        break;
      default:
        break;
    }
    return fail(session, code);
  }
  // Reached only by repeatable requests whose last attempt brought no reply or a success that
  // could not be parsed. One-shot requests return inside the loop.
  return fail(session, Code::ReceiptUnknown);
}

common::Status ServerClient::start(std::string_view email) {
  std::lock_guard lock(m_session_mutex);
  json::Value body = json::Value::object();
  body.set("email", email);
  QV_TRY(request(m_session, "/v1/auth/start", body, Auth::None, Retry::Once));
  return {};
}

common::Result<Account> ServerClient::verify(std::string_view email, std::string_view code) {
  {
    std::lock_guard lock(m_session_mutex);
    json::Value body = json::Value::object();
    body.set("code", code);
    body.set("device_name", device_name());
    body.set("email", email);
    QV_ASSIGN(json::Value reply, request(m_session, "/v1/auth/verify", body, Auth::None, Retry::Once));

    const json::Value* token = reply.is_object() ? reply.find("token") : nullptr;
    // count_member() accepts a reply that is not an object and returns nothing for it, so the one
    // test below covers that case too.
    const std::optional<std::uint64_t> expires_in = count_member(reply, "expires_in");
    if (token == nullptr || !token->is_string() || !expires_in) return error(Code::InvalidResponse);

    const std::uint64_t now = now_s();
    Credential credential;
    credential.token = token->as_string();
    credential.email = mask_email(email);
    // Saturates instead of wrapping: at 1000 with 3600 to go the expiry is 4600, while a lifetime
    // too large to add gives the maximum. A wrapped sum could lie in the past and make the new
    // credential expired at once.
    credential.expires =
        *expires_in > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max()
                                                                      : now + *expires_in;
    if (!m_secrets) return error(Code::CredentialStoreUnavailable);
    // Stored before the session changes, so when the write fails the previous session stays as it
    // was.
    if (!m_secrets->write(kCredentialService, kCredentialAccount, json::to_json(credential)).ok())
      return error(Code::CredentialStoreUnavailable);

    m_session.email = credential.email;
    m_session.credential = std::move(credential);
    m_session.issue.reset();
    m_session.balance.reset();
    m_session.signed_in = true;
    m_session.rate_limited_until.reset();
    publish(m_session);
  }
  // Another thread may see the new session without a balance meanwhile.
  auto refreshed = refresh();
  if (refreshed) return refreshed;
  return account();
}

common::Status ServerClient::logout(LogoutScope scope) {
  std::lock_guard lock(m_session_mutex);
  const std::string_view path = scope == LogoutScope::Everywhere ? "/v1/auth/logout-all" : "/v1/auth/logout";
  // A failed request returns before clear(), so the user stays signed in when the service cannot
  // be reached. A 401 is different, as request() has then already cleared the session.
  QV_TRY(request(m_session, path, json::Value::object(), Auth::Bearer, Retry::Once));
  return clear(m_session);
}

common::Result<Account> ServerClient::refresh() {
  std::lock_guard lock(m_session_mutex);
  if (!m_session.credential) return account_of(m_session);
  QV_ASSIGN(json::Value reply, request(m_session, "/v1/me", std::nullopt, Auth::Bearer, Retry::Once));
  const std::optional<std::uint64_t> balance = count_member(reply, "balance");
  if (!balance) return error(Code::InvalidResponse);
  m_session.balance = *balance;
  // A fresh balance settles other issues but does not tell what became of an unanswered
  // translation, so ReceiptUnknown stays.
  if (m_session.issue != Code::ReceiptUnknown) m_session.issue.reset();
  publish(m_session);
  return account_of(m_session);
}

bool ServerClient::ready() const {
  std::lock_guard lock(m_session_mutex);
  const Session& s = m_session;
  if (!s.credential || !is_valid(*s.credential, now_s())) return false;
  // A balance not yet read is an empty optional, which does not equal 0, so it does not hold a
  // translation back.
  if (s.balance == std::uint64_t{0}) return false;
  if (s.issue == Code::ReceiptUnknown) return false;
  if (s.rate_limited_until && m_clock->now() < *s.rate_limited_until) return false;
  return true;
}

Account ServerClient::account() const {
  std::lock_guard lock(m_session_mutex);
  return account_of(m_session);
}

common::Result<std::vector<std::string>> ServerClient::translate(const std::vector<std::string>& lines,
                                                                 const std::string& target,
                                                                 const std::string& source,
                                                                 RequestPurpose purpose) {
  // Checked ahead of the lock, so oversized input is refused without waiting for a request in
  // progress. An empty list passes and is still sent.
  if (lines.size() > kMaxLines) return error(Code::LineTooLong);
  for (const std::string& line : lines)
    if (common::unicode::code_point_count(line) > kMaxLineLength) return error(Code::LineTooLong);

  std::lock_guard lock(m_session_mutex);
  if (m_session.issue == Code::ReceiptUnknown) return error(Code::ReceiptUnknown);
  if (m_session.rate_limited_until && m_clock->now() < *m_session.rate_limited_until)
    return error(Code::RateLimited);

  json::Value items = json::Value::array();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    json::Value item = json::Value::object();
    // The index serves as the id, "0" for the first line, and is what the replies are matched by
    // below.
    item.set("id", std::to_string(i));
    item.set("text", lines[i]);
    items.push(std::move(item));
  }
  json::Value body = json::Value::object();
  body.set("lines", std::move(items));
  body.set("purpose", purpose_text(purpose));
  body.set("request_id", common::uuid_v4());
  body.set("source", source);
  body.set("target", target);

  QV_ASSIGN(json::Value reply, request(m_session, "/v1/translate", body, Auth::Bearer, Retry::Three));

  // A successful reply that lacks a usable part ends as ReceiptUnknown, which makes later
  // translate() calls refuse until the issue is cleared.
  auto unusable = [&] { return fail(m_session, Code::ReceiptUnknown); };
  const std::optional<std::uint64_t> balance = count_member(reply, "balance");
  const json::Value* translations = reply.is_object() ? reply.find("translations") : nullptr;
  if (!balance || translations == nullptr || !translations->is_array()) return unusable();

  std::vector<std::string> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string id = std::to_string(i);
    const json::Value* match = nullptr;
    for (const json::Value& element : translations->items()) {
      if (!element.is_object()) continue;
      const json::Value* element_id = element.find("id");
      if (element_id != nullptr && element_id->is_string() && element_id->as_string() == id) {
        match = &element;
        break;
      }
    }
    const json::Value* text = match != nullptr ? match->find("text") : nullptr;
    if (text == nullptr || !text->is_string()) return unusable();
    out.push_back(text->as_string());
  }

  // Updated only once every line has its translation, so a partly usable reply does not change the
  // balance.
  m_session.balance = *balance;
  m_session.issue.reset();
  publish(m_session);
  return out;
}

}  // namespace server
