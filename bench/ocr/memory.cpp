// The recognition helper's memory in two kinds of session: one that only
// ever shows English (the Latin frames of the corpus) and one of every
// script (its mixed frames). Prints the helper's proportional set size
// (PSS) and resident set (RSS) after each session, from a fresh helper each.
//
//   ocr_memory [--helper PATH] [--frames N]

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "integration/ocr/support.h"

namespace {

struct Memory {
  double pss_mib = 0;
  double rss_mib = 0;
  double peak_rss_mib = 0;
};

// Looks at the first word of each line and drops the rest until it meets `key`, which includes the
// colon. "Pss: 51200 kB" gives 51200, or 50 MiB after the caller's division. A missing file or key
// gives 0.
double field_kib(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string k;
  while (in >> k) {
    if (k == key) {
      double kib = 0;
      in >> kib;
      return kib;
    }
    std::getline(in, k);
  }
  return 0;
}

// PSS splits shared pages among the processes that use them, while RSS counts them in full. VmHWM
// is the highest RSS since the process started.
Memory memory_of(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return {field_kib(proc + "/smaps_rollup", "Pss:") / 1024, field_kib(proc + "/status", "VmRSS:") / 1024,
          field_kib(proc + "/status", "VmHWM:") / 1024};
}

// Sends the frames one at a time, waiting for each reply. Any failure ends the session without
// printing figures.
bool session(const std::string& helper_path, const char* label, const std::vector<corpus::Sample>& samples) {
  auto helper = ocr_test::HelperProcess::start({helper_path});
  if (!helper.ok()) {
    std::fprintf(stderr, "cannot start %s: %s\n", helper_path.c_str(), helper.error().message().c_str());
    return false;
  }
  for (const corpus::Sample& sample : samples) {
    if (!helper->send(sample.frame).ok()) return false;
    auto reply = helper->read_line(std::chrono::seconds(120));
    if (!reply.ok() || !reply->has_value()) {
      std::fprintf(stderr, "no reply\n");
      return false;
    }
  }
  // Read while the helper is still running, as its /proc entries go away with it.
  const Memory m = memory_of(helper->pid());
  std::printf("%-30s PSS %4.0f MiB, RSS %4.0f MiB, peak RSS %4.0f MiB (%zu frames)\n", label, m.pss_mib, m.rss_mib,
              m.peak_rss_mib, samples.size());
  // The input is closed before waiting, so that the helper sees the end of its requests.
  helper->close_input();
  helper->wait();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string helper_path = QV_HELPER_PATH;
  std::size_t frames = 8;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--helper" && i + 1 < argc) {
      helper_path = argv[++i];
    } else if (arg == "--frames" && i + 1 < argc) {
      frames = std::stoul(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--helper PATH] [--frames N]\n", argv[0]);
      return 2;
    }
  }
  auto draw = [&](corpus::Script script) {
    std::vector<corpus::Sample> out;
    for (std::size_t i = 0; i < frames; ++i) {
      const corpus::Style style = corpus::kStyles[i % std::size(corpus::kStyles)];
      // Styles change fastest: the default 8 frames are the four styles on the first background,
      // then on the second. After 16 frames the combinations repeat.
      const corpus::Background background = corpus::kBackgrounds[(i / std::size(corpus::kStyles)) % std::size(corpus::kBackgrounds)];
      out.push_back(corpus::make_sample(script, style, background));
    }
    return out;
  };
  // The frames are drawn in this process before the helper starts, so drawing them does not add to
  // its figures.
  if (!session(helper_path, "English only", draw(corpus::Script::Latin))) return 1;
  if (!session(helper_path, "every script (mixed frames)", draw(corpus::Script::Mixed))) return 1;
  return 0;
}
