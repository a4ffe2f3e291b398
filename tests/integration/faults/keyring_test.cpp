// The keyring's daemon gone under the running application, and at the next
// start: the sign-in held in memory goes on translating; what needs the
// store fails with "credential_store_unavailable"; nothing falls back to a
// file.

#include <iterator>

#include "world.h"

namespace {

using namespace faults;

// The files under `folder` whose bytes contain `secret`.
std::vector<std::string> files_holding(const fs::path& folder, const std::string& secret) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec || !it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(secret) != std::string::npos) out.push_back(it->path().string());
  }
  return out;
}

class KeyringFaults : public faults::Test {};

TEST_F(KeyringFaults, TheDaemonGoneLeavesNoFileAndSaysCredentialStoreUnavailable) {
  auto window = text_window("Meet at the north gate");
  ASSERT_TRUE(window);
  auto app = start();
  ASSERT_TRUE(app);
  sign_in(*app);
  ASSERT_EQ(stored_token(), kToken);
  translate_window(*app, window->painter.id);
  ASSERT_TRUE(wait_for_label(*app, "(ko) Meet at the north gate")) << app->standard_error();

  world().desktop.keyring->stop_secret_service();
  ASSERT_NE(stored_token(), kToken) << "the keyring still answers";

  // The sign-in held in memory goes on: new text is translated, the
  // account reads as before.
  const std::size_t screens = screen_events(*app);
  ASSERT_TRUE(window->show("Meet at the north gate|Bring three potions"));
  EXPECT_TRUE(wait_for_label(*app, "(ko) Bring three potions", screens)) << app->standard_error();
  auto account = app->call("settings", "account_refresh");
  ASSERT_TRUE(account.ok()) << account.error().message();
  EXPECT_TRUE(account->find("signed_in")->as_bool());

  // Signing out cannot delete the stored credential: said so, and signed
  // out here all the same, which stops live translation.
  auto signed_out = app->call("settings", "auth_logout", R"({"everywhere":false})");
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error().message(), "credential_store_unavailable");
  EXPECT_FALSE(last_account(*app).find("signed_in")->as_bool());
  EXPECT_TRUE(AppProcess::wait_until([&] { return !running(*app); }));

  // Signing in cannot store the new credential: not signed in.
  auto signed_in = app->call("settings", "auth_verify", R"({"email":"ann@example.com","code":"123456"})");
  ASSERT_FALSE(signed_in.ok());
  EXPECT_EQ(signed_in.error().message(), "credential_store_unavailable");
  account = app->call("settings", "account_refresh");
  ASSERT_TRUE(account.ok());
  EXPECT_FALSE(account->find("signed_in")->as_bool());
  auto start_refused = app->call("settings", "start_stop");
  ASSERT_FALSE(start_refused.ok());
  EXPECT_EQ(start_refused.error().message(), "translation_paused");
  EXPECT_FALSE(app->wait_exit(1ms).has_value()) << app->standard_error();
  std::string standard_error = app->standard_error();

  // The next start finds no store: signed out, and the issue says why.
  app.reset();
  app = start();
  ASSERT_TRUE(app);
  account = app->call("settings", "account_refresh");
  ASSERT_TRUE(account.ok()) << account.error().message();
  EXPECT_FALSE(account->find("signed_in")->as_bool());
  EXPECT_EQ(account->find("email")->as_string(), "");
  EXPECT_EQ(account->find("issue")->as_string(), "credential_store_unavailable");
  EXPECT_FALSE(app->call("settings", "auth_verify", R"({"email":"ann@example.com","code":"123456"})").ok());
  EXPECT_FALSE(app->wait_exit(1ms).has_value()) << app->standard_error();
  standard_error += app->standard_error();
  app.reset();

  // Nothing of the credential went to a file: not in the home folder (where
  // the configuration, cache and data folders lie) nor on standard error.
  EXPECT_EQ(files_holding(home(), kToken), std::vector<std::string>{});
  EXPECT_EQ(files_holding(home(), "a***@example.com"), std::vector<std::string>{});
  EXPECT_EQ(standard_error.find(kToken), std::string::npos) << standard_error;
}

}  // namespace

int main(int argc, char** argv) { return faults::run_all(argc, argv); }
