#include "common/image.h"

#include <gtest/gtest.h>

namespace {

using common::RgbaImage;

RgbaImage numbered(std::uint32_t width, std::uint32_t height) {
  RgbaImage image = RgbaImage::blank(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      image.pixel(x, y)[0] = static_cast<std::uint8_t>(x);
      image.pixel(x, y)[1] = static_cast<std::uint8_t>(y);
    }
  return image;
}

TEST(RgbaImage, CropClipsToTheImage) {
  const RgbaImage image = numbered(5, 4);
  const std::uint32_t max = 4294967295u;
  struct Case {
    std::uint32_t x, y, w, h;
    std::uint32_t out_w, out_h;
  };
  const Case cases[] = {
      {0, 0, 5, 4, 5, 4}, {1, 2, 2, 1, 2, 1}, {3, 2, 10, 10, 2, 2},  // partly outside
      {5, 0, 1, 1, 0, 0}, {0, 4, 1, 1, 0, 0},                        // wholly outside
      {2, 2, 0, 1, 0, 0}, {4, 3, max, max, 1, 1},                    // no wrapping sums
  };
  for (const auto& c : cases) {
    const RgbaImage out = image.crop(c.x, c.y, c.w, c.h);
    EXPECT_EQ(out.width, c.out_w);
    EXPECT_EQ(out.height, c.out_h);
    ASSERT_TRUE(out.well_formed());
    for (std::uint32_t y = 0; y < out.height; ++y)
      for (std::uint32_t x = 0; x < out.width; ++x) {
        EXPECT_EQ(out.pixel(x, y)[0], c.x + x);
        EXPECT_EQ(out.pixel(x, y)[1], c.y + y);
      }
  }
  EXPECT_EQ(image.crop(0, 0, 5, 4), image);
}

}  // namespace
