// The service client against a loopback fake service: construction and the
// stored credential, sign-in, sign-out, the status table, the translation
// request's attempts and waits, and the account reports.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "service_fixture.h"

namespace server::testing {
namespace {

using namespace std::chrono_literals;

// The account after a clean sign-out or an expiry: no address, no balance and no issue.
const std::string kSignedOut = R"({"signed_in":false,"email":"","balance":null,"issue":null})";

std::vector<std::string> lines(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

// Builds a successful translation reply with made-up texts: translations_body(9, 1) gives
// {"balance":9,"translations":[{"id":"0","text":"t0"}]}. The ids are strings counting from zero,
// and a test can foretell each text from its position.
std::string translations_body(std::uint64_t balance, std::size_t count) {
  std::string body = "{\"balance\":" + std::to_string(balance) + ",\"translations\":[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) body += ",";
    body += "{\"id\":\"" + std::to_string(i) + "\",\"text\":\"t" + std::to_string(i) + "\"}";
  }
  return body + "]}";
}

// ---- construction and the stored credential ---------------------------------

TEST_F(ServiceTest, BaseUrlKeepsItsPathWithoutTrailingSlashes) {
  auto c = client(server().base_url() + "/api//");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->base_url(), server().base_url() + "/api");
  // The first client was made with an empty store and stays signed out. A refresh needs a session
  // to send anything, so a second client is created after the credential is stored.
  store_credential();
  auto loaded = client(server().base_url() + "/api/");
  server().reply("/api/v1/me", reply(200, R"({"balance":3})"));
  ASSERT_TRUE(loaded->refresh().ok());
  ASSERT_EQ(server().requests().size(), 1u);
  // The path prefix is joined to the endpoint with a single slash, although the address was given
  // with one at its end.
  EXPECT_EQ(server().requests()[0].path, "/api/v1/me");
  EXPECT_EQ(server().requests()[0].method, "GET");
}

TEST_F(ServiceTest, ConstructionRefusesBadAddressesAndMissingHttp) {
  // Plain http is refused for an outside host, while the fake server and localhost are accepted
  // with it. An empty address and another scheme are refused with the same code.
  for (const char* url : {"http://example.com", "", "ftp://localhost/"}) {
    auto made = try_client(std::string(url));
    ASSERT_FALSE(made.ok()) << url;
    EXPECT_EQ(made.error().message(), "invalid_server_url");
  }
  ServerClient::Dependencies deps;
  deps.secrets = std::make_shared<fakes::FakeSecretStore>();
  deps.configured_url = [] { return std::optional<std::string>("https://api.example.com"); };
  // A factory that fails makes create fail, and the caller sees the client's own code in place of
  // the factory's message.
  deps.make_http = [](const platform::HttpOptions&) -> common::Result<std::shared_ptr<platform::Http>> {
    return common::Error("no HTTP for you", common::HttpFailure{});
  };
  auto made = ServerClient::create(deps);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(), "service_unavailable");

  // One HTTP client: 5 s to connect, 15 s per request.
  std::vector<platform::HttpOptions> seen;
  // Wraps the real factory to record the options it is given. The vector is captured by reference
  // and has to outlive the calls.
  deps.make_http = [&seen](const platform::HttpOptions& options) {
    seen.push_back(options);
    return platform::linux_impl::make_http(options);
  };
  // The dependencies are passed as a copy here, not moved, because the same object is used for
  // more than one create.
  ASSERT_TRUE(ServerClient::create(deps).ok());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].connect_timeout_ms, 5000ms);
  EXPECT_EQ(seen[0].timeout_ms, 15000ms);
}

TEST_F(ServiceTest, BaseUrlComesFromTheEnvironmentWhenItIsValidText) {
  // configured_url is left unset, which is what makes create turn to the environment variable.
  ServerClient::Dependencies deps;
  deps.make_http = platform::linux_impl::make_http;
  deps.secrets = std::make_shared<fakes::FakeSecretStore>();
  const struct {
    const char* value;  // null: unset
    std::optional<std::string> base_url;  // nothing: invalid_server_url
  } cases[] = {
      {"http://localhost:8123/", "http://localhost:8123"},
      {"", std::nullopt},                                   // set but empty
      {"http://\xFF\xFE/", std::string(builtin_base_url())},  // not UTF-8: as if unset
      {nullptr, std::string(builtin_base_url())},
  };
  for (const auto& c : cases) {
    // The variable belongs to the whole process, so it is set just for the call to create and
    // removed right after it, before an assertion can end the test and leave it behind for others.
    if (c.value) ::setenv("QUINDAVERAL_API", c.value, 1); else ::unsetenv("QUINDAVERAL_API");
    auto made = ServerClient::create(deps);
    ::unsetenv("QUINDAVERAL_API");
    // Set but empty is an error, not a request for the built-in address. Text that is not UTF-8 is
    // ignored, so that case expects the same address as the unset one.
    if (c.base_url) {
      ASSERT_TRUE(made.ok()) << (c.value ? c.value : "(unset)") << ": " << made.error().message();
      EXPECT_EQ((*made)->base_url(), *c.base_url);
    } else {
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error().message(), "invalid_server_url");
    }
  }
  EXPECT_EQ(builtin_base_url().substr(0, 8), "https://");
}

TEST_F(ServiceTest, LoadsAValidStoredCredentialWithoutContactingAnyone) {
  // One second of life left is enough to be loaded as signed in; the table below shows that zero
  // is not.
  store_credential(1);
  auto c = client();
  EXPECT_EQ(account_json(c->account()), R"({"signed_in":true,"email":"a***@example.com","balance":null,"issue":null})");
  EXPECT_TRUE(c->ready());
  // Loading trusts the stored item without asking the service, which is why the balance is still
  // unknown.
  EXPECT_TRUE(server().requests().empty());
  EXPECT_TRUE(reports().empty());
}

TEST_F(ServiceTest, StoredCredentialProblemsLeaveTheUserSignedOut) {
  struct Case {
    const char* name;
    // Prepares the store before the client is created, since these problems arise while the
    // credential is loaded.
    std::function<void(ServiceTest&)> arrange;
    std::optional<std::string> issue;
    // The item goes only when it has expired and the store is able to delete it. An unreadable
    // item, or a store that fails, leaves it in place.
    bool item_kept;
  };
  const std::vector<Case> cases = {
      {"expires this second", [](ServiceTest& t) { t.store_credential(0); }, std::nullopt, false},
      {"expired long ago", [](ServiceTest& t) { t.store_credential(-86400); }, std::nullopt, false},
      {"not a credential",
       [](ServiceTest& t) { t.store().put(kCredentialService, kCredentialAccount, R"({"token":"x"})"); },
       "credential_store_unavailable", true},
      {"store cannot be read",
       [](ServiceTest& t) {
         t.store_credential();
         t.store().fail_reads(true);
       },
       "credential_store_unavailable", true},
      {"expired and cannot be deleted",
       [](ServiceTest& t) {
         t.store_credential(-1);
         t.store().fail_removes(true);
       },
       "credential_store_unavailable", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so each begins by resetting it; otherwise an item or a forced
    // failure could reach the next case.
    store().reset();
    c.arrange(*this);
    auto made = client();
    ASSERT_TRUE(made);
    const Account account = made->account();
    EXPECT_FALSE(account.signed_in);
    EXPECT_EQ(account.email, "");
    EXPECT_EQ(account.issue, c.issue);
    EXPECT_FALSE(made->ready());
    // stored() looks through the fake's own get, so the item can be checked even in the case where
    // reads are made to fail.
    EXPECT_EQ(stored().has_value(), c.item_kept);
  }
  // The client sets its issue during creation, before the listener is installed, so a caller has
  // to read account() once to learn of it.
  EXPECT_TRUE(reports().empty());

  ServerClient::Dependencies deps;
  deps.make_http = platform::linux_impl::make_http;
  deps.configured_url = [this] { return std::optional<std::string>(server().base_url()); };
  // With no store at all, creation still succeeds and the account carries the same issue as with a
  // store that fails.
  auto without_store = ServerClient::create(deps);
  ASSERT_TRUE(without_store.ok());
  EXPECT_EQ((*without_store)->account().issue, "credential_store_unavailable");
}

// ---- sign-in -------------------------------------------------------------------

TEST_F(ServiceTest, SignInStoresTheMaskedCredentialAndReadsTheBalance) {
  auto c = client();
  server().reply("/v1/auth/start", reply(200, R"({"sent":true})"));
  server().reply("/v1/auth/verify", reply(200, R"({"token":"tok-xyz","expires_in":3600,"user":{}})"));
  server().reply("/v1/me", reply(200, R"({"balance":7})"));

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(c->start("alice@example.com").ok());
  auto account = c->verify("alice@example.com", "123456");
  // Covers both requests of the sign-in; the text is searched for secrets at the end of the test.
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(account.ok()) << account.error().message();

  const auto start = server().requests("/v1/auth/start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].method, "POST");
  EXPECT_EQ(start[0].body, R"({"email":"alice@example.com"})");
  EXPECT_EQ(start[0].header("Content-Type"), "application/json");
  // Neither sign-in request carries a credential, while the balance request that verify makes
  // afterwards uses the new token.
  EXPECT_EQ(start[0].header("Authorization"), std::nullopt);

  const auto verify = server().requests("/v1/auth/verify");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0].body, R"({"code":"123456","device_name":"linux","email":"alice@example.com"})");
  EXPECT_EQ(verify[0].header("Authorization"), std::nullopt);

  const auto me = server().requests("/v1/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("Authorization"), "Bearer tok-xyz");

  // The address typed by the user is masked before it is stored, and the lifetime becomes an
  // absolute time on the fake clock.
  EXPECT_EQ(stored(), R"({"token":"tok-xyz","email":"a***@example.com","expires":)" + std::to_string(now_s() + 3600) + "}");
  EXPECT_EQ(account_json(*account), R"({"signed_in":true,"email":"a***@example.com","balance":7,"issue":null})");
  // Verify reports twice: once when the session exists with its balance unknown, and once more
  // when the refresh has filled the balance in.
  EXPECT_EQ(report_texts(),
            (std::vector<std::string>{R"({"signed_in":true,"email":"a***@example.com","balance":null,"issue":null})",
                                      R"({"signed_in":true,"email":"a***@example.com","balance":7,"issue":null})"}));
  EXPECT_TRUE(c->ready());
  // The token, the code and the full address must not reach the standard error output.
  for (const char* secret : {"tok-xyz", "123456", "alice@example.com"})
    EXPECT_EQ(diagnostics.find(secret), std::string::npos) << secret;
}

TEST_F(ServiceTest, SignInWithZeroLifetimeEndsSignedOutByTheRefresh) {
  auto c = client();
  server().reply("/v1/auth/verify", reply(200, R"({"token":"tok-short","expires_in":0})"));
  server().reply("/v1/me", reply(200, R"({"balance":7})"));
  // A lifetime of zero makes the expiry equal to the current second. Verify stores the credential
  // and reports the sign-in, then its own refresh finds it expired and clears it before sending
  // anything. The call still succeeds and returns the account as it stands then, signed out.
  auto account = c->verify("alice@example.com", "1");
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(account_json(*account), kSignedOut);
  EXPECT_EQ(server().count("/v1/me"), 0u);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(report_texts(),
            (std::vector<std::string>{R"({"signed_in":true,"email":"a***@example.com","balance":null,"issue":null})",
                                      kSignedOut}));
}

TEST_F(ServiceTest, SignInRefusesIncompleteRepliesWithoutAReport) {
  auto c = client();
  // A lifetime must be a non-negative whole number and the token a string. The bodies break this
  // by type, absence, sign, fraction and, in the last one, an array where an object is needed.
  for (const char* body : {R"({"token":"t","expires_in":"3600"})", R"({"expires_in":3600})",
                           R"({"token":"t","expires_in":-1})", R"({"token":"t","expires_in":1.5})",
                           R"({"token":5,"expires_in":10})", R"([1,2])"}) {
    server().reply("/v1/auth/verify", reply(200, body));
    auto account = c->verify("alice@example.com", "1");
    ASSERT_FALSE(account.ok()) << body;
    EXPECT_EQ(account.error().message(), "invalid_response") << body;
  }
  EXPECT_FALSE(c->account().signed_in);
  EXPECT_EQ(stored(), std::nullopt);
  // The reply is checked before the session or the store is touched, so a bad one leaves no trace
  // and raises no issue.
  EXPECT_TRUE(reports().empty());
}

TEST_F(ServiceTest, SignInSaturatesAHugeLifetime) {
  auto c = client();
  // This lifetime is the largest 64-bit value. A plain sum with the current time would wrap: at
  // second 1000 it gives 999, a credential that has already expired. The expiry is held at the
  // maximum instead.
  server().reply("/v1/auth/verify", reply(200, R"({"token":"t","expires_in":18446744073709551615})"));
  server().reply("/v1/me", reply(200, R"({"balance":1})"));
  ASSERT_TRUE(c->verify("bob@example.com", "1").ok());
  auto credential = read_credential(*stored());
  ASSERT_TRUE(credential.ok());
  EXPECT_EQ(credential->expires, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(c->ready());
}

TEST_F(ServiceTest, SignInThatCannotStoreTheCredentialDoesNotSignIn) {
  auto c = client();
  // Set after the client exists, so loading is not affected and just the write during verify
  // fails.
  store().fail_writes(true);
  server().reply("/v1/auth/verify", reply(200, R"({"token":"tok-xyz","expires_in":3600})"));
  auto account = c->verify("alice@example.com", "1");
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error().message(), "credential_store_unavailable");
  EXPECT_FALSE(c->account().signed_in);
  EXPECT_TRUE(reports().empty());
  // The credential is stored before the session is taken up. When that fails nothing after it
  // happens: no report, no balance request and no half-made sign-in.
  EXPECT_EQ(server().count("/v1/me"), 0u);
}

TEST_F(ServiceTest, SignInWhenTheRefreshFailsStillStands) {
  auto c = client();
  server().reply("/v1/auth/verify", reply(200, R"({"token":"tok-xyz","expires_in":3600})"));
  // The sign-in was complete before this reply, so verify returns success. The failed refresh
  // shows only as an issue beside a balance that is still unknown.
  server().reply("/v1/me", reply(503, "<html>down</html>", {}, "text/html"));
  auto account = c->verify("alice@example.com", "1");
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(account_json(*account),
            R"({"signed_in":true,"email":"a***@example.com","balance":null,"issue":"service_unavailable"})");
}

TEST_F(ServiceTest, RefusedSignInRecordsTheIssueButClearsNothing) {
  auto c = signed_in_client();
  // The same status on a balance request would end the session, as a later test shows. Here it
  // refuses the code just typed and says nothing about the token already held.
  server().reply("/v1/auth/verify", reply(401, R"({"error":{"code":"bad_code"}})"));
  auto account = c->verify("alice@example.com", "000000");
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error().message(), "signed_out");
  // The request carried no credential, so the one held stays.
  EXPECT_EQ(report_texts(), (std::vector<std::string>{
                                R"({"signed_in":true,"email":"a***@example.com","balance":null,"issue":"signed_out"})"}));
  EXPECT_TRUE(stored().has_value());

  // Starting a sign-in records its refusal in the same way, and the new issue replaces the earlier
  // one.
  server().reply("/v1/auth/start", reply(429, "{}", {{"Retry-After", "30"}}));
  auto started = c->start("alice@example.com");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), "rate_limited");
  EXPECT_EQ(reports().back().issue, "rate_limited");
}

// ---- sign-out --------------------------------------------------------------------

TEST_F(ServiceTest, SignOutHereOrEverywhere) {
  for (auto [scope, path] : {std::pair{LogoutScope::ThisDevice, "/v1/auth/logout"},
                             std::pair{LogoutScope::Everywhere, "/v1/auth/logout-all"}}) {
    SCOPED_TRACE(path);
    clear_reports();
    // Signing out in the previous round deleted the credential, so each round stores it again and
    // makes a new client.
    auto c = signed_in_client();
    server().reply(path, reply(200, "{}"));
    ASSERT_TRUE(c->logout(scope).ok());
    const auto sent = server().requests(path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(stored(), std::nullopt);
    // One report is enough, because the session and the balance are cleared in the same step.
    EXPECT_EQ(report_texts(), std::vector<std::string>{kSignedOut});
    EXPECT_FALSE(c->ready());
  }
}

TEST_F(ServiceTest, SignOutThatIsNotConfirmedKeepsTheUserSignedIn) {
  // Stored once for the whole table, since no case may delete it; each new client loads the same
  // item again.
  store_credential();
  struct Case {
    const char* name;
    std::string base_url;
    FakeReply answer;
  };
  // A sign-out counts as confirmed only by a success with a JSON body. No connection, an empty 204
  // and a plain-text 200 leave it open whether the token was revoked, so the session and the
  // stored item are kept and the user can try again.
  const std::vector<Case> cases = {
      {"unreachable", unreachable_url(), reply(200)},
      {"empty 204", server().base_url(), reply(204, "")},
      {"not JSON", server().base_url(), reply(200, "OK", {}, "text/plain")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = client(k.base_url);
    server().reply("/v1/auth/logout", k.answer);
    auto status = c->logout(LogoutScope::ThisDevice);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "service_unavailable");
    EXPECT_TRUE(c->account().signed_in);
    // The failure goes back to the caller alone; it is not recorded as an issue and not reported.
    EXPECT_EQ(c->account().issue, std::nullopt);
    EXPECT_TRUE(stored().has_value());
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(ServiceTest, SignOutWhoseStoreFailsIsStillASignOutHere) {
  auto c = signed_in_client();
  // The service confirms the sign-out, and then the local deletion fails. The session in memory is
  // cleared all the same, since the token is no longer valid, and the caller learns from the error
  // that the store failed.
  store().fail_removes(true);
  server().reply("/v1/auth/logout", reply(200, "{}"));
  auto status = c->logout(LogoutScope::ThisDevice);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "credential_store_unavailable");
  EXPECT_EQ(account_json(c->account()), kSignedOut);
}

// ---- the status table, through requests that are not repeated ----------------

TEST_F(ServiceTest, EveryUnsuccessfulStatusHasItsCode) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    const char* code;
  };
  // A 409 becomes receipt_unknown only when a JSON error object holds one of two codes as a
  // string. The same word as plain text, in HTML or as the error itself does not count, nor does a
  // numeric code. For 402 the status alone decides, so an HTML body is enough.
  const std::vector<Case> cases = {
      {409, R"({"error":{"code":"request_in_progress"}})", "application/json", "receipt_unknown"},
      {409, R"({"error":{"code":"request_already_completed"}})", "application/json", "receipt_unknown"},
      {409, R"({"error":{"code":"duplicate_email"}})", "application/json", "request_failed"},
      {409, R"({"message":"conflict"})", "application/json", "request_failed"},
      {409, R"({"error":{"code":7}})", "application/json", "request_failed"},
      {409, R"({"error":"request_in_progress"})", "application/json", "request_failed"},
      {409, "<html>request_in_progress</html>", "text/html", "request_failed"},
      {402, "<html>pay</html>", "text/html", "out_of_lines"},
      {429, "{}", "application/json", "rate_limited"},
      {500, "{}", "application/json", "service_unavailable"},  // not repeated without retry
      {503, "<html>busy</html>", "text/html", "service_unavailable"},
      {502, "{}", "application/json", "service_unavailable"},
      {400, R"({"error":{"code":"bad"}})", "application/json", "service_unavailable"},
      {403, "{}", "application/json", "service_unavailable"},
      {404, "{}", "application/json", "service_unavailable"},
      {302, "{}", "application/json", "service_unavailable"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.status) + " " + k.body);
    clear_reports();
    // A new client starts without an issue, so the one seen below belongs to this case. Reusing a
    // client would not do, because receipt_unknown outlasts later replies.
    auto c = signed_in_client();
    Headers headers;
    // The target exists and would answer with a valid balance, so following the redirect would
    // show as a success and as a request to it.
    if (k.status == 302) headers = {{"Location", server().base_url() + "/v1/elsewhere"}};
    server().reply("/v1/me", reply(k.status, k.body, headers, k.content_type));
    server().reply("/v1/elsewhere", reply(200, R"({"balance":1})"));
    auto refreshed = c->refresh();
    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error().message(), k.code);
    EXPECT_EQ(c->account().issue, k.code);
    EXPECT_TRUE(c->account().signed_in);
    // The issue is part of a single report, with no earlier one that shows the account without it.
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].issue, k.code);
  }
  EXPECT_EQ(server().count("/v1/elsewhere"), 0u);  // redirects are not followed
}

TEST_F(ServiceTest, OutOfLinesSetsTheBalanceToZeroInOneReport) {
  auto c = signed_in_client();
  server().reply("/v1/me", reply(402, R"({"error":{"code":"no_lines"}})"));
  ASSERT_FALSE(c->refresh().ok());
  // Balance and issue change together, so a listener never sees out_of_lines next to an old
  // balance.
  EXPECT_EQ(report_texts(), (std::vector<std::string>{
                                R"({"signed_in":true,"email":"a***@example.com","balance":0,"issue":"out_of_lines"})"}));
  EXPECT_FALSE(c->ready());
}

TEST_F(ServiceTest, RefusedCredentialClearsTheSessionThenReportsSignedOut) {
  auto c = signed_in_client();
  server().reply("/v1/me", reply(401, R"({"error":{"code":"token_revoked"}})"));
  auto refreshed = c->refresh();
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error().message(), "signed_out");
  EXPECT_EQ(stored(), std::nullopt);
  // The order is fixed: the cleared session is reported first, and the reason follows in a second
  // report. A listener that reads just the first would take it for an ordinary sign-out.
  EXPECT_EQ(report_texts(),
            (std::vector<std::string>{kSignedOut,
                                      R"({"signed_in":false,"email":"","balance":null,"issue":"signed_out"})"}));
  // Signed out now: a refresh asks nobody and keeps the issue.
  auto again = c->refresh();
  // Without a session a refresh is not an error: it returns the current account as it is, so the
  // request count stays at one.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->issue, "signed_out");
  EXPECT_EQ(server().count("/v1/me"), 1u);

  // When the store cannot delete the item, that is the error, and the issue is not set.
  clear_reports();
  store().reset();
  auto other = signed_in_client();
  // Set after the client has loaded its credential. The 401 from above is still the reply, so this
  // refresh reaches the deletion and fails there.
  store().fail_removes(true);
  auto refused = other->refresh();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "credential_store_unavailable");
  EXPECT_EQ(account_json(other->account()), kSignedOut);
  // The session is gone from memory even so, but the second report with signed_out is missing,
  // because the store's error ends the call first.
  EXPECT_EQ(report_texts(), std::vector<std::string>{kSignedOut});
}

TEST_F(ServiceTest, NoReplyOrAnUnreadableSuccessChangesNothing) {
  store_credential();
  struct Case {
    const char* name;
    std::string base_url;
    FakeReply answer;
  };
  const std::vector<Case> cases = {
      {"unreachable", unreachable_url(), reply(200)},
      {"204 without a body", server().base_url(), reply(204, "")},
      {"200 with HTML", server().base_url(), reply(200, "<html></html>", {}, "text/html")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = client(k.base_url);
    // Gives the account a known issue first, so that the second failure can be seen to leave it
    // alone.
    server().reply("/v1/me", reply(409));
    ASSERT_FALSE(c->refresh().ok());  // leaves the issue "request_failed"
    server().reply("/v1/me", k.answer);
    auto refreshed = c->refresh();
    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error().message(), "service_unavailable");
    // The unreachable client never received the 409 either, so it has no issue to keep and stays
    // at null. The other two keep the one from the first refresh.
    EXPECT_EQ(c->account().issue, k.base_url == server().base_url() ? std::optional<std::string>("request_failed")
                                                                     : std::nullopt);
    EXPECT_TRUE(c->account().signed_in);
  }
}

TEST_F(ServiceTest, RefreshUpdatesTheBalanceAndKeepsOnlyReceiptUnknown) {
  auto c = signed_in_client();
  // The header name is in lower case on purpose of the match: names are compared without regard to
  // case, and the delay of one second is found.
  server().reply("/v1/me", reply(429, "{}", {{"retry-after", "1"}}));
  ASSERT_FALSE(c->refresh().ok());
  EXPECT_FALSE(c->ready());
  // Exactly one second reaches the deadline, and ready() turns true by comparing times, without
  // another request.
  clock().advance(1s);
  EXPECT_TRUE(c->ready());  // the deadline passed; nothing needed in between
  server().reply("/v1/me", reply(200, R"({"balance":12,"plan":"x"})"));
  auto refreshed = c->refresh();
  ASSERT_TRUE(refreshed.ok());
  // The successful refresh has also removed the rate_limited issue.
  EXPECT_EQ(account_json(*refreshed), R"({"signed_in":true,"email":"a***@example.com","balance":12,"issue":null})");

  // A balance must be a non-negative whole number. With a negative, quoted, missing or fractional
  // one the refresh fails and the last good balance of 12 stays.
  for (const char* body : {R"({"balance":-1})", R"({"balance":"5"})", R"({})", R"({"balance":2.5})"}) {
    server().reply("/v1/me", reply(200, body));
    auto bad = c->refresh();
    ASSERT_FALSE(bad.ok()) << body;
    EXPECT_EQ(bad.error().message(), "invalid_response");
    EXPECT_EQ(c->account().balance, 12u);
  }

  server().reply("/v1/me", reply(409, R"({"error":{"code":"request_in_progress"}})"));
  ASSERT_FALSE(c->refresh().ok());
  server().reply("/v1/me", reply(200, R"({"balance":11})"));
  auto kept = c->refresh();
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->balance, 11u);
  // Unlike rate_limited above, this issue survives a successful refresh. The balance is updated to
  // 11, but ready() stays false, since a new balance does not tell what became of the earlier
  // request.
  EXPECT_EQ(kept->issue, "receipt_unknown");
  EXPECT_FALSE(c->ready());
}

TEST_F(ServiceTest, ExpiredCredentialIsClearedByTheNextAuthenticatedRequest) {
  store_credential(60);
  auto c = client();
  // Sixty seconds of life and sixty seconds passed make the expiry equal to now, which already
  // counts as expired.
  clock().advance(60s);
  EXPECT_FALSE(c->ready());
  EXPECT_TRUE(c->account().signed_in);  // ready() does not clear
  auto refreshed = c->refresh();
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error().message(), "signed_out");
  // The expiry is found locally before anything is sent, so the service never sees the old token.
  // The session is cleared by this call, not by the passing of time.
  EXPECT_TRUE(server().requests().empty());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(report_texts(), std::vector<std::string>{kSignedOut});  // the issue is not set
}

// ---- the translation request: three attempts ---------------------------------

TEST_F(ServiceTest, TranslationTriesThreeTimesWithOneIdempotencyKey) {
  struct Case {
    const char* name;
    std::vector<FakeReply> answers;
    bool unreachable;
    std::size_t requests;
    // Time slept between attempts, added up. One repeat costs 250 ms and two cost 750 ms, so the
    // second wait is 500 ms; nothing is slept after the last attempt.
    common::Duration slept;
    std::optional<std::string> code;  // nothing: success
  };
  // After three attempts without a usable answer the client cannot know whether the lines were
  // translated and charged, hence receipt_unknown. A 502 is the exception among these server
  // errors: it ends the call at once as service_unavailable. The last scripted answer serves
  // further requests too, so one HTML reply covers three attempts.
  const std::vector<Case> cases = {
      {"503 three times", {reply(503), reply(503), reply(503)}, false, 3, 750ms, "receipt_unknown"},
      {"500 and 501 then 504", {reply(500), reply(501), reply(504)}, false, 3, 750ms, "receipt_unknown"},
      {"503 twice then success", {reply(503), reply(503), reply(200, translations_body(9, 1))}, false, 3, 750ms,
       std::nullopt},
      {"empty 204 then success", {reply(204, ""), reply(200, translations_body(9, 1))}, false, 2, 250ms,
       std::nullopt},
      {"HTML 200 three times", {reply(200, "<html/>", {}, "text/html")}, false, 3, 750ms, "receipt_unknown"},
      {"502 at once", {reply(502), reply(200, translations_body(9, 1))}, false, 1, 0ms, "service_unavailable"},
      {"no connection", {}, true, 0, 750ms, "receipt_unknown"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    store().reset();
    store_credential();
    auto c = client(k.unreachable ? unreachable_url() : server().base_url());
    // The server and the clock live through the whole table, so each case measures the difference
    // from its own starting values.
    const std::size_t before = server().count("/v1/translate");
    server().script("/v1/translate", k.answers);
    const common::Duration slept_before = clock().slept();
    auto result = c->translate(lines({"hello"}), "en", "ja", RequestPurpose::Live);
    EXPECT_EQ(clock().slept() - slept_before, k.slept);
    const auto sent = server().requests("/v1/translate");
    // An assertion, because the loop below indexes from the old count and needs the numbers to
    // agree.
    ASSERT_EQ(sent.size() - before, k.requests);
    if (k.code) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), *k.code);
      EXPECT_EQ(c->account().issue, *k.code);
    } else {
      ASSERT_TRUE(result.ok()) << result.error().message();
      EXPECT_EQ(*result, lines({"t0"}));
    }
    // The same body and key on every attempt.
    for (std::size_t i = before; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].body, sent[before].body);
      auto body = common::json::parse(sent[i].body);
      ASSERT_TRUE(body.ok());
      // The key equals the request_id inside the body. With both unchanged, the service can
      // recognise a repeat as the same request and not as a new one.
      EXPECT_EQ(sent[i].header("Idempotency-Key"), body->find("request_id")->as_string());
    }
  }
}

TEST_F(ServiceTest, ReceiptUnknownSticksUntilSignInOrSignOut) {
  auto c = signed_in_client();
  // The service says that this request is still being worked on, so its outcome is unknown to the
  // client.
  server().reply("/v1/translate", reply(409, R"({"error":{"code":"request_in_progress"}})"));
  auto first = c->translate(lines({"a"}), "en", "auto", RequestPurpose::Live);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), "receipt_unknown");
  EXPECT_EQ(server().count("/v1/translate"), 1u);  // a 409 is not repeated
  EXPECT_FALSE(c->ready());

  // Refused without a request and without a report.
  clear_reports();
  server().reply("/v1/translate", reply(200, translations_body(5, 1)));
  // The service would now answer properly, but the client refuses by itself while the issue
  // stands.
  auto refused = c->translate(lines({"a"}), "en", "auto", RequestPurpose::Live);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "receipt_unknown");
  EXPECT_EQ(server().count("/v1/translate"), 1u);
  EXPECT_TRUE(reports().empty());

  // A new sign-in lets translation resume.
  server().reply("/v1/auth/verify", reply(200, R"({"token":"tok-2","expires_in":600})"));
  server().reply("/v1/me", reply(200, R"({"balance":5})"));
  ASSERT_TRUE(c->verify("carol@example.com", "9").ok());
  // Verify dropped the issue although the refresh inside it would have kept it, so it is the new
  // sign-in that lifts the block.
  EXPECT_TRUE(c->ready());
  // Signing in again replaced the credential and the address.
  EXPECT_EQ(c->account().email, "c***@example.com");
  EXPECT_EQ(read_credential(*stored())->token, "tok-2");
  EXPECT_EQ(server().requests("/v1/translate").size(), 1u);
  // Answered by the successful reply set earlier, which had not been asked for until now.
  auto resumed = c->translate(lines({"a"}), "en", "auto", RequestPurpose::Live);
  ASSERT_TRUE(resumed.ok());

  // So does a sign-out.
  server().reply("/v1/translate", reply(200, R"({"balance":5})"));  // no translations: unusable
  // A success whose JSON lacks the translations is as unclear as no answer at all, so the block
  // returns even though a balance was sent.
  ASSERT_FALSE(c->translate(lines({"a"}), "en", "auto", RequestPurpose::Live).ok());
  EXPECT_EQ(c->account().issue, "receipt_unknown");
  server().reply("/v1/auth/logout", reply(200, "{}"));
  ASSERT_TRUE(c->logout(LogoutScope::ThisDevice).ok());
  EXPECT_EQ(c->account().issue, std::nullopt);
}

TEST_F(ServiceTest, TooManyRequestsWaitsOnlyForShortDelays) {
  auto c = signed_in_client();

  // "2" on the first attempt: wait 2 s, try again, no issue.
  server().script("/v1/translate", {reply(429, "{}", {{"Retry-After", "2"}}), reply(200, translations_body(8, 1))});
  auto waited = c->translate(lines({"a"}), "en", "ja", RequestPurpose::Live);
  ASSERT_TRUE(waited.ok()) << waited.error().message();
  // The wait runs on the fake clock, so the test itself takes no two seconds. A delay of 2 s is
  // still waited out; 3 s, below, is not.
  EXPECT_EQ(clock().slept(), 2s);
  EXPECT_EQ(server().count("/v1/translate"), 2u);
  EXPECT_EQ(c->account().issue, std::nullopt);
  EXPECT_TRUE(c->ready());

  // "3": fail at once, and refuse translations for the next 3 s.
  server().script("/v1/translate", {reply(429, "{}", {{"Retry-After", "3"}}), reply(200, translations_body(7, 1))});
  // The call ends at the first answer, so the second scripted reply stays unused until the request
  // made after the deadline.
  auto limited = c->translate(lines({"a"}), "en", "ja", RequestPurpose::Live);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().message(), "rate_limited");
  EXPECT_EQ(server().count("/v1/translate"), 3u);
  EXPECT_EQ(c->account().issue, "rate_limited");
  EXPECT_FALSE(c->ready());
  // One millisecond short of the deadline the client still refuses by itself, which the unchanged
  // request count shows.
  clock().advance(2999ms);
  auto early = c->translate(lines({"a"}), "en", "ja", RequestPurpose::Live);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().message(), "rate_limited");
  EXPECT_EQ(server().count("/v1/translate"), 3u);
  clock().advance(1ms);
  EXPECT_TRUE(c->ready());
  ASSERT_TRUE(c->translate(lines({"a"}), "en", "ja", RequestPurpose::Live).ok());
  EXPECT_EQ(server().count("/v1/translate"), 4u);

  // No header means 2 s: waited out twice, the third 429 fails.
  const common::Duration before = clock().slept();
  // The single answer serves all three attempts. The waits are 2 s after the first and 2 s after
  // the second; the third ends the call without waiting, which brings the count from 4 to 7.
  server().script("/v1/translate", {reply(429)});
  auto third = c->translate(lines({"a"}), "en", "ja", RequestPurpose::Live);
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().message(), "rate_limited");
  EXPECT_EQ(clock().slept() - before, 4s);
  EXPECT_EQ(server().count("/v1/translate"), 7u);
}

TEST_F(ServiceTest, TranslationCodesAfterARefusal) {
  struct Case {
    int status;
    const char* body;
    const char* code;
    bool signed_in_after;
    // Each client is new and has read no balance, so null means unchanged. Only the 402 sets a
    // value, and that is zero.
    std::optional<std::uint64_t> balance_after;
  };
  const Case cases[] = {
      {401, "{}", "signed_out", false, std::nullopt},
      {402, "{}", "out_of_lines", true, 0},
      {409, R"({"error":{"code":"request_already_completed"}})", "receipt_unknown", true, std::nullopt},
      {409, R"({"error":{"code":"other"}})", "request_failed", true, std::nullopt},
      {400, "{}", "service_unavailable", true, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.status);
    store().reset();
    clear_reports();
    auto c = signed_in_client();
    const std::size_t before = server().count("/v1/translate");
    server().reply("/v1/translate", reply(k.status, k.body));
    auto result = c->translate(lines({"a"}), "en", "ja", RequestPurpose::Live);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), k.code);
    // None of these statuses is repeated, in contrast to the 503 and the short 429 in the tests
    // above.
    EXPECT_EQ(server().count("/v1/translate") - before, 1u);
    EXPECT_EQ(c->account().signed_in, k.signed_in_after);
    EXPECT_EQ(c->account().balance, k.balance_after);
    // A 401 first reports the cleared session and then the issue; the others report once.
    EXPECT_EQ(reports().size(), k.status == 401 ? 2u : 1u);
    EXPECT_EQ(reports().back().issue, k.code);
  }
}

TEST_F(ServiceTest, TranslationNeedsACredentialAndShortLines) {
  auto c = client();
  auto signed_out = c->translate(lines({"a"}), "en", "ja", RequestPurpose::Live);
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error().message(), "signed_out");
  // Being signed out is no news here, so the refusal is neither recorded as an issue nor sent to
  // the service.
  EXPECT_EQ(c->account().issue, std::nullopt);
  EXPECT_TRUE(server().requests().empty());

  auto s = signed_in_client();
  // Returns one translation for each line received, so that the same handler suits both the
  // forty-line and the one-line request.
  server().handle("/v1/translate", [](const support::RecordedRequest& request) {
    auto body = common::json::parse(request.body);
    return reply(200, translations_body(100, body->find("lines")->items().size()));
  });
  std::vector<std::string> forty(40, "line");
  EXPECT_TRUE(s->translate(forty, "en", "ja", RequestPurpose::Live).ok());
  // Forty lines is the most that one request may hold. The forty-first is refused with
  // line_too_long, the same code as for a single line that is too long.
  forty.push_back("one more");
  auto too_many = s->translate(forty, "en", "ja", RequestPurpose::Live);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().message(), "line_too_long");

  std::string kanji;
  for (int i = 0; i < 500; ++i) kanji += "\xE8\xAA\x9E";  // 語: 1,500 bytes, 500 characters
  EXPECT_TRUE(s->translate({kanji}, "en", "ja", RequestPurpose::Live).ok());
  // One more letter makes 501 characters and is refused. The limit counts characters, since the
  // line of 1,500 bytes was accepted.
  auto too_long = s->translate({kanji + "x"}, "en", "ja", RequestPurpose::Live);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message(), "line_too_long");
  // Just the two accepted calls were sent; the limits are checked before the request, and breaking
  // them leaves the account without an issue.
  EXPECT_EQ(server().count("/v1/translate"), 2u);
  EXPECT_EQ(s->account().issue, std::nullopt);
}

// ---- locking -------------------------------------------------------------------

TEST_F(ServiceTest, ReadersWaitForARequestInProgress) {
  auto c = signed_in_client();
  FakeReply slow = reply(200, translations_body(41, 1));
  // Keeps the request open long enough for the main thread to ask for the account in the meantime.
  slow.delay_ms = 300ms;
  server().reply("/v1/translate", slow);
  std::thread worker([&] { EXPECT_TRUE(c->translate(lines({"a"}), "en", "ja", RequestPurpose::Live).ok()); });
  // Waits until the service has received the request, which proves that the worker is inside
  // translate. Without this, account() could run first and see a null balance.
  ASSERT_TRUE(server().wait_for_requests("/v1/translate", 1, 10s));
  // The request holds the session: the snapshot can only be taken after it.
  EXPECT_EQ(c->account().balance, 41u);
  worker.join();
}

}  // namespace
}  // namespace server::testing
