#pragma once
// platform::SecretStore over the Secret Service (libsecret).

#include <memory>

#include "platform/secret_store.h"

namespace platform::linux_impl {

// Any thread. A store that talks to the Secret Service of the session bus
// (gnome-keyring, KeePassXC and the like). Making it contacts nobody; each
// call connects as needed and fails when no Secret Service answers.
std::shared_ptr<SecretStore> make_secret_store();

}  // namespace platform::linux_impl
