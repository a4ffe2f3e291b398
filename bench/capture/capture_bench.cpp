// Capture costs under a private Xvfb with openbox: one 1280×720 window, a
// 1920×1080 display composed from five windows, and the fingerprint of a
// 1920×1080 frame.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "platform/linux/screen_x11.h"
#include "support/xsession.h"

namespace {

struct Painter {
  common::Process process;
  std::uint32_t id = 0;
};

Painter paint(const support::XSession& session, std::vector<std::string> args) {
  common::SpawnOptions options;
  options.argv = {QV_PAINT_WINDOW};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = session.environment();
  options.stdin_mode = common::Stream::Pipe;
  options.stdout_mode = common::Stream::Pipe;
  auto process = common::Process::spawn(options);
  if (!process.ok()) {
    std::fprintf(stderr, "cannot start the painter: %s\n", process.error().chain().c_str());
    std::exit(1);
  }
  std::string line;
  while (line.empty() || line.back() != '\n') {
    pollfd p{process->stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) {
      std::fprintf(stderr, "the painter did not get ready\n");
      std::exit(1);
    }
    char c;
    if (::read(process->stdout_fd(), &c, 1) != 1) std::exit(1);
    line += c;
  }
  Painter painter;
  painter.process = std::move(*process);
  painter.id = static_cast<std::uint32_t>(std::strtoul(line.c_str() + 6, nullptr, 10));
  return painter;
}

struct Desktop {
  std::unique_ptr<support::XSession> session;
  std::unique_ptr<platform::X11Screen> screen;
  std::vector<Painter> painters;
  std::uint32_t display = 0;
};

// Built on first use and torn down at exit, which stops Xvfb and openbox.
Desktop& desktop() {
  static std::unique_ptr<Desktop> d = [] {
    auto desk = std::make_unique<Desktop>();
    auto session = support::XSession::start();
    if (!session.ok()) {
      std::fprintf(stderr, "%s\n", session.error().chain().c_str());
      std::exit(1);
    }
    desk->session = std::move(*session);
    auto screen = platform::X11Screen::create({.display_name = desk->session->display()});
    if (!screen.ok()) {
      std::fprintf(stderr, "%s\n", screen.error().chain().c_str());
      std::exit(1);
    }
    desk->screen = std::move(*screen);
    // The first is the 1280×720 window; with four more, five windows overlap
    // on the display.
    const char* layouts[][2] = {{"1280x720", "40,40"},  {"800x600", "600,300"}, {"640x480", "1200,100"},
                                {"900x500", "200,500"}, {"500x400", "1300,600"}};
    int seed = 1;
    for (const auto& [size, position] : layouts)
      desk->painters.push_back(paint(*desk->session, {"--title", "Bench " + std::to_string(seed), "--class",
                                                      "Bench", "--size", size, "--position", position, "--seed",
                                                      std::to_string(seed++)}));
    // Until the window manager has framed all five.
    for (int i = 0; i < 500; ++i) {
      auto windows = desk->screen->windows();
      if (windows.ok() && windows->size() == 5) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    desk->display = desk->screen->displays()->front().id;
    return desk;
  }();
  return *d;
}

void BM_CaptureWindow1280x720(benchmark::State& state) {
  Desktop& d = desktop();
  const std::uint32_t id = d.painters.front().id;
  for (auto _ : state) {
    auto image = d.screen->capture_window(id);
    if (!image.ok() || image->width != 1280) {
      state.SkipWithError("capture failed");
      break;
    }
    benchmark::DoNotOptimize(image->pixels.data());
  }
  state.counters["shm"] = d.screen->uses_shared_memory() ? 1 : 0;
}
BENCHMARK(BM_CaptureWindow1280x720)->Unit(benchmark::kMillisecond);

// What the capture worker does per frame: look the window up, then capture.
void BM_CaptureSourceWindow1280x720(benchmark::State& state) {
  Desktop& d = desktop();
  const auto source = capture::Source::window(d.painters.front().id);
  for (auto _ : state) {
    auto captured = capture::capture_source(*d.screen, source);
    if (!captured.ok()) {
      state.SkipWithError(captured.error().chain().c_str());
      break;
    }
    benchmark::DoNotOptimize(captured->image.pixels.data());
  }
}
BENCHMARK(BM_CaptureSourceWindow1280x720)->Unit(benchmark::kMillisecond);

void BM_CaptureDisplay1920x1080FiveWindows(benchmark::State& state) {
  Desktop& d = desktop();
  for (auto _ : state) {
    auto image = d.screen->capture_display(d.display);
    if (!image.ok() || image->width != 1920) {
      state.SkipWithError("capture failed");
      break;
    }
    benchmark::DoNotOptimize(image->pixels.data());
  }
}
BENCHMARK(BM_CaptureDisplay1920x1080FiveWindows)->Unit(benchmark::kMillisecond);

void BM_ListWindows(benchmark::State& state) {
  Desktop& d = desktop();
  for (auto _ : state) {
    auto windows = d.screen->windows();
    benchmark::DoNotOptimize(windows.ok());
  }
}
BENCHMARK(BM_ListWindows)->Unit(benchmark::kMillisecond);

void BM_ListDisplays(benchmark::State& state) {
  Desktop& d = desktop();
  for (auto _ : state) {
    auto displays = d.screen->displays();
    benchmark::DoNotOptimize(displays.ok());
  }
}
BENCHMARK(BM_ListDisplays)->Unit(benchmark::kMillisecond);

void BM_Fingerprint1920x1080(benchmark::State& state) {
  common::RgbaImage frame = common::RgbaImage::blank(1920, 1080);
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = static_cast<std::uint8_t>(i * 31);
  for (auto _ : state) {
    auto print = capture::screen_fingerprint(frame);
    benchmark::DoNotOptimize(print.data());
  }
}
BENCHMARK(BM_Fingerprint1920x1080)->Unit(benchmark::kMicrosecond);

}  // namespace
