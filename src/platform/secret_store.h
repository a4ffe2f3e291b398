#pragma once
// The system's store of secrets (the Secret Service on Linux, the Keychain on
// macOS): one secret text per service and account name, read, written and
// deleted. There is no fallback to a file: when no store answers, every call
// fails, and the caller decides what that means.
//
// Every call blocks the calling thread until the store answers (on Linux at
// most the D-Bus call time-out, 25 s; a locked keyring may first show the
// desktop's unlock prompt). Error texts name the operation that failed and
// never contain the secret.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Any thread; blocks while the store answers. The secret of the item, or
  // nothing when no item exists under these names; an error when the store
  // cannot be reached, is locked, or refuses.
  virtual common::Result<std::optional<std::string>> read(std::string_view service, std::string_view account) = 0;

  // Any thread; blocks. Creates the item or replaces its secret.
  virtual common::Status write(std::string_view service, std::string_view account, std::string_view secret) = 0;

  // Any thread; blocks. Deletes the item; an item that does not exist counts
  // as deleted.
  virtual common::Status remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace platform
