// The desktop shell against a real X server, window manager, compositor and
// WebKit, with the test pages of pages/ and a stub command dispatcher.

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "common/process.h"
#include "harness.h"
#include "x11_probe.h"

namespace {

using common::json::Value;
using harness::wait_report;
using harness::world;

std::string text(const Value* v) { return v ? common::json::to_string(*v) : "<no report>"; }

const Value* member(const Value* v, std::string_view key) { return v ? v->find(key) : nullptr; }

platform::WindowOptions page(std::string label, std::string query, double x = 0, double y = 0, double w = 300,
                             double h = 200) {
  platform::WindowOptions o;
  o.label = std::move(label);
  o.url = "index.html?" + std::move(query);
  o.title = o.label;
  o.size = platform::LogicalSize{w, h};
  (void)x;
  (void)y;
  return o;
}

class Shell : public harness::Test {};

TEST_F(Shell, CommandRoundTripsResultsErrorsAndRefusals) {
  // One group handler, as the updater will be: reached only from "settings".
  shell().set_operation_handler("updater", [](platform::CommandRequest request, platform::Reply reply) {
    reply.resolve("{\"asked_by\":" + common::json::quote(request.window) + "}");
  });
  ASSERT_TRUE(shell().create_window(page("overlay", "case=roundtrip&clip=Gr%C3%BC%C3%9Fe%20%E2%80%94%20copied")).ok());
  ASSERT_TRUE(shell().create_window(page("settings", "case=roundtrip&clip=from%20settings")).ok());
  // Both reports in before either is looked at: a report arriving while the
  // loop waits for the other would move the first one's storage.
  ASSERT_NE(wait_report("overlay", "roundtrip"), nullptr);
  ASSERT_NE(wait_report("settings", "roundtrip"), nullptr);
  const Value* overlay = wait_report("overlay", "roundtrip");
  const Value* settings = wait_report("settings", "roundtrip");

  struct Expect {
    const char* key;
    const char* json;
  };
  const Expect overlay_expect[] = {
      {"echo", R"({"ok":true,"value":{"a":1,"nested":[true,null],"s":"x"}})"},
      {"later", R"({"ok":true,"value":{"n":2}})"},
      {"fail", R"({"isError":true,"message":"Boom: it failed","ok":false})"},
      {"dropped", R"({"isError":true,"message":"Command drop was not answered","ok":false})"},
      {"update", R"({"isError":true,"message":"Command updater.check not allowed by ACL","ok":false})"},
      {"restart", R"({"isError":true,"message":"Command process.restart not allowed by ACL","ok":false})"},
      {"destroy", R"({"isError":true,"message":"Command window.destroy not allowed by ACL","ok":false})"},
      {"exit", R"({"isError":true,"message":"Command process.exit not allowed by ACL","ok":false})"},
      {"clipboard", R"({"ok":true,"value":null})"},
      {"scale", R"({"ok":true,"value":1})"},
      {"unsupported", R"({"isError":true,"message":"Command window.is_fullscreen not supported","ok":false})"},
      {"badargs", R"({"isError":true,"message":"Invalid arguments for window.set_size: width","ok":false})"},
      {"own_command", R"({"isError":true,"message":"Unknown command overlay_ready","ok":false})"},  // dispatched
      {"other_command", R"({"isError":true,"message":"Command save_zone not allowed by ACL","ok":false})"},
      {"kept", "true"},
  };
  for (const Expect& e : overlay_expect) EXPECT_EQ(text(member(overlay, e.key)), e.json) << e.key;
  EXPECT_EQ(text(member(settings, "own_command")),
            R"({"isError":true,"message":"Command overlay_ready not allowed by ACL","ok":false})");
  // A refused command never reaches the dispatcher.
  EXPECT_EQ(std::count_if(world().commands.begin(), world().commands.end(),
                          [](const auto& c) { return c.name == "overlay_ready"; }),
            1);
  EXPECT_TRUE(std::none_of(world().commands.begin(), world().commands.end(),
                           [](const auto& c) { return c.name == "save_zone"; }));
  // The label comes from the window that asked, not from anything in the message.
  EXPECT_EQ(text(member(settings, "update")), R"({"ok":true,"value":{"asked_by":"settings"}})");
  EXPECT_EQ(text(member(settings, "restart")),
            R"({"isError":true,"message":"Command process.restart not supported","ok":false})");
  close_all({"overlay", "settings"});
}

TEST_F(Shell, ClipboardTextIsReadBackByAnotherClient) {
  ASSERT_TRUE(shell().create_window(page("reply", "case=roundtrip&clip=Gr%C3%BC%C3%9Fe%20%E2%80%94%20copied")).ok());
  ASSERT_NE(wait_report("reply", "roundtrip"), nullptr);
  common::SpawnOptions options;
  options.argv = {"xclip", "-o", "-selection", "clipboard"};
  options.env = world().session->environment();
  options.stdout_mode = common::Stream::Pipe;
  auto xclip = common::Process::spawn(options);
  ASSERT_TRUE(xclip.ok()) << xclip.error().message();
  std::optional<int> code;
  // Our loop must run to answer the selection request.
  ASSERT_TRUE(harness::pump_until([&] { return (code = xclip->try_wait()).has_value(); }));
  EXPECT_EQ(*code, 0);
  std::string out(256, '\0');
  ssize_t n = read(xclip->stdout_fd(), out.data(), out.size());
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(out, "Grüße — copied");
  close_all({"reply"});
}

TEST_F(Shell, EventsReachOneWindowOrAllAndPayloadsStayData) {
  open(page("overlay", "case=events"));
  open(page("reply", "case=events"));
  ASSERT_TRUE(shell().emit_to("overlay", "ping", R"({"n":1})").ok());
  ASSERT_TRUE(shell().emit_all("everyone", "[1,2]").ok());
  EXPECT_EQ(text(wait_report("overlay", "ping")), R"({"n":1})");
  EXPECT_EQ(text(wait_report("overlay", "everyone")), "[1,2]");
  EXPECT_EQ(text(wait_report("reply", "everyone")), "[1,2]");
  // Deliveries to a window keep their order, so a stray ping would be in by now.
  EXPECT_EQ(harness::count_reports("reply", "ping"), 0u);

  // Text that would end a literal or a script if it were pasted in as code.
  const std::string nasty = "\"); window.__pwned = 1; (\" ' \\\" </script> \u2028\u2029 ${1} `x` \xF0\x9F\x98\x80";
  const std::string payload = common::json::quote(nasty);
  ASSERT_TRUE(shell().emit_to("overlay", "inject", payload).ok());
  const Value* got = wait_report("overlay", "inject");
  ASSERT_NE(got, nullptr);
  ASSERT_NE(member(got, "payload"), nullptr);
  EXPECT_EQ(member(got, "payload")->as_string(), nasty);
  EXPECT_EQ(member(got, "pwned")->as_string(), "undefined");

  // Failures are immediate values.
  EXPECT_FALSE(shell().emit_to("no-such-window", "ping", "1").ok());
  EXPECT_FALSE(shell().emit_to("overlay", "ping", "{not json").ok());
  EXPECT_FALSE(shell().emit_all("", "1").ok());
  close_all({"overlay", "reply"});
}

// Grouped events reach the page in one hand-over, every one of them and in
// the order sent; an immediate event takes those waiting along, after them.
TEST_F(Shell, GroupedEventsArriveTogetherInTheOrderSent) {
  open(page("settings", "case=grouped"));
  auto batches = [&](std::size_t events) {
    std::vector<std::string> got;
    harness::pump_until([&] {
      std::size_t n = 0;
      for (const auto& r : world().reports)
        if (r.window == "settings" && r.what == "batch") n += r.data.items().size();
      return n >= events;
    });
    for (const auto& r : world().reports)
      if (r.window == "settings" && r.what == "batch") got.push_back(common::json::to_string(r.data));
    world().reports.clear();
    return got;
  };
  for (int i = 1; i <= 5; ++i)
    ASSERT_TRUE(shell().emit_to("settings", "grouped", std::to_string(i), platform::Delivery::grouped).ok());
  ASSERT_TRUE(shell().emit_to("settings", "immediate", "\"now\"").ok());
  EXPECT_EQ(batches(6), std::vector<std::string>{R"([1,2,3,4,5,"now"])"});

  // Right after a hand-over, grouped events wait for the next one; none is lost.
  for (int i = 6; i <= 8; ++i)
    ASSERT_TRUE(shell().emit_to("settings", "grouped", std::to_string(i), platform::Delivery::grouped).ok());
  EXPECT_EQ(batches(3), std::vector<std::string>{"[6,7,8]"});
  close_all({"settings"});
}

TEST_F(Shell, EventSentBeforeThePageIsReadyIsDeliveredAfterItsFirstMessage) {
  ASSERT_TRUE(shell().create_window(page("toast", "case=early")).ok());
  ASSERT_TRUE(shell().emit_to("toast", "early", R"("before the page spoke")").ok());
  EXPECT_EQ(text(wait_report("toast", "early")), R"("before the page spoke")");
  close_all({"toast"});
}

TEST_F(Shell, FramesAndForeignPagesAreRefused) {
  // A frame of our own page reaches the message handler but not the bridge,
  // and what it posts is refused. (A sandboxed frame, of an opaque origin,
  // does not even run its script: the policy's 'self' does not cover it.)
  ASSERT_TRUE(shell().create_window(page("frames", "case=frames")).ok());
  const Value* frame = wait_report("frames", "frame");
  ASSERT_NE(frame, nullptr) << harness::reports_of("frames");
  EXPECT_EQ(text(frame),
            R"({"bridge":"undefined","channel":true,"kind":"?same-origin",)"
            R"("result":"refused:Command get_status not allowed by ACL"})");
  EXPECT_EQ(harness::count_reports("frames", "frame"), 1u);
  EXPECT_TRUE(std::none_of(world().commands.begin(), world().commands.end(),
                           [](const auto& c) { return c.name == "get_status"; }));
  // Navigation away from our pages is refused: the page stays ours.
  ASSERT_TRUE(shell().create_window(page("settings", "case=navigate")).ok());
  ASSERT_NE(wait_report("settings", "navigating"), nullptr);
  // Give a navigation that was let through the time to replace the page.
  harness::pump_until([] { return false; }, std::chrono::milliseconds(300));
  ASSERT_TRUE(shell().emit_to("settings", "still", "null").ok());
  const Value* still = wait_report("settings", "still");
  ASSERT_NE(still, nullptr);
  EXPECT_EQ(still->as_string().rfind("quindaveral://app/index.html", 0), 0u);
  close_all({"frames", "settings"});
}

TEST_F(Shell, PagesCarryThePolicyWithTheDigestOfTheirScript) {
  ASSERT_TRUE(shell().create_window(page("csp", "case=csp")).ok());
  const Value* got = wait_report("csp", "csp");
  ASSERT_NE(got, nullptr);
  const context::Asset* script = world().app->assets.find("/assets/test.js");
  ASSERT_NE(script, nullptr);
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(script->bytes.data(), script->bytes.size(), digest, &n, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, 32);
  const std::string source = "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
  const std::string policy = member(got, "policy")->as_string();
  const std::size_t script_src = policy.find("; script-src 'self' ");
  ASSERT_NE(script_src, std::string::npos) << policy;
  EXPECT_NE(policy.find(" " + source, script_src), std::string::npos) << policy;
  EXPECT_EQ(policy, context::page_policy(*world().app, "/index.html"));
  EXPECT_EQ(member(got, "directive")->as_string(), "img-src");
  close_all({"csp"});
}

TEST_F(Shell, CloseRequestsAreKeptByListeningPagesOnly) {
  open(page("zone-editor", "case=close"));
  open(page("picker", "case=events"));
  ASSERT_TRUE(shell().request_close("zone-editor").ok());
  ASSERT_NE(wait_report("zone-editor", "close"), nullptr);
  EXPECT_TRUE(shell().has_window("zone-editor"));
  ASSERT_TRUE(shell().request_close("picker").ok());
  EXPECT_TRUE(harness::pump_until([&] { return !shell().has_window("picker"); }));
  EXPECT_TRUE(shell().has_window("zone-editor"));
  EXPECT_FALSE(shell().request_close("picker").ok());
  close_all({"zone-editor"});
}

TEST_F(Shell, FocusChangesAreDelivered) {
  open(page("settings", "case=focus"));
  open(page("reply", "case=focus"));
  ASSERT_TRUE(shell().set_position("reply", {600, 100}).ok());
  // The latest focus report of a window, once there is one.
  auto latest = [](const char* label) -> std::optional<bool> {
    std::optional<bool> last;
    for (const auto& r : world().reports)
      if (r.window == label && r.what == "focus" && r.data.is_bool()) last = r.data.as_bool();
    return last;
  };
  for (auto [gains, loses] : {std::pair{"settings", "reply"}, std::pair{"reply", "settings"},
                              std::pair{"settings", "reply"}}) {
    ASSERT_TRUE(shell().focus(gains).ok());
    EXPECT_TRUE(harness::pump_until([&] { return latest(gains) == true && latest(loses) == false; }))
        << gains << " gains: " << harness::reports_of(gains) << "| " << loses << " loses: " << harness::reports_of(loses);
  }
  close_all({"settings", "reply"});
}

TEST_F(Shell, ClickThroughLetsClicksReachTheWindowBeneath) {
  auto under = page("under", "case=click&who=under");
  under.decorations = false;
  open(under);
  auto over = page("over", "case=click&who=over&transparent=1");
  over.decorations = false;
  over.transparent = true;
  over.always_on_top = true;
  over.focusable = false;
  over.visible = false;  // as the overlay: made click-through while hidden, shown later
  open(over);
  for (const char* label : {"under", "over"}) {
    ASSERT_TRUE(shell().set_position(label, {100, 100}).ok());
  }
  ASSERT_TRUE(shell().set_click_through("over", platform::ClickThrough::On).ok());
  ASSERT_TRUE(shell().show("over").ok());
  // Clicks until one lands: the window manager applies shapes and stacking in
  // its own time. A click that went elsewhere is gone, so another follows
  // each short look until one lands or only a hang is left.
  auto click_until = [&](const char* who) {
    std::size_t before = harness::count_reports(who, "click");
    const auto deadline = std::chrono::steady_clock::now() + support::kHangDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      xdotool({"mousemove", "250", "200", "click", "1"});
      if (harness::pump_until([&] { return harness::count_reports(who, "click") > before; },
                              std::chrono::milliseconds(250)))
        return true;
    }
    return false;
  };
  EXPECT_TRUE(click_until("under"));
  EXPECT_EQ(harness::count_reports("over", "click"), 0u);
  ASSERT_TRUE(shell().set_click_through("over", platform::ClickThrough::Off).ok());
  EXPECT_TRUE(click_until("over"));
  close_all({"under", "over"});
}

// A transparent window shows what its page draws now: a label the page
// removed or moved leaves nothing behind, and a translucent label drawn
// again keeps its opacity instead of adding up to opaque.
TEST_F(Shell, TransparentWindowShowsOnlyWhatThePageDrawsNow) {
  auto under = page("under", "case=click&who=under");
  under.decorations = false;
  open(under);
  // "overlay": the window whose pages may listen to events.
  auto overlay = page("overlay", "case=labels");
  overlay.decorations = false;
  overlay.transparent = true;
  overlay.always_on_top = true;
  overlay.focusable = false;
  open(overlay);
  for (const char* label : {"under", "overlay"}) ASSERT_TRUE(shell().set_position(label, {100, 100}).ok());
  platform::PhysicalPoint at;
  ASSERT_TRUE(harness::pump_until([&] {
    auto a = shell().outer_position("overlay");
    auto b = shell().outer_position("under");
    if (a.ok()) at = *a;
    return a.ok() && b.ok() && a->x == b->x && a->y == b->y && a->x > 0;
  })) << "the windows were not placed together";

  // The blue of the screen at a point of the window: the window beneath is
  // #204060, a label rgba(18,18,18,0.82) over it gives 32, an opaque one 18.
  enum Shows { Beneath, Label };
  const auto blue = [&](int x, int y) {
    auto pixel = x11_probe::screen_pixel(world().session->display(), at.x + x, at.y + y);
    return pixel ? static_cast<int>(*pixel & 0xff) : -1;
  };
  const auto shows = [&](int x, int y, Shows what) {
    const int b = blue(x, y);
    return what == Beneath ? std::abs(b - 0x60) <= 4 : std::abs(b - 32) <= 4;
  };
  std::size_t round = 0;
  const auto draw = [&](const std::string& boxes) {
    ++round;
    ASSERT_TRUE(
        shell().emit_to("overlay", "labels", R"({"round":)" + std::to_string(round) + R"(,"boxes":)" + boxes + "}").ok());
    ASSERT_NE(wait_report("overlay", "drawn", round - 1), nullptr) << harness::reports_of("overlay");
  };
  struct Point {
    int x, y;
    Shows what;
  };
  // Waits for the screen to show every point as listed (the compositor
  // draws in its own time), then says what each point shows.
  const auto expect_screen = [&](const std::vector<Point>& points, const std::string& when) {
    const auto all = [&] {
      for (const auto& p : points)
        if (!shows(p.x, p.y, p.what)) return false;
      return true;
    };
    harness::pump_until(all);
    for (const auto& p : points)
      EXPECT_TRUE(shows(p.x, p.y, p.what)) << when << ": at " << p.x << "," << p.y << " blue " << blue(p.x, p.y)
                                           << ", expected " << (p.what == Beneath ? "the window beneath" : "a label");
  };

  expect_screen({{60, 40, Beneath}, {200, 140, Beneath}}, "no labels yet");
  draw("[[20,20,80,40],[160,20,80,40]]");
  expect_screen({{60, 40, Label}, {200, 40, Label}, {60, 120, Beneath}}, "two labels");
  for (int i = 0; i < 4; ++i) draw("[[20,20,80,40],[160,20,80,40]]");
  expect_screen({{60, 40, Label}, {200, 40, Label}}, "the same labels drawn again");
  draw("[[160,120,80,40]]");
  expect_screen({{60, 40, Beneath}, {200, 40, Beneath}, {200, 140, Label}}, "one label removed, the other moved");
  draw("[]");
  expect_screen({{200, 140, Beneath}}, "no labels");
  close_all({"under", "overlay"});
}

TEST_F(Shell, DragRegionMovesTheWindow) {
  open(page("settings", "case=drag"));
  ASSERT_TRUE(shell().set_position("settings", {200, 200}).ok());
  platform::PhysicalPoint start;
  ASSERT_TRUE(harness::pump_until([&] {
    auto p = shell().outer_position("settings");
    if (p.ok()) start = *p;
    return p.ok() && p->x >= 150 && p->x <= 250;
  }));
  xdotool({"mousemove", std::to_string(start.x + 150), std::to_string(start.y + 120)});
  xdotool({"mousedown", "1"});
  // The window manager takes the move over in its own time and only the
  // motions after that move the window: the pointer keeps moving, to and
  // fro within the screen, until the window has followed it.
  bool moved = false;
  const auto deadline = std::chrono::steady_clock::now() + support::kHangDeadline;
  for (int step = 0; !moved && std::chrono::steady_clock::now() < deadline; ++step) {
    const bool forth = step / 30 % 2 == 0;
    xdotool({"mousemove_relative", "--", forth ? "8" : "-8", forth ? "6" : "-6"});
    moved = harness::pump_until(
        [&] {
          auto p = shell().outer_position("settings");
          return p.ok() && std::abs(p->x - start.x) > 20;
        },
        std::chrono::milliseconds(100));
  }
  xdotool({"mouseup", "1"});
  EXPECT_TRUE(moved);
  EXPECT_GE(harness::count_reports("settings", "listening"), 1u);
  close_all({"settings"});
}

TEST_F(Shell, WindowOperationsFailForMissingWindowsAndBadValues) {
  EXPECT_FALSE(shell().show("missing").ok());
  EXPECT_FALSE(shell().set_size("missing", {10, 10}).ok());
  EXPECT_FALSE(shell().outer_position("missing").ok());
  EXPECT_FALSE(shell().destroy_window(999999).ok());
  auto ok = page("ops", "case=events");
  auto id = shell().create_window(ok);
  ASSERT_TRUE(id.ok());
  EXPECT_FALSE(shell().create_window(ok).ok()) << "labels are unique";
  EXPECT_FALSE(shell().set_size("ops", {NAN, 10}).ok());
  EXPECT_FALSE(shell().set_position("ops", {INFINITY, 0}).ok());
  auto remote = page("remote", "");
  remote.url = "https://example.invalid/";
  EXPECT_FALSE(shell().create_window(remote).ok());
  // Destroying by id reaches exactly that window.
  ASSERT_TRUE(shell().destroy_window(*id).ok());
  EXPECT_TRUE(harness::pump_until([&] { return !shell().has_window("ops"); }));
}

TEST_F(Shell, WindowOperationsFromAnotherThreadAreCarriedOutOnTheMainThread) {
  open(page("overlay", "case=events"));
  std::atomic<bool> done{false};
  common::Status moved, sized, emitted;
  std::thread worker([&] {
    moved = shell().set_position("overlay", {321, 123});
    sized = shell().set_size("overlay", {250, 150});
    emitted = shell().emit_to("overlay", "ping", "\"from a thread\"");
    done = true;
  });
  ASSERT_TRUE(harness::pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(moved.ok());
  EXPECT_TRUE(sized.ok());
  EXPECT_TRUE(emitted.ok());
  EXPECT_EQ(text(wait_report("overlay", "ping")), "\"from a thread\"");
  close_all({"overlay"});
}

// The capture worker places the overlay on every frame, nearly always where
// it already is; the shell answers such requests without work. A request
// after the window manager or the user moved, sized or hid the window is
// carried out again.
TEST_F(Shell, PlacementRepeatedAfterTheWindowWasChangedIsCarriedOutAgain) {
  auto overlay = page("overlay", "case=events");
  overlay.decorations = false;
  open(overlay);
  auto on_thread = [&](const std::function<common::Status()>& op) {
    common::Status status = common::Error("not run");
    std::atomic<bool> done{false};
    std::thread worker([&] {
      status = op();
      done = true;
    });
    EXPECT_TRUE(harness::pump_until([&] { return done.load(); }));
    worker.join();
    return status;
  };
  auto place = [&](double x, double y, double w, double h) {
    return on_thread([&]() -> common::Status {
      QV_TRY(shell().set_position("overlay", {x, y}));
      return shell().set_size("overlay", {w, h});
    });
  };
  auto where = [&] {
    auto at = shell().outer_position("overlay");
    auto size = shell().inner_size("overlay");
    if (!at.ok() || !size.ok()) return std::string("unknown");
    return std::to_string(at->x) + "," + std::to_string(at->y) + " " + std::to_string(size->width) + "x" +
           std::to_string(size->height);
  };
  auto lies = [&](int x, int y, double w, double h) {
    return harness::pump_until(
        [&] {
          auto at = shell().outer_position("overlay");
          auto size = shell().inner_size("overlay");
          return at.ok() && size.ok() && at->x == x && at->y == y && size->width == w && size->height == h;
        }) || (ADD_FAILURE() << "at " << where(), false);
  };
  auto xid = support::run_output(*world().session, {"xdotool", "search", "--name", "^overlay$"});
  ASSERT_TRUE(xid.ok());
  const std::string window = xid->substr(0, xid->find('\n'));
  ASSERT_FALSE(window.empty());

  for (int frame = 0; frame < 5; ++frame) ASSERT_TRUE(place(120, 80, 320, 200).ok());
  EXPECT_TRUE(lies(120, 80, 320, 200));
  // Settled: the same requests again change nothing.
  for (int frame = 0; frame < 5; ++frame) ASSERT_TRUE(place(120, 80, 320, 200).ok());
  EXPECT_TRUE(lies(120, 80, 320, 200));

  // Moved and sized behind the shell's back, then asked for as before.
  ASSERT_EQ(xdotool({"windowmove", "--sync", window, "400", "300"}), 0);
  ASSERT_EQ(xdotool({"windowsize", "--sync", window, "500", "400"}), 0);
  // (A request made before the shell has heard of such a change may be
  // answered as one that changes nothing; the capture worker's next frame
  // puts it right. Here the shell has heard of both.)
  ASSERT_TRUE(harness::pump_until([&] {
    auto at = shell().outer_position("overlay");
    auto size = shell().inner_size("overlay");
    return at.ok() && size.ok() && at->x == 400 && size->width == 500 && size->height == 400;
  })) << where();
  ASSERT_TRUE(place(120, 80, 320, 200).ok());
  EXPECT_TRUE(lies(120, 80, 320, 200));

  // Hidden and shown from another thread, each twice.
  auto visible = [&] {
    auto found = support::run_output(*world().session, {"xdotool", "search", "--onlyvisible", "--name", "^overlay$"});
    return found.ok() && !found->empty();
  };
  ASSERT_TRUE(on_thread([&] { return shell().hide("overlay"); }).ok());
  ASSERT_TRUE(on_thread([&] { return shell().hide("overlay"); }).ok());
  EXPECT_TRUE(harness::pump_until([&] { return !visible(); }));
  ASSERT_TRUE(on_thread([&] { return shell().show("overlay"); }).ok());
  ASSERT_TRUE(on_thread([&] { return shell().show("overlay"); }).ok());
  EXPECT_TRUE(harness::pump_until([&] { return visible(); }));
  // Mapped anew, the window is placed again as asked.
  ASSERT_TRUE(place(120, 80, 320, 200).ok());
  EXPECT_TRUE(lies(120, 80, 320, 200));
  close_all({"overlay"});
}

// The control window's mini bar is small and stays above other windows; its
// main view is large and must not, or it would cover the overlay's panels.
// The page changes view with these operations in this order; the size and
// the window manager's state are read back from the server.
TEST_F(Shell, ControlWindowShrinksToTheMiniBarAndIsAboveOnlyThere) {
  open(page("settings", "case=sizes", 0, 0, 400, 500));
  auto xid = support::run_output(*world().session, {"xdotool", "search", "--name", "^settings$"});
  ASSERT_TRUE(xid.ok());
  const std::string window = xid->substr(0, xid->find('\n'));
  ASSERT_FALSE(window.empty());
  std::string state;
  auto above = [&] {
    auto out = support::run_output(*world().session, {"xprop", "-id", window, "_NET_WM_STATE"});
    state = out.ok() ? *out : "xprop failed";
    return state.find("_NET_WM_STATE_ABOVE") != std::string::npos;
  };
  auto apply = [&](bool mini, int width, int height, std::size_t index) {
    ASSERT_TRUE(shell()
                    .emit_to("settings", "apply",
                             "{\"mini\":" + std::string(mini ? "true" : "false") + ",\"width\":" +
                                 std::to_string(width) + ",\"height\":" + std::to_string(height) + "}")
                    .ok());
    EXPECT_EQ(text(wait_report("settings", "applied", index)), "\"ok\"");
  };
  std::string size_seen;
  auto sized = [&](int width, int height) {
    return harness::pump_until([&] {
      auto size = shell().inner_size("settings");
      size_seen = size.ok() ? std::to_string(size->width) + "x" + std::to_string(size->height) : "unknown";
      return size.ok() && size->width == width && size->height == height;
    }) || (ADD_FAILURE() << "size " << size_seen, false);
  };
  EXPECT_FALSE(above()) << state;
  // Twice each way: the first change starts from a resizable window; every
  // later one, as in the application, from a window that cannot be resized,
  // which must shrink as well as grow.
  std::size_t applied = 0;
  for (int round = 0; round < 2; ++round) {
    apply(true, 300, 40, applied++);
    EXPECT_TRUE(sized(300, 40)) << "round " << round;
    EXPECT_TRUE(harness::pump_until(above)) << "mini, round " << round << ": " << state;
    apply(false, 400, 500, applied++);
    EXPECT_TRUE(sized(400, 500)) << "round " << round;
    EXPECT_TRUE(harness::pump_until([&] { return !above(); }))
        << "main, round " << round << ": " << state;
  }
  close_all({"settings"});
}

// Last: once run() has returned, work posted to the ended loop is dropped.
TEST_F(Shell, RunCreatesTheDeclaredWindowThenRunsSetupUntilExit) {
  auto& declared = world().app;  // the test pages' context with the control window declared
  context::WindowDeclaration control = context::build_context({})->windows.at(0);
  control.url = "index.html?case=events";
  declared->windows = {control};
  bool setup_ran = false;
  bool had_window = false;
  int status = shell().run([&]() -> common::Status {
    setup_ran = true;
    had_window = shell().has_window("settings");
    // Exit once the declared window's page has spoken.
    world().on_report = [&](const harness::ReportEntry& r) {
      if (r.window == "settings" && r.what == "listening") shell().exit(7);
    };
    return {};
  });
  world().on_report = nullptr;
  declared->windows.clear();
  EXPECT_TRUE(setup_ran);
  EXPECT_TRUE(had_window) << "declared windows exist before setup runs";
  EXPECT_EQ(status, 7);
  EXPECT_EQ(harness::count_reports("settings", "listening"), 1u);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new harness::Environment);
  return RUN_ALL_TESTS();
}
