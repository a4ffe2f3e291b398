// The translated window moved, resized, minimised and closed while the
// application translates it: the overlay follows it or goes away with it,
// the labels come back when it does, live translation keeps running, and
// none of it is reported as an error.

#include <sstream>

#include "world.h"

namespace {

using namespace faults;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

// Where an X window's own area lies on the screen, as the server tells it.
std::optional<Rect> rect_of(const std::string& window) {
  auto out = support::run_output(*world().desktop.session, {"xwininfo", "-id", window});
  if (!out.ok()) return std::nullopt;
  Rect r;
  int found = 0;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    const int value = std::atoi(line.c_str() + colon + 1);
    if (key == "  Absolute upper-left X") r.x = value, ++found;
    if (key == "  Absolute upper-left Y") r.y = value, ++found;
    if (key == "  Width") r.width = value, ++found;
    if (key == "  Height") r.height = value, ++found;
  }
  if (found != 4) return std::nullopt;
  return r;
}

// The overlay's area while it is shown.
std::optional<Rect> overlay_rect() {
  auto out = support::run_output(*world().desktop.session,
                                 {"xdotool", "search", "--onlyvisible", "--name", "^Translation overlay$"});
  if (!out.ok() || out->empty()) return std::nullopt;
  return rect_of(out->substr(0, out->find('\n')));
}

class SourceWindow : public faults::Test {
 protected:
  void translating() {
    window = text_window("Meet at the north gate", "800x300", "100,100");
    ASSERT_TRUE(window);
    window_id = window->painter.id;
    id = std::to_string(window_id);
    app = start();
    ASSERT_TRUE(app);
    sign_in(*app);
    translate_window(*app, window->painter.id);
    ASSERT_TRUE(wait_for_label(*app, "(ko) Meet at the north gate")) << app->standard_error();
    ASSERT_TRUE(AppProcess::wait_until([&] { return overlay_lies_over_the_window(); }))
        << "overlay " << overlay_rect().value_or(Rect{}) << ", window " << rect_of(id).value_or(Rect{});
    failures_before = failure_lines(*app);
    statuses_before = status_events(*app);
  }
  bool overlay_lies_over_the_window() {
    auto overlay = overlay_rect();
    return overlay && overlay == rect_of(id);
  }
  // The last "screen" event's labels.
  std::vector<std::string> labels_now() {
    auto views = app->payloads("overlay", "screen");
    return views.empty() ? std::vector<std::string>{} : label_texts(views.back());
  }
  bool shows_the_label() {
    const auto labels = labels_now();
    return labels == std::vector<std::string>{"(ko) Meet at the north gate"};
  }
  void expect_no_error() {
    EXPECT_EQ(failure_lines(*app), failures_before) << app->standard_error();
    EXPECT_EQ(last_error(*app), std::nullopt);
    EXPECT_TRUE(running(*app));
    EXPECT_FALSE(app->wait_exit(1ms).has_value()) << app->standard_error();
  }
  // A window that cannot be seen pauses translation without a message; but
  // a pass that still took it for visible (that test is cached for 250 ms)
  // finds it gone first and says so with the window's own message, once
  // from the capture worker and once from the follower. A pass that reads
  // the window list in the moment after the window was destroyed, while the
  // window manager still lists it, gets the display server's error about
  // that window instead (the list keeps such a window, each of its reads
  // failing); one that listed it whole but finds it gone when it takes the
  // picture says the capture failed. Either comes once, before the window's
  // own message, after it, or alone: the follower and the capture worker
  // find the window gone each on its own thread, in either order.
  void expect_at_most(const std::string& message) {
    std::vector<std::string> errors;
    for (const auto& e : error_history(*app, statuses_before))
      if (!e.empty()) errors.push_back(e);
    std::ostringstream hex;
    hex << "reading window 0x" << std::hex << window_id << ": X error ";
    auto read_as_it_went = [&](const std::string& e) {
      return e.rfind(hex.str(), 0) == 0 || e == "Window capture failed; check Screen Recording permission";
    };
    const bool as_expected =
        errors.empty() || (errors.size() == 1 && (errors[0] == message || read_as_it_went(errors[0]))) ||
        (errors.size() == 2 && ((read_as_it_went(errors[0]) && errors[1] == message) ||
                                (errors[0] == message && read_as_it_went(errors[1]))));
    EXPECT_TRUE(as_expected) << testing::PrintToString(errors);
    EXPECT_LE(failure_lines(*app), failures_before + 2 * std::max<std::size_t>(errors.size(), 1))
        << app->standard_error();
    EXPECT_TRUE(running(*app));
    EXPECT_FALSE(app->wait_exit(1ms).has_value()) << app->standard_error();
  }

  std::optional<live_world::TextWindow> window;
  std::uint32_t window_id = 0;
  std::string id;
  std::unique_ptr<AppProcess> app;
  std::size_t failures_before = 0, statuses_before = 0;
};

TEST_F(SourceWindow, MovedTheOverlayFollowsWithItsLabels) {
  translating();
  if (HasFatalFailure()) return;
  for (auto [x, y] : {std::pair{520, 380}, std::pair{40, 600}}) {
    ASSERT_EQ(xdotool({"windowmove", "--sync", id, std::to_string(x), std::to_string(y)}), 0);
    ASSERT_NE(rect_of(id)->x, 100);
    EXPECT_TRUE(AppProcess::wait_until([&] { return overlay_lies_over_the_window(); }))
        << "overlay " << overlay_rect().value_or(Rect{}) << ", window " << rect_of(id).value_or(Rect{});
    EXPECT_TRUE(shows_the_label());
  }
  expect_no_error();
}

TEST_F(SourceWindow, ResizedTheOverlayTakesTheNewSizeAndTheTextIsReadAgain) {
  translating();
  if (HasFatalFailure()) return;
  // Smaller, then back (larger than the drawn picture, the window would
  // show its background tiled: the text again beside itself).
  for (auto [width, height] : {std::pair{600, 200}, std::pair{800, 300}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::size_t screens = screen_events(*app);
    ASSERT_EQ(xdotool({"windowsize", "--sync", id, std::to_string(width), std::to_string(height)}), 0);
    EXPECT_TRUE(AppProcess::wait_until(
        [&] { return overlay_lies_over_the_window() && overlay_rect()->width == width; }))
        << "overlay " << overlay_rect().value_or(Rect{}) << ", window " << rect_of(id).value_or(Rect{});
    // A view of the new picture size with the line read again.
    auto views = [&] { return app->payloads("overlay", "screen"); };
    EXPECT_TRUE(AppProcess::wait_until(
        [&] {
          const auto all = views();
          for (std::size_t i = screens; i < all.size(); ++i)
            if (all[i].find("width")->as_double() == width && all[i].find("height")->as_double() == height &&
                label_texts(all[i]) == std::vector<std::string>{"(ko) Meet at the north gate"})
              return true;
          return false;
        }))
        << [&] {
             std::string out;
             const auto all = views();
             for (std::size_t i = screens; i < all.size(); ++i) out += common::json::to_json(all[i]) + "\n";
             return out;
           }();
  }
  expect_no_error();
}

TEST_F(SourceWindow, MinimisedTheOverlayGoesAndComesBackWithTheWindow) {
  translating();
  if (HasFatalFailure()) return;
  ASSERT_EQ(xdotool({"windowminimize", "--sync", id}), 0);
  EXPECT_TRUE(AppProcess::wait_until([&] { return !overlay_rect() && labels_now().empty(); }))
      << "overlay " << overlay_rect().value_or(Rect{});
  expect_at_most("Window minimized or too small; restore it first");

  // Restored: the labels come back (from the scene's cache, without a
  // request); a message about the minimised window stays, as every error
  // does, until the next translated batch: new text clears it.
  ASSERT_EQ(xdotool({"windowactivate", "--sync", id}), 0);
  EXPECT_TRUE(AppProcess::wait_until([&] { return overlay_lies_over_the_window() && shows_the_label(); }))
      << "overlay " << overlay_rect().value_or(Rect{}) << ", window " << rect_of(id).value_or(Rect{});
  expect_at_most("Window minimized or too small; restore it first");
  const std::size_t screens = screen_events(*app);
  ASSERT_TRUE(window->show("Meet at the north gate|Bring three potions"));
  EXPECT_TRUE(wait_for_label(*app, "(ko) Bring three potions", screens));
  EXPECT_TRUE(AppProcess::wait_until([&] { return !last_error(*app).has_value(); })) << *last_error(*app);
}

TEST_F(SourceWindow, ClosedTheOverlayGoesAndAStartAfterwardsSaysSo) {
  translating();
  if (HasFatalFailure()) return;
  window.reset();  // the text window's process ends, its window with it
  EXPECT_TRUE(AppProcess::wait_until([&] { return !overlay_rect() && labels_now().empty(); }))
      << "overlay " << overlay_rect().value_or(Rect{});
  // A window that is gone is treated as hidden.
  expect_at_most("Window closed or hidden; select again");
  // Stopped, it cannot start again on that window.
  auto stopped = app->call("settings", "start_stop");
  ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  EXPECT_FALSE(stopped->as_bool());
  auto started = app->call("settings", "start_stop");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), "Window closed or hidden; select again");
  EXPECT_FALSE(running(*app));
  EXPECT_FALSE(app->wait_exit(1ms).has_value()) << app->standard_error();
}

}  // namespace

int main(int argc, char** argv) { return faults::run_all(argc, argv); }
