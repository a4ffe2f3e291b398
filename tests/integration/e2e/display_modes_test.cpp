// Journey: the user tries how translations are shown and what is read. The
// three display styles chosen in the control window, a manual zone set in
// the zone editor, and a screen region chosen in the region picker (from the
// tray), each checked on the overlay's "screen" views and on a screenshot
// recognised by the real helper.

#include <algorithm>
#include <cmath>

#include "e2e.h"

namespace {

using namespace e2e;

// Three lines, apart: a blank line between them in the text window (each
// line 68 px further down at this size), so they sit at 40, 176 and 312 px
// of the 600, clear of the subtitle bars at the bottom.
const std::string kFirst = "Meet me by the old well";
const std::string kSecond = "Bring two torches tonight";
const std::string kThird = "The bridge is closed";
const std::string kFirstIn = "Wait at the ancient fountain";
const std::string kSecondIn = "Carry a pair of lamps this evening";
const std::string kThirdIn = "Nobody may cross the river";
// The zone the editor opens with leaves out the window's left tenth: the
// lines start further in (spaces before them), as a game's text does.
const std::string kIndent = "          ";
const std::string kPage = kIndent + kFirst + "||" + kIndent + kSecond + "||" + kIndent + kThird;

constexpr int kWidth = 1000;
constexpr int kHeight = 600;

class DisplayModes : public Journey {
 protected:
  // The source lines' boxes in the last view, by translation.
  static const Value& label(const Value& view, const std::string& text) {
    for (const Value& l : view.find("labels")->items())
      if (l.find("text")->as_string() == text) return l;
    static const Value none;
    ADD_FAILURE() << "no label " << text;
    return none;
  }
  static double box(const Value& l, const char* key) {
    const Value* b = l.find("bbox");
    return b && b->find(key) ? b->find(key)->as_double() : NAN;
  }

  // Where each translation is on the screen, relative to the overlay.
  struct Seen {
    double x = 0, y = 0, width = 0, height = 0;
  };
  // Waits until the screen shows every text and `settled` holds for where
  // they are (a new style is drawn a moment after its view arrives); the
  // last reading either way, empty when a text was missing.
  std::vector<Seen> seen_all(const ScreenRect& overlay, const std::vector<std::string>& texts,
                             const std::function<bool(const std::vector<Seen>&)>& settled) {
    std::vector<SeenLine> lines;
    std::vector<Seen> out;
    wait_until(
        [&] {
          lines = read_screen(overlay);
          out.clear();
          for (const auto& t : texts) {
            const auto l = find_line(lines, t);
            if (!l) return false;
            out.push_back({double(l->box.x - overlay.x), double(l->box.y - overlay.y), double(l->box.width),
                           double(l->box.height)});
          }
          return settled(out);
        });
    for (const auto& t : texts)
      EXPECT_TRUE(find_line(lines, t).has_value()) << "not on the screen: " << t << "\nseen:\n" << joined(lines);
    if (out.size() != texts.size()) out.clear();
    if (out.empty() || !settled(out)) snapshot("not settled");
    return out;
  }

  // A new choice starts learning anew: what is on screen then counts as
  // static. So the game shows its next page of lines after the choice: the
  // window is blank while the new style is taken up, then shows the lines.
  void choose_style(TextWindow& window, const std::string& style) {
    ASSERT_TRUE(window.show(""));
    // From the mini bar while translating, the main view after a choice.
    if (element("settings", "#expand").visible) expand_mini_bar();
    const std::size_t before = screen_count();
    click("settings", "[data-style=\"" + style + "\"]");
    EXPECT_TRUE(wait_element("settings", "[data-style=\"" + style + "\"]", [](const Element& e) {
                  return e.has_class("selected");
                }).has_class("selected"));
    ASSERT_TRUE(wait_frame(style, before)) << "the new style was not taken up\n" << last_screens() << diagnostics();
    ASSERT_TRUE(window.show(kPage));
    shown = wait_screen({kFirstIn, kSecondIn, kThirdIn}, before);
    ASSERT_TRUE(shown.has_value()) << "no view after choosing " << style << "\n" << last_screens() << diagnostics();
    ASSERT_EQ(shown->find("style")->as_string(), style);
  }

  // Waits for a view of `style` after a processed frame (its size is set)
  // without labels.
  bool wait_frame(const std::string& style, std::size_t after) {
    std::size_t seen = 0;
    return wait_until(
        [&] {
          auto views = app().payloads("overlay", "screen");
          for (std::size_t i = std::max(after, seen); i < views.size(); ++i) {
            const Value& v = views[i];
            if (v.find("style")->as_string() == style && v.find("width")->as_double() == kWidth &&
                v.find("labels")->items().empty())
              return true;
          }
          seen = views.size();
          return false;
        });
  }

  std::optional<Value> shown;
};

TEST_F(DisplayModes, TheThreeStylesAManualZoneAndARegionFromThePicker) {
  FakeService& service = *desktop().service;
  service.translate(kFirst, kFirstIn);
  service.translate(kSecond, kSecondIn);
  service.translate(kThird, kThirdIn);
  auto window = open_text_window("Old Town", "OldTown", std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                 "540,250", "DejaVu Sans 24", "");
  ASSERT_TRUE(window.ok()) << window.error().message();
  const auto source = window_rect(window->painter.id);
  ASSERT_TRUE(source.has_value());

  start_app();
  sign_in();
  choose_window("old town", "OldTown");
  // The lines are English: into Spanish (the fake service answers in English).
  choose_target("es", "Español");
  start_translating();
  ASSERT_TRUE(window->show(kPage));

  // Overlay (cover): each translation over its own line, its text starting
  // at the line's top and left.
  shown = wait_screen({kFirstIn, kSecondIn, kThirdIn});
  ASSERT_TRUE(shown.has_value()) << last_screens() << diagnostics();
  EXPECT_EQ(shown->find("style")->as_string(), "cover");
  ASSERT_TRUE(wait_until([&] { return overlay_rect().has_value(); }));
  const ScreenRect overlay = *overlay_rect();
  {
    const std::vector<std::string> texts = {kFirstIn, kSecondIn, kThirdIn};
    const auto over_lines = [&](const std::vector<Seen>& seen) {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const Value& l = label(*shown, texts[i]);
        if (std::abs(seen[i].y - box(l, "y")) > box(l, "height") || std::abs(seen[i].x - box(l, "x")) > 16) return false;
      }
      return true;
    };
    const auto seen = seen_all(overlay, texts, over_lines);
    ASSERT_EQ(seen.size(), 3u);
    int i = 0;
    for (const auto& t : texts) {
      const Value& l = label(*shown, t);
      EXPECT_NEAR(seen[i].y, box(l, "y"), box(l, "height")) << t;
      EXPECT_NEAR(seen[i].x, box(l, "x"), 16) << t;
      ++i;
    }
  }

  // Subtitle bar: the three stacked at the window's bottom, centred.
  choose_style(*window, "subtitle");
  {
    // Bars 48 px apart, the last one's top 64 px above the bottom edge.
    const auto bar_top = [](std::size_t i) { return kHeight - 16 - double(3 - i) * 48; };
    const auto in_bars = [&](const std::vector<Seen>& seen) {
      for (std::size_t i = 0; i < seen.size(); ++i)
        if (seen[i].y < bar_top(i) - 4 || seen[i].y > bar_top(i) + 48 ||
            std::abs(seen[i].x + seen[i].width / 2 - kWidth / 2.0) > 40)
          return false;
      return true;
    };
    const auto seen = seen_all(overlay, {kFirstIn, kSecondIn, kThirdIn}, in_bars);
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const double top = bar_top(i);
      EXPECT_GT(seen[i].y, top - 4) << i;
      EXPECT_LT(seen[i].y, top + 48) << i;
      EXPECT_NEAR(seen[i].x + seen[i].width / 2, kWidth / 2.0, 40) << i;
    }
  }

  // Below: each translation under its own line, which stays readable.
  choose_style(*window, "below");
  {
    const std::vector<std::string> texts = {kFirstIn, kSecondIn, kThirdIn};
    const auto under_lines = [&](const std::vector<Seen>& seen) {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const Value& l = label(*shown, texts[i]);
        const double bottom = box(l, "y") + box(l, "height");
        if (seen[i].y <= bottom || seen[i].y >= bottom + 8 + 10 + box(l, "height") || seen[i + 3].y >= seen[i].y)
          return false;
      }
      return true;
    };
    const auto seen = seen_all(overlay, {kFirstIn, kSecondIn, kThirdIn, kFirst, kSecond, kThird}, under_lines);
    ASSERT_EQ(seen.size(), 6u);
    int i = 0;
    for (const auto& t : texts) {
      const Value& l = label(*shown, t);
      const double bottom = box(l, "y") + box(l, "height");
      EXPECT_GT(seen[i].y, bottom) << t;
      EXPECT_LT(seen[i].y, bottom + 8 + 10 + box(l, "height")) << t;
      // The source line itself is above it, uncovered.
      EXPECT_LT(seen[i + 3].y, seen[i].y) << t;
      ++i;
    }
  }

  // A manual zone: Adjust opens the editor over the window with the zone
  // across its lower part; dragged up, it holds only the third line.
  stop_translating();
  click("settings", "#adjust");
  std::optional<std::uint32_t> editor;
  ASSERT_TRUE(wait_until([&] { return (editor = find_x_window("^" + title_of("zone-editor") + "$")).has_value(); }))
      << diagnostics();
  const Element zone_rect = wait_usable("zone-editor", "#zone-rect");
  ASSERT_TRUE(zone_rect.usable()) << zone_rect;
  EXPECT_NEAR(zone_rect.y, 0.6 * kHeight, 2);
  EXPECT_NEAR(zone_rect.height, 0.4 * kHeight, 2);
  const auto from = screen_point("zone-editor", zone_rect.x + zone_rect.width / 2, zone_rect.y + zone_rect.height / 2);
  ASSERT_TRUE(from.has_value());
  drag(from->first, from->second, from->first, from->second - 120);
  const Element moved = wait_element("zone-editor", "#zone-rect", [&](const Element& e) { return e.y < zone_rect.y - 100; });
  EXPECT_NEAR(moved.y, 0.4 * kHeight, 3) << moved;
  key("Return");
  ASSERT_TRUE(wait_until([&] { return !app().has_window("zone-editor"); })) << "the editor stayed\n" << diagnostics();
  const Element area = wait_element("settings", ".area span", [](const Element& e) { return e.text == "Custom area"; });
  EXPECT_EQ(area.text, "Custom area") << area;
  auto zones = common::json::parse(read_config("zones.json"));
  ASSERT_TRUE(zones.ok()) << read_config("zones.json");
  const Value* saved = zones->find("OldTown");
  ASSERT_NE(saved, nullptr) << read_config("zones.json");
  EXPECT_NEAR(saved->find("x")->as_double(), 0.1, 0.01);
  EXPECT_NEAR(saved->find("y")->as_double(), 0.4, 0.01);
  EXPECT_NEAR(saved->find("width")->as_double(), 0.8, 0.01);
  EXPECT_NEAR(saved->find("height")->as_double(), 0.4, 0.01);

  // Translating again, only the line inside the zone is shown.
  // (The game shows its lines again once translation runs, as they would
  // count as static otherwise.)
  ASSERT_TRUE(window->show(""));
  const std::size_t before_zone = screen_count();
  start_translating();
  ASSERT_TRUE(window->show(kPage));
  shown = wait_screen({kThirdIn}, before_zone);
  ASSERT_TRUE(shown.has_value()) << last_screens() << diagnostics();
  EXPECT_NEAR(shown->find("zone")->find("y")->as_double(), 0.4 * kHeight, 4);
  {
    const auto lines = wait_seen(*overlay_rect(), {kThirdIn});
    EXPECT_TRUE(find_line(lines, kThirdIn).has_value()) << joined(lines);
    EXPECT_FALSE(find_line(lines, kFirstIn).has_value()) << joined(lines);
    EXPECT_FALSE(find_line(lines, kSecondIn).has_value()) << joined(lines);
  }
  stop_translating();

  // Region mode: "Select region" in the tray opens the picker over the
  // display; a drag over the first line makes it the region, and the tray's
  // Start/Stop translates it into a panel beside it.
  click_tray("Select region");
  ASSERT_TRUE(wait_until([&] { return find_x_window("^" + title_of("picker")).has_value(); }))
      << "no picker\n" << diagnostics();
  ASSERT_TRUE(wait_element("picker", "#surface", [](const Element& e) { return e.focused; }).focused);
  const int region_x = source->x + 20, region_y = source->y + 20, region_w = 700, region_h = 90;
  drag(region_x, region_y, region_x + region_w, region_y + region_h);
  ASSERT_TRUE(wait_until([&] { return !app().has_window("picker"); })) << "the picker stayed\n" << diagnostics();
  EXPECT_EQ(status().find("message")->as_string(), "Region selected — press Start");
  EXPECT_FALSE(running());

  ASSERT_TRUE(window->show(""));
  const std::size_t before_region = screen_count();
  click_tray("Start/Stop");
  ASSERT_TRUE(wait_until([&] { return running(); })) << diagnostics();
  ASSERT_TRUE(window->show(kPage));
  shown = wait_screen({kFirstIn}, before_region);
  ASSERT_TRUE(shown.has_value()) << last_screens() << diagnostics();
  EXPECT_EQ(shown->find("mode")->as_string(), "region");
  EXPECT_EQ(shown->find("width")->as_double(), region_w);
  EXPECT_EQ(shown->find("height")->as_double(), region_h);
  ASSERT_TRUE(wait_until([&] { return overlay_rect().has_value(); }));
  const ScreenRect panel = *overlay_rect();
  EXPECT_LE(panel.width, 380);
  EXPECT_LE(panel.height, 220);
  // Beside the region, not over it.
  const bool apart = panel.x + panel.width <= region_x || panel.x >= region_x + region_w ||
                     panel.y + panel.height <= region_y || panel.y >= region_y + region_h;
  EXPECT_TRUE(apart) << panel.x << "," << panel.y << " " << panel.width << "x" << panel.height;
  {
    const auto lines = wait_seen(panel, {kFirstIn});
    EXPECT_TRUE(find_line(lines, kFirstIn).has_value()) << joined(lines);
  }
  click_tray("Start/Stop");
  EXPECT_TRUE(wait_until([&] { return !running(); }));
  EXPECT_TRUE(wait_until([&] { return !overlay_rect().has_value(); })) << "the panel is still shown";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new e2e::DesktopEnvironment);
  return RUN_ALL_TESTS();
}
