#pragma once
// The recognition client: installs the embedded helper "vision-ocr" into the
// application configuration folder, runs it as a child process and talks to
// it over its framed standard input and output.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/result.h"
#include "ocr/line.h"

namespace ocr {

// An RGBA picture as captured: 4 bytes per pixel (R, G, B, A), rows from the
// top-left corner, packed without gaps. The bytes are borrowed.
struct ImageView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

// The one recognition operation.
class Ocr {
 public:
  virtual ~Ocr() = default;
  // The lines of the picture in the helper's order, or an error. Changes the
  // recognizer's state: one caller at a time.
  virtual common::Result<std::vector<Line>> recognize(const ImageView& image) = 0;
};

// The bytes of the helper executable built with this application.
std::span<const std::uint8_t> embedded_helper();

// The installed helper's name in the configuration folder.
inline constexpr const char* kHelperName = "vision-ocr";
// A helper that gives no reply within this time counts as failed.
inline constexpr int kDefaultReplyTimeoutMs = 15'000;

struct NativeOcrOptions {
  // The folder to install into; empty means the application configuration
  // folder (created when missing).
  std::filesystem::path folder;
  // The helper's bytes; empty means the embedded helper.
  std::span<const std::uint8_t> helper;
  // How long a reply may take before the helper is killed.
  int reply_timeout_ms = kDefaultReplyTimeoutMs;
  // Whether to run the warm-up recognition of a blank 64 x 32 picture.
  bool warm_up = true;
};

// Installs the helper when its file is missing or differs (written to
// "vision-ocr.tmp", mode 0700, renamed over "vision-ocr"); starts it on first
// use and keeps it across calls; after any failure the helper is killed and
// reaped, and the next call starts a new one. Used by one thread.
class NativeOcr final : public Ocr {
 public:
  // Installs the helper and runs one warm-up recognition (its result is
  // ignored). Fails only when the helper cannot be installed.
  static common::Result<NativeOcr> create(const NativeOcrOptions& options = {});

  NativeOcr(NativeOcr&&) noexcept = default;
  NativeOcr& operator=(NativeOcr&&) noexcept = default;
  // Kills and reaps a running helper.
  ~NativeOcr() override = default;

  common::Result<std::vector<Line>> recognize(const ImageView& image) override;

  const std::filesystem::path& path() const { return m_path; }
  // The running helper's process id, if one runs.
  std::optional<pid_t> helper_pid() const;

 private:
  NativeOcr(std::filesystem::path path, int reply_timeout_ms) : m_path(std::move(path)), m_reply_timeout_ms(reply_timeout_ms) {}
  common::Status start();
  void drop_helper();

  std::filesystem::path m_path;
  int m_reply_timeout_ms;
  std::optional<common::Process> m_process;
  // Bytes read from the helper's output beyond the last reply line.
  std::string m_buffer;
};

// Writes `helper` to `folder`/vision-ocr unless the file there already has
// exactly these bytes. Returns the path.
common::Result<std::filesystem::path> install_helper(const std::filesystem::path& folder,
                                                     std::span<const std::uint8_t> helper);

}  // namespace ocr
