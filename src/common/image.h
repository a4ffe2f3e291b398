#pragma once
// The RGBA image that capture produces, the frame step crops and the
// recognition helper reads: 4 bytes per pixel (R, G, B, A; not premultiplied),
// rows from the top-left corner, packed without padding (stride = width × 4).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace common {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4 bytes

  // An image of that size with every byte 0.
  static RgbaImage blank(std::uint32_t width, std::uint32_t height);

  bool empty() const { return width == 0 || height == 0; }
  // Whether `pixels` holds exactly width × height × 4 bytes.
  bool well_formed() const;
  std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }

  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + static_cast<std::size_t>(y) * stride() + static_cast<std::size_t>(x) * 4;
  }
  std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) {
    return pixels.data() + static_cast<std::size_t>(y) * stride() + static_cast<std::size_t>(x) * 4;
  }

  // The pixels of the rectangle whose top-left corner is (x, y), clipped to
  // the image: a rectangle that lies partly outside gives the part inside, one
  // wholly outside (or empty) gives an empty image. Never reads out of bounds,
  // whatever the arguments (sums are formed without wrapping).
  RgbaImage crop(std::uint32_t x, std::uint32_t y, std::uint32_t crop_width, std::uint32_t crop_height) const;

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

}  // namespace common
