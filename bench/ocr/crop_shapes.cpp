// The cost of crops of ever-changing sizes to one running helper, as the
// application sends them over a moving picture: parts of saved video frames
// (ocr_real_screens --set video --save FOLDER) round the subtitles, each a
// few pixels larger or smaller than the last. Prints the helper's CPU and
// wall time per request (median, 90th percentile, largest) and its memory
// after the run.
//
//   ocr_crop_shapes --load FOLDER [--helper PATH] [--requests N] [--seed N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "integration/ocr/support.h"
#include "ocr-helper/helper.h"
#include "support/process_tree.h"

namespace {

namespace fs = std::filesystem;

double cpu_ms(pid_t pid) {
  for (const support::TreeProcess& p : support::process_tree(pid)) {
    if (p.pid == pid) return p.cpu_seconds * 1000.0;
  }
  return 0;
}

ocr_helper::Frame cropped(const ocr_helper::Frame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                          std::uint32_t h) {
  ocr_helper::Frame out;
  out.width = w;
  out.height = h;
  out.rgba.resize(std::size_t{w} * h * 4);
  for (std::uint32_t row = 0; row < h; ++row) {
    const auto* from = &frame.rgba[((std::size_t{y} + row) * frame.width + x) * 4];
    std::copy(from, from + std::size_t{w} * 4, &out.rgba[std::size_t{row} * w * 4]);
  }
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * double(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  std::string helper_path = QV_HELPER_PATH;
  std::string folder;
  std::size_t requests = 40;
  unsigned seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--helper" && i + 1 < argc) {
      helper_path = argv[++i];
    } else if (arg == "--load" && i + 1 < argc) {
      folder = argv[++i];
    } else if (arg == "--requests" && i + 1 < argc) {
      requests = std::stoul(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<unsigned>(std::stoul(argv[++i]));
    } else {
      folder.clear();
      break;
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: %s --load FOLDER [--helper PATH] [--requests N] [--seed N]\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> pictures;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") pictures.push_back(entry.path());
  }
  std::sort(pictures.begin(), pictures.end());
  if (pictures.empty()) {
    std::fprintf(stderr, "no pictures in %s\n", folder.c_str());
    return 1;
  }
  auto helper = ocr_test::HelperProcess::start({helper_path});
  if (!helper.ok()) {
    std::fprintf(stderr, "cannot start %s: %s\n", helper_path.c_str(), helper.error().message().c_str());
    return 1;
  }
  std::mt19937 random(seed);
  std::vector<double> cpu, wall;
  for (std::size_t k = 0; k <= requests; ++k) {
    auto frame = ocr_helper::load_picture(pictures[k % pictures.size()].string());
    if (!frame || frame->width < 200 || frame->height < 100) continue;
    // The lower part of the frame, where subtitles are, a few pixels more or
    // less each time on every side.
    std::uniform_int_distribution<std::uint32_t> jitter(0, 40);
    const std::uint32_t left = jitter(random), right = jitter(random);
    const std::uint32_t top = frame->height * 2 / 5 + jitter(random), bottom = jitter(random) / 4;
    const ocr_helper::Frame crop = cropped(*frame, left, top, frame->width - left - right, frame->height - top - bottom);
    const double before = cpu_ms(helper->pid());
    const auto started = std::chrono::steady_clock::now();
    if (!helper->send(crop).ok()) return 1;
    auto reply = helper->read_line(std::chrono::minutes(5));
    if (!reply.ok() || !reply->has_value()) {
      std::fprintf(stderr, "no reply\n");
      return 1;
    }
    // The first request pays for starting up.
    if (k == 0) continue;
    cpu.push_back(cpu_ms(helper->pid()) - before);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  std::printf("%zu crops of changing sizes: CPU ms median %.0f, p90 %.0f, max %.0f; wall ms median %.0f, p90 %.0f, max %.0f\n",
              cpu.size(), percentile(cpu, 0.5), percentile(cpu, 0.9), percentile(cpu, 1.0), percentile(wall, 0.5),
              percentile(wall, 0.9), percentile(wall, 1.0));
  std::printf("Helper PSS after the run: %.0f MiB\n", support::pss_mb(helper->pid()));
  helper->close_input();
  helper->wait();
  return 0;
}
