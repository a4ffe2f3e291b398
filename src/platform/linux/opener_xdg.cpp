#include "platform/linux/opener_xdg.h"

#include <string>
#include <thread>

#include "common/process.h"

namespace platform {

namespace {

class XdgOpener final : public Opener {
 public:
  explicit XdgOpener(std::string program) : m_program(std::move(program)) {}

  common::Status open_url(std::string_view url) override {
    if (!is_openable_url(url)) return common::Error("Not an address to open: " + std::string(url));
    // The address is one argument of its own (no shell), so it cannot add
    // options or commands.
    common::SpawnOptions options;
    options.argv = {m_program, std::string(url)};
    options.stdout_mode = common::Stream::Null;
    options.stderr_mode = common::Stream::Null;
    auto child = common::Process::spawn(options);
    if (!child.ok()) return child.error().wrap("Could not start " + m_program);
    // Not waited for by the caller; reaped in the background.
    std::thread([process = std::move(child).value()]() mutable { process.wait(); }).detach();
    return {};
  }

 private:
  std::string m_program;
};

}  // namespace

std::unique_ptr<Opener> create_xdg_opener(std::string program) {
  return std::make_unique<XdgOpener>(std::move(program));
}

}  // namespace platform
