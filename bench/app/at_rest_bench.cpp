// Live translation at rest: the whole application (the test build, with the
// real recognition helper) translating a window whose text appeared after
// Start and then stays as it is, with learned text areas in use, under a
// private X session (Xvfb, openbox, xcompmgr) against a fake translation
// service on loopback. Four cases: our text window and a real terminal
// program (xterm), each showing three short lines in English and in
// Japanese.
//
// Each case starts the application on a blank window, starts translation,
// then shows texts in the same place until the learner has confirmed an
// area there (the recognition crops are then the learned areas, with a
// whole-frame pass about every 3 s), lets the last text settle and measures
// for 30 s (QV_REST_SECONDS) while nothing on screen changes:
//
//   - the CPU of the application's process tree, as % of one core, by kind
//     of process (the application, the recognition helper, the web and
//     network processes);
//   - the recognitions per minute (the application's timing lines that say
//     ocr_skipped=false) and the "screen" events sent to the overlay;
//   - the PSS of every process of the tree at the end, in MB.
//
// It prints the machine's load average with each case: the figures are only
// as quiet as the machine.
//
//   build/bench/app/bench_at_rest [case...]      (text-en text-ja xterm-en xterm-ja)
//
// QV_APP_EXECUTABLE runs another test build of the application instead;
// QV_REST_SETTLE sets the seconds between the last text and the measurement
// (7); QV_REST_DUMP=1 prints the first "screen" events sent while measuring.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auto_area/auto_area.h"
#include "common/files.h"
#include "common/similarity.h"
#include "integration/app/app_tree.h"
#include "integration/app/live_support.h"
#include "integration/app/terminal_source.h"
#include "integration/app_process/app_process.h"
#include "support/child.h"
#include "support/process_tree.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using app_process::AppProcess;
using live_world::cpu_by_kind;
using live_world::kind_of;
using namespace std::chrono_literals;

std::chrono::milliseconds rest_duration() {
  const char* seconds = std::getenv("QV_REST_SECONDS");
  const long asked = seconds != nullptr ? std::strtol(seconds, nullptr, 10) : 0;
  return std::chrono::milliseconds(1000 * (asked > 0 ? asked : 30));
}

// The text without its spaces, in lower case.
std::string squashed(std::string_view text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The first `n` characters of UTF-8 text.
std::string first_characters(const std::string& text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count < n; ++count) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

// Whether the overlay shows a label that reads as `wanted` ("(ko) " and the
// text): the recogniser may read a space less or a letter wrong, and in a
// terminal it drops some small kana, so a label that starts as the text does
// counts too (the texts of a case start differently). The benchmark times
// nothing here: it only waits for the new text to have been read.
bool overlay_shows(AppProcess& app, std::size_t& next, const std::string& wanted, std::chrono::milliseconds timeout,
                   std::string& shown) {
  const std::string part = squashed(wanted);
  const std::string start = first_characters(part, 6);  // "(ko)" and two characters
  return AppProcess::wait_until(
      [&] {
        auto events = app.events_from(next);
        next += events.size();
        for (const auto& e : events) {
          if (e.label != "overlay" || e.name != "screen") continue;
          const auto* labels = e.payload.find("labels");
          if (!labels) continue;
          shown.clear();
          for (const auto& l : labels->items()) {
            if (!l.find("text")) continue;
            shown += l.find("text")->as_string() + "|";
            const std::string text = squashed(l.find("text")->as_string());
            if (text.find(part) != std::string::npos || common::normalized_levenshtein(text, part) >= 0.8 ||
                text.rfind(start, 0) == 0)
              return true;
          }
        }
        return false;
      },
      timeout);
}

// Our text window (Pango on a background pixmap).
class TextSource final : public live_world::Source {
 public:
  static std::unique_ptr<TextSource> open(const support::XSession& session, const std::string& font) {
    auto painter = support::paint(session, QV_TEXT_WINDOW,
                                  {"--title", "Quest Log", "--class", "TextGame", "--size", "900x420", "--position",
                                   "40,40", "--font", font, "--text", ""});
    if (!painter.ok()) {
      std::fprintf(stderr, "text window: %s\n", painter.error().message().c_str());
      return nullptr;
    }
    auto source = std::make_unique<TextSource>();
    source->m_window.painter = std::move(painter).value();
    return source;
  }
  std::string title() const override { return "Quest Log"; }
  bool show(const std::vector<std::string>& lines) override {
    std::string text;
    for (const auto& l : lines) text += (text.empty() ? "" : "|") + l;
    return m_window.show(text);
  }

 private:
  live_world::TextWindow m_window;
};

struct Case {
  std::string name;
  bool terminal;
  std::string font;
  std::string font_size;  // xterm's, in points
  std::string geometry;   // xterm's, in cells: about 900 × 420 pixels
  // Texts shown one after the other in the same place; the learner confirms
  // the area after two or three, the last one stays.
  std::vector<std::vector<std::string>> texts;
};

std::vector<Case> cases() {
  const std::vector<std::vector<std::string>> english = {
      {"Meet at the north gate", "Bring three potions", "The bridge is broken"},
      {"The merchant has left town", "Take the river road", "Wolves guard the pass"},
      {"Find the hidden library", "Ask the old sailor", "Keep your lantern lit"},
      {"The storm is coming soon", "Gather the villagers", "Close every window now"},
      {"A letter waits for you", "Return to the harbor", "The captain is asleep"},
  };
  const std::vector<std::vector<std::string>> japanese = {
      {"北の門は夜明けに開きます", "薬を三つ持ってきて", "橋が壊れています"},
      {"商人は町を出ました", "川沿いの道を行こう", "狼が峠を守っている"},
      {"隠された図書館を探せ", "年老いた船乗りに聞け", "灯りを消さないで"},
      {"嵐がもうすぐ来ます", "村人を集めてください", "窓をすべて閉めて"},
      {"手紙が届いています", "港に戻ってください", "船長は眠っています"},
  };
  return {
      {"text-en", false, "DejaVu Sans 26", "", "", english},
      {"text-ja", false, "Noto Sans CJK JP 26", "", "", japanese},
      {"xterm-en", true, "DejaVu Sans Mono", "16", "90x22+40+40", english},
      {"xterm-ja", true, "Noto Sans Mono CJK JP", "22", "70x16+40+40", japanese},
  };
}

// The areas learned for the window: how many, and how many are confirmed
// (the crops between whole-frame passes).
std::pair<std::size_t, std::size_t> learned_areas(const std::filesystem::path& config) {
  std::size_t all = 0, confirmed = 0;
  for (const auto& [key, regions] : auto_area::load(config / "auto-areas.json")) {
    all += regions.size();
    for (const auto& r : regions) confirmed += r.changes > 4 ? 1 : 0;
  }
  return {all, confirmed};
}

struct World {
  std::optional<app_process::Desktop> desktop;
  live_world::TranslationService service;
  int starts = 0;
};

// Runs one case; false (with the reason printed) when it could not be run.
bool run_case(World& world, const Case& c) {
  std::printf("\n== %s (load average %.2f)\n", c.name.c_str(), support::load_average());
  std::fflush(stdout);
  support::TempDir home;
  std::unique_ptr<live_world::Source> source;
  if (c.terminal)
    source = live_world::TerminalSource::open(*world.desktop->session, home.path(), c.font, c.font_size, c.geometry);
  else
    source = TextSource::open(*world.desktop->session, c.font);
  if (!source) return false;

  app_process::Launch launch = world.desktop->launch(home.path(), world.service.server->base_url());
  launch.socket = home.path() / ("hook-" + std::to_string(++world.starts));
  if (const char* other = std::getenv("QV_APP_EXECUTABLE")) launch.executable = other;
  auto started = live_world::start_translating_window(launch, source->title(), "ko", 20s);
  if (!started.ok()) {
    std::printf("%s\n", started.error().chain().c_str());
    return false;
  }
  AppProcess& app = *started->app;
  // The blank window is read first; the texts appear after Start.
  std::this_thread::sleep_for(1500ms);

  const std::filesystem::path config = home.path() / "config" / common::kBundleIdentifier;
  std::size_t next_event = 0;
  std::size_t shown = 0;
  std::pair<std::size_t, std::size_t> areas{0, 0};
  for (const auto& text : c.texts) {
    if (!source->show(text)) {
      std::printf("the window did not show the text\n");
      return false;
    }
    ++shown;
    std::string labels;
    if (!overlay_shows(app, next_event, "(ko) " + text.front(), 60s, labels)) {
      std::printf("no translation of \"%s\" reached the overlay; it shows: %s\n", text.front().c_str(), labels.c_str());
      return false;
    }
    // The learned areas are saved on the frame that changed them, under the
    // one source key of this fresh home.
    areas = learned_areas(config);
    if (areas.second > 0) break;
  }
  std::printf("texts shown: %zu; learned areas: %zu, confirmed: %zu\n", shown, areas.first, areas.second);
  // Settle: the crops change to the confirmed area, the whole-frame pass
  // reads the last text once, the translations arrive.
  const char* settle = std::getenv("QV_REST_SETTLE");
  std::this_thread::sleep_for(std::chrono::seconds(settle ? std::atoi(settle) : 7));

  const std::size_t lines_before = app.stderr_line_count();
  const std::size_t events_before = app.events_from(0).size();
  const auto cpu_before = cpu_by_kind(app.pid());
  const auto start = Clock::now();
  std::this_thread::sleep_for(rest_duration());
  const auto end = Clock::now();
  const double seconds = std::chrono::duration<double>(end - start).count();
  const auto cpu_after = cpu_by_kind(app.pid());

  std::size_t passes = 0, recognitions = 0;
  for (const auto& [at, line] : app.stderr_lines_from(lines_before)) {
    if (at > end) break;
    if (line.rfind("frame ", 0) != 0) continue;
    ++passes;
    if (line.find("ocr_skipped=false") != std::string::npos) ++recognitions;
  }
  std::size_t screens = 0, statuses = 0;
  for (const auto& e : app.events_from(events_before)) {
    if (e.at > end) break;
    screens += e.label == "overlay" && e.name == "screen";
    if (std::getenv("QV_REST_DUMP") && e.label == "overlay" && e.name == "screen" && screens <= 4)
      std::printf("screen: %s\n", common::json::to_string(e.payload).c_str());
    statuses += e.name == "status";
  }

  const auto tree = live_world::tree_share(cpu_before, cpu_after, seconds);
  std::printf("over %.1f s unchanged: tree CPU %.2f%% of one core (%s )\n", seconds, tree.percent,
              tree.by_kind.c_str());
  std::printf("recognitions per minute: %.1f (%zu of %zu passes); \"screen\" events: %zu; \"status\" events: %zu\n",
              60.0 * static_cast<double>(recognitions) / seconds, recognitions, passes, screens, statuses);

  double total = 0;
  std::map<std::string, double> by_kind;
  for (const auto& p : support::process_tree(app.pid())) {
    const double mb = support::pss_mb(p.pid);
    total += mb;
    by_kind[kind_of(p, app.pid())] += mb;
  }
  std::string memory;
  for (const auto& [kind, mb] : by_kind) {
    char one[64];
    std::snprintf(one, sizeof one, "  %s %.0f", kind.c_str(), mb);
    memory += one;
  }
  std::printf("PSS %.0f MB (%s ); without the helper %.0f MB\n", total, memory.c_str(),
              total - (by_kind.count("helper") ? by_kind["helper"] : 0.0));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> wanted(argv + 1, argv + argc);
  auto desktop = app_process::Desktop::start();
  if (!desktop.ok()) {
    std::fprintf(stderr, "%s\n", desktop.error().chain().c_str());
    return 1;
  }
  World world;
  world.desktop = std::move(desktop).value();
  if (auto started = world.service.start(); !started.ok()) {
    std::fprintf(stderr, "could not start the fake service: %s\n", started.error().chain().c_str());
    return 1;
  }
  world.service.accept_sign_in("tok-bench");
  ::setenv("NO_AT_BRIDGE", "1", 1);

  int failed = 0;
  for (const Case& c : cases()) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.name) == wanted.end()) continue;
    if (!run_case(world, c)) ++failed;
  }
  world.service.server.reset();
  world.desktop.reset();
  return failed == 0 ? 0 : 1;
}
