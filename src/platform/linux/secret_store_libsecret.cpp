#include "platform/linux/secret_store_libsecret.h"

#include <libsecret/secret.h>

#include <string>

namespace platform::linux_impl {

namespace {

// Items are found by these two attributes, standing in for the Keychain's
// service and account names; the schema name keeps our items apart from
// other applications' items with the same attribute names.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.kestrup.orvelin.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The library's message says which D-Bus call failed; it never carries the
// secret itself.
common::Error failure(const char* what, GError* error) {
  std::string message = std::string("Secret Service ") + what + " failed";
  if (error != nullptr) {
    if (error->message != nullptr) message += std::string(": ") + error->message;
    g_error_free(error);
  }
  return common::Error(std::move(message));
}

class LibsecretStore final : public SecretStore {
 public:
  common::Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                                a.c_str(), nullptr);
    if (error != nullptr) return failure("lookup", error);
    if (secret == nullptr) return std::optional<std::string>();
    std::string out(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(out));
  }

  common::Status write(std::string_view service, std::string_view account, std::string_view secret) override {
    const std::string s(service), a(account), text(secret);
    const std::string label = s + " (" + a + ")";
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       text.c_str(), nullptr, &error, "service", s.c_str(),
                                                       "account", a.c_str(), nullptr);
    if (error != nullptr || !stored) return failure("store", error);
    return {};
  }

  common::Status remove(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    // FALSE without an error means that there was nothing to delete.
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error != nullptr) return failure("delete", error);
    return {};
  }
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_store() { return std::make_shared<LibsecretStore>(); }

}  // namespace platform::linux_impl
