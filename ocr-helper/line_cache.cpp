#include "ocr-helper/line_cache.h"

#include <cstring>

namespace ocr_helper {

namespace {

// FNV-1a over 64 bits, eight bytes at a time: a crop of a wide line is
// about 100 KB, hashed in well under a millisecond.
constexpr std::uint64_t kOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kPrime = 0x100000001b3ull;

std::uint64_t mix(std::uint64_t hash, std::uint64_t value) { return (hash ^ value) * kPrime; }

}  // namespace

std::uint64_t LineCache::key_of(const cv::Mat& crop, bool vertical, int language) {
  std::uint64_t h = kOffset;
  h = mix(h, static_cast<std::uint64_t>(crop.cols));
  h = mix(h, static_cast<std::uint64_t>(crop.rows));
  h = mix(h, static_cast<std::uint64_t>(crop.type()));
  h = mix(h, vertical ? 1 : 0);
  h = mix(h, static_cast<std::uint64_t>(language + 1));
  const std::size_t row_bytes = crop.cols * crop.elemSize();
  for (int y = 0; y < crop.rows; ++y) {
    const std::uint8_t* p = crop.ptr<std::uint8_t>(y);
    std::size_t i = 0;
    for (; i + 8 <= row_bytes; i += 8) {
      std::uint64_t v = 0;
      std::memcpy(&v, p + i, 8);
      h = mix(h, v);
    }
    for (; i < row_bytes; ++i) h = mix(h, p[i]);
  }
  return h;
}

void LineCache::next_frame() {
  m_previous = std::move(m_current);
  m_current.clear();
}

std::optional<CachedReading> LineCache::find(std::uint64_t key) {
  if (auto it = m_current.find(key); it != m_current.end()) return it->second;
  auto it = m_previous.find(key);
  if (it == m_previous.end()) return std::nullopt;
  // Still on screen: kept for the next frame too.
  CachedReading reading = it->second;
  m_current.emplace(key, reading);
  return reading;
}

void LineCache::put(std::uint64_t key, CachedReading reading) { m_current[key] = std::move(reading); }

}  // namespace ocr_helper
