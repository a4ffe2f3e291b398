// Live translation of a playing video: the whole application (the test
// build, with the real recognition helper) translating a player's window
// under a private X session (Xvfb, openbox, xcompmgr) through the fake
// translation service on loopback, into Korean (into English for Korean
// subtitles). The video is made once at the start: a 40 s moving, busy
// picture from ffmpeg's own generators, 960 × 540; each script has seven
// subtitles of ours, 4 s each with 1 s between them, the fifth on two lines.
// mpv plays it with the SRT file (libass's default look); Chromium plays it
// in a page's <video> element with the same subtitles as WebVTT captions.
// The picture: a Mandelbrot zoom, cut between the first two subtitles to
// Life over moving gradients, behind the third to a scrolling cellular
// automaton, behind the fifth to a moving Sierpinski pattern; over the
// last three the helper reads short pieces of text of its own now and then.
//
// Each case starts the player paused on the first frame, starts the
// application on its window, lets it read the still frame, plays the video
// and prints:
//
//   - subtitles sent right: those whose text reached the service as shown
//     (white space runs as one space, as the whole-application tests compare);
//   - items sent, and items not on screen: texts the service got that no
//     subtitle showed;
//   - latency median and maximum, from when each subtitle appeared to when
//     its text reached the service (for one never sent right, to when the
//     first item sent during its display did);
//   - the CPU of the application's whole process tree while the video
//     played, as % of one core (CPU seconds over the time played), by kind
//     of process, beside the player's own tree;
//   - the recognitions made and how long they took, from the application's
//     timing lines.
//
// When a subtitle appeared is taken from the screen: the player's window is
// read around each subtitle's time (from the SRT, after when playback
// really started by the player's reports of its position) until its lower
// third shows the subtitle's white. The case prints how far that and the
// player's own subtitle change lie from the SRT's times.
//
// It prints the machine's load average with each case, and a table of all
// cases at the end: the figures are only as quiet as the machine.
//
//   build/bench/app/bench_video [case...]   (mpv-en mpv-ja mpv-ko mpv-zh-hans mpv-zh-hant,
//                                            chromium-en ... chromium-zh-hant; a name may repeat;
//                                            none: the five mpv cases, then the five chromium ones)
//
// QV_APP_EXECUTABLE runs another test build of the application instead;
// QV_VIDEO_BRIEF=1 leaves out the lists of subtitles and items of each case;
// QV_VIDEO_TIMING=1 adds the application's timing line of each pass while
// the video played; QV_VIDEO_CALM_LOAD=N waits before each case until the
// one-minute load average is at most N (for at most QV_VIDEO_CALM_WAIT
// seconds, 900 unless told), for figures from a machine that others share;
// QV_VIDEO_LOG=FOLDER keeps the application's standard error of each case
// (with QV_OCR_TRACE=1, the helper's traces) in FOLDER/<case>.log.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/app/app_tree.h"
#include "integration/app/frame_lines.h"
#include "integration/app/live_support.h"
#include "integration/app/overlay_views.h"
#include "integration/app/sent_texts.h"
#include "integration/app/terminal_source.h"
#include "integration/app/video_source.h"
#include "integration/app_process/app_process.h"
#include "support/process_tree.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using app_process::AppProcess;
using live_world::Subtitle;
using namespace std::chrono_literals;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}
Clock::time_point after(Clock::time_point t, double seconds) {
  return t + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

struct Script {
  std::string name;      // the case's suffix
  std::string language;  // of the subtitles, BCP 47
  std::string target;    // what the application translates into
  std::vector<std::vector<std::string>> texts;
};

// Film and game lines with the punctuation such lines have.
std::vector<Script> scripts() {
  return {
      {"en",
       "en",
       "ko",
       {{"Stay close to me, the bridge is about to fall!"},
        {"Who told you about the tunnel under the mill?"},
        {"We leave at first light, with or without him."},
        {"I kept your letters. Every single one."},
        {"If the gate is locked, climb the east wall.", "Captain Rhee will wait for you there."},
        {"Don't look back. Whatever you hear, run!"},
        {"So this is where the map ends..."}}},
      {"ja",
       "ja",
       "ko",
       {{"橋が落ちる前に、早く渡って！"},
        {"水車小屋の下の抜け道は、誰に聞いたの？"},
        {"夜明けに出発する。彼が来なくてもだ。"},
        {"あなたの手紙は、全部取ってあるよ。"},
        {"門が閉まっていたら、東の壁を登れ。", "船長がそこで待っている。"},
        {"振り返るな。何が聞こえても走れ！"},
        {"地図はここで終わっている……"}}},
      {"ko",
       "ko",
       "en",
       {{"다리가 무너지기 전에 빨리 건너!"},
        {"방앗간 밑의 터널은 누구한테 들었어?"},
        {"새벽에 출발한다. 그가 오지 않더라도."},
        {"네 편지는 하나도 버리지 않았어."},
        {"문이 잠겨 있으면 동쪽 벽을 넘어.", "선장이 거기서 기다릴 거야."},
        {"뒤돌아보지 마. 무슨 소리가 나도 뛰어!"},
        {"지도는 여기서 끝나는구나..."}}},
      {"zh-hans",
       "zh-Hans",
       "ko",
       {{"桥快塌了，赶紧过去！"},
        {"磨坊下面的地道，是谁告诉你的？"},
        {"天一亮就出发，不管他来不来。"},
        {"你的信，我一封都没有扔。"},
        {"如果城门锁了，就翻东边的墙。", "船长会在那里等你。"},
        {"别回头。不管听到什么，快跑！"},
        {"原来地图到这里就结束了……"}}},
      {"zh-hant",
       "zh-Hant",
       "ko",
       {{"橋快塌了，趕緊過去！"},
        {"磨坊下面的地道，是誰告訴你的？"},
        {"天一亮就出發，不管他來不來。"},
        {"你的信，我一封都沒有扔。"},
        {"如果城門鎖了，就翻東邊的牆。", "船長會在那裡等你。"},
        {"別回頭。不管聽到什麼，快跑！"},
        {"原來地圖到這裡就結束了……"}}},
  };
}

enum class Player { mpv, chromium };

struct Case {
  std::string name;
  Player player;
  Script script;
};

std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (const auto& [player, prefix] : {std::pair{Player::mpv, "mpv-"}, std::pair{Player::chromium, "chromium-"}})
    for (const Script& s : scripts()) out.push_back({prefix + s.name, player, s});
  return out;
}

// The video's length: the last subtitle ends at 36 s.
constexpr double kVideoSeconds = 40.0;
// How long after the last subtitle's end the case still counts what is sent.
constexpr double kTailSeconds = 3.0;

// Texts as they reached the service, with when.
struct Arrivals {
  struct Item {
    Clock::time_point at;
    std::string text;
  };
  std::mutex mutex;
  std::vector<Item> items;

  void note(const std::string& text) {
    std::lock_guard lock(mutex);
    items.push_back({Clock::now(), text});
  }
  std::vector<Item> taken() {
    std::lock_guard lock(mutex);
    auto out = std::move(items);
    items.clear();
    return out;
  }
};

// When the window showed each subtitle and when it stopped, read off the
// screen around the times the SRT gives.
struct ScreenEdges {
  std::vector<std::optional<Clock::time_point>> shown, gone;
};

ScreenEdges watch_screen(const std::string& display, std::uint32_t window, const live_world::VideoPlayer& player,
                         const std::vector<Subtitle>& subtitles, const std::atomic<bool>& stop) {
  ScreenEdges edges;
  edges.shown.resize(subtitles.size());
  edges.gone.resize(subtitles.size());
  const auto deadline = Clock::now() + 30s;
  while (!player.origin() && !stop && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  const auto origin = player.origin();
  if (!origin) return edges;
  for (std::size_t i = 0; i < subtitles.size() && !stop; ++i) {
    for (const bool showing : {true, false}) {
      const auto expected = after(*origin, showing ? subtitles[i].start_s : subtitles[i].end_s);
      while (Clock::now() < after(expected, -0.6) && !stop) std::this_thread::sleep_for(10ms);
      while (Clock::now() < after(expected, 2.0) && !stop) {
        const auto before = Clock::now();
        const auto seen = live_world::window_shows_subtitle(display, window);
        const auto at = before + (Clock::now() - before) / 2;
        if (seen && *seen == showing) {
          (showing ? edges.shown : edges.gone)[i] = at;
          break;
        }
        std::this_thread::sleep_for(30ms);
      }
    }
  }
  return edges;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double maximum(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// One case's figures, for the table at the end.
struct Row {
  std::string name;
  std::size_t right = 0, subtitles = 0, items = 0, not_on_screen = 0, repeats = 0;
  std::vector<double> latencies;
  // The translations of the items sent for subtitles: how many reached the
  // overlay while their subtitle was shown, how many times one left it and
  // came back, and how long after its subtitle went each left it.
  std::size_t on_overlay = 0, with_item = 0, flickers = 0, never_cleared = 0;
  std::vector<double> cleared_after;
  double tree_pct = 0, player_pct = 0, load_start = 0, load_end = 0;
};

struct World {
  std::optional<app_process::Desktop> desktop;
  live_world::TranslationService service;
  Arrivals arrivals;
  std::filesystem::path picture;
  int starts = 0;
  std::vector<Row> rows;
};

std::string relative(std::optional<Clock::time_point> t, Clock::time_point origin) {
  if (!t) return "never";
  char out[32];
  std::snprintf(out, sizeof out, "%+.2f s", seconds_between(origin, *t));
  return out;
}

// Waits, when QV_VIDEO_CALM_LOAD asks for it, until the load average is
// at most that.
void wait_for_calm() {
  const char* calm = std::getenv("QV_VIDEO_CALM_LOAD");
  if (!calm) return;
  const double limit = std::strtod(calm, nullptr);
  const char* wait = std::getenv("QV_VIDEO_CALM_WAIT");
  const auto deadline = Clock::now() + std::chrono::seconds(wait ? std::atoi(wait) : 900);
  while (support::load_average() > limit && Clock::now() < deadline) std::this_thread::sleep_for(5s);
}

// Runs one case; false (with the reason printed) when it could not be run.
bool run_case(World& world, const Case& c) {
  wait_for_calm();
  Row row;
  row.name = c.name;
  row.load_start = support::load_average();
  std::printf("\n== %s (load average %.2f)\n", c.name.c_str(), row.load_start);
  std::fflush(stdout);
  const bool brief = std::getenv("QV_VIDEO_BRIEF") != nullptr;
  support::TempDir home;
  const std::vector<Subtitle> subtitles = live_world::paced(c.script.texts);
  std::unique_ptr<live_world::VideoPlayer> player;
  if (c.player == Player::mpv) {
    const auto srt = home.path() / "subtitles.srt";
    if (auto written = live_world::write_text_file(srt, live_world::srt_of(subtitles)); !written.ok()) {
      std::printf("%s\n", written.error().chain().c_str());
      return false;
    }
    auto opened = live_world::MpvPlayer::open(*world.desktop->session, home.path(), world.picture, srt);
    if (!opened.ok()) {
      std::printf("mpv did not start: %s\n", opened.error().chain().c_str());
      return false;
    }
    player = std::move(opened).value();
  } else {
    auto opened = live_world::BrowserPlayer::open(*world.desktop->session, home.path(), world.picture, subtitles,
                                                  c.script.language);
    if (!opened.ok()) {
      std::printf("chromium did not start: %s\n", opened.error().chain().c_str());
      return false;
    }
    player = std::move(opened).value();
  }

  app_process::Launch launch = world.desktop->launch(home.path(), world.service.server->base_url());
  launch.socket = home.path() / ("hook-" + std::to_string(++world.starts));
  if (const char* other = std::getenv("QV_APP_EXECUTABLE")) launch.executable = other;
  // The still first frame is read before the video plays.
  auto started = live_world::start_translating_window(launch, player->title(), c.script.target, 30s);
  if (!started.ok()) {
    std::printf("%s\n", started.error().chain().c_str());
    return false;
  }
  AppProcess& app = *started->app;
  const std::uint32_t window = started->window;
  std::this_thread::sleep_for(500ms);
  world.arrivals.taken();

  const std::size_t play_line = app.stderr_line_count();
  const int app_pid = app.pid();
  const auto tree_before = live_world::cpu_by_kind(app_pid);
  auto player_cpu = [&] {
    double s = 0;
    for (const auto& p : support::process_tree(player->pid())) s += p.cpu_seconds;
    return s;
  };
  const double player_before = player_cpu();
  const auto play_at = Clock::now();
  if (auto playing = player->play(); !playing.ok()) {
    std::printf("the player did not play: %s\n", playing.error().chain().c_str());
    return false;
  }
  std::atomic<bool> stop{false};
  ScreenEdges edges;
  std::thread watcher(
      [&] { edges = watch_screen(world.desktop->session->display(), window, *player, subtitles, stop); });
  const bool began = AppProcess::wait_until([&] { return player->origin().has_value(); }, 30s);
  const auto origin = player->origin().value_or(play_at);
  const auto end = after(origin, subtitles.back().end_s + kTailSeconds);
  AppProcess::wait_until([&] { return Clock::now() >= end; },
                         std::chrono::seconds(static_cast<int>(kVideoSeconds) + 60));
  const auto measured_until = Clock::now();
  const auto tree_after = live_world::cpu_by_kind(app_pid);
  const double player_after = player_cpu();
  stop = true;
  watcher.join();
  row.load_end = support::load_average();
  if (!began) std::printf("the player never reported its position: times are from the play command\n");

  // ---- what appeared when ------------------------------------------------------
  const auto changes = player->subtitle_changes();
  std::vector<Clock::time_point> appeared(subtitles.size()), vanished(subtitles.size());
  std::vector<double> screen_lag, player_lag, screen_gone_lag;
  for (std::size_t i = 0; i < subtitles.size(); ++i) {
    const auto srt_at = after(origin, subtitles[i].start_s);
    const std::string text = live_world::shown_text(subtitles[i]);
    std::optional<Clock::time_point> player_at;
    for (std::size_t k = 0; k < changes.size(); ++k)
      if (live_world::one_spaced(changes[k].text) == text) {
        player_at = changes[k].at;
        break;
      }
    if (player_at) player_lag.push_back(seconds_between(srt_at, *player_at));
    if (edges.shown[i]) screen_lag.push_back(seconds_between(srt_at, *edges.shown[i]));
    if (edges.gone[i]) screen_gone_lag.push_back(seconds_between(after(origin, subtitles[i].end_s), *edges.gone[i]));
    appeared[i] = edges.shown[i].value_or(player_at.value_or(srt_at));
    vanished[i] = edges.gone[i].value_or(after(origin, subtitles[i].end_s));
  }
  std::printf(
      "on screen against the SRT's times (from when playback started by the player): appeared %+.2f s median, "
      "%+.2f s at most (%zu of %zu seen); gone %+.2f s median, %+.2f s at most; the player's own subtitle "
      "change %+.2f s median, %+.2f s at most\n",
      median(screen_lag), maximum(screen_lag), screen_lag.size(), subtitles.size(), median(screen_gone_lag),
      maximum(screen_gone_lag), median(player_lag), maximum(player_lag));

  // ---- what was sent -----------------------------------------------------------
  const auto items = world.arrivals.taken();
  row.subtitles = subtitles.size();
  row.items = items.size();
  std::vector<std::string> shown;
  for (const auto& s : subtitles) shown.push_back(live_world::shown_text(s));
  std::vector<std::string> verdicts(subtitles.size());
  const std::vector<live_world::OverlayView> views = live_world::overlay_views(app.events_from(0));
  for (std::size_t i = 0; i < subtitles.size(); ++i) {
    std::optional<Clock::time_point> right_at, first_at;
    std::size_t times = 0;
    for (const auto& item : items) {
      if (live_world::one_spaced(item.text) == shown[i]) {
        ++times;
        if (!right_at) right_at = item.at;
      }
      if (!first_at && item.at >= appeared[i] && item.at <= vanished[i]) first_at = item.at;
    }
    char verdict[96];
    if (right_at) {
      ++row.right;
      row.repeats += times - 1;
      row.latencies.push_back(seconds_between(appeared[i], *right_at));
      std::snprintf(verdict, sizeof verdict, "sent right after %.2f s%s", row.latencies.back(),
                    times > 1 ? (", " + std::to_string(times) + " times").c_str() : "");
    } else if (first_at) {
      row.latencies.push_back(seconds_between(appeared[i], *first_at));
      std::snprintf(verdict, sizeof verdict, "sent wrong; the first item during it after %.2f s", row.latencies.back());
    } else {
      std::snprintf(verdict, sizeof verdict, "nothing sent during it");
    }
    verdicts[i] = verdict;
    // Its translation on the overlay: the right item's, else the first
    // item's sent while it was shown.
    const auto item = std::find_if(items.begin(), items.end(), [&](const auto& it) {
      return right_at ? it.at == *right_at && live_world::one_spaced(it.text) == shown[i] : it.at == first_at;
    });
    if (item == items.end() || (!right_at && !first_at)) continue;
    ++row.with_item;
    const live_world::OverlayStay stay =
        live_world::overlay_stay(views, live_world::one_spaced("(tr) " + item->text), appeared[i], vanished[i]);
    std::string on_overlay = "; overlay: never";
    if (stay.came && *stay.came <= vanished[i]) {
      ++row.on_overlay;
      row.flickers += stay.flickers;
      char line[160];
      if (stay.left) {
        row.cleared_after.push_back(seconds_between(vanished[i], *stay.left));
        std::snprintf(line, sizeof line, "; overlay %.2f s after it appeared, left %+.2f s after it went, %zu flickers",
                      seconds_between(appeared[i], *stay.came), row.cleared_after.back(), stay.flickers);
      } else {
        ++row.never_cleared;
        std::snprintf(line, sizeof line, "; overlay %.2f s after it appeared, never left, %zu flickers",
                      seconds_between(appeared[i], *stay.came), stay.flickers);
      }
      on_overlay = line;
    } else if (stay.came) {
      on_overlay = "; overlay: only after it went";
    }
    verdicts[i] += on_overlay;
  }
  std::vector<std::string> strays;
  for (const auto& item : items)
    if (std::find(shown.begin(), shown.end(), live_world::one_spaced(item.text)) == shown.end()) {
      ++row.not_on_screen;
      strays.push_back(item.text);
    }

  // ---- what it cost ------------------------------------------------------------
  const double played = seconds_between(play_at, measured_until);
  const auto tree = live_world::tree_share(tree_before, tree_after, played, 1);
  row.tree_pct = tree.percent;
  row.player_pct = 100.0 * (player_after - player_before) / played;
  std::vector<double> reads_ms, passes_ms;
  std::size_t passes = 0;
  std::string timing;
  for (const auto& pass : live_world::frame_passes(app.stderr_lines_from(play_line))) {
    if (pass.logged > measured_until) break;
    ++passes;
    char one[160];
    std::snprintf(one, sizeof one, "  pass from %s: capture %.1f ms, reading %.0f ms, pass %.0f ms%s\n",
                  relative(pass.started, origin).c_str(), pass.capture_ms, pass.ocr_ms, pass.pass_ms,
                  pass.read ? "" : " (unchanged, not read)");
    timing += one;
    if (!pass.read) continue;
    reads_ms.push_back(pass.ocr_ms);
    passes_ms.push_back(pass.pass_ms);
  }

  std::printf("subtitles sent right: %zu of %zu; items sent: %zu; not on screen: %zu; repeats of a subtitle: %zu\n",
              row.right, row.subtitles, row.items, row.not_on_screen, row.repeats);
  std::printf("latency median %.2f s, max %.2f s (%zu subtitles with an item)\n", median(row.latencies),
              maximum(row.latencies), row.latencies.size());
  std::printf("tree CPU %.1f%% of one core (%s ) over %.1f s played; player %.1f%%\n", row.tree_pct,
              tree.by_kind.c_str(), played, row.player_pct);
  std::printf(
      "passes: %zu, recognitions: %zu; reading median %.0f ms, max %.0f ms; whole pass median %.0f ms, "
      "max %.0f ms\n",
      passes, reads_ms.size(), median(reads_ms), maximum(reads_ms), median(passes_ms), maximum(passes_ms));
  std::printf("load average at the end %.2f\n", row.load_end);
  if (std::getenv("QV_VIDEO_TIMING")) std::printf("%s", timing.c_str());
  if (const char* log = std::getenv("QV_VIDEO_LOG"); log != nullptr && *log != '\0') {
    const std::filesystem::path path = std::filesystem::path(log) / (c.name + ".log");
    if (std::FILE* f = std::fopen(path.c_str(), "w")) {
      const std::string text = app.standard_error();
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  if (!brief) {
    for (std::size_t i = 0; i < subtitles.size(); ++i)
      std::printf("  subtitle %zu at %s (SRT %+.2f s, gone %s): %s: \"%s\"\n", i + 1,
                  relative(edges.shown[i], origin).c_str(), subtitles[i].start_s,
                  relative(edges.gone[i], origin).c_str(), verdicts[i].c_str(), shown[i].c_str());
    for (const auto& item : items) {
      const auto at = std::find(shown.begin(), shown.end(), live_world::one_spaced(item.text));
      std::printf("  sent %s: \"%s\"%s\n", relative(item.at, origin).c_str(), item.text.c_str(),
                  at == shown.end() ? " (not on screen)" : "");
    }
  }
  std::fflush(stdout);
  world.rows.push_back(std::move(row));
  return true;
}

void print_table(const std::vector<Row>& rows) {
  std::printf(
      "\n| case | sent right | items sent | not on screen | repeats | latency median / max | on overlay | flickers | "
      "cleared after median / max | tree CPU | player | load average |\n|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows)
    std::printf("| %s | %zu of %zu | %zu | %zu | %zu | %.2f s / %.2f s | %zu of %zu | %zu | %.2f s / %.2f s%s | %.0f%% | %.0f%% | %.2f-%.2f |\n",
                r.name.c_str(), r.right, r.subtitles, r.items, r.not_on_screen, r.repeats, median(r.latencies),
                maximum(r.latencies), r.on_overlay, r.with_item, r.flickers, median(r.cleared_after), maximum(r.cleared_after),
                r.never_cleared > 0 ? (", " + std::to_string(r.never_cleared) + " never").c_str() : "", r.tree_pct, r.player_pct, r.load_start, r.load_end);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Case> chosen;
  const std::vector<Case> known = all_cases();
  for (int i = 1; i < argc; ++i) {
    const auto it = std::find_if(known.begin(), known.end(), [&](const Case& c) { return c.name == argv[i]; });
    if (it == known.end()) {
      std::fprintf(stderr, "no case %s\n", argv[i]);
      return 2;
    }
    chosen.push_back(*it);
  }
  if (chosen.empty()) chosen = known;

  support::TempDir folder;
  World world;
  world.picture = folder.path() / "picture.mp4";
  std::printf("making the %.0f s picture (load average %.2f)\n", kVideoSeconds, support::load_average());
  std::fflush(stdout);
  // Cuts between the first two subtitles, and behind the third and the fifth.
  const std::vector<live_world::Shot> shots = {{live_world::Scene::zoom, 6.5},
                                               {live_world::Scene::life, 7.5},
                                               {live_world::Scene::cells, 10.0},
                                               {live_world::Scene::triangles, 0}};
  if (auto made = live_world::make_picture(world.picture, kVideoSeconds, shots); !made.ok()) {
    std::fprintf(stderr, "%s\n", made.error().chain().c_str());
    return 1;
  }
  auto desktop = app_process::Desktop::start();
  if (!desktop.ok()) {
    std::fprintf(stderr, "%s\n", desktop.error().chain().c_str());
    return 1;
  }
  world.desktop = std::move(desktop).value();
  world.service.rule = [&arrivals = world.arrivals](const std::string& text) {
    arrivals.note(text);
    return "(tr) " + text;
  };
  if (auto started = world.service.start(); !started.ok()) {
    std::fprintf(stderr, "could not start the fake service: %s\n", started.error().chain().c_str());
    return 1;
  }
  world.service.accept_sign_in("tok-bench");
  ::setenv("NO_AT_BRIDGE", "1", 1);

  int failed = 0;
  for (const Case& c : chosen)
    if (!run_case(world, c)) ++failed;
  print_table(world.rows);
  world.service.server.reset();
  world.desktop.reset();
  return failed == 0 ? 0 : 1;
}
