// The accuracy benchmark: runs a recognition helper over the corpus (every
// script, text style and background) through its frame protocol and prints
// the character error rate per script and style, how often the Chinese
// variant came out right, the time per 1280 x 720 frame and the helper's
// memory.
//
//   ocr_accuracy [--helper PATH] [--save FOLDER] [--script NAME] [--seed N] [--held-out] [--verbose]
//
// --helper  the helper executable to measure (default: the one built here)
// --save    also writes every frame as a PNG into FOLDER
// --script  only the frames of one script (a prefix of its name, e.g. "vertical J")
// --seed     another drawing of the corpus (lines placed, backgrounds and sizes otherwise)
// --held-out the held-out sentences in place of the usual ones
// --verbose prints every line read next to the line drawn

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/unicode.h"
#include "corpus.h"
#include "integration/ocr/support.h"
#include "ocr/line.h"

namespace {

using corpus::Sample;

struct Tally {
  std::size_t errors = 0;
  std::size_t characters = 0;
  double rate() const { return characters == 0 ? 0.0 : double(errors) / double(characters); }
};

// Whether a Chinese reading uses the drawn script: of the characters in
// which the line and its counterpart differ, none of the counterpart's is
// read, and at least one of the line's own is.
bool variant_right(const corpus::Placed& line, const std::u32string& read) {
  const std::u32string own = common::unicode::decode_utf8(line.text);
  const std::u32string other = common::unicode::decode_utf8(line.counterpart);
  std::set<char32_t> own_only, other_only;
  for (std::size_t i = 0; i < own.size() && i < other.size(); ++i) {
    if (own[i] != other[i]) own_only.insert(own[i]), other_only.insert(other[i]);
  }
  bool saw_own = false;
  for (char32_t cp : read) {
    if (other_only.count(cp)) return false;
    if (own_only.count(cp)) saw_own = true;
  }
  return saw_own;
}

// The peak resident memory of a process, in MiB.
double peak_memory_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
    std::getline(status, key);
  }
  return 0;
}

// CPU time the process has used so far (all its threads), in milliseconds:
// on a shared, loaded machine it varies far less than the wall time.
double process_cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  const std::size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(all.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string helper_path = QV_HELPER_PATH;
  std::string save_folder;
  std::string only;
  bool verbose = false;
  corpus::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--helper" && i + 1 < argc) {
      helper_path = argv[++i];
    } else if (arg == "--save" && i + 1 < argc) {
      save_folder = argv[++i];
    } else if (arg == "--script" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--seed" && i + 1 < argc) {
      options.seed = std::stoull(argv[++i]);
    } else if (arg == "--held-out") {
      options.held_out = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      std::fprintf(stderr, "usage: %s [--helper PATH] [--save FOLDER] [--script NAME] [--seed N] [--held-out] [--verbose]\n", argv[0]);
      return 2;
    }
  }

  auto helper = ocr_test::HelperProcess::start({helper_path});
  if (!helper.ok()) {
    std::fprintf(stderr, "cannot start %s: %s\n", helper_path.c_str(), helper.error().message().c_str());
    return 1;
  }
  // The first frame pays for loading the models; it is not timed.
  {
    ocr_helper::Frame blank{64, 32, std::vector<std::uint8_t>(64 * 32 * 4, 255)};
    if (!helper->send(blank).ok() || !helper->read_line().ok()) {
      std::fprintf(stderr, "the helper did not answer\n");
      return 1;
    }
  }

  std::map<std::pair<corpus::Script, corpus::Style>, std::pair<Tally, Tally>> tallies;  // flat, busy
  std::map<corpus::Script, std::size_t> stray;  // characters read outside every drawn line
  // Per kind of frame and script of the line: every line of that script in
  // such frames (a mixed frame's Korean lines, a terminal's English ones).
  std::map<std::pair<corpus::Script, corpus::Script>, Tally> by_line_script;
  std::size_t line_end_lines = 0, line_end_right = 0;  // terminal English lines: their last character
  std::size_t variant_lines = 0, variant_hits = 0;
  std::size_t column_variant_lines = 0, column_variant_hits = 0;  // of them, in vertical columns
  std::vector<double> frame_ms, frame_cpu_ms;
  // Per script: the clean frame (dark on light, flat) and all frames.
  std::map<corpus::Script, std::pair<double, double>> clean_frame;  // wall, CPU

  for (corpus::Script script : corpus::kScripts) {
    if (!only.empty() && corpus::name(script).substr(0, only.size()) != only) continue;
    for (corpus::Style style : corpus::kStyles) {
      for (corpus::Background background : corpus::kBackgrounds) {
        const Sample sample = corpus::make_sample(script, style, background, options);
        if (!save_folder.empty()) {
          std::string file = std::string(corpus::name(script)) + "-" + std::string(corpus::name(style)) + "-" +
                             std::string(corpus::name(background)) + ".png";
          std::replace(file.begin(), file.end(), ' ', '-');
          std::erase(file, '(');
          std::erase(file, ')');
          corpus::save_png(sample.frame, std::filesystem::path(save_folder) / file);
        }
        const double cpu_start = process_cpu_ms(helper->pid());
        const auto start = std::chrono::steady_clock::now();
        if (!helper->send(sample.frame).ok()) {
          std::fprintf(stderr, "cannot send a frame\n");
          return 1;
        }
        auto reply = helper->read_line(std::chrono::seconds(120));
        const auto end = std::chrono::steady_clock::now();
        if (!reply.ok() || !reply->has_value()) {
          std::fprintf(stderr, "no reply for %s / %s / %s\n", corpus::name(script).data(), corpus::name(style).data(),
                       corpus::name(background).data());
          return 1;
        }
        frame_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        frame_cpu_ms.push_back(process_cpu_ms(helper->pid()) - cpu_start);
        if (style == corpus::Style::DarkOnLight && background == corpus::Background::Flat) {
          clean_frame[script] = {frame_ms.back(), frame_cpu_ms.back()};
        }
        auto lines = ocr::read_reply(**reply);
        if (!lines.ok()) {
          std::fprintf(stderr, "unreadable reply: %s\n", reply->value().c_str());
          return 1;
        }

        // Each line read belongs to the drawn line whose area (grown a
        // little) holds its centre, the nearest when several do.
        std::vector<std::vector<const ocr::Line*>> assigned(sample.lines.size());
        for (const ocr::Line& line : *lines) {
          const double cx = line.bbox.centre_x(), cy = line.bbox.centre_y();
          std::size_t best = sample.lines.size();
          double best_distance = 0;
          for (std::size_t k = 0; k < sample.lines.size(); ++k) {
            const auto& area = sample.lines[k].area;
            const double grow = 0.4 * sample.lines[k].size_px;
            if (cx < area.x - grow || cx > area.max_x() + grow || cy < area.y - grow || cy > area.max_y() + grow) continue;
            const double d = std::hypot(cx - area.mid_x(), cy - area.mid_y());
            if (best == sample.lines.size() || d < best_distance) best = k, best_distance = d;
          }
          if (best == sample.lines.size()) {
            stray[script] += corpus::comparable(line.text).size();
            if (verbose) std::printf("    stray: %s\n", line.text.c_str());
          } else {
            assigned[best].push_back(&line);
          }
        }
        for (std::size_t k = 0; k < sample.lines.size(); ++k) {
          const corpus::Placed& placed = sample.lines[k];
          auto& parts = assigned[k];
          std::sort(parts.begin(), parts.end(), [&](const ocr::Line* a, const ocr::Line* b) {
            return placed.vertical ? a->bbox.y < b->bbox.y : a->bbox.x < b->bbox.x;
          });
          std::string text;
          for (const ocr::Line* part : parts) text += part->text;
          const std::u32string want = corpus::comparable(placed.text);
          const std::u32string got = corpus::comparable(text);
          Tally& tally = background == corpus::Background::Flat ? tallies[{script, style}].first
                                                                : tallies[{script, style}].second;
          const std::size_t errors = ocr_test::edit_distance(want, got);
          tally.errors += errors;
          tally.characters += want.size();
          Tally& of_script = by_line_script[{script, placed.script}];
          of_script.errors += errors;
          of_script.characters += want.size();
          if (script == corpus::Script::Terminal && placed.script == corpus::Script::Latin) {
            ++line_end_lines;
            if (!got.empty() && got.back() == want.back()) ++line_end_right;
          }
          if (placed.variant != corpus::Variant::None) {
            ++variant_lines;
            const bool right = variant_right(placed, got);
            if (right) ++variant_hits;
            if (placed.vertical) column_variant_lines += 1, column_variant_hits += right ? 1 : 0;
          }
          if (verbose) {
            std::printf("%-22s %-13s %-8s %2dpx %s | %s%s\n", corpus::name(script).data(), corpus::name(style).data(),
                        corpus::name(background).data(), placed.size_px, placed.text.c_str(), text.c_str(),
                        errors == 0 ? "" : "  <-");
          }
        }
      }
    }
  }
  const double memory = peak_memory_mib(helper->pid());
  helper->close_input();
  helper->wait();

  std::printf("\nCharacter error rate per script and style (flat background / busy backgrounds: gradient, noise, texture)\n\n");
  std::printf("| script | dark on light | light on dark | outline | drop shadow | all |\n|---|---|---|---|---|---|\n");
  for (corpus::Script script : corpus::kScripts) {
    if (!only.empty() && corpus::name(script).substr(0, only.size()) != only) continue;
    Tally all;
    std::printf("| %s |", corpus::name(script).data());
    for (corpus::Style style : corpus::kStyles) {
      const auto& [flat, busy] = tallies[{script, style}];
      std::printf(" %.2f / %.2f |", flat.rate(), busy.rate());
      all.errors += flat.errors + busy.errors;
      all.characters += flat.characters + busy.characters;
    }
    std::printf(" %.3f |\n", all.rate());
  }
  // The groups the goals are set for: each script's lines wherever they
  // stand (frames of their own, mixed frames, terminals), the mixed frames
  // and the vertical columns.
  std::printf("\nGroups (character error rate):\n");
  auto group = [&](const char* label, std::initializer_list<corpus::Script> frames, std::optional<corpus::Script> line) {
    Tally all;
    for (const auto& [key, tally] : by_line_script) {
      if (std::find(frames.begin(), frames.end(), key.first) == frames.end()) continue;
      if (line && key.second != *line) continue;
      all.errors += tally.errors;
      all.characters += tally.characters;
    }
    if (all.characters > 0) std::printf("  %-46s %.3f (%zu characters)\n", label, all.rate(), all.characters);
  };
  using S = corpus::Script;
  const auto every = {S::Latin, S::Japanese, S::Korean, S::ChineseSimplified, S::ChineseTraditional, S::Mixed, S::Terminal};
  group("Latin lines (own, mixed and terminal frames)", every, S::Latin);
  group("Japanese lines (own, mixed and terminal frames)", every, S::Japanese);
  group("Korean lines (own, mixed and terminal frames)", every, S::Korean);
  group("Simplified Chinese lines (own and mixed frames)", every, S::ChineseSimplified);
  group("Traditional Chinese lines (own and mixed frames)", every, S::ChineseTraditional);
  group("mixed frames, all lines", {S::Mixed}, std::nullopt);
  for (corpus::Script line : corpus::kLineScripts) {
    group(("  mixed frames, " + std::string(corpus::name(line)) + " lines").c_str(), {S::Mixed}, line);
  }
  group("terminal frames, all lines", {S::Terminal}, std::nullopt);
  for (corpus::Script line : {S::Latin, S::Japanese, S::Korean}) {
    group(("  terminal frames, " + std::string(corpus::name(line)) + " lines").c_str(), {S::Terminal}, line);
  }
  if (line_end_lines > 0) {
    std::printf("  terminal English lines ending in their own punctuation: %zu of %zu\n", line_end_right, line_end_lines);
  }
  group("vertical columns (Japanese and Chinese)", {S::VerticalJapanese, S::VerticalChinese}, std::nullopt);

  std::printf("\nCharacters read outside every drawn line:");
  for (const auto& [script, count] : stray) std::printf(" %s %zu;", corpus::name(script).data(), count);
  std::printf("\nChinese variant right: %zu of %zu lines (%.1f%%); horizontal lines %zu of %zu, columns %zu of %zu\n",
              variant_hits, variant_lines, variant_lines == 0 ? 0.0 : 100.0 * double(variant_hits) / double(variant_lines),
              variant_hits - column_variant_hits, variant_lines - column_variant_lines, column_variant_hits,
              column_variant_lines);
  std::sort(frame_ms.begin(), frame_ms.end());
  if (!frame_ms.empty()) {
    std::printf("Time per 1280 x 720 frame: median %.0f ms, 90th percentile %.0f ms, slowest %.0f ms (%zu frames)\n",
                frame_ms[frame_ms.size() / 2], frame_ms[frame_ms.size() * 9 / 10], frame_ms.back(), frame_ms.size());
  }
  std::printf("Helper CPU per frame: median %.0f ms\n", median(frame_cpu_ms));
  std::printf("Clean frame (dark on light, flat), wall / CPU:");
  for (const auto& [script, t] : clean_frame) std::printf(" %s %.0f / %.0f ms;", corpus::name(script).data(), t.first, t.second);
  std::printf("\n");
  std::printf("Helper peak memory: %.0f MiB\n", memory);
  return 0;
}
