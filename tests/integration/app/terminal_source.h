#pragma once
// A real terminal program as the window that live translation reads, and
// putting the whole application (the test build as a process, see
// integration/app_process) on such a window or any other: shared by the
// whole-application tests of terminal text and of a playing video and by
// the benchmarks at rest and of video.
//
// The terminal is xterm running a shell that prints what the caller writes
// into a FIFO, each time after clearing the screen. The shell waits in
// `cat`, which costs nothing while the text stays.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/process.h"
#include "common/result.h"
#include "integration/app/frame_lines.h"
#include "integration/app_process/app_process.h"
#include "support/child.h"
#include "support/patience.h"
#include "support/xsession.h"

namespace live_world {

// A window that shows lines the caller sets.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::string title() const = 0;
  virtual bool show(const std::vector<std::string>& lines) = 0;
};

// xterm with its font (`font` as fontconfig names it, `size` in points) and
// its geometry in cells ("70x16+40+40"), titled "Quest Terminal". Each line
// shown starts three cells in, with an empty line under it.
class TerminalSource final : public Source {
 public:
  static std::unique_ptr<TerminalSource> open(const support::XSession& session, const std::filesystem::path& folder,
                                              const std::string& font, const std::string& size,
                                              const std::string& geometry) {
    auto source = std::make_unique<TerminalSource>();
    source->m_fifo = folder / "terminal-input";
    std::filesystem::remove(source->m_fifo);
    if (::mkfifo(source->m_fifo.c_str(), 0600) != 0) {
      std::perror("mkfifo");
      return nullptr;
    }
    common::SpawnOptions options;
    options.argv = {"xterm", "-T", "Quest Terminal", "-class", "QuestTerm", "-geometry", geometry, "-u8",
                    "-fa", font, "-fs", size, "-bg", "#101418", "-fg", "#e8e8e8",
                    "-xrm", "XTerm*cursorBlink: false", "-xrm", "XTerm*scrollBar: false",
                    "-e", "sh", "-c", "while :; do cat \"$0\"; done", source->m_fifo.string()};
    options.env = session.environment();
    options.env.emplace_back("LC_ALL", "C.UTF-8");
    auto started = support::spawn_tied(options);
    if (!started.ok()) {
      std::fprintf(stderr, "xterm: %s\n", started.error().message().c_str());
      return nullptr;
    }
    source->m_process = std::move(started).value();
    return source;
  }
  std::string title() const override { return "Quest Terminal"; }
  bool show(const std::vector<std::string>& lines) override {
    const int fd = open_for_writing();
    if (fd < 0) return false;
    std::string text = "\033[H\033[2J\n";
    for (const auto& l : lines) text += "   " + l + "\n\n";
    const bool written = common::write_all(fd, text.data(), text.size());
    ::close(fd);
    // xterm draws what it read at once; the caller waits for the overlay.
    return written;
  }

 private:
  // The FIFO opened once the shell's `cat` has it open for reading (a
  // non-blocking open fails with ENXIO until then; a blocking one would
  // wait for ever on a terminal that died); -1 when that never came.
  int open_for_writing() const {
    const auto deadline = std::chrono::steady_clock::now() + support::kHangDeadline;
    while (true) {
      const int fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        // Written whole, as a blocking pipe takes it.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
      }
      if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::filesystem::path m_fifo;
  common::Process m_process;
};

// The id of the window whose entry in the application's source list names
// `title`, once it is listed (the list leaves out windows smaller than
// 400 × 300); nothing when it never was within `timeout`.
inline std::optional<std::uint32_t> window_among_sources(app_process::AppProcess& app, const std::string& title,
                                                         std::chrono::milliseconds timeout = support::kHangDeadline) {
  std::optional<std::uint32_t> id;
  app_process::AppProcess::wait_until(
      [&] {
        auto listed = app.call("settings", "sources");
        if (!listed.ok() || !listed->is_array()) return false;
        for (const auto& choice : listed->items()) {
          const auto* label = choice.find("label");
          const auto* source = choice.find("source");
          if (!label || !source || label->as_string().find(title) == std::string::npos) continue;
          id = static_cast<std::uint32_t>(source->find("id")->as_uint());
          return true;
        }
        return false;
      },
      timeout);
  return id;
}

// Signs in (the fake service must answer "/v1/auth/verify" and "/v1/me",
// as TranslationService::accept_sign_in makes it), sets live translation of
// the whole screen of that window into `target` (Korean unless told), line
// by line ("chat"), with learned text areas, and starts it.
inline common::Status start_live_translation(app_process::AppProcess& app, std::uint32_t window,
                                             const std::string& target = "ko") {
  if (auto signed_in = app.call("settings", "auth_verify", R"({"email":"ann@example.com","code":"123456"})");
      !signed_in.ok())
    return signed_in.error().wrap("auth_verify");
  const std::string choice = R"({"kind":"window","id":)" + std::to_string(window) + "}";
  if (auto configured = app.call(
          "settings", "configure",
          R"({"target":")" + target +
              R"(","sourceLanguage":"auto","mode":"chat","captureMode":"screen","displayStyle":"cover",)"
              R"("wholeWindow":false,"glossary":{},"source":)" + choice + "}");
      !configured.ok())
    return configured.error().wrap("configure");
  if (auto started = app.call("settings", "start_stop"); !started.ok()) return started.error().wrap("start_stop");
  return {};
}

// The application started by `launch`, its pages loaded, translating the
// window titled `title` into `target` as start_live_translation sets it,
// once its first recognition after Start has read the window; the error
// says which step failed. `source_timeout` bounds the wait for the window
// among the sources.
struct TranslatingApp {
  std::unique_ptr<app_process::AppProcess> app;
  std::uint32_t window = 0;  // the X window it reads
};
inline common::Result<TranslatingApp> start_translating_window(
    const app_process::Launch& launch, const std::string& title, const std::string& target = "ko",
    std::chrono::milliseconds source_timeout = support::kHangDeadline) {
  TranslatingApp out;
  QV_ASSIGN(out.app, app_process::AppProcess::start(launch));
  app_process::AppProcess& app = *out.app;
  if (!app.wait_started()) return common::Error("the application's pages never loaded\n" + app.standard_error());
  const auto window = window_among_sources(app, title, source_timeout);
  if (!window) return common::Error("the window \"" + title + "\" is not among the sources");
  out.window = *window;
  const std::size_t from = app.stderr_line_count();
  QV_TRY(start_live_translation(app, out.window, target));
  const bool read = app_process::AppProcess::wait_until([&] {
    const auto lines = app.stderr_lines_from(from);
    return std::any_of(lines.begin(), lines.end(), [](const auto& l) { return is_frame_read(l.second); });
  });
  if (!read) return common::Error("no recognition after Start\n" + untimed_tail(app));
  return out;
}

}  // namespace live_world
