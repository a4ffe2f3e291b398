#pragma once
// The readings of the previous frame's lines, by the pixels of their crops:
// in a frame where one chat line changed, the lines whose crops did not
// change keep their reading and only the changed line is read again.

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace ocr_helper {

struct CachedReading {
  std::string text;
  float confidence = 0;
};

// Not safe for several threads; the primary reading uses it between its
// steps.
class LineCache {
 public:
  // The key of a crop: its size and pixels, with what else changes its
  // reading (a column read as one, a reading restricted to one language).
  static std::uint64_t key_of(const cv::Mat& crop, bool vertical, int language);

  // Starts a frame: what the frame before it read stays to be found; what
  // was read before that goes.
  void next_frame();
  std::optional<CachedReading> find(std::uint64_t key);
  void put(std::uint64_t key, CachedReading reading);
  std::size_t size() const { return m_previous.size() + m_current.size(); }

 private:
  std::unordered_map<std::uint64_t, CachedReading> m_previous;
  std::unordered_map<std::uint64_t, CachedReading> m_current;
};

}  // namespace ocr_helper
