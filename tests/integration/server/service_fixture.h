/*
 * Runs a real service client over real HTTP against a fake server in the same process, while time
 * and the secret store are under the test's control. SetUp makes a fresh server and an empty
 * store; a test then puts a credential in the store if it needs one, creates a client, scripts
 * replies and compares the account, the requests and the reports. The order matters, because a
 * client loads its credential once, at creation. Clients made from one fixture share its store,
 * clock and report list.
 */
#pragma once
// A service client against a loopback fake service, with an in-memory secret
// store, a fake clock and a record of every account report.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_secret_store.h"
#include "platform/linux/http_curl.h"
#include "server/server.h"
#include "support/fake_http_server.h"

namespace server::testing {

using support::FakeReply;
using support::Headers;

// The defaults give an empty JSON object, so reply(409) is a well-formed refusal without an error
// code.
inline FakeReply reply(int status, std::string body = "{}", Headers headers = {},
                       std::string content_type = "application/json") {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  r.content_type = std::move(content_type);
  return r;
}

inline std::string account_json(const Account& account) { return common::json::to_json(account); }

class ServiceTest : public ::testing::Test {
 public:
  static constexpr const char* kToken = "tok-4f9c2a";

  void SetUp() override {
    auto started = support::FakeHttpServer::start();
    ASSERT_TRUE(started.ok()) << started.error().message();
    m_server = std::move(*started);
    m_store = std::make_shared<fakes::FakeSecretStore>();
  }

  support::FakeHttpServer& server() { return *m_server; }
  fakes::FakeSecretStore& store() { return *m_store; }
  fakes::FakeClock& clock() { return m_clock; }

  std::uint64_t now_s() const { return unix_seconds(m_clock.wall_now()); }

  // A stored credential for kToken, expiring `valid_s` seconds from now.
  void store_credential(std::int64_t valid_s = 3600) {
    // The sum is made in signed arithmetic so that a negative valid_s gives a time in the past: at
    // second 1000, -1 gives 999. Zero gives the current second, which the client already counts as
    // expired.
    Credential credential{kToken, "a***@example.com", static_cast<std::uint64_t>(static_cast<std::int64_t>(now_s()) + valid_s)};
    m_store->put(kCredentialService, kCredentialAccount, common::json::to_json(credential));
  }
  std::optional<std::string> stored() const { return m_store->get(kCredentialService, kCredentialAccount); }

  // Returns the result of create unchecked, for tests that expect it to fail. The address is
  // captured by value, so the callback does not depend on the argument's lifetime.
  common::Result<std::shared_ptr<ServerClient>> try_client(std::optional<std::string> base_url) {
    ServerClient::Dependencies deps;
    deps.make_http = platform::linux_impl::make_http;
    deps.secrets = m_store;
    deps.clock = &m_clock;
    deps.configured_url = [base_url] { return base_url; };
    return ServerClient::create(std::move(deps));
  }

  // A client for the fake service, reporting into reports().
  std::shared_ptr<ServerClient> client(std::optional<std::string> base_url = std::nullopt) {
    auto made = try_client(base_url ? *base_url : m_server->base_url());
    EXPECT_TRUE(made.ok()) << made.error().message();
    if (!made.ok()) return nullptr;
    auto c = std::move(*made);
    // Installed after create has returned, so nothing that happens while the credential is loaded
    // can reach reports(). The callback holds a plain pointer to the fixture, so a client must not
    // report once the test object is gone.
    c->set_notify(std::make_shared<const ServerClient::Notify>([this](const Account& account) {
      std::lock_guard lock(m_reports_mutex);
      m_reports.push_back(account);
    }));
    return c;
  }

  // A signed-in client (credential loaded from the store at creation).
  std::shared_ptr<ServerClient> signed_in_client() {
    // Must come before client(), since a credential stored later would not be noticed by an
    // existing client.
    store_credential();
    auto c = client();
    EXPECT_TRUE(c && c->account().signed_in);
    return c;
  }

  // Returns a copy made under the lock, so the caller can walk it while a client on another thread
  // goes on reporting.
  std::vector<Account> reports() const {
    std::lock_guard lock(m_reports_mutex);
    return m_reports;
  }
  std::vector<std::string> report_texts() const {
    std::vector<std::string> out;
    for (const Account& a : reports()) out.push_back(account_json(a));
    return out;
  }
  void clear_reports() {
    std::lock_guard lock(m_reports_mutex);
    m_reports.clear();
  }

  // The address of a port on which nothing listens.
  static std::string unreachable_url() {
    auto gone = support::FakeHttpServer::start();
    // The address is read while the server runs and then the server is stopped, which leaves a
    // well-formed loopback URL whose port refuses connections.
    std::string url = (*gone)->base_url();
    (*gone)->stop();
    return url;
  }

 private:
  std::unique_ptr<support::FakeHttpServer> m_server;
  std::shared_ptr<fakes::FakeSecretStore> m_store;
  fakes::FakeClock m_clock;
  // Mutable so that the const readers can lock it.
  mutable std::mutex m_reports_mutex;
  std::vector<Account> m_reports;
};

}  // namespace server::testing
