// With a session bus on which no Secret Service answers, the store fails
// every call (there is no file to fall back on) and the service client says
// "credential_store_unavailable".
#include <gtest/gtest.h>

#include "platform/linux/http_curl.h"
#include "platform/linux/secret_store_libsecret.h"
#include "server/server.h"
#include "support/fake_http_server.h"
#include "support/keyring.h"

namespace server {
namespace {

// The bus is started without a secret service and its environment is exported before the store is
// made, so the store looks for its service on this bus and finds none.
TEST(NoSecretService, EveryCallFailsAndTheClientSaysSo) {
  auto bus = support::KeyringSession::start({support::SecretService::Absent});
  ASSERT_TRUE(bus.ok()) << bus.error().chain();
  (*bus)->export_environment();

  auto store = platform::linux_impl::make_secret_store();
  EXPECT_FALSE(store->read(kCredentialService, kCredentialAccount).ok());
  EXPECT_FALSE(store->write(kCredentialService, kCredentialAccount, R"({"token":"secret-token"})").ok());
  // The removal fails too, and its message must not carry the token that was handed to write just
  // before.
  auto removed = store->remove(kCredentialService, kCredentialAccount);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().message().find("secret-token"), std::string::npos);

  auto server = support::FakeHttpServer::start();
  ASSERT_TRUE(server.ok());
  support::FakeReply verified;
  verified.body = R"({"token":"secret-token","expires_in":3600})";
  (*server)->reply("/v1/auth/verify", verified);

  ServerClient::Dependencies deps;
  deps.make_http = platform::linux_impl::make_http;
  deps.secrets = store;
  const std::string base_url = (*server)->base_url();
  deps.configured_url = [base_url] { return std::optional<std::string>(base_url); };
  // Creation succeeds although the credential cannot be read; the trouble shows as the account's
  // issue, not as an error from create.
  auto client = ServerClient::create(std::move(deps));
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(common::json::to_json((*client)->account()),
            R"({"signed_in":false,"email":"","balance":null,"issue":"credential_store_unavailable"})");

  // The fake service accepts this sign-in, so the failure comes from saving the credential. A
  // token that cannot be kept is not used: verify returns the store's code and the account stays
  // signed out.
  auto signed_in = (*client)->verify("erin@example.com", "1");
  ASSERT_FALSE(signed_in.ok());
  EXPECT_EQ(signed_in.error().message(), "credential_store_unavailable");
  EXPECT_FALSE((*client)->account().signed_in);
  EXPECT_FALSE((*client)->ready());
}

}  // namespace
}  // namespace server
