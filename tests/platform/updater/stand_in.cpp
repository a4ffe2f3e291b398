// Stands in for the application in the self-updater's tests: it checks the
// manifest, installs the offered update over its own executable and
// restarts, as the application does when the user asks.
//
// Usage: updater_stand_in --manifest URL --ca FILE --key BASE64
//                         [--file-limit BYTES] [more arguments]
// Before restarting it leaves a descriptor open without close-on-exec,
// blocks SIGUSR1 and ignores SIGPIPE, so the test can see that the new run
// starts clean. --file-limit caps the size of every file it writes (a write
// beyond fails); when the install fails it reports its peak memory after the
// error ("peak memory: <KiB> KiB"). Exit codes: 3 check, 4 install,
// 5 restart, 2 usage.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/linux/updater_linux.h"

int main(int argc, char** argv) {
  std::map<std::string, std::string> named;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--manifest" || a == "--ca" || a == "--key" || a == "--file-limit") named[a] = argv[++i];
  }
  if (!named.count("--manifest") || !named.count("--ca") || !named.count("--key")) {
    std::fprintf(stderr, "usage: %s --manifest URL --ca FILE --key BASE64 [--file-limit BYTES] [...]\n", argv[0]);
    return 2;
  }
  if (auto limit = named.find("--file-limit"); limit != named.end()) {
    const rlimit bytes{std::strtoull(limit->second.c_str(), nullptr, 10), RLIM_INFINITY};
    signal(SIGXFSZ, SIG_IGN);  // a write beyond fails instead of ending us
    if (setrlimit(RLIMIT_FSIZE, &bytes) != 0) return 2;
  }
  platform::linux_impl::UpdaterOptions options;
  options.endpoint = named["--manifest"];
  options.ca_file = named["--ca"];
  options.public_key = named["--key"];
  options.current_version = "0.1.1";
  auto updater = platform::linux_impl::make_updater(options);
  if (!updater.ok()) {
    std::fprintf(stderr, "%s\n", updater.error().chain().c_str());
    return 3;
  }
  auto offer = (*updater)->check(std::chrono::seconds(20));
  if (!offer.ok() || !offer->has_value()) {
    std::fprintf(stderr, "no offer: %s\n", offer.ok() ? "none" : offer.error().chain().c_str());
    return 3;
  }
  if (auto installed = (*updater)->download_and_install(std::chrono::seconds(60)); !installed.ok()) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "%s\npeak memory: %ld KiB\n", installed.error().chain().c_str(), usage.ru_maxrss);
    return 4;
  }
  (void)::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::fflush(stdout);
  auto restarted = (*updater)->restart();
  std::fprintf(stderr, "%s\n", restarted.error().chain().c_str());
  return 5;
}
