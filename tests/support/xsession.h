#pragma once
// A private X session for integration tests: Xvfb on a free display number,
// optionally a window manager (openbox), a compositing manager (xcompmgr) and
// a session bus, each stopped when the session ends.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/result.h"
#include "support/patience.h"

namespace support {

struct XSessionOptions {
  int width = 1920;
  int height = 1080;
  bool window_manager = true;
  bool compositor = false;
  bool session_bus = false;
  std::chrono::seconds start_timeout = kHangDeadline;
};

class XSession {
 public:
  static common::Result<std::unique_ptr<XSession>> start(const XSessionOptions& options = {});
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // ":N"
  const std::string& display() const { return m_display; }
  // "unix:path=..." when a session bus was asked for.
  const std::string& bus_address() const { return m_bus_address; }
  // Points this process (DISPLAY, DBUS_SESSION_BUS_ADDRESS) at the session.
  void export_environment() const;
  // Environment entries for children started by the test.
  std::vector<std::pair<std::string, std::string>> environment() const;

 private:
  XSession() = default;

  std::string m_display;
  std::string m_bus_address;
  common::Process m_server;
  common::Process m_bus;
  common::Process m_window_manager;
  common::Process m_compositor;
};

// Runs a command in the session and waits for it (for xdotool and the like).
// Its exit code, or an error when it could not start.
common::Result<int> run(const XSession& session, std::vector<std::string> argv);
// The same, also returning what it printed on standard output.
common::Result<std::string> run_output(const XSession& session, std::vector<std::string> argv);

}  // namespace support
