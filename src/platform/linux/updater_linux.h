#pragma once
// The self-updater on Linux: the manifest over platform::Http (libcurl, peers
// always verified); the download streamed by libcurl into a file of its own
// beside the executable, never more than the manifest announced; that file's
// bytes checked against the minisign signature with libsodium, and renamed
// over the executable; restart by exec.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/http.h"
#include "platform/updater.h"

namespace context {
struct ApplicationContext;
}

namespace platform::linux_impl {

// The name under which the manifest lists this build's executable.
#if defined(__x86_64__)
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdatePlatform = "linux-aarch64";
#else
inline constexpr std::string_view kUpdatePlatform = "linux-unknown";
#endif

// Manifests that announce a larger download are refused.
inline constexpr std::uint64_t kMaxUpdateBytes = 1ull << 30;

struct UpdaterOptions {
  // The manifest's address; https only.
  std::string endpoint;
  // The minisign public key: the Base64 form of the key file (the context's
  // "pubkey"), the key file's text, or its key line.
  std::string public_key;
  // The running version, a semantic version.
  std::string current_version;
  std::string platform_name = std::string(kUpdatePlatform);
  // The executable that an install replaces and a restart runs; empty: the
  // running one, read from /proc/self/exe when the updater is made (once
  // the file is replaced, /proc/self/exe names the old, deleted one).
  std::filesystem::path executable;
  // The arguments of a restart, the program name first; empty: those of
  // this process (/proc/self/cmdline).
  std::vector<std::string> arguments;
  // The maker of the HTTP client that reads the manifest; empty:
  // linux_impl::make_http. The download always goes through libcurl.
  HttpFactory make_http;
  // A PEM file of the certificate authorities to trust instead of the
  // system's (tests); empty: the system's.
  std::string ca_file;
};

// Any thread. Fails when an option is unusable: an address that is not
// https, a key or version that does not parse, no executable.
common::Result<std::shared_ptr<Updater>> make_updater(UpdaterOptions options);

// Main thread, before the shell runs: the one call of start-up. Makes the
// updater from the context's "updater" settings (the first of "endpoints",
// which start-up has set to the manifest address, and "pubkey") and the
// package version, and registers it for the shell's "updater" and "process"
// operations. Fails with "Updater config missing" when the context has no
// "updater" entry, "Update endpoint must use HTTPS" for another scheme, or
// the reason the updater cannot be made.
common::Status register_updater(Shell& shell, const context::ApplicationContext& app);

}  // namespace platform::linux_impl
