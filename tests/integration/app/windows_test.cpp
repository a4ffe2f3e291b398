// The overlay, the picker, the reply box and the toast on a real X server
// with a window manager and a compositing manager.

#include <algorithm>

#include "world.h"
#include "x11_probe.h"

namespace {

using app_world::on_command_thread;
using app_world::paint;
using app_world::pump_until;

class AppWindows : public app_world::Test {
 protected:
  // Whether a click at (x, y) would land in that window (or a window inside it).
  bool click_lands_in(std::uint32_t window, int x, int y) {
    auto chain = x11_probe::windows_at(app_world::world().session->display(), x, y);
    return std::find(chain.begin(), chain.end(), window) != chain.end();
  }
};

TEST_F(AppWindows, OverlayLiesExactlyOverARealWindowAndClicksPassThrough) {
  auto game = paint({"--title", "Game", "--class", "PainterGame", "--size", "640x360", "--position", "200,150"});
  ASSERT_TRUE(game.ok()) << game.error().message();
  create_overlay();
  ASSERT_EQ(xdotool({"windowactivate", "--sync", std::to_string(game->id)}), 0);

  // The source is chosen, translation runs: the overlay goes over the game and shows.
  auto placed = on_command_thread([&]() -> common::Status {
    QV_ASSIGN(capture::ScreenRect rect, capture::geometry(screen(), capture::Source::window(game->id)));
    state().config.with_locked([&](app::Config& c) {
      c.running = true;
      c.source = capture::Source::window(game->id);
    });
    QV_TRY(app::place_screen_overlay(app(), rect));
    return app::sync_visibility(app());
  });
  ASSERT_TRUE(placed.ok()) << placed.error().message();

  capture::ScreenRect game_rect;
  std::optional<platform::WindowInfo> overlay;
  ASSERT_TRUE(pump_until([&] {
    auto g = capture::geometry(screen(), capture::Source::window(game->id));
    overlay = own_window("Translation overlay");
    if (!g.ok() || !overlay) return false;
    game_rect = *g;
    return rect_of(*overlay) == game_rect;
  }))
      << "overlay at " << (overlay ? rect_of(*overlay).x : -1) << "," << (overlay ? rect_of(*overlay).y : -1);
  EXPECT_EQ(game_rect.width, 640u);
  EXPECT_EQ(game_rect.height, 360u);

  // A click in the middle of the game lands on the game, not on the overlay
  // above it; with clicks caught, it lands on the overlay.
  const int cx = game_rect.x + 320, cy = game_rect.y + 180;
  EXPECT_TRUE(pump_until([&] { return click_lands_in(game->id, cx, cy); }));
  EXPECT_FALSE(click_lands_in(overlay->id, cx, cy));
  ASSERT_TRUE(shell().set_click_through("overlay", platform::ClickThrough::Off).ok());
  EXPECT_TRUE(pump_until([&] { return click_lands_in(overlay->id, cx, cy); }));
  EXPECT_FALSE(click_lands_in(game->id, cx, cy));
}

TEST_F(AppWindows, PickerCoversTheFirstDisplay) {
  create_overlay();
  auto displays = screen().displays();
  ASSERT_TRUE(displays.ok() && !displays->empty());
  const platform::DisplayInfo first = displays->front();
  auto shown = on_command_thread([&]() -> common::Status {
    state().config.with_locked([](app::Config& c) { c.running = true; });
    QV_TRY(app::show_picker(app(), first.id));
    // What the picker's page asks for once it is ready.
    QV_TRY(shell().show("picker"));
    return shell().focus("picker");
  });
  ASSERT_TRUE(shown.ok()) << shown.error().message();
  const capture::ScreenRect display{*first.x, *first.y, *first.width, *first.height};
  std::optional<platform::WindowInfo> picker;
  EXPECT_TRUE(pump_until([&] {
    picker = own_window("Select region \u2014 Escape to cancel");
    return picker && rect_of(*picker) == display;
  }))
      << (picker ? "picker at " + std::to_string(rect_of(*picker).x) + "," + std::to_string(rect_of(*picker).y) + " " +
                       std::to_string(rect_of(*picker).width) + "x" + std::to_string(rect_of(*picker).height)
                 : "no picker on screen");
  EXPECT_FALSE(on_command_thread([&] { return state().config.copy().running; }));
}

TEST_F(AppWindows, ACopiedReplyLeavesAToastWhereTheBoxWasForAboutASecond) {
  auto game = paint({"--title", "Chat", "--class", "PainterChat", "--size", "800x500", "--position", "100,100"});
  ASSERT_TRUE(game.ok()) << game.error().message();
  auto opened = on_command_thread([&] {
    state().config.with_locked([&](app::Config& c) { c.source = capture::Source::window(game->id); });
    return app::open_reply(app());
  });
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  std::optional<platform::WindowInfo> reply;
  ASSERT_TRUE(pump_until([&] { return (reply = own_window("Reply")).has_value(); }));
  platform::PhysicalPoint box;
  ASSERT_TRUE(pump_until([&] {
    auto at = shell().outer_position("reply");
    if (at.ok()) box = *at;
    return at.ok();
  }));

  auto closed = on_command_thread([&] { return app::close_reply(app(), true); });
  ASSERT_TRUE(closed.ok()) << closed.error().message();
  EXPECT_FALSE(shell().has_window("reply"));

  // The toast's time passes on the application's timer, as the test says.
  EXPECT_EQ(on_command_thread([&] { return app_world::world().timer->pass(std::chrono::milliseconds(800)); }), 0);
  ASSERT_TRUE(shell().has_window("toast")) << "the toast is gone before 0.8 s";
  EXPECT_TRUE(pump_until([&] {
    auto listed = screen().windows();
    return listed.ok() && std::any_of(listed->begin(), listed->end(), [&](const platform::WindowInfo& w) {
             return w.pid.value_or(0) == screen().own_pid() && w.width.value_or(0) == 360 && w.height.value_or(0) == 48;
           });
  })) << "no 360 x 48 window of ours on screen";
  // Listed first, then placed by the window manager where it was asked to be.
  std::string toast_seen = "unknown";
  EXPECT_TRUE(pump_until([&] {
    auto toast_at = shell().outer_position("toast");
    if (toast_at.ok()) toast_seen = std::to_string(toast_at->x) + "," + std::to_string(toast_at->y);
    return toast_at.ok() && toast_at->x == box.x && toast_at->y == box.y;
  })) << "the toast at " << toast_seen << ", the box was at " << box.x << "," << box.y;

  EXPECT_EQ(on_command_thread([&] { return app_world::world().timer->pass(std::chrono::milliseconds(700)); }), 1);
  EXPECT_TRUE(pump_until([&] { return !shell().has_window("toast"); })) << "the toast is still there at 1.5 s";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new app_world::Environment(/*compositor=*/true));
  return RUN_ALL_TESTS();
}
