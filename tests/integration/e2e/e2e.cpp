#include "e2e.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "common/process.h"
#include "common/similarity.h"
#include "support/main_loop.h"
#include "x11_probe.h"

// After our headers and GoogleTest's: Xlib's macros would break them.
#include <X11/Xlib.h>
#undef Status
#undef Bool
#undef None

namespace e2e {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string trimmed(std::string_view text) {
  // The end never moves below the start, so text of blanks alone gives an empty string. The casts
  // matter: std::isspace is undefined for a negative char, which UTF-8 bytes can be.
  std::size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return std::string(text.substr(a, b - a));
}

// Lower-case ASCII letters, digits and single spaces: what a comparison of
// recognised text with the expected text should look at.
std::string comparable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are parts of UTF-8 letters and are kept, so "Español" does not fall apart
    // at the ñ.
    if (std::isalnum(u) || u >= 0x80) {
      out += static_cast<char>(std::tolower(u));
    } else if (!out.empty() && out.back() != ' ') {
      // A run of blanks and punctuation becomes one space, and none is added at the start: "Wait
      // -- here!" ends up as "wait here" once the last space is dropped.
      out += ' ';
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Polls `done` every `interval` while the loop turns (the panel answers the
// tray from it).
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
  const auto deadline = SteadyClock::now() + timeout;
  while (true) {
    // Checked before the deadline, so the condition is tried at least once even with a timeout of
    // zero. The last try may come up to about one interval after the deadline.
    if (done()) return true;
    if (SteadyClock::now() > deadline) return false;
    const auto next = SteadyClock::now() + interval;
    // The condition here is just time passing; the extra 50 ms keep the limit of pump_until from
    // ending the pause before the interval is over.
    support::pump_until([&] { return SteadyClock::now() >= next; }, interval + 50ms);
  }
}

// A missing key and a value that is not a string both give an empty string, so callers cannot tell
// these from a text that is really empty.
std::string text_of(const Value& v, std::string_view key) {
  const Value* f = v.find(key);
  return f && f->is_string() ? f->as_string() : std::string();
}

// Keeps the order of the view's labels; a view without a label array gives an empty list, the same
// as one with no labels.
std::vector<std::string> label_texts(const Value& view) {
  std::vector<std::string> out;
  if (const Value* labels = view.find("labels"); labels && labels->is_array())
    for (const Value& l : labels->items()) out.push_back(text_of(l, "text"));
  return out;
}

}  // namespace

// Maps the page labels used by the hook to the titles find_x_window searches for, so these strings
// must equal the titles the application gives its windows. An unknown label is taken as its own
// title.
std::string title_of(const std::string& label) {
  if (label == "settings") return "Quindaveral";
  if (label == "overlay") return "Translation overlay";
  if (label == "picker") return "Select region";
  if (label == "zone-editor") return "Adjust translation zone";
  if (label == "reply") return "Reply";
  return label;
}

// ---- the service ------------------------------------------------------------------

common::Result<std::unique_ptr<FakeService>> FakeService::start() {
  auto service = std::unique_ptr<FakeService>(new FakeService());
  QV_ASSIGN(service->m_http, support::FakeHttpServer::start());
  // Captures nothing and is copied into the handlers below, because they are called after this
  // function has returned.
  auto json = [](std::string body, int status = 200) {
    support::FakeReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  support::FakeHttpServer& http = *service->m_http;
  // Accepts one address only. No code is sent anywhere: sign_in sees from the request count that a
  // code was asked for, then types the fixed one.
  http.handle("/v1/auth/start", [json](const support::RecordedRequest& request) {
    auto body = common::json::parse(request.body);
    if (!body.ok() || text_of(*body, "email") != kEmail) return json(R"({"error":"unknown address"})", 400);
    return json("{}");
  });
  http.handle("/v1/auth/verify", [json](const support::RecordedRequest& request) {
    auto body = common::json::parse(request.body);
    if (!body.ok() || text_of(*body, "email") != kEmail || text_of(*body, "code") != kCode)
      return json(R"({"error":"wrong code"})", 400);
    // The token given out here is the one that /v1/me and /v1/translate compare with, so a client
    // gets past them only after this step.
    return json(std::string(R"({"token":")") + kToken + R"(","expires_in":86400})");
  });
  http.handle("/v1/me", [json](const support::RecordedRequest& request) {
    // The header is compared as an optional, so a request without it is unequal too and gets the
    // 401.
    if (request.header("Authorization") != std::optional<std::string>(std::string("Bearer ") + kToken))
      return json(R"({"error":"unauthorized"})", 401);
    return json(R"({"balance":)" + std::to_string(kBalance) + "}");
  });
  http.reply("/v1/auth/logout", json("{}"));
  // A raw pointer is enough: the service owns the server that holds this handler, and returning
  // the unique_ptr moves the pointer, not the object it points to.
  http.handle("/v1/translate", [raw = service.get()](const support::RecordedRequest& request) {
    return raw->answer_translate(request);
  });
  return service;
}

void FakeService::translate(const std::string& text, const std::string& translation) {
  // The mutex guards the table and the delay, which a test may change while a request is being
  // answered.
  std::lock_guard lock(m_mutex);
  m_table.emplace_back(text, translation);
}

void FakeService::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(m_mutex);
  m_delay = delay;
}

// Answers the lines in the order they came, each under the id it was sent with. A body that does
// not parse, or has no array of lines, still gets status 200 with an empty list of translations.
support::FakeReply FakeService::answer_translate(const support::RecordedRequest& request) {
  support::FakeReply reply;
  if (request.header("Authorization") != std::optional<std::string>(std::string("Bearer ") + kToken)) {
    reply.status = 401;
    reply.body = R"({"error":"unauthorized"})";
    return reply;
  }
  auto body = common::json::parse(request.body);
  Value translations = Value::array();
  if (body.ok() && body->find("lines") && body->find("lines")->is_array()) {
    std::lock_guard lock(m_mutex);
    for (const Value& item : body->find("lines")->items()) {
      const std::string text = text_of(item, "text");
      // A text the test did not register comes back marked, so it stands out in the views and
      // matches no expected translation.
      std::string translation = "untranslated: " + trimmed(text);
      // Runs through the whole table without stopping, so when a text was registered twice the
      // later translation wins. Case and punctuation do not count in the match.
      for (const auto& [known, answer] : m_table)
        if (comparable(known) == comparable(text)) translation = answer;
      Value t = Value::object();
      t.set("id", text_of(item, "id"));
      t.set("text", translation);
      translations.push(std::move(t));
    }
  }
  Value answer = Value::object();
  answer.set("balance", static_cast<std::uint64_t>(kBalance));
  answer.set("translations", std::move(translations));
  reply.body = common::json::to_json(answer);
  {
    // The lock taken for the table has ended with its block, so locking the same mutex again
    // cannot deadlock. The 401 above returns before this point and is therefore not delayed.
    std::lock_guard lock(m_mutex);
    reply.delay_ms = m_delay;
  }
  return reply;
}

// Rebuilt on each call from the server's own record of requests. Bodies that do not parse are left
// out, so the list can be shorter than the number of requests.
std::vector<TranslateRequest> FakeService::translate_requests() const {
  std::vector<TranslateRequest> out;
  for (const auto& r : m_http->requests("/v1/translate")) {
    auto body = common::json::parse(r.body);
    if (!body.ok()) continue;
    TranslateRequest t{text_of(*body, "purpose"), text_of(*body, "source"), text_of(*body, "target"), {}};
    if (const Value* lines = body->find("lines"); lines && lines->is_array())
      for (const Value& item : lines->items()) t.texts.push_back(text_of(item, "text"));
    out.push_back(std::move(t));
  }
  return out;
}

// Flattens the requests in order and keeps duplicates: a line sent twice is listed twice, which
// lets a test notice repeated requests.
std::vector<std::string> FakeService::translated_texts() const {
  std::vector<std::string> out;
  for (const auto& r : translate_requests()) out.insert(out.end(), r.texts.begin(), r.texts.end());
  return out;
}

// ---- the desktop ---------------------------------------------------------------------

Desktop& desktop() {
  // Made on first use and empty until DesktopEnvironment::SetUp fills it, so helpers that use the
  // session or the service must not run before that.
  static Desktop d;
  return d;
}

void DesktopEnvironment::SetUp() {
  // Room for the control window beside a game's window.
  auto base = app_process::Desktop::start({.width = 1600, .height = 900, .compositor = true});
  ASSERT_TRUE(base.ok()) << base.error().chain();
  desktop().base = std::move(base).value();
  auto service = FakeService::start();
  ASSERT_TRUE(service.ok()) << service.error().chain();
  desktop().service = std::move(service).value();
  desktop().panel = support::StatusNotifierWatcher::start();
  // The panel owns its bus name only after the loop has turned for a while. Waiting here means an
  // application started later finds a tray to register with.
  ASSERT_TRUE(support::pump_until([] { return desktop().panel->owned(); })) << "the stand-in panel got no bus name";
}

void DesktopEnvironment::TearDown() {
  // Taken down in the reverse order of SetUp: the panel and the service go before the session they
  // were started after.
  desktop().panel.reset();
  desktop().service.reset();
  desktop().base = {};
}

// A command that could not be run gives -1, so a check for 0 fails for it just as for a command
// that returned an error.
int run(std::vector<std::string> argv) { return support::run(*desktop().base.session, std::move(argv)).value_or(-1); }

// A failed command looks like one that printed nothing; find_x_window then reports that there is
// no such window.
std::string run_output(std::vector<std::string> argv) {
  return support::run_output(*desktop().base.session, std::move(argv)).value_or("");
}

// ---- the screen ------------------------------------------------------------------------

std::optional<std::uint32_t> find_x_window(const std::string& pattern, bool only_visible) {
  // The pattern is a regular expression matched against window titles, so "^Reply" also finds a
  // longer title that begins that way, while a closing "$" asks for the whole title.
  std::vector<std::string> argv = {"xdotool", "search"};
  if (only_visible) argv.push_back("--onlyvisible");
  argv.insert(argv.end(), {"--name", pattern});
  std::istringstream ids(run_output(std::move(argv)));
  unsigned long id = 0;
  // Takes the first id when several windows match. With no output the read fails and the answer is
  // empty.
  if (ids >> id) return static_cast<std::uint32_t>(id);
  return std::nullopt;
}

std::optional<ScreenRect> window_rect(std::uint32_t window) {
  // Asked of the server: xdotool's "getwindowgeometry" counts a window
  // manager's frame offset twice.
  Display* dpy = XOpenDisplay(desktop().base.session->display().c_str());
  if (!dpy) return std::nullopt;
  // Xlib's default handler ends the whole process on an error, and the window may close between
  // the search and this query. With this handler the calls below just return zero and the result
  // stays empty.
  auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::optional<ScreenRect> out;
  ::Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  // The first call gives a position relative to the parent window, so the second replaces it with
  // the position on the root. For a window at 4,24 inside a frame at 100,50 the first says 4,24
  // and the second 104,74.
  if (XGetGeometry(dpy, window, &root, &x, &y, &width, &height, &border, &depth) &&
      XTranslateCoordinates(dpy, window, root, 0, 0, &x, &y, &child))
    out = ScreenRect{x, y, static_cast<int>(width), static_cast<int>(height)};
  // Makes the server deal with what is still pending while the quiet handler is in place; a late
  // error would otherwise reach the previous one.
  XSync(dpy, False);
  XSetErrorHandler(previous);
  XCloseDisplay(dpy);
  return out;
}

// The helper is made at the first call and kept for later ones; if that fails, the next call tries
// again. The folder is declared before it and so is destroyed after it at exit, as the helper was
// given that path.
std::vector<SeenLine> read_screen(const ScreenRect& rect, Ink ink) {
  static support::TempDir folder;
  static std::optional<ocr::NativeOcr> helper;
  std::vector<SeenLine> out;
  if (!helper) {
    ocr::NativeOcrOptions options;
    options.folder = folder.path();
    auto made = ocr::NativeOcr::create(options);
    if (!made.ok()) {
      ADD_FAILURE() << "the recognition helper: " << made.error().chain();
      return out;
    }
    helper.emplace(std::move(made).value());
  }
  std::vector<std::uint8_t> pixels =
      x11_probe::screen_image(desktop().base.session->display(), rect.x, rect.y, rect.width, rect.height);
  // No picture is not counted as a failure: the waiting callers simply take the next one.
  if (pixels.empty()) return out;
  if (ink == Ink::LightOnly) {
    // Light pixels become black ink on white, everything darker white.
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
      // The weights add up to 1000, so the result stays within 0 to 255. A pixel of 200,100,50
      // gives 124 and turns white; pure green gives 149 and turns black.
      const int luma = (299 * pixels[i] + 587 * pixels[i + 1] + 114 * pixels[i + 2]) / 1000;
      const std::uint8_t v = luma >= 128 ? 0 : 255;
      pixels[i] = pixels[i + 1] = pixels[i + 2] = v;
    }
  }
  auto lines = helper->recognize({static_cast<std::uint32_t>(rect.width), static_cast<std::uint32_t>(rect.height), pixels});
  if (!lines.ok()) {
    ADD_FAILURE() << "recognising the screenshot: " << lines.error().chain();
    return out;
  }
  // The helper's boxes are relative to the picture. Adding the corner of the rectangle puts them
  // in screen coordinates, which is why tests subtract the overlay's position again.
  for (const ocr::Line& l : *lines)
    out.push_back({trimmed(l.text), {rect.x + static_cast<int>(l.bbox.x), rect.y + static_cast<int>(l.bbox.y),
                                     static_cast<int>(l.bbox.width), static_cast<int>(l.bbox.height)}});
  return out;
}

// Scores each line, alone and joined with lines beneath it, against the text and returns the best
// one if it is close enough. The text needs at least one letter or digit: one that compares as
// empty is contained in every line.
std::optional<SeenLine> find_line(const std::vector<SeenLine>& lines, const std::string& text) {
  const std::string want = comparable(text);
  std::optional<SeenLine> best;
  double best_score = 0;
  auto consider = [&](const SeenLine& l, bool joined) {
    const std::string seen = comparable(l.text);
    double score = common::normalized_levenshtein(seen, want);
    // A line may hold the text with more beside it (two labels side by
    // side); lines joined must be the text itself, or a line above (the
    // source line over its translation) would count.
    if (!joined && seen.find(want) != std::string::npos) score = 1.0;
    // Strictly greater, so on a tie the candidate met first stays, and a line that matches fully
    // by itself is not replaced by a longer join.
    if (score > best_score) best_score = score, best = l;
  };
  for (const SeenLine& first : lines) {
    // A translation longer than its line wraps inside its label: the
    // helper reads it as lines one under the other (in no set order).
    SeenLine run = first;
    consider(run, false);
    for (int more = 0; more < 2; ++more) {
      const SeenLine* next = nullptr;
      for (const SeenLine& l : lines) {
        // For a line at y 100 and 20 px high, another of the same height counts as below when its
        // top is between 110 and 140. A neighbour at y 102 is thus on the same row, and one at 150
        // belongs to something else.
        const bool below = l.box.y >= run.box.y + run.box.height / 2 &&
                           l.box.y <= run.box.y + run.box.height + l.box.height &&
                           // Side by side in part: left-aligned or centred.
                           l.box.x < run.box.x + run.box.width && run.box.x < l.box.x + l.box.width;
        // Of the lines that qualify the topmost is taken, because the order of the list says
        // nothing about where they are.
        if (below && (!next || l.box.y < next->box.y)) next = &l;
      }
      if (!next) break;
      // The right edge has to be worked out before the left one changes. With a run from 50 to 150
      // and a next line from 30 to 170, right is 170, x becomes 30 and the width 140.
      const int right = std::max(run.box.x + run.box.width, next->box.x + next->box.width);
      run.text += " " + next->text;
      run.box.x = std::min(run.box.x, next->box.x);
      run.box.width = right - run.box.x;
      run.box.height = next->box.y + next->box.height - run.box.y;
      consider(run, true);
    }
  }
  // The margin below a full score allows for a few misread letters. An empty list leaves the score
  // at 0 and gives no line.
  if (best_score >= 0.85) return best;
  return std::nullopt;
}

std::string joined(const std::vector<SeenLine>& lines) {
  std::string out;
  for (const SeenLine& l : lines)
    out += "  \"" + l.text + "\" at " + std::to_string(l.box.x) + "," + std::to_string(l.box.y) + " " +
           std::to_string(l.box.width) + "x" + std::to_string(l.box.height) + "\n";
  return out.empty() ? "  (nothing)\n" : out;
}

bool TextWindow::show(const std::string& text) { return support::show_lines(painter, text); }

common::Result<TextWindow> open_text_window(const std::string& title, const std::string& app_class,
                                            const std::string& size, const std::string& position,
                                            const std::string& font, const std::string& text) {
  QV_ASSIGN(support::Painter painter,
            support::paint(*desktop().base.session, QV_TEXT_WINDOW,
                           {"--title", title, "--class", app_class, "--size", size, "--position", position, "--font",
                            font, "--text", text}));
  return TextWindow{std::move(painter)};
}

// ---- pages ----------------------------------------------------------------------------------

bool Element::has_class(const std::string& name) const {
  // Compares whole words, so "selected" is not found in "unselected".
  std::istringstream words(classes);
  for (std::string w; words >> w;)
    if (w == name) return true;
  return false;
}

std::ostream& operator<<(std::ostream& out, const Element& e) {
  // The error goes first: a failed query fills in nothing else and would otherwise print as an
  // element that was not found.
  if (!e.error.empty()) return out << "<" << e.error << ">";
  if (!e.found) return out << "<not found>";
  return out << "<" << e.count << " found, " << e.x << "," << e.y << " " << e.width << "x" << e.height << " text \""
             << e.text << "\"" << (e.value ? " value \"" + *e.value + "\"" : "") << " class \"" << e.classes << "\""
             << (e.disabled ? " disabled" : "") << (e.visible ? " visible" : " hidden")
             << (e.hit == "self" ? "" : " covered by " + e.hit) << ">";
}

// ---- a journey --------------------------------------------------------------------------------

void Journey::SetUp() { support::arm_catch_all_timer(support::kTestCatchAllSeconds); }

void Journey::TearDown() {
  // The picture has to be taken while the application still runs. The timer is changed last, so it
  // also covers a hang while the application closes.
  if (HasFailure()) snapshot("failed");
  m_app.reset();
  support::arm_catch_all_timer(0);
}

AppProcess& Journey::start_app() {
  // The previous process is dropped before the next one starts on the same home folder, so a
  // second start finds what the first one saved and never runs beside it.
  m_app.reset();
  app_process::Launch launch = desktop().base.launch(m_home.path(), desktop().service->base_url());
  // A new name for each start (hook-1, hook-2), so a socket left by the previous run is not in the
  // way.
  launch.socket = m_home.path() / ("hook-" + std::to_string(++m_starts));
  // What the application does later (closing the toast) happens when the
  // journey lets the time pass, not while a busy machine is still drawing.
  launch.env.emplace_back("QV_TEST_TIMER", "stepped");
  auto started = AppProcess::start(launch);
  if (!started.ok()) {
    ADD_FAILURE() << started.error().message();
    // There is no application to return a reference to, so the whole program stops here.
    std::abort();
  }
  m_app = std::move(started).value();
  // The control window ready: what the user waits for. (The overlay's page
  // may load only once the overlay is first shown.)
  if (!m_app->wait_until([&] { return m_app->page_sent("settings", "account_refresh"); },
                         2 * support::kHangDeadline)) {
    ADD_FAILURE() << "the application did not start\n" << diagnostics();
  }
  return *m_app;
}

void Journey::click_tray(const std::string& entry) {
  support::StatusNotifierWatcher& panel = *desktop().panel;
  ASSERT_TRUE(wait_until([&] { return !panel.items().empty(); })) << "the tray icon never registered";
  // The icon registers before its menu is exported: a panel shows the menu
  // when it is there.
  common::Status clicked = common::Error("not clicked");
  // Repeats until a click is accepted and then stops, so the entry is chosen once. The last error
  // is kept for the message below. The last item in the list is the one clicked.
  wait_until([&] { return (clicked = support::StatusNotifierWatcher::click(panel.items().back(), entry)).ok(); });
  ASSERT_TRUE(clicked.ok()) << "tray entry " << entry << ": " << clicked.error().message();
}

void Journey::quit_from_tray() {
  click_tray("Quit");
  auto status = m_app->wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running after Quit\n" << diagnostics();
  // The application object stays set although its process has ended; start_app or TearDown lets go
  // of it.
  EXPECT_EQ(*status, 0);
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file. The
// content is read in binary, in pieces: 5000 bytes arrive as 4096 and then 904.
std::string Journey::read_config(const std::string& name) const {
  std::string text;
  FILE* f = std::fopen((config_folder() / name).c_str(), "rb");
  if (!f) return text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  std::fclose(f);
  return text;
}

Element Journey::element(const std::string& window, const std::string& selector) {
  Element e;
  Value args = Value::object();
  args.set("window", window);
  args.set("selector", selector);
  auto answer = m_app->call_args("", "hook.element", std::move(args));
  if (!answer.ok()) {
    // The error is handed back in the element and not reported as a test failure, because most
    // callers poll and may succeed on a later try.
    e.error = answer.error().message();
    return e;
  }
  const Value& v = *answer;
  // A key that is missing or of another type reads as 0, and as false in the helper for flags, so
  // a partial answer never throws the reading off.
  auto number = [&](std::string_view key) {
    const Value* f = v.find(key);
    return f && f->is_number() ? f->as_double() : 0.0;
  };
  auto flag = [&](std::string_view key) {
    const Value* f = v.find(key);
    return f && f->is_bool() && f->as_bool();
  };
  e.found = flag("found");
  e.count = static_cast<int>(number("count"));
  e.x = number("x");
  e.y = number("y");
  e.width = number("width");
  e.height = number("height");
  e.text = text_of(v, "text");
  // Stays unset for an element without a value, which differs from a field that is present and
  // empty.
  if (const Value* value = v.find("value"); value && value->is_string()) e.value = value->as_string();
  e.classes = text_of(v, "classes");
  e.disabled = flag("disabled");
  e.focused = flag("focused");
  e.visible = flag("visible");
  e.hit = text_of(v, "hit");
  return e;
}

Element Journey::wait_element(const std::string& window, const std::string& selector,
                              const std::function<bool(const Element&)>& ok, std::chrono::milliseconds timeout) {
  // Holds the reading that satisfied the condition or, after the timeout, simply the last one.
  // Nothing is reported here, so callers have to check what they get.
  Element last;
  poll_until([&] { return ok(last = element(window, selector)); }, timeout, 50ms);
  return last;
}

std::optional<std::pair<int, int>> Journey::screen_point(const std::string& window, double x, double y) {
  auto id = find_x_window("^" + title_of(window));
  if (!id) return std::nullopt;
  auto rect = window_rect(*id);
  if (!rect) return std::nullopt;
  // Page coordinates are added to the window's corner, which takes one page pixel as one screen
  // pixel. In a window at 540,250 the point 500.6,480 becomes 1040,730.
  return std::make_pair(rect->x + static_cast<int>(x), rect->y + static_cast<int>(y));
}

void Journey::scroll_into_view(const std::string& window, const std::string& selector) {
  // Out of the page's view a click at its middle reaches nothing: the user
  // turns the wheel over the page until it is there.
  for (int turn = 0; turn < 40; ++turn) {
    // Measured afresh on each turn. An element that is missing or hidden cannot be reached with
    // the wheel, so the loop leaves it to the caller's own wait.
    const Element e = element(window, selector);
    // Above the view (partly under a header that stays), or below it.
    if (!e.found || !e.visible || (e.y >= 0 && !e.hit.empty())) return;
    auto id = find_x_window("^" + title_of(window));
    auto rect = id ? window_rect(*id) : std::nullopt;
    if (!rect) return;
    // Wheel events go to the window under the pointer, so it is put in the middle of the page
    // first.
    ASSERT_EQ(run({"xdotool", "mousemove", "--sync", std::to_string(rect->x + rect->width / 2),
                   std::to_string(rect->y + rect->height / 2)}),
              0);
    // Buttons 4 and 5 are the wheel up and down in X. A negative y means the element is above the
    // view.
    ASSERT_EQ(run({"xdotool", "click", e.y < 0 ? "4" : "5"}), 0);
    // Waits for the page to move before turning again, so that turns do not pile up and overshoot.
    // If nothing moves the wait ends after 2 seconds.
    wait_element(window, selector, [&](const Element& now) { return now.y != e.y; }, 2s);
  }
}

// Scrolls first, because an element out of view never becomes usable, and takes the position after
// that. A failed ASSERT leaves only this helper, not the test that called it; the same holds for
// the other helpers here.
void Journey::click(const std::string& window, const std::string& selector) {
  scroll_into_view(window, selector);
  const Element e = wait_usable(window, selector);
  ASSERT_TRUE(e.usable()) << window << " " << selector << " cannot be clicked: " << e << "\n" << diagnostics();
  auto point = screen_point(window, e.x + e.width / 2, e.y + e.height / 2);
  ASSERT_TRUE(point.has_value()) << "no window shows " << window;
  ASSERT_EQ(run({"xdotool", "mousemove", "--sync", std::to_string(point->first), std::to_string(point->second)}), 0);
  ASSERT_EQ(run({"xdotool", "click", "1"}), 0);
  snapshot("click " + window + " " + selector);
}

void Journey::snapshot(const std::string& what) {
  // For looking at a journey: QV_E2E_SNAPSHOTS=<folder> keeps a picture of
  // the screen after each action.
  const char* folder = std::getenv("QV_E2E_SNAPSHOTS");
  if (!folder || !*folder) return;
  // Gives the page time to draw the result of the action; the pause costs nothing in runs that
  // keep no pictures.
  std::this_thread::sleep_for(300ms);
  // "click settings #toggle" as the first picture becomes 1_click_settings__toggle. Slashes are
  // replaced as well, so the name stays inside the folder.
  std::string name = std::to_string(++m_snapshots) + " " + what;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  // The result is ignored on purpose: a picture that could not be taken does not fail the journey.
  run({"import", "-window", "root", std::string(folder) + "/" + name + ".png"});
}

// Keys go to whatever has the focus, so click the field first. The "--" keeps a text that begins
// with a dash from being read as an option.
void Journey::type(const std::string& text) { ASSERT_EQ(run({"xdotool", "type", "--delay", "40", "--", text}), 0); }

void Journey::key(const std::string& keys) { ASSERT_EQ(run({"xdotool", "key", "--delay", "40", keys}), 0); }

void Journey::drag(int x0, int y0, int x1, int y1) {
  ASSERT_EQ(run({"xdotool", "mousemove", "--sync", std::to_string(x0), std::to_string(y0)}), 0);
  ASSERT_EQ(run({"xdotool", "mousedown", "1"}), 0);
  // Through points between, as a hand moves.
  for (int step = 1; step <= 8; ++step) {
    // Multiplies before dividing and counts from the start each time, so rounding does not add up.
    // Over 700 px the steps land at 87, 175, 262 and so on, and the eighth is exactly 700.
    const int x = x0 + (x1 - x0) * step / 8, y = y0 + (y1 - y0) * step / 8;
    ASSERT_EQ(run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}), 0);
  }
  ASSERT_EQ(run({"xdotool", "mouseup", "1"}), 0);
}

Value Journey::status() {
  auto s = m_app->call("settings", "get_status");
  return s.ok() ? *s : Value();
}

bool Journey::running() {
  // A failed call gives a value without "running" and so reads as not running.
  const Value s = status();
  const Value* r = s.find("running");
  return r && r->is_bool() && r->as_bool();
}

// Take this before the action that should bring a new view and pass it to wait_screen as "after":
// with 5 views so far, numbers 0 to 4 are skipped and the search begins at number 5.
std::size_t Journey::screen_count() { return m_app->payloads("overlay", "screen").size(); }

std::optional<Value> Journey::wait_screen(const std::vector<std::string>& texts, std::size_t after,
                                          std::chrono::milliseconds timeout) {
  std::vector<std::string> want = texts;
  // Both sides are sorted, so the order of the labels does not matter but their number does: a
  // view with one label more or a text shown twice does not match.
  std::sort(want.begin(), want.end());
  std::optional<Value> found;
  std::size_t seen_events = 0, seen_screens = 0;
  poll_until(
      [&] {
        // Asks only for events not looked at yet, so a long wait does not go through the whole
        // history at every poll.
        for (auto& e : m_app->events_from(seen_events)) {
          ++seen_events;
          if (e.label != "overlay" || e.name != "screen") continue;
          if (seen_screens++ < after) continue;
          std::vector<std::string> have = label_texts(e.payload);
          std::sort(have.begin(), have.end());
          // Does not stop at the first match: if several views that fit arrived since the last
          // poll, the newest of them is returned.
          if (have == want) found = e.payload;
        }
        return found.has_value();
      },
      timeout, 150ms);
  if (!found) snapshot("no such screen view");
  return found;
}

std::string Journey::last_screens(std::size_t n) {
  auto views = m_app->payloads("overlay", "screen");
  std::string out;
  // The comparison comes first because the sizes are unsigned: with 3 views and n of 5 the
  // subtraction would wrap round. With 8 views the list starts at number 3, the same numbering
  // that "after" uses.
  for (std::size_t i = views.size() > n ? views.size() - n : 0; i < views.size(); ++i) {
    out += "  screen " + std::to_string(i) + ":";
    for (const auto& t : label_texts(views[i])) out += " \"" + t + "\"";
    out += "\n";
  }
  return out;
}

std::optional<ScreenRect> Journey::overlay_rect() {
  auto id = find_x_window("^" + title_of("overlay") + "$");
  if (!id) return std::nullopt;
  return window_rect(*id);
}

std::vector<SeenLine> Journey::wait_seen(const ScreenRect& rect, const std::vector<std::string>& texts,
                                         std::chrono::milliseconds timeout) {
  // Returns the last reading whether or not the texts were found, so a test checks it and can
  // print what was there instead.
  std::vector<SeenLine> lines;
  poll_until(
      [&] {
        lines = read_screen(rect);
        return std::all_of(texts.begin(), texts.end(), [&](const std::string& t) { return find_line(lines, t).has_value(); });
      },
      timeout, 300ms);
  if (!std::all_of(texts.begin(), texts.end(), [&](const std::string& t) { return find_line(lines, t).has_value(); }))
    snapshot("not seen");
  return lines;
}

std::vector<SeenLine> Journey::read_labels(const ScreenRect& overlay) {
  std::vector<SeenLine> out;
  const int count = element("overlay", ".source-label").count;
  for (int i = 1; i <= count; ++i) {
    // "nth-child(n of selector)" counts from 1 among matching siblings only; a plain nth-child
    // would also count other children of the same parent.
    const Element l = element("overlay", ".source-label:nth-child(" + std::to_string(i) + " of .source-label)");
    // A label can vanish between the count and this query when a new view arrives; it is passed
    // over.
    if (!l.found || l.width < 1 || l.height < 1) continue;
    // Rounded outwards so no edge of the text is cut: a label from 10.6 with a width of 80.2 is
    // read from 10 with a width of 81, up to 91.
    const ScreenRect box{overlay.x + static_cast<int>(std::floor(l.x)), overlay.y + static_cast<int>(std::floor(l.y)),
                         static_cast<int>(std::ceil(l.width)), static_cast<int>(std::ceil(l.height))};
    // Each label is read as a picture of its own, so text in neighbouring labels cannot run
    // together into one line.
    for (SeenLine& line : read_screen(box, Ink::LightOnly)) out.push_back(std::move(line));
  }
  return out;
}

std::vector<SeenLine> Journey::wait_labels_read(const ScreenRect& overlay, const std::vector<std::string>& texts,
                                                std::chrono::milliseconds timeout) {
  std::vector<SeenLine> lines;
  const auto all = [&] {
    return std::all_of(texts.begin(), texts.end(), [&](const std::string& t) { return find_line(lines, t).has_value(); });
  };
  poll_until(
      [&] {
        // The labels are located anew at each poll, as a new view may move them; the overlay's own
        // rectangle is taken as fixed for the whole wait.
        lines = read_labels(overlay);
        return all();
      },
      timeout, 300ms);
  if (!all()) snapshot("labels not read");
  return lines;
}

void Journey::sign_in() {
  // The e-mail step: the address, then Enter submits the form.
  // Typing goes where the keyboard focus is: the click must have put it there.
  // A click that lands while the window manager is still settling the new
  // window's focus can be spent on that; a user clicks again, and so do we.
  Element field;
  const auto deadline = SteadyClock::now() + support::kHangDeadline;
  while (!field.focused && SteadyClock::now() < deadline) {
    click("settings", "#email");
    // Each click gets 5 seconds to bring the focus before the next one, until the overall deadline
    // ends the loop.
    field = wait_element("settings", "#email", [](const Element& e) { return e.focused; }, 5s);
  }
  ASSERT_TRUE(field.focused) << "the address field did not take the focus: " << field << "\n" << diagnostics();
  type(kEmail);
  key("Return");
  ASSERT_TRUE(wait_until([&] { return desktop().service->http().count("/v1/auth/start") > 0; }))
      << "no code was asked for\n" << diagnostics();
  // The code step: the address is kept read-only, a code field appears.
  const Element email = wait_element("settings", "#email", [](const Element& e) { return e.found; });
  EXPECT_EQ(email.value, std::optional<std::string>(kEmail)) << email;
  click("settings", "#code");
  type(kCode);
  key("Return");
  // The window chooser exists for a signed-in user, so a usable "#choose" shows that the code was
  // accepted.
  const Element main = wait_usable("settings", "#choose");
  ASSERT_TRUE(main.usable()) << "the main view never showed after sign-in: " << main << "\n" << diagnostics();
}

void Journey::choose_window(const std::string& search, const std::string& app_name) {
  click("settings", "#choose");
  click("settings", "#search");
  type(search);
  // The search has to leave exactly one card, since the click below names no particular card and
  // several could match its selector.
  const Element entry =
      wait_element("settings", "#window-list .window-card", [](const Element& e) { return e.count == 1 && e.visible; });
  ASSERT_EQ(entry.count, 1) << "the chooser's list for \"" << search << "\": " << entry << "\n" << diagnostics();
  click("settings", "#window-list .window-card");
  const Element name =
      wait_element("settings", "#app-name", [&](const Element& e) { return e.visible && e.text == app_name; });
  ASSERT_EQ(name.text, app_name) << name << "\n" << diagnostics();
}

void Journey::choose_target(const std::string& value, const std::string& shown) {
  // The option is found by its data value and checked by its visible text, so both are needed,
  // such as "es" and "Español".
  const std::string option = "#target [data-value=\"" + value + "\"]";
  click("settings", "#target .dropdown-trigger");
  click("settings", option);
  const Element chosen =
      wait_element("settings", "#target .dropdown-value", [&](const Element& e) { return e.text == shown; });
  ASSERT_EQ(chosen.text, shown) << chosen;
}

void Journey::start_translating() {
  // The same button starts and stops, so this must be called only while translation is stopped;
  // otherwise the click would stop it.
  click("settings", "#toggle");
  ASSERT_TRUE(poll_until([&] { return running(); }, support::kHangDeadline, 100ms))
      << "translation did not start\n" << diagnostics();
  // The control window turns into the mini bar.
  const Element bar = wait_usable("settings", "#expand");
  EXPECT_TRUE(bar.usable()) << bar;
}

void Journey::stop_translating() {
  click("settings", "#toggle");
  ASSERT_TRUE(poll_until([&] { return !running(); }, support::kHangDeadline, 100ms))
      << "translation did not stop\n" << diagnostics();
}

void Journey::expand_mini_bar() {
  click("settings", "#expand");
  const Element main = wait_usable("settings", "#choose");
  ASSERT_TRUE(main.usable()) << main;
}

std::string Journey::diagnostics() {
  // Has to come before status(), which uses the application without checking that there is one.
  if (!m_app) return "(no application)";
  const Value s = status();
  // Without the per-frame timing lines, which say nothing here.
  std::string errors;
  std::istringstream all(m_app->standard_error());
  for (std::string line; std::getline(all, line);)
    if (line.rfind("frame capture_ms=", 0) != 0) errors += line + "\n";
  // GoogleTest builds a streamed message only when its check fails, so the calls to xwininfo and
  // the hook cost nothing in a passing run.
  return "status: " + common::json::to_json(s) + "\nwindows on the screen:\n" +
         run_output({"xwininfo", "-root", "-children"}) + "\npages sent:\n" + m_app->page_commands() +
         "standard error (without frame timings):\n" + errors;
}

}  // namespace e2e
