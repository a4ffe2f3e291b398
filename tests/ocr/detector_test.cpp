// The learned text detector on its real model: the network's input shapes
// that crops of many sizes come to, the boxes it finds in them, and what the
// helper reads of what it finds over a moving picture.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include <opencv2/imgproc.hpp>

#include "ocr-helper/diagnostics.h"
#include "ocr-helper/helper.h"
#include "ocr-helper/models/embedded.h"
#include "ocr-helper/text_detector.h"

namespace {

using namespace ocr_helper;

// Its Tesseract engines need OMP_THREAD_LIMIT=1 from the process's start
// (OpenMP's threads spinning for work made a frame take minutes on a busy
// machine), so this program starts itself again with it, as the helper does.
[[maybe_unused]] const bool g_single_thread = (ensure_single_openmp_thread(), true);

TEST(NetworkInput, SidesComeToAFewStepsThatHoldThePicture) {
  std::set<int> sides;
  int previous = 0;
  for (int side = 32; side <= 1120; ++side) {
    const int input = network_input_side(side);
    EXPECT_GE(input, side) << side;
    EXPECT_EQ(input % 32, 0) << side;
    // No more than a fifth (and a stride) of the input is padding.
    EXPECT_LE(input, std::max(64.0, 1.2 * side + 32)) << side;
    EXPECT_GE(input, previous) << side;  // a larger picture never gets a smaller input
    previous = input;
    sides.insert(input);
  }
  EXPECT_LE(sides.size(), 20u);
  // A 960 x 540 frame's two passes (its sides with the margin, and its
  // narrowed width) need no padding.
  for (int side : {992, 512, 576}) EXPECT_EQ(network_input_side(side), side);
  // Beyond the largest step, the picture's own side.
  EXPECT_EQ(network_input_side(4000), 4000);
}

// Frame `frame` cut to its left `width` columns and top `height` rows.
Frame cut(const Frame& frame, std::uint32_t width, std::uint32_t height) {
  Frame out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    std::copy_n(&frame.rgba[(std::size_t{y} * frame.width) * 4], std::size_t{width} * 4, &out.rgba[std::size_t{y} * width * 4]);
  }
  return out;
}

TEST(Detector, CropsOfNearbySizesFindTheLineAlike) {
  auto detector = TextDetector::create(embedded_models().detector);
  ASSERT_TRUE(detector.ok()) << detector.error().message();
  auto line = load_picture(QV_OCR_UNIT_FIXTURES "/korean-line.png");
  ASSERT_TRUE(line.has_value());
  // The line on a wider plain ground, so that crops of it cut only ground.
  Frame frame{600, 120, std::vector<std::uint8_t>(600 * 120 * 4, 255)};
  for (std::uint32_t y = 0; y < line->height; ++y) {
    std::copy_n(&line->rgba[std::size_t{y} * line->width * 4], std::size_t{line->width} * 4,
                &frame.rgba[((std::size_t{y} + 20) * frame.width + 20) * 4]);
  }
  // The ink of the line, in the frame.
  double left = 1e9, top = 1e9, right = 0, bottom = 0;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      const std::uint8_t* p = &frame.rgba[(std::size_t{y} * frame.width + x) * 4];
      if (p[0] + p[1] + p[2] < 3 * 128) {
        left = std::min(left, double(x)), right = std::max(right, x + 1.0);
        top = std::min(top, double(y)), bottom = std::max(bottom, y + 1.0);
      }
    }
  }
  ASSERT_LT(left, right);
  // Crops whose inputs fall short of their network's side by little and by
  // much (the rest is padding), and ones that fill it: one box round the
  // line's ink each time, however much padding.
  for (std::uint32_t width : {560u, 520u, 480u, 450u}) {
    for (std::uint32_t height : {120u, 112u, 100u}) {
      auto boxes = detector->detect(cut(frame, width, height));
      ASSERT_TRUE(boxes.ok()) << boxes.error().message();
      ASSERT_EQ(boxes->size(), 1u) << width << " x " << height;
      const Rect& box = boxes->front();
      EXPECT_LE(box.x, left + 2) << width << " x " << height;
      EXPECT_GE(box.x + box.width, right - 2) << width << " x " << height;
      EXPECT_LE(box.y, top + 2) << width << " x " << height;
      EXPECT_GE(box.y + box.height, bottom - 2) << width << " x " << height;
      EXPECT_LE(box.height, 1.8 * (bottom - top)) << width << " x " << height;
    }
  }
}

// A whole 960 x 540 frame: lines near the top, across the middle and low
// down each come out as one box round their ink.
TEST(Detector, AFrameFindsEveryLineOnceWhereverItLies) {
  // One pass (the narrowed one would make up for what the first missed).
  DetectorSettings one_pass;
  one_pass.squeeze_x = 1.0;
  auto detector = TextDetector::create(embedded_models().detector, one_pass);
  ASSERT_TRUE(detector.ok()) << detector.error().message();
  auto line = load_picture(QV_OCR_UNIT_FIXTURES "/korean-line.png");
  ASSERT_TRUE(line.has_value());
  Frame frame{960, 540, std::vector<std::uint8_t>(960 * 540 * 4, 255)};
  // Tops of the line's picture: near the top, across the middle, low down.
  const std::uint32_t tops[] = {30, 270 - line->height / 2, 440};
  const std::uint32_t lefts[] = {40, 300, 520};
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::uint32_t y = 0; y < line->height; ++y) {
      std::copy_n(&line->rgba[std::size_t{y} * line->width * 4], std::size_t{line->width} * 4,
                  &frame.rgba[((std::size_t{y} + tops[k]) * frame.width + lefts[k]) * 4]);
    }
  }
  // The line's ink in its own picture.
  int left = line->width, top = line->height, right = 0, bottom = 0;
  for (std::uint32_t y = 0; y < line->height; ++y) {
    for (std::uint32_t x = 0; x < line->width; ++x) {
      const std::uint8_t* p = &line->rgba[(std::size_t{y} * line->width + x) * 4];
      if (p[0] + p[1] + p[2] < 3 * 128) {
        left = std::min<int>(left, x), right = std::max<int>(right, x + 1);
        top = std::min<int>(top, y), bottom = std::max<int>(bottom, y + 1);
      }
    }
  }
  ASSERT_LT(left, right);
  auto boxes = detector->detect(frame);
  ASSERT_TRUE(boxes.ok()) << boxes.error().message();
  ASSERT_EQ(boxes->size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const Rect& box = (*boxes)[k];
    EXPECT_LE(box.x, lefts[k] + left + 2);
    EXPECT_GE(box.x + box.width, lefts[k] + right - 2);
    EXPECT_LE(box.y, tops[k] + top + 2);
    EXPECT_GE(box.y + box.height, tops[k] + bottom - 2);
    EXPECT_LE(box.height, 1.8 * (bottom - top));
  }
}

}  // namespace

namespace {

// ---- what is read over a moving picture -----------------------------------

// A 960 x 540 frame: flat bars of colour, a block of squares of per-pixel
// noise in a checkerboard over them (a test picture's), and a white line of
// text in a black outline at the bottom, as a video player draws subtitles.
Frame picture_with_subtitle(const std::string& text) {
  cv::Mat bgr(540, 960, CV_8UC3);
  const cv::Scalar bars[] = {{0, 255, 0}, {0, 255, 255}, {255, 0, 0}, {255, 0, 255}, {255, 255, 0}};
  for (int i = 0; i < 5; ++i) bgr(cv::Rect(i * 192, 0, 192, 540)).setTo(bars[i]);
  cv::RNG rng(7);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 16; ++x) {
      if ((x + y) % 2 != 0) continue;
      cv::Mat square = bgr(cv::Rect(540 + x * 16, 300 + y * 16, 16, 16));
      rng.fill(square, cv::RNG::UNIFORM, cv::Scalar(0, 60, 60), cv::Scalar(200, 255, 200));
    }
  }
  const int font = cv::FONT_HERSHEY_DUPLEX;
  const double scale = 1.1;
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, font, scale, 2, &baseline);
  const cv::Point at((960 - size.width) / 2, 500);
  cv::putText(bgr, text, at, font, scale, cv::Scalar(0, 0, 0), 7, cv::LINE_AA);
  cv::putText(bgr, text, at, font, scale, cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
  Frame frame{960, 540, std::vector<std::uint8_t>(960 * 540 * 4)};
  for (int y = 0; y < 540; ++y) {
    for (int x = 0; x < 960; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      std::uint8_t* o = &frame.rgba[(std::size_t(y) * 960 + x) * 4];
      o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255;
    }
  }
  return frame;
}

TEST(OverAPicture, TheSubtitleIsReadAndThePictureIsNot) {
  Readers readers = make_readers(embedded_models());
  ASSERT_TRUE(readers.tesseract->wait_ready().ok());
  const Diagnostics diagnostics(-1);
  const std::vector<Line> lines = recognize_frame(picture_with_subtitle("Hold the rope and wait"), readers, diagnostics);
  std::string read;
  for (const Line& line : lines) {
    read += "[" + line.text + "] ";
    // Nothing of the checkerboard, nor of the flat bars around it.
    EXPECT_GT(line.bbox.y, 450) << line.text;
  }
  ASSERT_EQ(lines.size(), 1u) << read;
  EXPECT_NE(lines[0].text.find("rope"), std::string::npos) << read;
}

}  // namespace
