#pragma once
// Starting the helper programs of a test (servers, daemons) and reading what
// they announce.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/result.h"

namespace support {

// Starts a child that gets SIGKILL when the test process dies, even when it
// crashes and no destructor runs (through setpriv's parent-death signal).
common::Result<common::Process> spawn_tied(common::SpawnOptions options);

// One line from `fd` (without its newline), read within `deadline`; nothing
// on end of input or when the deadline passes.
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline);

// A dbus-daemon started with `config_args` (e.g. "--session" or
// "--config-file=..."), tied to the test, and the address it announced.
struct Bus {
  common::Process process;
  std::string address;
};
common::Result<Bus> start_bus(std::vector<std::string> config_args, std::chrono::steady_clock::time_point deadline);

}  // namespace support
