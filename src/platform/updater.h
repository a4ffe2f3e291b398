#pragma once
// The self-updater: reads the update manifest over HTTPS, offers a version
// newer than the running one, downloads the offered executable, checks its
// minisign signature against the application's update key, puts it in place
// of the running executable, and restarts the application.
//
// Nothing is written into place before the downloaded bytes verify, and only
// a signature whose trusted comment names the offered version is accepted;
// every failure (an unreadable manifest, a signature for another version, a
// download cut short or longer than announced, a signature that does not
// verify or was made with another key, a full disk) leaves the installed
// program as it was and gives an error text that says what failed.
//
// The manifest (format in the README) is a JSON object: "version",
// optional "date" and "notes", and "platforms", which maps a platform name
// ("linux-x86_64") to {"url", "signature", "size"}.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace platform {

class Shell;

// What a check offers.
struct UpdateOffer {
  std::string version;          // "0.2.0"
  std::string current_version;  // the running version, "0.1.1"
  std::string date;             // as the manifest gives it; "" when it gives none
  std::string body;             // the release notes; "" when none
};

class Updater {
 public:
  virtual ~Updater() = default;

  // Any thread; blocks for at most `timeout` (at least 1 ms). Reads the
  // manifest: nothing when it offers no version newer than the running one,
  // or none for this platform; an error when the manifest cannot be fetched
  // or read, or when its signature can never install (another key, or a
  // trusted comment that does not verify or names another version). The
  // offer, or its absence, is remembered for download_and_install().
  common::Result<std::optional<UpdateOffer>> check(std::chrono::milliseconds timeout) {
    return check_impl(at_least_1ms(timeout));
  }

  // Any thread; blocks while it downloads, for at most `timeout`. Streams
  // the update that the last check offered into a new file beside the
  // running executable (never more bytes than announced), verifies that
  // file's bytes, syncs it and renames it over that executable, which keeps
  // its permission bits but never its set-user-ID or set-group-ID bit.
  // Fails when no update is offered.
  common::Status download_and_install(std::chrono::milliseconds timeout) {
    return download_and_install_impl(at_least_1ms(timeout));
  }

  // Any thread. Replaces this process with a new run of the installed
  // executable, with the same arguments; returns only when that fails.
  common::Status restart() { return restart_impl(); }

 protected:
  virtual common::Result<std::optional<UpdateOffer>> check_impl(std::chrono::milliseconds timeout) = 0;
  virtual common::Status download_and_install_impl(std::chrono::milliseconds timeout) = 0;
  virtual common::Status restart_impl() = 0;

 private:
  static std::chrono::milliseconds at_least_1ms(std::chrono::milliseconds t) {
    return t < std::chrono::milliseconds(1) ? std::chrono::milliseconds(1) : t;
  }
};

// The time-outs of an operation that names none (null): those of the
// control window's update notice.
inline constexpr std::chrono::milliseconds kDefaultCheckTimeout{15'000};
inline constexpr std::chrono::milliseconds kDefaultInstallTimeout{120'000};

// Main thread, before the shell runs. Answers the shell's "updater" and
// "process" operations with `updater`:
//   "updater.check" {timeout: ms or null}: null, or {version, current_version, date, body};
//   "updater.download_and_install" {timeout: ms or null}: null;
//   "process.restart" {}: no answer when it works (the process is replaced).
// Other operations of the two groups answer "Command {name} not supported".
// The work runs on a thread of its own, one operation at a time in the order
// asked, so a restart asked after an install waits for it. The shell decides
// beforehand which window may ask (only "settings").
void register_updater_operations(Shell& shell, std::shared_ptr<Updater> updater);

}  // namespace platform
