// What following a moving picture costs the capture worker on every pass:
// taking a capture into capture::Motion (grey, still ages, anchors and the
// change against the capture before) and comparing its still content with
// the frame last read, for a 960 × 540 and a 1280 × 720 frame of a busy
// moving picture with a subtitle over it.

#include <benchmark/benchmark.h>

#include <vector>

#include "capture/motion.h"
#include "support/moving_picture.h"

namespace {

std::vector<common::RgbaImage> frames(std::uint32_t width, std::uint32_t height) {
  support::MovingPicture picture(width, height);
  std::vector<common::RgbaImage> out;
  for (int i = 0; i < 8; ++i) {
    common::RgbaImage image = picture.next();
    support::draw_letters(image, width / 4, height - 80, support::kSomeLetters);
    support::draw_letters(image, width / 4 + 140, height - 80, support::kOtherLetters);
    out.push_back(std::move(image));
  }
  return out;
}

void BM_MotionAdd(benchmark::State& state) {
  const auto pictures = frames(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  capture::Motion motion;
  std::size_t i = 0;
  for (auto _ : state) {
    motion.add(pictures[i++ % pictures.size()]);
    benchmark::DoNotOptimize(motion.latest());
  }
}
BENCHMARK(BM_MotionAdd)->Args({960, 540})->Args({1280, 720})->Unit(benchmark::kMillisecond);

void BM_ChangeGridAgainstTheFrameRead(benchmark::State& state) {
  const auto pictures = frames(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  capture::Motion motion;
  for (const auto& p : pictures) motion.add(p);
  const capture::StillFrame read = motion.latest();
  motion.add(pictures[0]);
  motion.add(pictures[1]);
  const capture::StillFrame now = motion.latest();
  const capture::Area whole{0, 0, static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1))};
  for (auto _ : state) benchmark::DoNotOptimize(capture::ChangeGrid::between(read, now).changed(whole));
}
BENCHMARK(BM_ChangeGridAgainstTheFrameRead)->Args({960, 540})->Args({1280, 720})->Unit(benchmark::kMillisecond);

}  // namespace


