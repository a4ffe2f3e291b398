// Without a compositing manager the transparent overlay would be drawn black
// over the whole game: it is cut to the labels of the view it was sent, and
// the game shows everywhere else.

#include "world.h"
#include "x11_probe.h"

namespace {

using app_world::on_command_thread;
using app_world::paint;
using app_world::pump_until;
using x11_probe::Rect;

class OverlayShape : public app_world::Test {
 protected:
  static std::string world_display() { return app_world::world().session->display(); }
  static std::string describe(const std::optional<std::vector<Rect>>& shape) {
    if (!shape) return "no shape could be read";
    std::string out = "shape:";
    for (const Rect& r : *shape)
      out += " " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
             std::to_string(r.height);
    return out;
  }
  // Two translated lines on a frame the size of the game's window.
  void translated_scene(std::uint32_t width, std::uint32_t height) {
    state().live.with_locked([&](pipeline::Live& live) {
      live.reconfigure(live.revision(), "ko", pipeline::SceneMode::screen);
      std::vector<tracker::ScreenSlot> slots = {{"Meet at the gate", 1, {100, 50, 300, 30}, false},
                                                {"Bring potions", 2, {400, 300, 300, 40}, false}};
      std::vector<ocr::BoundingBox> boxes = {slots[0].bbox, slots[1].bbox};
      live.update(slots, boxes, width, height, common::system_clock().now());
      while (auto batch = live.next_batch()) {
        std::vector<std::string> out(batch->items.size(), "성문에서 만나요");
        live.complete(*batch, out, common::system_clock().now());
      }
    });
  }
};

TEST_F(OverlayShape, OnlyTheLabelsOfTheLastViewCoverTheGame) {
  ASSERT_FALSE(shell().composited());
  auto game = paint({"--title", "Game", "--class", "PainterGame", "--size", "800x450", "--position", "100,100",
                     "--seed", "77"});
  ASSERT_TRUE(game.ok()) << game.error().message();
  ASSERT_EQ(xdotool({"windowactivate", "--sync", std::to_string(game->id)}), 0);
  create_overlay();

  capture::ScreenRect rect;
  auto published = on_command_thread([&]() -> common::Status {
    QV_ASSIGN(rect, capture::geometry(screen(), capture::Source::window(game->id)));
    state().config.with_locked([&](app::Config& c) {
      c.running = true;
      c.source = capture::Source::window(game->id);
    });
    translated_scene(rect.width, rect.height);
    QV_TRY(app::place_screen_overlay(app(), rect));
    return app::sync_visibility(app());
  });
  ASSERT_TRUE(published.ok()) << published.error().message();
  std::optional<platform::WindowInfo> overlay;
  ASSERT_TRUE(pump_until([&] {
    overlay = own_window("Translation overlay");
    return overlay && rect_of(*overlay) == rect;
  }));
  on_command_thread([&] {
    app::publish_live(app());  // after placing, as the frame step does
    return 0;
  });

  // Over each 300 × 30 and 300 × 40 box the label with its padding (16 and
  // 10 pixels) and one line of text at 24 and 32 pixels (1.3 line height):
  // 84,40 332×51.2 and 384,290 332×61.6, rounded out to whole pixels.
  const std::vector<Rect> labels = {{84, 40, 332, 52}, {384, 290, 332, 62}};
  std::optional<std::vector<Rect>> shape;
  EXPECT_TRUE(pump_until([&] {
    shape = x11_probe::bounding_shape(world_display(), overlay->id);
    return shape && *shape == labels;
  }))
      << describe(shape);

  // The game shows between the labels, where the transparent page would be
  // black; the label is drawn where it should be.
  auto game_pixel = [&](int x, int y) {
    return (static_cast<std::uint32_t>(x & 255) << 16) | (static_cast<std::uint32_t>(y & 255) << 8) | 77u;
  };
  for (auto [x, y] : {std::pair{600, 150}, std::pair{20, 400}, std::pair{250, 200}}) {
    std::optional<std::uint32_t> seen;
    EXPECT_TRUE(pump_until([&] {
      seen = x11_probe::screen_pixel(world_display(), rect.x + x, rect.y + y);
      return seen == game_pixel(x, y);
    }))
        << "at " << x << "," << y << ": " << std::hex << seen.value_or(0);
  }
  std::optional<std::uint32_t> inside;
  EXPECT_TRUE(pump_until([&] {
    inside = x11_probe::screen_pixel(world_display(), rect.x + 250, rect.y + 66);
    return inside && *inside != game_pixel(250, 66);
  }))
      << "the label was not drawn: " << std::hex << inside.value_or(0);

  // A scene without translations leaves nothing of the overlay on screen.
  on_command_thread([&] {
    state().config.with_locked([](app::Config& c) { c.revision += 1; });
    state().live.with_locked([](pipeline::Live& live) { live.reconfigure(1, "ko", pipeline::SceneMode::screen); });
    app::publish_live(app());
    return 0;
  });
  EXPECT_TRUE(pump_until([&] {
    shape = x11_probe::bounding_shape(world_display(), overlay->id);
    return shape && shape->empty();
  }))
      << describe(shape);
  EXPECT_TRUE(pump_until([&] { return x11_probe::screen_pixel(world_display(), rect.x + 250, rect.y + 66) ==
                                      game_pixel(250, 66); }));

  // Labels again; then a compositing manager starts, which draws the page's
  // transparency itself: the shell makes the overlay whole again.
  on_command_thread([&] {
    translated_scene(rect.width, rect.height);
    app::publish_live(app());
    return 0;
  });
  ASSERT_TRUE(pump_until([&] {
    shape = x11_probe::bounding_shape(world_display(), overlay->id);
    return shape && *shape == labels;
  }))
      << describe(shape);
  common::SpawnOptions options;
  options.argv = {"xcompmgr"};
  options.env = app_world::world().session->environment();
  options.stdout_mode = common::Stream::Null;
  options.stderr_mode = common::Stream::Null;
  auto compositor = common::Process::spawn(options);  // killed when it goes out of scope
  ASSERT_TRUE(compositor.ok()) << compositor.error().message();
  ASSERT_TRUE(pump_until([&] { return shell().composited(); }));
  const std::vector<Rect> whole = {{0, 0, static_cast<int>(rect.width), static_cast<int>(rect.height)}};
  EXPECT_TRUE(pump_until([&] {
    shape = x11_probe::bounding_shape(world_display(), overlay->id);
    return shape && *shape == whole;
  }))
      << describe(shape);
  compositor->kill(SIGTERM);
  compositor->wait();
  EXPECT_TRUE(pump_until([&] { return !shell().composited(); }));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new app_world::Environment(/*compositor=*/false));
  return RUN_ALL_TESTS();
}
