#pragma once
// Pictures for the tests of text over a moving picture: a busy picture that
// is new on every call (noise of every colour, as no two frames of a
// playing video are alike), and strokes drawn like a subtitle's letters (a
// light fill inside a dark outline), whose pattern of heights stands for
// the text they spell.

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "common/image.h"

namespace support {

class MovingPicture {
 public:
  explicit MovingPicture(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 7)
      : m_width(width), m_height(height), m_random(seed) {}

  common::RgbaImage next() {
    common::RgbaImage image = common::RgbaImage::blank(m_width, m_height);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
      image.pixels[i] = static_cast<std::uint8_t>(byte(m_random));
      image.pixels[i + 1] = static_cast<std::uint8_t>(byte(m_random));
      image.pixels[i + 2] = static_cast<std::uint8_t>(byte(m_random));
      image.pixels[i + 3] = 255;
    }
    return image;
  }

 private:
  std::uint32_t m_width;
  std::uint32_t m_height;
  std::mt19937 m_random;
};

inline void fill_rect(common::RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                      std::uint8_t grey) {
  for (std::uint32_t row = y; row < y + h && row < image.height; ++row)
    for (std::uint32_t col = x; col < x + w && col < image.width; ++col) {
      std::uint8_t* p = image.pixel(col, row);
      p[0] = p[1] = p[2] = grey;
    }
}

// Letters 14 pixels apart from x, their baseline 28 pixels under y, each
// of the given height, in a light fill within a 2-pixel dark outline, as
// dense with sharp edges as a subtitle's letters. A letter's shape goes
// with its height: two strokes and a bar across, or one broad stroke under
// a bar.
inline void draw_letters(common::RgbaImage& image, std::uint32_t x, std::uint32_t y,
                         const std::vector<std::uint32_t>& heights, std::uint8_t fill = 250) {
  for (std::size_t i = 0; i < heights.size(); ++i) {
    const std::uint32_t h = heights[i];
    const std::uint32_t left = x + static_cast<std::uint32_t>(i) * 14, top = y + (28 - h);
    fill_rect(image, left, top, 12, h + 4, 10);
    if ((h / 4) % 2 == 0) {
      fill_rect(image, left + 2, top + 2, 2, h, fill);
      fill_rect(image, left + 8, top + 2, 2, h, fill);
      fill_rect(image, left + 2, top + 2 + h / 3, 8, 2, fill);
    } else {
      fill_rect(image, left + 4, top + 2, 4, h, fill);
      fill_rect(image, left + 2, top + 2, 8, 2, fill);
    }
  }
}

// Where a picture (RGBA rows of `width` pixels) shows letters drawn with
// the default fill, as a recogniser would find them: one run a band of rows
// that hold the fill, its box around the outlines, and the height of its
// first letter (which tells the texts below apart).
struct FoundLetters {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint32_t first_height = 0;
};
inline std::vector<FoundLetters> find_letters(std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> rgba) {
  auto fill_at = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return rgba[i] == 250 && rgba[i + 1] == 250 && rgba[i + 2] == 250;
  };
  std::vector<FoundLetters> found;
  std::uint32_t y = 0;
  while (y < height) {
    std::uint32_t left = width, right = 0;
    auto row_fill = [&](std::uint32_t row) {
      bool any = false;
      for (std::uint32_t x = 0; x < width; ++x)
        if (fill_at(x, row)) any = true, left = std::min(left, x), right = std::max(right, x);
      return any;
    };
    if (!row_fill(y)) {
      ++y;
      continue;
    }
    const std::uint32_t top = y;
    while (y < height && row_fill(y)) ++y;
    // The first letter's fill: its column of rows.
    std::uint32_t first = 0;
    for (std::uint32_t row = top; row < y; ++row) {
      bool any = false;
      for (std::uint32_t x = left; x < std::min(width, left + 8); ++x) any = any || fill_at(x, row);
      first += any ? 1 : 0;
    }
    const std::uint32_t x0 = left >= 4 ? left - 4 : 0, y0 = top >= 2 ? top - 2 : 0;
    found.push_back({x0, y0, std::min(width, right + 4) - x0, std::min(height, y + 2) - y0, first});
  }
  return found;
}

// Two texts of ten letters each, of a subtitle's even height, whose
// letters differ one by one in shape and height.
inline const std::vector<std::uint32_t> kSomeLetters = {24, 20, 24, 20, 24, 20, 24, 20, 24, 20};
inline const std::vector<std::uint32_t> kOtherLetters = {20, 24, 20, 24, 20, 24, 20, 24, 20, 24};

}  // namespace support
