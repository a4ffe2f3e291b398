// The credential store over a real gnome-keyring, unlocked, on a private
// session bus that this program starts (temporary HOME), and the service
// client keeping its sign-in there across restarts.
#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "platform/linux/http_curl.h"
#include "platform/linux/secret_store_libsecret.h"
#include "server/server.h"
#include "support/fake_http_server.h"
#include "support/keyring.h"

namespace server {
namespace {

// Borrowed pointer to the session that KeyringEnvironment owns. It is null before the environment
// is set up, after it is torn down, and when the keyring could not be started.
support::KeyringSession* g_keyring = nullptr;

// Keeps one keyring session for the whole program, so the tests share its contents and have to
// clean up what they write.
class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto started = support::KeyringSession::start();
    ASSERT_TRUE(started.ok()) << started.error().chain();
    m_session = std::move(*started);
    // The environment is exported before a test makes a store, because the store is to find this
    // private bus and not the one of the user's desktop. The pointer is set last, so a non-null
    // g_keyring means a session that is ready.
    m_session->export_environment();
    g_keyring = m_session.get();
  }
  void TearDown() override {
    // Cleared before the session is destroyed, so the pointer does not dangle.
    g_keyring = nullptr;
    m_session.reset();
  }

 private:
  std::unique_ptr<support::KeyringSession> m_session;
};

// Registered while globals are initialised, which is before the tests run. Googletest takes
// ownership of the environment, so nothing here deletes it; the variable exists just to make the
// call.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running with no keyring behind it.
    ASSERT_NE(g_keyring, nullptr);
    m_store = platform::linux_impl::make_secret_store();
    // The keyring outlives a single test, so an item left by an earlier one is removed first. This
    // relies on remove succeeding when there is no item.
    ASSERT_TRUE(m_store->remove(kCredentialService, kCredentialAccount).ok());
  }
  std::shared_ptr<platform::SecretStore> m_store;
};

TEST_F(KeyringTest, ReadsWritesReplacesAndDeletesOneSecret) {
  auto missing = m_store->read(kCredentialService, kCredentialAccount);
  // A missing item is a successful read that holds nothing; an error is kept for a store that
  // cannot answer.
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(m_store->write(kCredentialService, kCredentialAccount, R"({"token":"t1"})").ok());
  ASSERT_TRUE(m_store->write("Other", kCredentialAccount, "other secret").ok());
  EXPECT_EQ(*m_store->read(kCredentialService, kCredentialAccount), R"({"token":"t1"})");

  // Writing again replaces the item's secret rather than adding an item.
  const std::string unicode = "t2 \xE8\xAA\x9E \xF0\x9F\x98\x80";
  // The value mixes ASCII with three-byte and four-byte UTF-8 sequences, and must come back byte
  // for byte.
  ASSERT_TRUE(m_store->write(kCredentialService, kCredentialAccount, unicode).ok());
  EXPECT_EQ(*m_store->read(kCredentialService, kCredentialAccount), unicode);

  // Each service and account name addresses its own item.
  EXPECT_EQ(*m_store->read("Other", kCredentialAccount), "other secret");
  EXPECT_EQ(*m_store->read(kCredentialService, "other"), std::nullopt);

  ASSERT_TRUE(m_store->remove(kCredentialService, kCredentialAccount).ok());
  EXPECT_EQ(*m_store->read(kCredentialService, kCredentialAccount), std::nullopt);
  EXPECT_EQ(*m_store->read("Other", kCredentialAccount), "other secret");
  // Deleting what is not there succeeds.
  EXPECT_TRUE(m_store->remove(kCredentialService, kCredentialAccount).ok());
  // SetUp removes just the client's own item, so this one has to be deleted here or it would stay
  // for later tests.
  ASSERT_TRUE(m_store->remove("Other", kCredentialAccount).ok());
}

TEST_F(KeyringTest, SignInSurvivesARestartAndSignOutDeletesIt) {
  auto server = support::FakeHttpServer::start();
  ASSERT_TRUE(server.ok());
  auto& fake = **server;
  support::FakeReply verified;
  verified.body = R"({"token":"tok-keyring","expires_in":3600})";
  fake.reply("/v1/auth/verify", verified);
  support::FakeReply me;
  me.body = R"({"balance":20})";
  fake.reply("/v1/me", me);
  support::FakeReply confirmed;
  confirmed.body = "{}";
  fake.reply("/v1/auth/logout", confirmed);

  fakes::FakeClock clock;
  // Stands for one start of the application: each call builds a new client and a new store object.
  // What carries over between calls is the keyring, the fake service and the clock.
  auto make = [&] {
    ServerClient::Dependencies deps;
    deps.make_http = platform::linux_impl::make_http;
    deps.secrets = platform::linux_impl::make_secret_store();
    deps.clock = &clock;
    deps.configured_url = [&] { return std::optional<std::string>(fake.base_url()); };
    auto made = ServerClient::create(std::move(deps));
    EXPECT_TRUE(made.ok());
    return std::move(*made);
  };

  auto first = make();
  ASSERT_TRUE(first->verify("dana@example.com", "424242").ok());
  // The item holds the masked address and an absolute expiry. With a wall clock at 1000 and a
  // lifetime of 3600 seconds, the stored value is 4600.
  const std::string expected = R"({"token":"tok-keyring","email":"d***@example.com","expires":)" +
                               std::to_string(unix_seconds(clock.wall_now()) + 3600) + "}";
  EXPECT_EQ(*m_store->read(kCredentialService, kCredentialAccount), expected);

  // The second client gets its session from the keyring alone. The balance is not part of the
  // item, so it is null until a refresh.
  auto restarted = make();
  EXPECT_EQ(common::json::to_json(restarted->account()),
            R"({"signed_in":true,"email":"d***@example.com","balance":null,"issue":null})");
  EXPECT_TRUE(restarted->ready());

  auto logged_out = restarted->logout(LogoutScope::ThisDevice);
  ASSERT_TRUE(logged_out.ok()) << logged_out.error().message();
  // The restarted client never saw the sign-in reply, so this token can only have come from the
  // keyring.
  EXPECT_EQ(fake.requests("/v1/auth/logout").at(0).header("Authorization"), "Bearer tok-keyring");
  EXPECT_EQ(*m_store->read(kCredentialService, kCredentialAccount), std::nullopt);
  EXPECT_FALSE(make()->account().signed_in);

  // A credential that expired while the application was not running is
  // deleted at start.
  ASSERT_TRUE(first->verify("dana@example.com", "424242").ok());
  // Two hours is past the 3600 second lifetime, so the item just written has expired by the time
  // the next client loads it.
  clock.advance(std::chrono::hours(2));
  auto later = make();
  EXPECT_FALSE(later->account().signed_in);
  // An expired credential that could be deleted is an ordinary signed-out state and raises no
  // issue.
  EXPECT_EQ(later->account().issue, std::nullopt);
  EXPECT_EQ(*m_store->read(kCredentialService, kCredentialAccount), std::nullopt);
}

TEST_F(KeyringTest, AnUnreadableItemIsLeftAlone) {
  ASSERT_TRUE(m_store->write(kCredentialService, kCredentialAccount, "not a credential").ok());
  ServerClient::Dependencies deps;
  deps.make_http = platform::linux_impl::make_http;
  deps.secrets = m_store;
  deps.configured_url = [] { return std::optional<std::string>("https://api.example.com"); };
  auto client = ServerClient::create(std::move(deps));
  ASSERT_TRUE(client.ok());
  EXPECT_EQ((*client)->account().issue, "credential_store_unavailable");
  EXPECT_FALSE((*client)->account().signed_in);
  // An expired credential is deleted at start, but text that cannot be parsed is kept: the client
  // reports the issue and does not destroy what it failed to understand.
  EXPECT_EQ(*m_store->read(kCredentialService, kCredentialAccount), "not a credential");
}

}  // namespace
}  // namespace server
