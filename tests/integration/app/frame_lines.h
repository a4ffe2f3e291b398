#pragma once
// The capture worker's timing line, one a pass, as the application writes
// it on standard error ("frame capture_ms=1.2 ocr_ms=130.5
// capture_ocr_ms=132.0 lines=4 ocr_skipped=false"), read back by the
// whole-application tests and benchmarks: whether a pass read the picture,
// when it took its frame, how long its reading took.

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "integration/app_process/app_process.h"

namespace live_world {

inline bool is_frame_at_rest(const std::string& line) {
  return line.rfind("frame ", 0) == 0 && line.find("ocr_skipped=true") != std::string::npos;
}
inline bool is_frame_read(const std::string& line) {
  return line.rfind("frame ", 0) == 0 && line.find("ocr_skipped=false") != std::string::npos;
}

struct FramePass {
  app_process::Clock::time_point logged;   // when the line reached us
  app_process::Clock::time_point started;  // when the pass began, about when it took its frame
  double capture_ms = 0;
  double ocr_ms = 0;
  double pass_ms = 0;
  bool read = false;  // it recognised the frame (the picture had changed)
};

// The number after "name=" in a timing line; 0 when it has none.
inline double frame_field(const std::string& line, const std::string& name) {
  const auto at = line.find(" " + name + "=");
  return at == std::string::npos ? 0.0 : std::strtod(line.c_str() + at + name.size() + 2, nullptr);
}

// The passes among these lines of standard error, in order.
inline std::vector<FramePass> frame_passes(
    const std::vector<std::pair<app_process::Clock::time_point, std::string>>& lines) {
  std::vector<FramePass> out;
  for (const auto& [at, line] : lines) {
    if (line.rfind("frame ", 0) != 0) continue;
    FramePass pass;
    pass.logged = at;
    pass.capture_ms = frame_field(line, "capture_ms");
    pass.ocr_ms = frame_field(line, "ocr_ms");
    pass.pass_ms = frame_field(line, "capture_ocr_ms");
    pass.started = at - std::chrono::duration_cast<app_process::Clock::duration>(
                            std::chrono::duration<double, std::milli>(pass.pass_ms));
    pass.read = is_frame_read(line);
    out.push_back(pass);
  }
  return out;
}

// The application's last lines of standard error that are not timing lines.
inline std::string untimed_tail(const app_process::AppProcess& app, std::size_t count = 20) {
  std::vector<std::string> kept;
  for (const auto& [at, line] : app.stderr_lines_from(0))
    if (line.rfind("frame ", 0) != 0) kept.push_back(line);
  std::string out = "the application's standard error (timing lines left out):\n";
  for (std::size_t i = kept.size() > count ? kept.size() - count : 0; i < kept.size(); ++i)
    out += "  " + kept[i] + "\n";
  return out;
}

}  // namespace live_world
