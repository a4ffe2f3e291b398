// The whole application as a process of its own (the test build: the
// shipped executable plus the loopback hook that makes its events and the
// pages' commands observable) under a private X session (Xvfb, openbox,
// xcompmgr) on a private bus with gnome-keyring, with the real recognition
// helper, against a fake translation service on loopback:
//
//   - from starting the process to the control window's page loaded and the
//     overlay's page loaded (its window made), as the user waits for it;
//   - the memory (PSS) of the application's process tree with the control
//     window and the overlay open, and while it translates, with the helper;
//   - the CPU time of the process tree (the application, the helper, the web
//     processes) while it translates a 1280×720 window whose picture does not
//     change;
//   - from a new text shown in the source window to the "screen" event that
//     carries its translation to the overlay, the service answering after
//     100 ms, beside the helper's recognition time for the frame that read it
//     (the application's own "frame ... ocr_ms=" line);
//   - an inline command's round trip from a page: "get_status" invoked by a
//     page of the window "settings" through the permission table, the
//     command surface, the command thread and the state's lock, back to the
//     page's promise (in this process, a test page timing its own calls).
//
// Each result carries the machine's load average when it began: the
// figures are only as quiet as the machine.
//
//   build/bench/app/bench_application      (QV_APP_EXECUTABLE: another test build)

#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/command_surface.h"
#include "app/command_thread.h"
#include "app/commands.h"
#include "common/similarity.h"
#include "context/context.h"
#include "fakes/fake_opener.h"
#include "fakes/fake_shortcuts.h"
#include "integration/app/live_support.h"
#include "integration/app_process/app_process.h"
#include "platform/linux/screen_x11.h"
#include "platform/linux/shell_gtk.h"
#include "support/fake_http_server.h"
#include "support/keyring.h"
#include "support/main_loop.h"
#include "support/painter.h"
#include "support/process_tree.h"
#include "support/temp_dir.h"
#include "support/xsession.h"

namespace test_pages {
const context::AssetTable& assets();
}

namespace {

using Clock = std::chrono::steady_clock;
using app_process::AppProcess;
using namespace std::chrono_literals;

struct World {
  std::optional<app_process::Desktop> desktop;
  live_world::TranslationService service;
  std::unique_ptr<support::TempDir> home;
  int starts = 0;
};
World& world() {
  static World w;
  return w;
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

std::unique_ptr<AppProcess> start_application() {
  app_process::Launch launch = world().desktop->launch(world().home->path(), world().service.server->base_url());
  launch.socket = world().home->path() / ("hook-" + std::to_string(++world().starts));
  // Another test build of the application, to compare with.
  if (const char* other = std::getenv("QV_APP_EXECUTABLE")) launch.executable = other;
  auto started = AppProcess::start(launch);
  return started.ok() ? std::move(started).value() : nullptr;
}

live_world::TextWindow text_window(std::vector<std::string> args) {
  auto painter = support::paint(*world().desktop->session, QV_TEXT_WINDOW, std::move(args));
  if (!painter.ok()) return live_world::TextWindow{};
  return live_world::TextWindow{std::move(painter).value()};
}

// Signs in and starts live translation of `window` into Korean, through the
// commands the control window sends; false when any of them fails.
bool translate_window(AppProcess& app, std::uint32_t window, bool whole_window) {
  const std::string source = R"({"kind":"window","id":)" + std::to_string(window) + "}";
  return app.call("settings", "auth_verify", R"({"email":"ann@example.com","code":"123456"})").ok() &&
         app.call("settings", "configure",
                  R"({"target":"ko","sourceLanguage":"auto","mode":"chat","captureMode":"screen","displayStyle":"cover",)"
                  R"("wholeWindow":)" + std::string(whole_window ? "true" : "false") +
                      R"(,"glossary":{},"source":)" + source + "}")
             .ok() &&
         app.call("settings", "start_stop").ok();
}

// The text without its spaces, in lower case.
std::string squashed(std::string_view text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether an overlay label is the translation of `wanted` (squashed): the
// recogniser may read a space less, a capital more or one letter wrong, and
// the benchmarks time the translation, not the reading. Two texts of the
// change benchmark share their frame ("Find the ... trail") and differ in
// two words, far below this bound.
bool label_matches(std::string_view label, const std::string& wanted) {
  const std::string text = squashed(label);
  return text.find(wanted) != std::string::npos || common::normalized_levenshtein(text, wanted) >= 0.85;
}

// Reads the application's events in order, from where it last stopped.
class EventReader {
 public:
  explicit EventReader(AppProcess& app) : m_app(app) {}
  // Skips every event sent so far.
  void skip_to_now() { m_next += m_app.events_from(m_next).size(); }
  // The first "screen" event to the overlay, from here on, with a label
  // that reads `part` (label_matches).
  std::optional<AppProcess::TimedEvent> wait_for_label(const std::string& part, std::chrono::milliseconds timeout) {
    const std::string wanted = squashed(part);
    std::optional<AppProcess::TimedEvent> found;
    AppProcess::wait_until(
        [&] {
          auto events = m_app.events_from(m_next);
          m_next += events.size();
          for (auto& e : events) {
            if (e.label != "overlay" || e.name != "screen") continue;
            const auto* labels = e.payload.find("labels");
            if (!labels) continue;
            m_last_labels.clear();
            for (const auto& l : labels->items()) {
              if (!l.find("text")) continue;
              m_last_labels += l.find("text")->as_string() + "|";
              if (label_matches(l.find("text")->as_string(), wanted)) {
                found = std::move(e);
                return true;
              }
            }
          }
          return false;
        },
        timeout);
    return found;
  }
  // The labels of the last "screen" event read, for a failure's message.
  const std::string& last_labels() const { return m_last_labels; }

 private:
  AppProcess& m_app;
  std::size_t m_next = 0;
  std::string m_last_labels;
};

// The application's timing line of each pass:
// "frame capture_ms=1.2 ocr_ms=130.5 capture_ocr_ms=132.0 lines=4 ocr_skipped=false".
struct Pass {
  Clock::time_point at;
  double ocr_ms = 0;
  bool recognised = false;
};
std::vector<Pass> passes(const AppProcess& app, std::size_t from_line) {
  std::vector<Pass> out;
  for (const auto& [at, line] : app.stderr_lines_from(from_line)) {
    if (line.rfind("frame ", 0) != 0) continue;
    Pass p{at};
    if (auto ocr = line.find(" ocr_ms="); ocr != std::string::npos) p.ocr_ms = std::atof(line.c_str() + ocr + 8);
    p.recognised = line.find("ocr_skipped=false") != std::string::npos;
    out.push_back(p);
  }
  return out;
}

// CPU seconds so far of the application's process tree by kind of process.
std::map<std::string, double> cpu_by_group(int application) {
  std::map<std::string, double> out;
  for (const auto& p : support::process_tree(application)) {
    std::string group = "other";
    if (p.pid == application) group = "application";
    else if (p.name == "vision-ocr") group = "helper";
    else if (p.name.rfind("WebKit", 0) == 0) group = "web";
    out[group] += p.cpu_seconds;
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The application translating a text window of ours into Korean.
struct Translating {
  live_world::TextWindow window;
  std::unique_ptr<AppProcess> app;
  std::optional<EventReader> events;
};

// Shows `text` in a new text window of `size` ("1280x720") and starts the
// application translating it (the whole window, or the areas it learns)
// until the translation of `first` is on the overlay; nothing, and the
// benchmark skipped with the reason, when it does not get there.
std::optional<Translating> start_translating(benchmark::State& state, const std::string& size, const std::string& text,
                                             bool whole_window, const std::string& first) {
  Translating t;
  t.window = text_window(
      {"--title", "Quest Log", "--class", "TextGame", "--size", size, "--position", "40,40", "--text", text});
  t.app = start_application();
  if (!t.window.painter.process.running() || !t.app || !t.app->wait_started()) {
    state.SkipWithError("the application or the text window did not start");
    return std::nullopt;
  }
  t.events.emplace(*t.app);
  if (!translate_window(*t.app, t.window.painter.id, whole_window) || !t.events->wait_for_label("(ko) " + first, 60s)) {
    state.SkipWithError(("no translation reached the overlay; it shows: " + t.events->last_labels()).c_str());
    return std::nullopt;
  }
  return t;
}

// ---- start-up and memory ----------------------------------------------------

void BM_StartToControlPageAndOverlay(benchmark::State& state) {
  state.counters["load_1min"] = load_average();
  for (auto _ : state) {
    const auto start = Clock::now();
    auto app = start_application();
    if (!app) {
      state.SkipWithError("the application did not start");
      return;
    }
    // The hook answers as soon as the loop runs; the pages' first commands
    // tell that they have loaded.
    const bool loaded = AppProcess::wait_until(
        [&] { return app->page_sent("settings", "get_preferences") && app->page_sent("overlay", "overlay_ready"); },
        30s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!loaded) {
      state.SkipWithError("the pages never loaded");
      return;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_StartToControlPageAndOverlay)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_MemoryWithControlWindowAndOverlay(benchmark::State& state) {
  state.counters["load_1min"] = load_average();
  auto app = start_application();
  if (!app || !app->wait_started()) {
    state.SkipWithError("the application did not start");
    return;
  }
  // The capture worker starts the recognition helper with a warm-up
  // reading when it starts; let that and the pages settle.
  std::optional<int> helper;
  AppProcess::wait_until([&] { return (helper = support::descendant_named(app->pid(), "vision-ocr")).has_value(); },
                         30s);
  std::this_thread::sleep_for(2s);
  double all = 0, without_helper = 0;
  for (auto _ : state) {
    all = support::tree_pss_mb(app->pid());
    without_helper = all - (helper ? support::tree_pss_mb(*helper) : 0.0);
  }
  state.counters["pss_MB"] = all;
  state.counters["pss_without_helper_MB"] = without_helper;
}
BENCHMARK(BM_MemoryWithControlWindowAndOverlay)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same while live translation runs over a window of text, the helper
// reading its frames.
void BM_MemoryWhileTranslatingWithTheHelper(benchmark::State& state) {
  state.counters["load_1min"] = load_average();
  auto translating = start_translating(state, "800x400", "Welcome to the raid|Press start to continue", true,
                                       "Welcome to the raid");
  if (!translating) return;
  AppProcess& app = *translating->app;
  const auto helper = support::descendant_named(app.pid(), "vision-ocr");
  if (!helper) {
    state.SkipWithError("the recognition helper does not run");
    return;
  }
  // A few more frames recognised and translated.
  std::this_thread::sleep_for(3s);
  double all = 0, without_helper = 0;
  for (auto _ : state) {
    all = support::tree_pss_mb(app.pid());
    without_helper = all - support::tree_pss_mb(*helper);
  }
  state.counters["pss_MB"] = all;
  state.counters["pss_without_helper_MB"] = without_helper;
}
BENCHMARK(BM_MemoryWhileTranslatingWithTheHelper)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- live translation ---------------------------------------------------------

// How long the unchanged window is measured: 10 s, or QV_IDLE_SECONDS (a
// longer run to profile).
std::chrono::milliseconds idle_duration() {
  const char* seconds = std::getenv("QV_IDLE_SECONDS");
  const long asked = seconds != nullptr ? std::strtol(seconds, nullptr, 10) : 0;
  return asked > 0 ? std::chrono::milliseconds(1000 * asked) : std::chrono::milliseconds(10s);
}

// Translating a 1280×720 window whose picture does not change: after the
// first recognition every pass finds it unchanged. Nothing of this process
// talks to the application while it is measured.
void BM_CpuWhileTranslatingAnUnchangedWindow(benchmark::State& state) {
  state.counters["load_1min"] = load_average();
  world().service.delay = 0ms;
  auto translating = start_translating(state, "1280x720", "Meet at the north gate|Bring three potions|The bridge is broken",
                                       false, "Meet at the north gate");
  if (!translating) return;
  AppProcess* app = translating->app.get();
  std::this_thread::sleep_for(1s);  // settle: labels drawn, status sent

  for (auto _ : state) {
    const std::size_t lines_before = app->stderr_line_count();
    const auto before = cpu_by_group(app->pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(idle_duration());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto after = cpu_by_group(app->pid());
    double tree = 0;
    for (const auto& [group, cpu] : after) {
      const double used = cpu - (before.count(group) ? before.at(group) : 0.0);
      state.counters[group + "_pct"] = 100.0 * used / seconds;
      tree += used;
    }
    state.counters["app_tree_pct"] = 100.0 * tree / seconds;
    const auto seen = passes(*app, lines_before);
    state.counters["passes_per_s"] = static_cast<double>(seen.size()) / seconds;
    state.counters["recognitions"] =
        static_cast<double>(std::count_if(seen.begin(), seen.end(), [](const Pass& p) { return p.recognised; }));
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_CpuWhileTranslatingAnUnchangedWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// A new text in the source window until the "screen" event carrying its
// translation to the overlay, the service answering after 100 ms; each round
// a text not seen before.
void BM_TextChangeToTranslatedOverlay(benchmark::State& state) {
  state.counters["load_1min"] = load_average();
  world().service.delay = 100ms;
  auto translating = start_translating(state, "1280x720", "Welcome back", false, "Welcome back");
  if (!translating) return;
  AppProcess* app = translating->app.get();
  EventReader& events = *translating->events;
  live_world::TextWindow& window = translating->window;
  std::this_thread::sleep_for(500ms);

  const char* words[] = {"amber", "birch", "cedar", "delta", "ember", "fjord", "glade", "heron", "inlet", "juniper",
                         "kestrel", "lagoon", "meadow", "nectar", "orchid", "prairie", "quarry", "raven", "summit",
                         "thistle", "upland", "violet", "willow", "yarrow", "zephyr"};
  std::vector<double> latency, recognition, beyond;
  int round = 0;
  for (auto _ : state) {
    const std::string text = std::string("Find the ") + words[round % 25] + " " + words[(round * 7 + 3) % 25] + " trail";
    ++round;
    events.skip_to_now();
    const std::size_t lines_before = app->stderr_line_count();
    if (!window.show(text)) {
      state.SkipWithError("the text window did not redraw");
      return;
    }
    const auto changed = Clock::now();
    auto shown = events.wait_for_label("(ko) " + text, 20s);
    if (!shown) {
      state.SkipWithError(("no translation of \"" + text + "\" reached the overlay; it shows: " + events.last_labels()).c_str());
      return;
    }
    const double ms = std::chrono::duration<double, std::milli>(shown->at - changed).count();
    // The last pass that recognised a picture before the event read the
    // text that was translated; an earlier one after the change had begun
    // before it, on the old picture, or read too soon. Each round's
    // readings go to standard error as "<ocr_ms>@<ms after the change>".
    double read_ms = 0;
    std::string readings;
    for (const Pass& p : passes(*app, lines_before))
      if (p.recognised && p.at > changed && p.at <= shown->at) {
        read_ms = p.ocr_ms;
        char one[48];
        std::snprintf(one, sizeof one, " %.0f@%.0f", p.ocr_ms, std::chrono::duration<double, std::milli>(p.at - changed).count());
        readings += one;
      }
    std::fprintf(stderr, "round %d: %.0f ms to the overlay; readings%s\n", round, ms, readings.c_str());
    latency.push_back(ms);
    recognition.push_back(read_ms);
    beyond.push_back(ms - read_ms);
    state.SetIterationTime(ms / 1000.0);
    // Let the label settle before the next change (QV_CHANGE_PAUSE_MS: a
    // longer rest, as a window at rest for a while has).
    const char* pause = std::getenv("QV_CHANGE_PAUSE_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(pause ? std::atoi(pause) : 300));
  }
  state.counters["median_ms"] = median(latency);
  state.counters["max_ms"] = latency.empty() ? 0.0 : *std::max_element(latency.begin(), latency.end());
  state.counters["recognition_median_ms"] = median(recognition);
  state.counters["beyond_recognition_median_ms"] = median(beyond);
  state.counters["beyond_recognition_max_ms"] = beyond.empty() ? 0.0 : *std::max_element(beyond.begin(), beyond.end());
  world().service.delay = 0ms;
}
BENCHMARK(BM_TextChangeToTranslatedOverlay)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// ---- a page's round trip, in this process ------------------------------------

struct InProcess {
  std::unique_ptr<context::ApplicationContext> context;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<platform::X11Screen> screen;
  std::unique_ptr<app::ThreadTimer> timer;
  std::unique_ptr<capture::VisibilityCache> visibility;
  std::unique_ptr<app::State> state;
  std::unique_ptr<app::App> app;
  fakes::FakeShortcuts shortcuts;
  fakes::FakeOpener opener;
  std::unique_ptr<app::Desktop> desktop;
  std::unique_ptr<app::CommandThread> command_thread;
  std::unique_ptr<common::ThreadPool> pool;
  std::unique_ptr<app::CommandSurface> surface;
  int loaded = 0;
  int reports = 0;
  double round_trip_ms = 0;
};
InProcess& in_process() {
  static InProcess p;
  return p;
}

bool set_up_in_process() {
  InProcess& p = in_process();
  if (p.shell) return true;
  auto built = context::build_context(test_pages::assets());
  if (!built.ok()) return false;
  p.context = std::make_unique<context::ApplicationContext>(std::move(built).value());
  p.context->windows.clear();
  auto shell = platform::create_gtk_shell(*p.context);
  if (!shell.ok()) return false;
  p.shell = std::move(shell).value();
  auto screen = platform::X11Screen::create({});
  if (!screen.ok()) return false;
  p.screen = std::move(screen).value();
  common::Clock& clock = common::system_clock();
  p.timer = std::make_unique<app::ThreadTimer>(clock);
  p.visibility = std::make_unique<capture::VisibilityCache>(clock);
  p.state = std::make_unique<app::State>(app::ProviderKeys{}, nullptr, clock);
  p.app = std::make_unique<app::App>(app::App{*p.state, *p.shell, *p.screen, clock, *p.timer, *p.visibility});
  p.desktop = std::make_unique<app::Desktop>(app::Desktop{p.shortcuts, p.opener, {}});
  p.command_thread = std::make_unique<app::CommandThread>();
  p.pool = std::make_unique<common::ThreadPool>(2);
  p.surface = std::make_unique<app::CommandSurface>(*p.command_thread, *p.pool);
  app::install_commands(*p.surface, *p.app, *p.desktop);
  // The test page's own reports; everything else is the application's.
  p.shell->set_dispatcher([application = p.surface->invoke_handler()](platform::CommandRequest request,
                                                                       platform::Reply reply) {
    if (request.name == "loaded") {
      ++in_process().loaded;
      reply.resolve("null");
    } else if (request.name == "report") {
      const auto* data = request.args.find("data");
      if (data && data->is_number()) in_process().round_trip_ms = data->as_double();
      ++in_process().reports;
      reply.resolve("null");
    } else {
      application(std::move(request), std::move(reply));
    }
  });
  platform::WindowOptions o;
  o.label = "settings";
  o.url = "index.html?case=commands";
  o.size = platform::LogicalSize{400, 300};
  if (!p.shell->create_window(o).ok()) return false;
  return support::pump_until([&] { return p.loaded > 0; }, 30s);
}

void BM_InlineCommandRoundTripFromPage(benchmark::State& state) {
  if (!set_up_in_process()) {
    state.SkipWithError("the page never loaded");
    return;
  }
  InProcess& p = in_process();
  constexpr int kPerIteration = 100;
  for (auto _ : state) {
    const int before = p.reports;
    (void)p.shell->emit_to("settings", "measure-command",
                           R"({"name":"get_status","args":{},"count":)" + std::to_string(kPerIteration) + "}");
    if (!support::pump_until([&] { return p.reports > before; }, 30s)) {
      state.SkipWithError("no measurement");
      return;
    }
    state.SetIterationTime(p.round_trip_ms / 1000.0);
  }
}
BENCHMARK(BM_InlineCommandRoundTripFromPage)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  auto desktop = app_process::Desktop::start();
  if (!desktop.ok()) {
    fprintf(stderr, "%s\n", desktop.error().chain().c_str());
    return 1;
  }
  world().desktop = std::move(desktop).value();
  if (auto started = world().service.start(); !started.ok()) {
    fprintf(stderr, "could not start the fake service: %s\n", started.error().chain().c_str());
    return 1;
  }
  world().home = std::make_unique<support::TempDir>();
  auto json = [](std::string body) {
    support::FakeReply r;
    r.body = std::move(body);
    return r;
  };
  world().service.server->reply("/v1/auth/verify", json(R"({"token":"tok-bench","expires_in":86400})"));
  world().service.server->reply("/v1/me", json(R"({"balance":100000})"));
  ::setenv("NO_AT_BRIDGE", "1", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The surface's threads go before the state they reach.
  in_process().surface.reset();
  in_process().pool.reset();
  in_process().command_thread.reset();
  in_process().shell.reset();
  world().service.server.reset();
  world().home.reset();
  world().desktop.reset();
  return 0;
}
