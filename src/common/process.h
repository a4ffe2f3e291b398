#pragma once
// Child processes with piped standard streams. Pipes are close-on-exec, so a
// child never inherits another child's pipe ends; every child that a Process
// owns is reaped.

#include <sys/types.h>

#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace common {

enum class Stream { Inherit, Pipe, Null };

struct SpawnOptions {
  // argv[0] is the program: a path, or a name looked up in PATH.
  std::vector<std::string> argv;
  // Variables set (or replaced) in the child's environment on top of ours.
  std::vector<std::pair<std::string, std::string>> env;
  // Variables removed from the child's environment.
  std::vector<std::string> unset_env;
  Stream stdin_mode = Stream::Null;
  Stream stdout_mode = Stream::Inherit;
  Stream stderr_mode = Stream::Inherit;
  // Our descriptors to hand to the child under another number: {ours, theirs}.
  std::vector<std::pair<int, int>> pass_fds;
};

class Process {
 public:
  Process() = default;
  static Result<Process> spawn(const SpawnOptions& options);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Kills (SIGKILL) and reaps a child that is still running.
  ~Process();

  pid_t pid() const { return m_pid; }
  bool running() const { return m_pid > 0; }
  int stdin_fd() const { return m_stdin; }
  int stdout_fd() const { return m_stdout; }
  int stderr_fd() const { return m_stderr; }
  void close_stdin();

  // Sends a signal; nothing when the child was already reaped.
  void kill(int signal = SIGKILL);
  // Waits for the child; its exit code, or 128 + the signal that ended it.
  int wait();
  // The exit code when the child has ended, without waiting.
  std::optional<int> try_wait();

 private:
  void close_fds();

  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_stdout = -1;
  int m_stderr = -1;
};

// Writes all of `data`, retrying on EINTR; false on any failure (EPIPE too).
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace common
