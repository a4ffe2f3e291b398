// The X11 screen facility against a private Xvfb with openbox, with windows
// of a painter program that shows a known picture and another client that
// draws into them.

#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "capture/capture.h"
#include "platform/linux/screen_x11.h"
#include "support/patience.h"
#include "support/xsession.h"

// X11 last (the painter's header brings it in too): its macros (Status,
// None, Bool) would rewrite the headers above.
#include "integration/capture/painter.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

using namespace std::chrono_literals;
using painter::Drawn;
using painter::paint;
using painter::Painter;
using painter::Scribbler;
using platform::WindowInfo;
using platform::X11Screen;

// Polls a condition of the real X server until it holds or `timeout` passes;
// there is no event of ours to wait on for the window manager's work.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds timeout = support::kHangDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// A window of this test process: ours, so never in a display capture.
enum class Managed { ByWindowManager, Unmanaged };

class OwnWindow {
 public:
  // An unmanaged window (override-redirect, as menus and tooltips are) gets no
  // _NET_WM_PID either: its owner is known only through X-Resource.
  OwnWindow(const std::string& display, int x, int y, unsigned width, unsigned height, unsigned long rgb,
            Managed managed = Managed::ByWindowManager) {
    m_dpy = XOpenDisplay(display.c_str());
    if (m_dpy == nullptr) return;
    m_window = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), x, y, width, height, 0, 0, rgb);
    if (managed == Managed::Unmanaged) {
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;
      XChangeWindowAttributes(m_dpy, m_window, CWOverrideRedirect, &attributes);
      XMapRaised(m_dpy, m_window);
      XSync(m_dpy, False);
      return;
    }
    XStoreName(m_dpy, m_window, "Quindaveral overlay");
    char name[] = "quindaveral", cls[] = "Quindaveral";
    XClassHint hint{name, cls};
    XSetClassHint(m_dpy, m_window, &hint);
    const long pid = ::getpid();
    XChangeProperty(m_dpy, m_window, XInternAtom(m_dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = USPosition | USSize;
    hints->x = x;
    hints->y = y;
    XSetWMNormalHints(m_dpy, m_window, hints);
    XFree(hints);
    XMapRaised(m_dpy, m_window);
    XSync(m_dpy, False);
  }
  ~OwnWindow() {
    if (m_dpy != nullptr) XCloseDisplay(m_dpy);
  }
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  std::uint32_t id() const { return static_cast<std::uint32_t>(m_window); }
  bool ok() const { return m_dpy != nullptr; }

 private:
  Display* m_dpy = nullptr;
  Window m_window = 0;
};

// What a painter's window shows: its picture, (x mod 256, y mod 256, seed),
// tiled every `tile_width` × `tile_height` pixels (the size it was started
// with), with the rectangles drawn since, in order.
struct Picture {
  explicit Picture(std::uint8_t seed_, std::uint32_t tile_width_ = 1u << 16, std::uint32_t tile_height_ = 1u << 16)
      : seed(seed_), tile_width(tile_width_), tile_height(tile_height_) {}
  std::uint8_t seed;
  std::uint32_t tile_width, tile_height;
  std::optional<std::uint32_t> background;  // one colour instead of the painter's picture
  std::vector<Drawn> drawn;

  std::array<std::uint8_t, 3> at(std::uint32_t x, std::uint32_t y) const {
    for (auto d = drawn.rbegin(); d != drawn.rend(); ++d)
      if (x >= d->x && x < d->x + d->width && y >= d->y && y < d->y + d->height)
        return {static_cast<std::uint8_t>(d->rgb >> 16), static_cast<std::uint8_t>(d->rgb >> 8),
                static_cast<std::uint8_t>(d->rgb)};
    if (background)
      return {static_cast<std::uint8_t>(*background >> 16), static_cast<std::uint8_t>(*background >> 8),
              static_cast<std::uint8_t>(*background)};
    return {static_cast<std::uint8_t>((x % tile_width) & 255), static_cast<std::uint8_t>((y % tile_height) & 255),
            seed};
  }
};

// Counts the pixels of `image` at (left + x, top + y), for x < width and
// y < height, that are not what `picture` shows at (x, y). The first mismatch
// is described in `where`.
std::size_t picture_mismatches(const common::RgbaImage& image, std::uint32_t left, std::uint32_t top,
                               std::uint32_t width, std::uint32_t height, const Picture& picture, std::string* where) {
  std::size_t bad = 0;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      if (left + x >= image.width || top + y >= image.height) {
        ++bad;
        continue;
      }
      const std::uint8_t* p = image.pixel(left + x, top + y);
      const auto want = picture.at(x, y);
      const bool same = p[0] == want[0] && p[1] == want[1] && p[2] == want[2] && p[3] == 255;
      if (!same && bad++ == 0 && where != nullptr) {
        std::ostringstream out;
        out << "at (" << x << "," << y << ") got " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << ","
            << int(p[3]) << ", want " << int(want[0]) << "," << int(want[1]) << "," << int(want[2]);
        *where = out.str();
      }
    }
  return bad;
}

std::size_t picture_mismatches(const common::RgbaImage& image, std::uint32_t left, std::uint32_t top,
                               std::uint32_t width, std::uint32_t height, std::uint8_t seed, std::string* where) {
  return picture_mismatches(image, left, top, width, height, Picture(seed), where);
}

// Adds a 960 × 1080 monitor named `name` at (x, 0), as a second screen
// would; returns its name.
Atom add_monitor(Display* dpy, Atom name, int x) {
  XRRMonitorInfo* monitor = XRRAllocateMonitor(dpy, 0);
  monitor->name = name;
  monitor->x = x;
  monitor->y = 0;
  monitor->width = 960;
  monitor->height = 1080;
  monitor->mwidth = 254;
  monitor->mheight = 286;
  XRRSetMonitor(dpy, DefaultRootWindow(dpy), monitor);
  XSync(dpy, False);
  XFree(monitor);
  return name;
}

class ScreenX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = support::XSession::start();
    ASSERT_TRUE(started.ok()) << started.error().chain();
    session = std::move(*started);
    auto created = X11Screen::create({.display_name = session->display()});
    ASSERT_TRUE(created.ok()) << created.error().chain();
    screen = std::move(*created);
  }
  void TearDown() override {
    scribbler.reset();
    screen.reset();
  }

  std::optional<WindowInfo> listed(std::uint32_t id) {
    auto windows = screen->windows();
    if (!windows.ok()) return std::nullopt;
    for (auto& w : *windows)
      if (w.id == id) return w;
    return std::nullopt;
  }
  // Waits until the window is listed and `ready` holds for it.
  template <typename F>
  std::optional<WindowInfo> wait_listed(std::uint32_t id, F ready) {
    std::optional<WindowInfo> found;
    eventually([&] {
      found = listed(id);
      return found && ready(*found);
    });
    return found && ready(*found) ? found : std::nullopt;
  }
  std::optional<WindowInfo> wait_listed(std::uint32_t id) {
    return wait_listed(id, [](const WindowInfo& w) { return w.x.ok() && w.minimized.ok() && !*w.minimized; });
  }
  std::uint32_t display_id() {
    auto displays = screen->displays();
    return displays.ok() && !displays->empty() ? displays->front().id : 0;
  }
  // A painter's 640 × 480 window at (100, 100) with the picture of `seed`,
  // once listed, and a client to draw into it.
  common::Result<Painter> game(int seed, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--title", "Game", "--class", "PainterGame", "--size", "640x480",
                                     "--position", "100,100", "--seed", std::to_string(seed)};
    args.insert(args.end(), more.begin(), more.end());
    QV_ASSIGN(auto painter, paint(*session, args));
    if (!wait_listed(painter.id)) return common::Error("the game window was not listed");
    scribbler = std::make_unique<Scribbler>(session->display());
    if (!scribbler->ok()) return common::Error("the scribbler cannot open the display");
    return painter;
  }
  // Whether captures of the window come to show `picture` at width × height
  // and to be answered without reading.
  bool window_settles(std::uint32_t id, std::uint32_t width, std::uint32_t height, const Picture& picture,
                      std::string* where) {
    return settles([&] {
      auto image = screen->capture_window(id);
      return image.ok() && image->width == width && image->height == height &&
             picture_mismatches(*image, 0, 0, width, height, picture, where) == 0;
    });
  }
  // Captures with `capture` until one is answered without reading pixels
  // (the window manager may still be drawing its frames); false when none is
  // within ten captures.
  template <typename F>
  bool settles(F capture) {
    for (int i = 0; i < 10; ++i) {
      const auto before = screen->pixel_reads();
      if (!capture()) return false;
      if (screen->pixel_reads() == before) return true;
    }
    return false;
  }

  std::unique_ptr<support::XSession> session;
  std::unique_ptr<X11Screen> screen;
  std::unique_ptr<Scribbler> scribbler;  // made by game()
};

TEST_F(ScreenX11, ListsTheDisplayAndWindowsWithNamesProcessesAndGeometry) {
  auto displays = screen->displays();
  ASSERT_TRUE(displays.ok()) << displays.error().message();
  ASSERT_EQ(displays->size(), 1u);
  const auto& d = displays->front();
  EXPECT_EQ(*d.x, 0);
  EXPECT_EQ(*d.y, 0);
  EXPECT_EQ(*d.width, 1920u);
  EXPECT_EQ(*d.height, 1080u);
  EXPECT_DOUBLE_EQ(*d.scale_factor, 1.0);
  EXPECT_FALSE(d.name->empty());

  auto alpha = paint(*session, {"--title", "Quindaveral Test \u2014 Alpha", "--class", "PainterAlpha", "--size",
                                "640x480", "--position", "100,120", "--seed", "11"});
  ASSERT_TRUE(alpha.ok()) << alpha.error().message();
  // Managed before the next window maps: the window manager stacks (and
  // focuses) windows in the order it takes them on, which is the order of
  // their maps only once each has been taken on.
  auto a = wait_listed(alpha->id);
  ASSERT_TRUE(a);
  // No _NET_WM_PID and only WM_NAME: the process comes from X-Resource.
  auto beta = paint(*session, {"--title", "Beta", "--class", "PainterBeta", "--size", "500x400", "--position",
                               "900,500", "--seed", "22", "--no-pid", "--wm-name-only"});
  ASSERT_TRUE(beta.ok()) << beta.error().message();
  auto b = wait_listed(beta->id);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a->app_name, "PainterAlpha");
  EXPECT_EQ(*a->title, "Quindaveral Test \u2014 Alpha");
  EXPECT_EQ(*a->pid, alpha->pid());
  EXPECT_EQ(*a->width, 640u);
  EXPECT_EQ(*a->height, 480u);
  EXPECT_EQ(*a->display, d.id);
  EXPECT_EQ(*b->app_name, "PainterBeta");
  EXPECT_EQ(*b->title, "Beta");
  EXPECT_EQ(*b->pid, beta->pid());
  EXPECT_EQ(*b->width, 500u);

  // Front to back: beta was mapped last and is in front (once the window
  // manager has stacked it).
  std::vector<std::uint32_t> order;
  EXPECT_TRUE(eventually([&] {
    auto windows = screen->windows();
    order.clear();
    if (windows.ok())
      for (const auto& w : *windows) order.push_back(w.id);
    return order == std::vector<std::uint32_t>{beta->id, alpha->id};
  })) << testing::PrintToString(order);

  // The rectangles are where the pictures are on the display.
  auto image = screen->capture_display(d.id);
  ASSERT_TRUE(image.ok()) << image.error().message();
  std::string where;
  EXPECT_EQ(picture_mismatches(*image, static_cast<std::uint32_t>(*a->x), static_cast<std::uint32_t>(*a->y), 640,
                               480, 11, &where),
            0u)
      << where;
  EXPECT_EQ(picture_mismatches(*image, static_cast<std::uint32_t>(*b->x), static_cast<std::uint32_t>(*b->y), 500,
                               400, 22, &where),
            0u)
      << where;

  // A moved window reports its new place (the frame moves by as much).
  ASSERT_EQ(support::run(*session, {"xdotool", "windowmove", std::to_string(alpha->id), "300", "200"}).value_or(1), 0);
  const std::int32_t ax = *a->x, ay = *a->y;
  EXPECT_TRUE(wait_listed(alpha->id, [&](const WindowInfo& w) { return w.x.ok() && *w.x == ax + 200 && *w.y == ay + 80; }))
      << *listed(alpha->id)->x << "," << *listed(alpha->id)->y << " from " << ax << "," << ay;

  // The source list as the user sees it.
  auto choices = capture::sources(*screen);
  ASSERT_TRUE(choices.ok());
  ASSERT_EQ(choices->size(), 3u);
  EXPECT_EQ((*choices)[0].label, "Display: " + *d.name);
  EXPECT_EQ((*choices)[1].label, "PainterBeta \u2014 Beta");
  EXPECT_EQ((*choices)[2].label, "PainterAlpha \u2014 Quindaveral Test \u2014 Alpha");
  EXPECT_FALSE((*choices)[2].suggested);
}

TEST_F(ScreenX11, MinimisedAndFocusedFlagsAndTheFrontmostProcess) {
  auto alpha = paint(*session, {"--title", "Alpha", "--class", "PainterAlpha", "--size", "640x480"});
  auto beta = paint(*session, {"--title", "Beta", "--class", "PainterBeta", "--size", "640x480"});
  ASSERT_TRUE(alpha.ok() && beta.ok());
  ASSERT_TRUE(wait_listed(alpha->id) && wait_listed(beta->id));

  const std::string a = std::to_string(alpha->id);
  const std::string b = std::to_string(beta->id);
  ASSERT_EQ(support::run(*session, {"xdotool", "windowactivate", "--sync", a}).value_or(1), 0);
  EXPECT_TRUE(wait_listed(alpha->id, [](const WindowInfo& w) { return w.focused.ok() && *w.focused; }));
  EXPECT_FALSE(*listed(beta->id)->focused);
  EXPECT_EQ(screen->frontmost_pid(), alpha->pid());
  EXPECT_TRUE(capture::VisibilityCache(common::system_clock()).source_visible(*screen, capture::Source::window(alpha->id)));
  EXPECT_FALSE(capture::VisibilityCache(common::system_clock()).source_visible(*screen, capture::Source::window(beta->id)));

  ASSERT_EQ(support::run(*session, {"xdotool", "windowminimize", "--sync", a}).value_or(1), 0);
  // The window manager hides the window, then moves the focus away.
  auto minimised = wait_listed(alpha->id, [](const WindowInfo& w) {
    return w.minimized.ok() && *w.minimized && w.focused.ok() && !*w.focused;
  });
  ASSERT_TRUE(minimised);

  auto found = capture::find_window(*screen, alpha->id);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), "Window minimized or too small; restore it first");
  auto direct = screen->capture_window(alpha->id);
  EXPECT_FALSE(direct.ok());

  ASSERT_EQ(support::run(*session, {"xdotool", "windowactivate", "--sync", a}).value_or(1), 0);
  EXPECT_TRUE(wait_listed(alpha->id, [](const WindowInfo& w) { return *w.focused && !*w.minimized; }));
}

TEST_F(ScreenX11, AWindowIsCapturedWholeWhileAnotherCoversIt) {
  auto below = paint(*session, {"--title", "Below", "--class", "PainterBelow", "--size", "1280x720", "--position",
                                "50,50", "--seed", "33"});
  ASSERT_TRUE(below.ok());
  ASSERT_TRUE(wait_listed(below->id));
  auto above = paint(*session, {"--title", "Above", "--class", "PainterAbove", "--size", "600x400", "--position",
                                "300,200", "--seed", "44"});
  ASSERT_TRUE(above.ok());
  auto over = wait_listed(above->id);
  ASSERT_TRUE(over);

  auto captured = capture::capture_source(*screen, capture::Source::window(below->id));
  ASSERT_TRUE(captured.ok()) << captured.error().chain();
  ASSERT_EQ(captured->image.width, 1280u);
  ASSERT_EQ(captured->image.height, 720u);
  EXPECT_EQ(captured->rect.width, 1280u);
  std::string where;
  EXPECT_EQ(picture_mismatches(captured->image, 0, 0, 1280, 720, 33, &where), 0u) << where;

  // On the display the window above hides it.
  auto display = screen->capture_display(display_id());
  ASSERT_TRUE(display.ok());
  EXPECT_EQ(picture_mismatches(*display, static_cast<std::uint32_t>(*over->x), static_cast<std::uint32_t>(*over->y),
                               600, 400, 44, &where),
            0u)
      << where;
}

TEST_F(ScreenX11, WindowsWithAnAlphaChannelAreCapturedOpaque) {
  auto browser = paint(*session, {"--title", "Video", "--class", "Browser", "--size", "700x500", "--position",
                                  "150,150", "--seed", "99", "--argb"});
  ASSERT_TRUE(browser.ok()) << browser.error().message();
  auto b = wait_listed(browser->id);
  ASSERT_TRUE(b);
  std::string where;
  auto window = screen->capture_window(browser->id);
  ASSERT_TRUE(window.ok()) << window.error().chain();
  EXPECT_EQ(picture_mismatches(*window, 0, 0, 700, 500, 99, &where), 0u) << where;
  auto display = screen->capture_display(display_id());
  ASSERT_TRUE(display.ok());
  EXPECT_EQ(picture_mismatches(*display, static_cast<std::uint32_t>(*b->x), static_cast<std::uint32_t>(*b->y), 700,
                               500, 99, &where),
            0u)
      << where;
}

TEST_F(ScreenX11, DisplayCapturesLeaveOutOurOwnWindowsUnlessAskedToShowThem) {
  auto game = paint(*session, {"--title", "Game", "--class", "PainterGame", "--size", "800x600", "--position",
                               "200,200", "--seed", "55"});
  ASSERT_TRUE(game.ok());
  auto g = wait_listed(game->id);
  ASSERT_TRUE(g);

  // Our magenta window right over the game, as the overlay would be.
  OwnWindow overlay(session->display(), *g->x, *g->y, 800, 600, 0xff00ff);
  ASSERT_TRUE(overlay.ok());
  auto ours = wait_listed(overlay.id(), [](const WindowInfo& w) { return w.x.ok(); });
  ASSERT_TRUE(ours);
  EXPECT_EQ(*ours->pid, screen->own_pid());
  EXPECT_EQ(*ours->app_name, "Quindaveral");

  // And an unmanaged one of ours (a menu, say) over its lower half.
  OwnWindow menu(session->display(), *ours->x, *ours->y + 300, 800, 300, 0x00ffff, Managed::Unmanaged);
  ASSERT_TRUE(menu.ok());
  ASSERT_TRUE(eventually([&] {
    auto all = screen->windows();
    return all.ok() && !all->empty() && all->front().id == overlay.id();
  }));

  auto region = capture::ScreenCapturer(*screen).capture(
      {display_id(), static_cast<std::uint32_t>(*g->x), static_cast<std::uint32_t>(*g->y), 800, 600});
  ASSERT_TRUE(region.ok()) << region.error().chain();
  std::string where;
  EXPECT_EQ(picture_mismatches(*region, 0, 0, 800, 600, 55, &where), 0u) << where;

  // Listed, but never offered, nor accepted as a source.
  auto choices = capture::sources(*screen);
  ASSERT_TRUE(choices.ok());
  for (const auto& c : *choices) EXPECT_NE(c.source, capture::Source::window(overlay.id()));
  auto found = capture::find_window(*screen, overlay.id());
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), "Window minimized or too small; restore it first");

  // Asked to show them, a region and the whole display show both of ours as
  // they stand over the game: the managed one, and the unmanaged one over its
  // lower half.
  platform::X11ScreenOptions showing;
  showing.display_name = session->display();
  showing.include_own_windows = true;
  auto created = X11Screen::create(showing);
  ASSERT_TRUE(created.ok()) << created.error().chain();
  X11Screen& shown = **created;
  Picture ours_over_game(0);
  ours_over_game.background = 0xff00ff;
  ours_over_game.drawn.push_back({0, 300, 800, 300, 0x00ffff});
  const auto left = static_cast<std::uint32_t>(*ours->x);
  const auto top = static_cast<std::uint32_t>(*ours->y);
  // The window manager maps the frame of ours in a step of its own, after
  // listing it.
  common::Result<common::RgbaImage> shown_region = common::Error("not captured");
  EXPECT_TRUE(eventually([&] {
    shown_region = capture::ScreenCapturer(shown).capture({display_id(), left, top, 800, 600});
    return shown_region.ok() && picture_mismatches(*shown_region, 0, 0, 800, 600, ours_over_game, &where) == 0;
  })) << (shown_region.ok() ? where : shown_region.error().chain());
  auto shown_display = shown.capture_display(display_id());
  ASSERT_TRUE(shown_display.ok()) << shown_display.error().chain();
  EXPECT_EQ(picture_mismatches(*shown_display, left, top, 800, 600, ours_over_game, &where), 0u) << where;
  // Still never offered as a source.
  auto shown_choices = capture::sources(shown);
  ASSERT_TRUE(shown_choices.ok());
  for (const auto& c : *shown_choices) EXPECT_NE(c.source, capture::Source::window(overlay.id()));

  // And the facility that leaves them out still does, beside the other.
  auto again = screen->capture_display(display_id());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(picture_mismatches(*again, static_cast<std::uint32_t>(*g->x), static_cast<std::uint32_t>(*g->y), 800,
                               600, 55, &where),
            0u)
      << where;
}

TEST_F(ScreenX11, GoneDisplaysRegionsOutsideAndVanishedWindowsGiveTheirMessages) {
  Display* dpy = XOpenDisplay(session->display().c_str());
  ASSERT_NE(dpy, nullptr);
  // A second monitor, then unplugged.
  const auto side = static_cast<std::uint32_t>(add_monitor(dpy, XInternAtom(dpy, "QV-SIDE", False), 960));
  EXPECT_TRUE(eventually([&] {
    auto displays = screen->displays();
    if (!displays.ok()) return false;
    for (const auto& d : *displays)
      if (d.id == side) return *d.name == "QV-SIDE" && *d.x == 960 && *d.width == 960u;
    return false;
  }));
  // A window on the second monitor is in its capture, at its place there.
  auto right = paint(*session, {"--title", "Right", "--class", "PainterRight", "--size", "400x300", "--position",
                                "1200,300", "--seed", "77"});
  ASSERT_TRUE(right.ok());
  auto r = wait_listed(right->id);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->display, side);
  auto side_image = screen->capture_display(side);
  ASSERT_TRUE(side_image.ok());
  EXPECT_EQ(side_image->width, 960u);
  EXPECT_EQ(side_image->height, 1080u);
  std::string where;
  EXPECT_EQ(picture_mismatches(*side_image, static_cast<std::uint32_t>(*r->x - 960), static_cast<std::uint32_t>(*r->y),
                               400, 300, 77, &where),
            0u)
      << where;
  XRRDeleteMonitor(dpy, DefaultRootWindow(dpy), static_cast<Atom>(side));
  XSync(dpy, False);
  XCloseDisplay(dpy);
  ASSERT_TRUE(eventually([&] { return !capture::geometry(*screen, capture::Source::display(side)).ok(); }));

  auto expect_message = [](const auto& result, std::string_view message) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), message);
  };
  capture::ScreenCapturer capturer(*screen);
  expect_message(capturer.capture({side, 0, 0, 10, 10}), "Monitor disconnected; select again");
  expect_message(capture::capture_source(*screen, capture::Source::display(side)), "Display disconnected");
  expect_message(capture::geometry(*screen, capture::Source::display(side)), "Display disconnected; refresh sources");
  const std::uint32_t main = display_id();
  expect_message(capturer.capture({main, 1900, 0, 21, 10}), "Region outside monitor; select again");
  expect_message(capturer.capture({main, 0, 0, 1920, 1081}), "Region outside monitor; select again");
  auto whole = capturer.capture({main, 0, 0, 1920, 1080});
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->width, 1920u);

  // A window that is gone: an error, never a crash.
  auto painter = paint(*session, {"--title", "Short", "--class", "PainterShort", "--size", "640x480"});
  ASSERT_TRUE(painter.ok());
  const std::uint32_t id = painter->id;
  ASSERT_TRUE(wait_listed(id));
  painter->process.kill();
  painter->process.wait();
  ASSERT_TRUE(eventually([&] { return !listed(id); }));
  auto direct = screen->capture_window(id);
  ASSERT_FALSE(direct.ok());
  EXPECT_NE(direct.error().message().find("BadWindow"), std::string::npos) << direct.error().message();
  expect_message(capture::capture_source(*screen, capture::Source::window(id)), "Window closed or hidden; select again");
  EXPECT_FALSE(capture::source_visible(*screen, capture::Source::window(id)));

  // A window that is gone but still in the window manager's list, as when it
  // goes while the list is being read: its fields fail, the others stand.
  // (Made and destroyed on a connection kept open, so that no new client is
  // given its id.)
  auto other = paint(*session, {"--title", "Stays", "--class", "PainterStays", "--size", "640x480"});
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(wait_listed(other->id));
  Display* wm = XOpenDisplay(session->display().c_str());
  ASSERT_NE(wm, nullptr);
  const Window dead = XCreateSimpleWindow(wm, DefaultRootWindow(wm), 0, 0, 800, 600, 0, 0, 0);
  XDestroyWindow(wm, dead);
  const long stale[] = {static_cast<long>(dead), static_cast<long>(other->id)};
  // The window manager may still be writing its own list for the new window
  // (late on a loaded machine), over the stale one: written until both reads
  // below got it.
  common::Result<std::vector<WindowInfo>> windows = common::Error("not listed yet");
  common::Result<std::vector<capture::SourceChoice>> choices = common::Error("not listed yet");
  std::string logged;
  auto write_stale_list = [&] {
    XChangeProperty(wm, DefaultRootWindow(wm), XInternAtom(wm, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(stale), 2);
    XSync(wm, False);
  };
  ASSERT_TRUE(eventually([&] {
    write_stale_list();
    windows = screen->windows();
    std::ostringstream log;
    choices = capture::sources(*screen, log);
    logged = log.str();
    return windows.ok() && windows->size() == 2u && windows->back().id == static_cast<std::uint32_t>(dead) &&
           choices.ok() && !logged.empty();
  })) << "the stale list did not stand";
  EXPECT_FALSE(windows->back().pid.ok());
  EXPECT_FALSE(windows->back().width.ok());
  EXPECT_EQ(*windows->front().app_name, "PainterStays");
  EXPECT_EQ(choices->back().label, "PainterStays \u2014 Stays");
  EXPECT_EQ(logged, "Window disappeared or became unavailable during enumeration\n");
  auto display = screen->capture_display(main);
  ASSERT_TRUE(display.ok()) << display.error().message();
  // Looked up on its own, the facility's error is the answer. (Where the
  // window manager wrote its own list again meanwhile, the dead window is
  // not listed: the stale list is written again until it is.)
  common::Result<capture::SourceImage> gone = common::Error("not looked up yet");
  eventually([&] {
    write_stale_list();
    gone = capture::capture_source(*screen, capture::Source::window(static_cast<std::uint32_t>(dead)));
    return gone.ok() || gone.error().message() != capture::WINDOW_GONE;
  });
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().message().find("BadWindow"), std::string::npos) << gone.error().message();
  XCloseDisplay(wm);
}

TEST_F(ScreenX11, FullscreenWindowsAreSuggestedAndTheScaleComesFromXftDpi) {
  auto film = paint(*session, {"--title", "Film", "--class", "Player", "--size", "800x600", "--fullscreen"});
  ASSERT_TRUE(film.ok());
  ASSERT_TRUE(wait_listed(film->id, [](const WindowInfo& w) { return w.width.ok() && *w.width == 1920u; }));
  auto choices = capture::sources(*screen);
  ASSERT_TRUE(choices.ok());
  ASSERT_EQ(choices->size(), 2u);
  EXPECT_EQ((*choices)[1].label, "Player \u2014 Film");
  EXPECT_TRUE((*choices)[1].suggested);

  // Xft.dpi 192: two physical pixels per point; captures stay physical.
  Display* dpy = XOpenDisplay(session->display().c_str());
  ASSERT_NE(dpy, nullptr);
  const std::string resources = "Xft.antialias:\t1\nXft.dpi:\t192\n";
  XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "RESOURCE_MANAGER", False), XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                  static_cast<int>(resources.size()));
  XSync(dpy, False);
  XCloseDisplay(dpy);
  auto displays = screen->displays();
  ASSERT_TRUE(displays.ok());
  EXPECT_DOUBLE_EQ(*displays->front().scale_factor, 2.0);
  EXPECT_EQ(*displays->front().width, 960u);
  EXPECT_EQ(*displays->front().height, 540u);
  auto captured = capture::capture_source(*screen, capture::Source::window(film->id));
  ASSERT_TRUE(captured.ok());
  EXPECT_EQ(captured->rect, (capture::ScreenRect{0, 0, 960, 540}));
  EXPECT_EQ(captured->image.width, 1920u);
  EXPECT_EQ(captured->image.height, 1080u);
  // Still exactly as large as its display, in points too.
  choices = capture::sources(*screen);
  ASSERT_TRUE(choices.ok());
  EXPECT_TRUE((*choices)[1].suggested);
}

// A field as text, errors by their message, for comparing whole lists.
template <typename T>
std::string shown(const platform::Field<T>& field) {
  if (!field.ok()) return "error: " + field.error().message();
  std::ostringstream out;
  out << *field;
  return out.str();
}

std::string shown(const std::vector<WindowInfo>& windows) {
  std::ostringstream out;
  for (const WindowInfo& w : windows)
    out << w.id << " pid=" << shown(w.pid) << " app=" << shown(w.app_name) << " title=" << shown(w.title)
        << " at=" << shown(w.x) << "," << shown(w.y) << " size=" << shown(w.width) << "x" << shown(w.height)
        << " minimized=" << shown(w.minimized) << " focused=" << shown(w.focused) << " display=" << shown(w.display)
        << "\n";
  return out.str();
}

// The list is kept while nothing changes, and every change that the server
// has made before a call is in that call's list: the list equals what a
// connection that never listed before reads. Each kind of change the list
// shows is made in turn: names, process, place, stacking, focus, minimising,
// a new window, a closed one, the scale and the monitors.
TEST_F(ScreenX11, AKeptWindowListIsReadAgainAfterEachChangeAndEqualsAFreshOne) {
  auto alpha = paint(*session, {"--title", "Alpha", "--class", "PainterAlpha", "--size", "640x480", "--position",
                                "100,100"});
  auto beta = paint(*session, {"--title", "Beta", "--class", "PainterBeta", "--size", "500x400", "--position",
                               "900,500"});
  ASSERT_TRUE(alpha.ok() && beta.ok());
  ASSERT_TRUE(wait_listed(alpha->id) && wait_listed(beta->id));
  const std::string a = std::to_string(alpha->id);
  const std::string b = std::to_string(beta->id);
  auto fresh = [&] {
    auto other = X11Screen::create({.display_name = session->display()});
    EXPECT_TRUE(other.ok());
    auto windows = (*other)->windows();
    return windows.ok() ? shown(*windows) : "error: " + windows.error().message();
  };
  auto now = [&] {
    auto windows = screen->windows();
    return windows.ok() ? shown(*windows) : "error: " + windows.error().message();
  };
  // The window manager answers a change in steps of its own and says
  // nothing when it is done; whatever step it is at, the list equals a fresh
  // read once the events of the steps so far have come. Once it has no more
  // to do, calls read nothing and still equal a fresh read: a list read
  // again with nothing changed never passes.
  auto seen = [&](const std::string& before, bool shows) {
    return eventually([&] {
      const std::string listed = now();
      return (!shows || listed != before) && listed == fresh();
    });
  };
  auto kept = [&](const char* what) {
    const bool quiet = eventually([&] {
      (void)now();
      (void)now();  // the first list after new windows were watched
      const auto reads = screen->list_reads();
      for (int i = 0; i < 2; ++i)
        if (now() != fresh()) return false;
      return screen->list_reads() == reads;
    });
    EXPECT_TRUE(quiet) << what << ": the list was read again with nothing changed, or differs from a fresh one";
  };
  kept("at the start");

  Display* dpy = XOpenDisplay(session->display().c_str());
  ASSERT_NE(dpy, nullptr);
  auto atom = [&](const char* name) { return XInternAtom(dpy, name, False); };
  auto set_text = [&](std::uint32_t w, Atom property, Atom type, const std::string& value) {
    XChangeProperty(dpy, w, property, type, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
    XSync(dpy, False);
  };
  auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(support::run(*session, args).value_or(1), 0) << args[1];
  };
  std::optional<Painter> gamma;
  struct Change {
    const char* what;
    std::function<void()> make;  // done in the server when it returns
    bool shows = true;           // whether the list differs afterwards
  };
  const Change changes[] = {
      {"a new title", [&] { set_text(alpha->id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), "Alpha \u2014 renamed"); }},
      {"a new class", [&] { set_text(beta->id, XA_WM_CLASS, XA_STRING, std::string("beta\0Renamed\0", 14)); }},
      {"a new process id",
       [&] {
         const long pid = 4242;
         XChangeProperty(dpy, alpha->id, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*>(&pid), 1);
         XSync(dpy, False);
       }},
      {"a move by the window manager", [&] { xdotool({"windowmove", "--sync", b, "700", "300"}); }},
      {"the focus (and stacking) on the other window", [&] { xdotool({"windowactivate", "--sync", a}); }},
      {"a window raised above the focused one", [&] { xdotool({"windowraise", b}); }},
      {"a window minimised", [&] { xdotool({"windowminimize", "--sync", a}); }},
      {"a new window",
       [&] {
         auto painted = paint(*session, {"--title", "Gamma", "--class", "PainterGamma", "--size", "300x200",
                                         "--position", "50,600"});
         ASSERT_TRUE(painted.ok()) << painted.error().message();
         gamma = std::move(*painted);
       }},
      {"a window closed",
       [&] {
         ASSERT_TRUE(gamma.has_value());
         gamma->process.kill();
         gamma->process.wait();
       }},
      {"new resources (the scale)",
       [&] { set_text(DefaultRootWindow(dpy), atom("RESOURCE_MANAGER"), XA_STRING, "Xft.dpi:\t192\n"); }},
      // Beside both windows: the list stays the same, but is read again.
      {"a second monitor", [&] { add_monitor(dpy, atom("QV-TEST-RIGHT"), 960); }, false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const std::string before = now();
    const auto read_before = screen->list_reads();
    change.make();
    if (::testing::Test::HasFatalFailure()) break;
    EXPECT_TRUE(seen(before, change.shows)) << "the change never showed in the list, or it differs from a fresh one";
    EXPECT_GT(screen->list_reads(), read_before);
    kept(change.what);
  }
  XCloseDisplay(dpy);
}

// The monitors and the frontmost process are kept between calls, yet each
// change made by another client before a call is in that call's answer: no
// waiting here, the change is synced on its own connection and then asked for.
TEST_F(ScreenX11, KeptMonitorsAndFrontmostProcessShowEachChangeAtTheNextCall) {
  auto alpha = paint(*session, {"--title", "Alpha", "--class", "PainterAlpha", "--size", "400x300", "--position",
                                "100,100"});
  auto beta = paint(*session, {"--title", "Beta", "--class", "PainterBeta", "--size", "400x300", "--position",
                               "1300,500"});
  ASSERT_TRUE(alpha.ok() && beta.ok());
  ASSERT_TRUE(wait_listed(alpha->id) && wait_listed(beta->id));
  ASSERT_EQ(support::run(*session, {"xdotool", "windowactivate", "--sync", std::to_string(alpha->id)}).value_or(1), 0);
  ASSERT_TRUE(eventually([&] { return screen->frontmost_pid() == alpha->pid(); }));

  Display* dpy = XOpenDisplay(session->display().c_str());
  ASSERT_NE(dpy, nullptr);
  const Window root = DefaultRootWindow(dpy);
  const Atom side = XInternAtom(dpy, "QV-KEPT-SIDE", False);
  const auto side_id = static_cast<std::uint32_t>(side);
  auto side_x = [&]() -> std::optional<std::int32_t> {
    auto displays = screen->displays();
    if (!displays.ok()) return std::nullopt;
    for (const auto& d : *displays)
      if (d.id == side_id) return *d.x;
    return std::nullopt;
  };
  auto beta_display = [&]() -> std::optional<std::uint32_t> {
    auto b = listed(beta->id);
    if (!b || !b->display.ok()) return std::nullopt;
    return *b->display;
  };
  auto set_cardinal = [&](Window w, const char* name, Atom type, long value) {
    XChangeProperty(dpy, w, XInternAtom(dpy, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(dpy, False);
  };
  const std::uint32_t main_display = display_id();

  // Unchanged, nothing is asked for again, whichever call comes.
  (void)screen->displays();
  (void)screen->windows();
  const auto reads = screen->monitor_reads();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(side_x(), std::nullopt);
    EXPECT_EQ(beta_display(), main_display);
    EXPECT_EQ(screen->frontmost_pid(), alpha->pid());
    EXPECT_TRUE(screen->capture_display(main_display).ok());
  }
  EXPECT_EQ(screen->monitor_reads(), reads) << "the monitors were asked for although nothing changed";

  struct Change {
    const char* what;
    std::function<void()> make;  // synced on its own connection when it returns
    std::optional<std::int32_t> side_at;
    std::uint32_t beta_on;
  };
  const Change changes[] = {
      {"a monitor added on the right half", [&] { add_monitor(dpy, side, 960); }, 960, side_id},
      // (The server refuses to move a monitor in place; it is taken away first.)
      {"the monitor moved to the left half",
       [&] {
         XRRDeleteMonitor(dpy, root, side);
         add_monitor(dpy, side, 0);
       },
       0, main_display},
      {"the monitor deleted",
       [&] {
         XRRDeleteMonitor(dpy, root, side);
         XSync(dpy, False);
       },
       std::nullopt, main_display},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const auto before = screen->monitor_reads();
    change.make();
    EXPECT_EQ(side_x(), change.side_at);
    EXPECT_EQ(beta_display(), change.beta_on);
    EXPECT_GT(screen->monitor_reads(), before);
    const auto after = screen->monitor_reads();
    EXPECT_EQ(side_x(), change.side_at);
    EXPECT_EQ(screen->monitor_reads(), after) << "asked for again without a change";
  }

  // The active window as the window manager sets it, then that window's
  // process id.
  set_cardinal(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, static_cast<long>(beta->id));
  EXPECT_EQ(screen->frontmost_pid(), beta->pid());
  set_cardinal(beta->id, "_NET_WM_PID", XA_CARDINAL, 4242);
  EXPECT_EQ(screen->frontmost_pid(), 4242u);
  set_cardinal(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, 0);
  EXPECT_EQ(screen->frontmost_pid(), std::nullopt);
  XCloseDisplay(dpy);
}

TEST_F(ScreenX11, AnUnchangedWindowIsNotReadAgainAndWhatIsDrawnShowsAtOnce) {
  auto game = this->game(12);
  ASSERT_TRUE(game.ok()) << game.error().message();
  Picture picture(12);
  std::string where;
  auto captures_picture = [&] {
    auto image = screen->capture_window(game->id);
    if (!image.ok()) {
      where = image.error().chain();
      return false;
    }
    return image->width == 640 && image->height == 480 &&
           picture_mismatches(*image, 0, 0, 640, 480, picture, &where) == 0;
  };

  ASSERT_TRUE(settles(captures_picture)) << where;
  const auto reads = screen->pixel_reads();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(captures_picture()) << where;
  EXPECT_EQ(screen->pixel_reads(), reads);

  // Drawn by another client and captured at once, over and over.
  for (std::uint32_t i = 0; i < 20; ++i) {
    const Drawn d{20 + 25 * i, 30 + 17 * i, 40, 30, 0x102030u * (i + 1) & 0xffffff};
    scribbler->fill(game->id, d);
    picture.drawn.push_back(d);
    ASSERT_TRUE(captures_picture()) << "drawing " << i << ": " << where;
  }
  EXPECT_EQ(screen->pixel_reads(), reads + 20);

  // Still again: kept again, and exactly what a fresh read gives.
  ASSERT_TRUE(settles(captures_picture)) << where;
  auto kept = screen->capture_window(game->id);
  auto other = X11Screen::create({.display_name = session->display()});
  ASSERT_TRUE(other.ok()) << other.error().chain();
  auto fresh = (*other)->capture_window(game->id);
  ASSERT_TRUE(kept.ok() && fresh.ok());
  EXPECT_TRUE(*kept == *fresh);
}

TEST_F(ScreenX11, AResizedWindowIsReadAgainAtItsNewSize) {
  // It keeps what it shows when resized, so shrinking it draws nothing: only
  // the resize itself tells that the picture changed.
  auto game = this->game(21, {"--keep-on-resize"});
  ASSERT_TRUE(game.ok()) << game.error().message();
  // The background tiles the picture as it was made, 640 × 480; the square
  // drawn over it stays.
  Picture picture(21, 640, 480);
  const Drawn square{10, 10, 50, 50, 0xff0000};
  scribbler->fill(game->id, square);
  picture.drawn = {square};
  std::string where;
  ASSERT_TRUE(window_settles(game->id, 640, 480, picture, &where)) << where;

  struct Size {
    std::uint32_t width, height;
  };
  for (const Size size : {Size{500, 300}, Size{800, 600}, Size{640, 480}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    ASSERT_EQ(support::run(*session, {"xdotool", "windowsize", std::to_string(game->id), std::to_string(size.width),
                                      std::to_string(size.height)})
                  .value_or(1),
              0);
    ASSERT_TRUE(wait_listed(game->id, [&](const WindowInfo& w) {
      return w.width.ok() && *w.width == size.width && *w.height == size.height;
    }));
    for (int i = 0; i < 3; ++i) {
      auto image = screen->capture_window(game->id);
      ASSERT_TRUE(image.ok()) << image.error().chain();
      ASSERT_EQ(image->width, size.width);
      ASSERT_EQ(image->height, size.height);
      EXPECT_EQ(picture_mismatches(*image, 0, 0, size.width, size.height, picture, &where), 0u) << where;
    }
  }

  // Without a frame nothing is redrawn around it either: resized by its owner
  // and captured at once.
  const Window menu = scribbler->window(1000, 100, 400, 300, 0x203040);
  Picture plain(0);
  plain.background = 0x203040;
  plain.drawn = {{20, 20, 30, 30, 0xffff00}};
  scribbler->fill(menu, plain.drawn.front());
  ASSERT_TRUE(window_settles(static_cast<std::uint32_t>(menu), 400, 300, plain, &where)) << where;
  for (const Size size : {Size{200, 100}, Size{400, 300}}) {
    SCOPED_TRACE("unframed " + std::to_string(size.width) + "x" + std::to_string(size.height));
    scribbler->resize(menu, size.width, size.height);
    auto image = screen->capture_window(static_cast<std::uint32_t>(menu));
    ASSERT_TRUE(image.ok()) << image.error().chain();
    ASSERT_EQ(image->width, size.width);
    ASSERT_EQ(image->height, size.height);
    EXPECT_EQ(picture_mismatches(*image, 0, 0, size.width, size.height, plain, &where), 0u) << where;
  }
}

TEST_F(ScreenX11, AWindowMappedAgainIsReadAfresh) {
  auto game = this->game(31);
  ASSERT_TRUE(game.ok()) << game.error().message();
  const std::string id = std::to_string(game->id);
  // Minimised and restored (the frame stays), withdrawn and mapped again (the
  // window manager makes a new frame).
  struct Round {
    const char* hide;
    const char* show;
  };
  for (const Round round : {Round{"windowminimize", "windowactivate"}, Round{"windowunmap", "windowmap"}}) {
    SCOPED_TRACE(round.hide);
    const Drawn square{200, 150, 100, 80, 0x00ff00};
    scribbler->fill(game->id, square);
    Picture picture(31);
    picture.drawn = {square};
    std::string where;
    ASSERT_TRUE(window_settles(game->id, 640, 480, picture, &where)) << where;

    ASSERT_EQ(support::run(*session, {"xdotool", round.hide, id}).value_or(1), 0);
    ASSERT_TRUE(eventually([&] { return !screen->capture_window(game->id).ok(); }));
    ASSERT_EQ(support::run(*session, {"xdotool", round.show, id}).value_or(1), 0);
    // Mapped again, it has a new pixmap, painted afresh (until its owner has
    // painted it, it holds whatever was in that memory before, in a fresh
    // read too).
    picture.drawn.clear();
    EXPECT_TRUE(eventually([&] {
      auto image = screen->capture_window(game->id);
      return image.ok() && picture_mismatches(*image, 0, 0, 640, 480, picture, &where) == 0;
    })) << where;
    auto again = screen->capture_window(game->id);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(picture_mismatches(*again, 0, 0, 640, 480, picture, &where), 0u) << where;
  }
}

TEST_F(ScreenX11, ManyWindowsDrawnIntoInTurnAreEachCapturedAsTheyAre) {
  constexpr std::size_t count = 5;
  std::vector<Painter> painters;
  std::vector<Picture> pictures;
  for (std::size_t i = 0; i < count; ++i) {
    const auto seed = static_cast<std::uint8_t>(40 + i);
    const std::string position = std::to_string(50 + 450 * (i % 4)) + "," + std::to_string(50 + 450 * (i / 4));
    auto painter = paint(*session, {"--title", "Game " + std::to_string(i), "--class", "PainterGame", "--size",
                                    "400x300", "--position", position, "--seed", std::to_string(seed)});
    ASSERT_TRUE(painter.ok()) << painter.error().message();
    painters.push_back(std::move(*painter));
    pictures.emplace_back(seed);
  }
  std::vector<WindowInfo> infos;
  for (const Painter& p : painters) {
    auto info = wait_listed(p.id);
    ASSERT_TRUE(info);
    infos.push_back(*info);
  }
  Scribbler scribbler(session->display());
  ASSERT_TRUE(scribbler.ok());
  const std::uint32_t display = display_id();
  std::string where;
  auto display_shows_all = [&](const common::RgbaImage& image) {
    for (std::size_t i = 0; i < count; ++i)
      if (picture_mismatches(image, static_cast<std::uint32_t>(*infos[i].x), static_cast<std::uint32_t>(*infos[i].y),
                             400, 300, pictures[i], &where) != 0)
        return false;
    return true;
  };

  // More windows than are kept, drawn into at random, each capture checked
  // whole; now and then the display too.
  std::minstd_rand random(7);
  for (std::uint32_t step = 0; step < 80; ++step) {
    const std::size_t i = random() % count;
    if (random() % 2 == 0) {
      const Drawn d{static_cast<std::uint32_t>(random() % 360), static_cast<std::uint32_t>(random() % 260), 40, 40,
                    0x800080u | (step << 8)};
      scribbler.fill(painters[i].id, d);
      pictures[i].drawn.push_back(d);
    }
    auto image = screen->capture_window(painters[i].id);
    ASSERT_TRUE(image.ok()) << image.error().chain();
    ASSERT_EQ(picture_mismatches(*image, 0, 0, 400, 300, pictures[i], &where), 0u)
        << "step " << step << ", window " << i << ": " << where;
    if (step % 5 == 4) {
      auto whole = screen->capture_display(display);
      ASSERT_TRUE(whole.ok()) << whole.error().chain();
      ASSERT_TRUE(display_shows_all(*whole)) << "step " << step << ": " << where;
    }
  }

  // Kept or read, the same as what another connection reads afresh.
  auto other = X11Screen::create({.display_name = session->display()});
  ASSERT_TRUE(other.ok()) << other.error().chain();
  for (const Painter& p : painters) {
    auto ours = screen->capture_window(p.id);
    auto fresh = (*other)->capture_window(p.id);
    ASSERT_TRUE(ours.ok() && fresh.ok());
    EXPECT_TRUE(*ours == *fresh);
  }
  auto ours = screen->capture_display(display);
  auto fresh = (*other)->capture_display(display);
  ASSERT_TRUE(ours.ok() && fresh.ok());
  EXPECT_TRUE(*ours == *fresh);
}

TEST_F(ScreenX11, ADisplayPictureFollowsDrawingMovesNewWindowsAndTheWallpaper) {
  auto game = this->game(51);
  ASSERT_TRUE(game.ok()) << game.error().message();
  auto g = listed(game->id);
  ASSERT_TRUE(g);
  const std::uint32_t display = display_id();
  Picture picture(51);
  std::string where;
  common::Result<common::RgbaImage> image = common::Error("not captured");
  auto capture = [&] {
    image = screen->capture_display(display);
    return image.ok();
  };
  auto at = [](const WindowInfo& w) {
    return std::pair{static_cast<std::uint32_t>(*w.x), static_cast<std::uint32_t>(*w.y)};
  };
  auto colour_at = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image->pixel(x, y);
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  };

  ASSERT_TRUE(settles(capture));
  auto [x, y] = at(*g);
  EXPECT_EQ(picture_mismatches(*image, x, y, 640, 480, picture, &where), 0u) << where;

  // Drawn into: at once.
  const Drawn square{300, 200, 60, 60, 0xff00ff};
  scribbler->fill(game->id, square);
  picture.drawn = {square};
  ASSERT_TRUE(capture());
  EXPECT_EQ(picture_mismatches(*image, x, y, 640, 480, picture, &where), 0u) << where;

  // Moved: shown at its new place, and the old one is bare.
  ASSERT_EQ(support::run(*session, {"xdotool", "windowmove", std::to_string(game->id), "900", "500"}).value_or(1), 0);
  g = wait_listed(game->id, [&](const WindowInfo& w) { return w.x.ok() && static_cast<std::uint32_t>(*w.x) != x; });
  ASSERT_TRUE(g);
  ASSERT_TRUE(capture());
  EXPECT_EQ(colour_at(x + 10, y + 10), 0u);
  std::tie(x, y) = at(*g);
  EXPECT_EQ(picture_mismatches(*image, x, y, 640, 480, picture, &where), 0u) << where;

  // A new window over it.
  auto cover = paint(*session, {"--title", "Cover", "--class", "PainterCover", "--size", "300x200", "--position",
                                std::to_string(x + 100) + "," + std::to_string(y + 100), "--seed", "52"});
  ASSERT_TRUE(cover.ok());
  auto c = wait_listed(cover->id);
  ASSERT_TRUE(c);
  const auto [cx, cy] = at(*c);
  // (Listed may come before painted.)
  EXPECT_TRUE(eventually([&] { return capture() && picture_mismatches(*image, cx, cy, 300, 200, 52, &where) == 0; }))
      << where;

  // A wallpaper, then drawn into without a new one being announced.
  const Pixmap wallpaper = scribbler->pixmap(64, 64, 0x336699);
  scribbler->set_wallpaper(wallpaper);
  ASSERT_TRUE(capture());
  EXPECT_EQ(colour_at(1800, 100), 0x336699u);
  ASSERT_TRUE(settles(capture));
  scribbler->fill(wallpaper, {0, 0, 64, 64, 0x996633});
  ASSERT_TRUE(capture());
  EXPECT_EQ(colour_at(1800, 100), 0x996633u);

  // Minimised and restored: a new pixmap, painted afresh.
  ASSERT_TRUE(settles(capture));
  ASSERT_EQ(support::run(*session, {"xdotool", "windowminimize", std::to_string(game->id)}).value_or(1), 0);
  ASSERT_TRUE(eventually([&] { return capture() && colour_at(x + 10, y + 10) == 0x996633u; }));
  ASSERT_EQ(support::run(*session, {"xdotool", "windowactivate", std::to_string(game->id)}).value_or(1), 0);
  // Until its owner has painted it, a new pixmap holds whatever was in that
  // memory before, in a fresh read too. (Restoring raised it above the cover.)
  picture.drawn.clear();
  EXPECT_TRUE(eventually([&] {
    g = wait_listed(game->id);
    if (!g) return false;
    std::tie(x, y) = at(*g);
    return capture() && picture_mismatches(*image, x, y, 640, 480, picture, &where) == 0;
  })) << where << " at " << x << "," << y;
  auto other = X11Screen::create({.display_name = session->display()});
  ASSERT_TRUE(other.ok());
  auto fresh = (*other)->capture_display(display);
  ASSERT_TRUE(capture() && fresh.ok());
  EXPECT_TRUE(*image == *fresh);
  EXPECT_EQ(picture_mismatches(*fresh, x, y, 640, 480, picture, &where), 0u) << "fresh: " << where;
}

TEST_F(ScreenX11, ADisplayPictureFollowsItsMonitorsPlace) {
  auto game = this->game(61);
  ASSERT_TRUE(game.ok()) << game.error().message();
  auto g = listed(game->id);
  ASSERT_TRUE(g);
  Display* dpy = XOpenDisplay(session->display().c_str());
  ASSERT_NE(dpy, nullptr);
  // A monitor on the right half, then moved to the left half: nothing but
  // the monitor changed.
  const Atom name = XInternAtom(dpy, "QV-HALF", False);
  auto placed_at = [&](std::int32_t x) {
    return eventually([&] {
      auto displays = screen->displays();
      if (!displays.ok()) return false;
      for (const auto& d : *displays)
        if (d.id == static_cast<std::uint32_t>(name)) return *d.x == x;
      return false;
    });
  };
  add_monitor(dpy, name, 960);
  ASSERT_TRUE(placed_at(960));
  common::Result<common::RgbaImage> image = common::Error("not captured");
  ASSERT_TRUE(settles([&] {
    image = screen->capture_display(static_cast<std::uint32_t>(name));
    return image.ok();
  }));
  std::string where;
  EXPECT_NE(picture_mismatches(*image, static_cast<std::uint32_t>(*g->x), static_cast<std::uint32_t>(*g->y), 640, 480,
                               61, &where),
            0u);

  // (The server refuses to move a monitor in place; it is taken away first.)
  XRRDeleteMonitor(dpy, DefaultRootWindow(dpy), name);
  add_monitor(dpy, name, 0);
  ASSERT_TRUE(placed_at(0));
  image = screen->capture_display(static_cast<std::uint32_t>(name));
  ASSERT_TRUE(image.ok()) << image.error().chain();
  EXPECT_EQ(picture_mismatches(*image, static_cast<std::uint32_t>(*g->x), static_cast<std::uint32_t>(*g->y), 640, 480,
                               61, &where),
            0u)
      << where;
  XRRDeleteMonitor(dpy, DefaultRootWindow(dpy), name);
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

TEST_F(ScreenX11, ServesSeveralThreadsAtOnce) {
  auto game = paint(*session, {"--title", "Game", "--class", "PainterGame", "--size", "320x240", "--position",
                               "10,10", "--seed", "88"});
  ASSERT_TRUE(game.ok());
  ASSERT_TRUE(wait_listed(game->id));
  // The window manager gives the new window the focus in its own time.
  ASSERT_TRUE(eventually([&] { return screen->frontmost_pid().has_value(); }));
  const std::uint32_t display = display_id();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // As the capture worker, the source follower and a command would.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        bool ok = true;
        switch ((t + i) % 4) {
          case 0: ok = screen->capture_window(game->id).ok(); break;
          case 1: ok = screen->capture_display(display).ok(); break;
          case 2: ok = screen->windows().ok() && screen->frontmost_pid().has_value(); break;
          default: ok = capture::capture_source(*screen, capture::Source::window(game->id)).ok(); break;
        }
        if (!ok) ++failures;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // X11 has no screen-recording permission to refuse.
  EXPECT_TRUE(screen->capture_allowed());
  EXPECT_TRUE(screen->request_capture_access());
}

TEST(ScreenX11Create, ADisplayThatCannotBeOpenedIsAnError) {
  auto screen = X11Screen::create({.display_name = "unix:/nonexistent/qv-no-such-display"});
  ASSERT_FALSE(screen.ok());
  EXPECT_NE(screen.error().message().find("cannot open the X display"), std::string::npos);
}

// With a compositing manager holding the manual redirection, ours still
// works beside it.
TEST(ScreenX11Composited, WorksBesideACompositingManager) {
  auto session = support::XSession::start({.compositor = true});
  ASSERT_TRUE(session.ok()) << session.error().chain();
  auto screen = X11Screen::create({.display_name = (*session)->display()});
  ASSERT_TRUE(screen.ok()) << screen.error().chain();
  auto game = paint(**session, {"--title", "Game", "--class", "PainterGame", "--size", "640x360", "--position",
                                "100,100", "--seed", "66"});
  ASSERT_TRUE(game.ok());
  std::optional<WindowInfo> info;
  ASSERT_TRUE(eventually([&] {
    auto windows = (*screen)->windows();
    if (!windows.ok()) return false;
    for (auto& w : *windows)
      if (w.id == game->id && w.x.ok()) info = w;
    return info.has_value();
  }));
  OwnWindow overlay((*session)->display(), *info->x, *info->y, 640, 360, 0x00ff00);
  ASSERT_TRUE(overlay.ok());
  auto displays = (*screen)->displays();
  ASSERT_TRUE(displays.ok());
  std::string where;
  // Our window maps asynchronously; whether or not it is up yet, the game's
  // picture must be what the display capture shows there.
  for (int i = 0; i < 5; ++i) {
    auto image = (*screen)->capture_display(displays->front().id);
    ASSERT_TRUE(image.ok()) << image.error().chain();
    EXPECT_EQ(picture_mismatches(*image, static_cast<std::uint32_t>(*info->x), static_cast<std::uint32_t>(*info->y),
                                 640, 360, 66, &where),
              0u)
        << where;
    std::this_thread::sleep_for(50ms);
  }
  auto window = (*screen)->capture_window(game->id);
  ASSERT_TRUE(window.ok()) << window.error().chain();
  EXPECT_EQ(picture_mismatches(*window, 0, 0, 640, 360, 66, &where), 0u) << where;

  // The compositing manager watches the same windows for drawing; each of us
  // is told, and drawing shows in both kinds of capture at once.
  Scribbler scribbler((*session)->display());
  ASSERT_TRUE(scribbler.ok());
  Picture picture(66);
  for (std::uint32_t i = 0; i < 5; ++i) {
    for (int j = 0; j < 3; ++j) ASSERT_TRUE((*screen)->capture_window(game->id).ok());
    const Drawn d{50 + 60 * i, 40, 30, 30, 0x00c000u + i};
    scribbler.fill(game->id, d);
    picture.drawn.push_back(d);
    window = (*screen)->capture_window(game->id);
    ASSERT_TRUE(window.ok());
    EXPECT_EQ(picture_mismatches(*window, 0, 0, 640, 360, picture, &where), 0u) << i << ": " << where;
    auto image = (*screen)->capture_display(displays->front().id);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(picture_mismatches(*image, static_cast<std::uint32_t>(*info->x), static_cast<std::uint32_t>(*info->y),
                                 640, 360, picture, &where),
              0u)
        << i << ": " << where;
  }
  screen->reset();
}

}  // namespace
