// Global shortcuts as X key grabs: presses and releases from xdotool, and a
// combination already grabbed by another X client reported as in use.

#include "harness.h"
#include "platform/linux/shortcuts_x11.h"

// After our headers and GoogleTest's: Xlib's macros would break them.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status
#undef Bool
#undef None

namespace {

struct Event {
  std::uint32_t id;
  platform::KeyState state;
};

class Shortcuts : public harness::Test {
 protected:
  void SetUp() override {
    harness::Test::SetUp();
    auto created = platform::create_x11_shortcuts();
    ASSERT_TRUE(created.ok()) << created.error().message();
    m_shortcuts = std::move(created).value();
    m_shortcuts->set_handler([this](const platform::Accelerator& a, platform::KeyState s) {
      m_events.push_back({a.id(), s});
    });
  }
  void TearDown() override {
    m_shortcuts.reset();
    harness::Test::TearDown();
  }
  bool wait_events(std::size_t n) {
    return harness::pump_until([&] { return m_events.size() >= n; });
  }
  static std::uint32_t id(const char* text) { return platform::parse_accelerator(text)->id(); }

  std::unique_ptr<platform::Shortcuts> m_shortcuts;
  std::vector<Event> m_events;
};

TEST_F(Shortcuts, PressesAndReleasesReachTheHandler) {
  // Keys go nowhere while nothing has the focus (X discards them before any
  // grab), so some window is focused first, as on a real desktop.
  platform::WindowOptions holder;
  holder.label = "settings";
  holder.url = "index.html?case=events";
  open(holder);
  ASSERT_TRUE(shell().focus("settings").ok());
  ASSERT_TRUE(m_shortcuts->register_shortcut("Alt+Shift+T").ok());
  ASSERT_EQ(xdotool({"key", "alt+shift+t"}), 0);
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(m_events[0].id, id("Alt+Shift+T"));
  EXPECT_EQ(m_events[0].state, platform::KeyState::Pressed);
  EXPECT_EQ(m_events[1].id, id("Alt+Shift+T"));
  EXPECT_EQ(m_events[1].state, platform::KeyState::Released);

  // With Num Lock on the same combination still counts.
  ASSERT_EQ(xdotool({"key", "Num_Lock"}), 0);
  ASSERT_EQ(xdotool({"key", "alt+shift+t"}), 0);
  ASSERT_TRUE(wait_events(4));
  EXPECT_EQ(m_events[2].id, id("Alt+Shift+T"));
  ASSERT_EQ(xdotool({"key", "Num_Lock"}), 0);

  // Once unregistered it no longer arrives; a later registered one does, and
  // key events keep their order, so the first would have come before it.
  ASSERT_TRUE(m_shortcuts->unregister_shortcut("shift+alt+t").ok());
  ASSERT_TRUE(m_shortcuts->register_shortcut("Control+Super+F5").ok());
  ASSERT_EQ(xdotool({"key", "alt+shift+t", "ctrl+super+F5"}), 0);
  ASSERT_TRUE(wait_events(6));
  EXPECT_EQ(m_events[4].id, id("Control+Super+F5"));
  EXPECT_EQ(m_events[4].state, platform::KeyState::Pressed);
  EXPECT_EQ(m_events[5].state, platform::KeyState::Released);
  EXPECT_TRUE(m_shortcuts->unregister_shortcut("Control+Super+F5").ok());
  close_all({"settings"});
}

TEST_F(Shortcuts, ACombinationHeldByAnotherClientIsInUse) {
  Display* other = XOpenDisplay(harness::world().session->display().c_str());
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_k), ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  auto taken = m_shortcuts->register_shortcut("Control+Alt+K");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().message(), "Shortcut Control+Alt+K is already in use");
  XCloseDisplay(other);  // its grabs go with it
  EXPECT_TRUE(m_shortcuts->register_shortcut("Control+Alt+K").ok());
  EXPECT_TRUE(m_shortcuts->unregister_shortcut("Control+Alt+K").ok());
}

TEST_F(Shortcuts, RegistrationErrors) {
  EXPECT_FALSE(m_shortcuts->register_shortcut("Alt+Shift+Nope").ok());
  EXPECT_FALSE(m_shortcuts->unregister_shortcut("Alt+Shift+Q").ok());
  ASSERT_TRUE(m_shortcuts->register_shortcut("Alt+Shift+Q").ok());
  auto again = m_shortcuts->register_shortcut("Shift+Alt+q");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "Shortcut Shift+Alt+q is already registered");
  EXPECT_TRUE(m_shortcuts->unregister_shortcut("Alt+Shift+Q").ok());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new harness::Environment);
  return RUN_ALL_TESTS();
}
