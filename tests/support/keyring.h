#pragma once
// A private session bus with an unlocked gnome-keyring for tests of the
// credential store, so that no test ever touches a user's own keyring.
//
// The bus has no service folders: nothing is started on demand, so a test
// that asks for no keyring gets a bus on which no Secret Service answers.
// The keyring lives in a temporary HOME that is removed when the session ends.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/process.h"
#include "common/result.h"
#include "support/patience.h"

namespace support {

enum class SecretService { Running, Absent };

struct KeyringOptions {
  SecretService secret_service = SecretService::Running;
  std::chrono::seconds start_timeout = kHangDeadline;
};

class KeyringSession {
 public:
  static common::Result<std::unique_ptr<KeyringSession>> start(const KeyringOptions& options = {});
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  // "unix:path=..." of the private bus.
  const std::string& bus_address() const { return m_bus_address; }
  // The temporary HOME of the keyring daemon.
  const std::filesystem::path& home() const { return m_root; }
  // Points this process's session bus (DBUS_SESSION_BUS_ADDRESS) at the
  // private bus. Call before the first use of the Secret Service: the
  // library keeps its first bus connection for the life of the process.
  void export_environment() const;
  // Ends the keyring daemon while the bus stays, as when it crashes under a
  // running application; nothing on the bus answers for secrets afterwards.
  void stop_secret_service();

 private:
  KeyringSession() = default;

  std::filesystem::path m_root;
  std::string m_bus_address;
  common::Process m_bus;
  common::Process m_keyring;
};

}  // namespace support
