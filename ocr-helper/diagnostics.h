#pragma once
// Geometry diagnostics: one JSON line per stage on standard error, only when
// the helper was started with "--debug-geometry".

#include <cstdint>
#include <string_view>
#include <vector>

#include "ocr-helper/geometry.h"

namespace ocr_helper {

class Diagnostics {
 public:
  // `fd` < 0 turns the diagnostics off.
  explicit Diagnostics(int fd = -1) : m_fd(fd) {}
  bool enabled() const { return m_fd >= 0; }
  void set_frame(std::uint64_t frame) { m_frame = frame; }
  std::uint64_t frame() const { return m_frame; }

  // {"frame":..,"stage":..,"count":..,"boxes":[at most the first 128]}
  void write(std::string_view stage, const std::vector<Rect>& rects) const;
  void write(std::string_view stage, const std::vector<Line>& lines) const;

 private:
  int m_fd;
  std::uint64_t m_frame = 0;
};

inline constexpr std::size_t kDiagnosticBoxCap = 128;

}  // namespace ocr_helper
