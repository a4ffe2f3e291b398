#include "support/xsession.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kMark = "the first session's server";

TEST(XSession, StartsServerWindowManagerCompositorAndBusThenStopsThem) {
  std::string display;
  {
    auto session = support::XSession::start({.compositor = true, .session_bus = true});
    ASSERT_TRUE(session.ok()) << session.error().chain();
    display = (*session)->display();
    EXPECT_EQ(display.front(), ':');
    EXPECT_NE((*session)->bus_address().find("unix:"), std::string::npos);
    auto info = support::run_output(**session, {"xdpyinfo", "-display", display});
    ASSERT_TRUE(info.ok()) << info.error().chain();
    EXPECT_NE(info->find("Composite"), std::string::npos);
    // A mark on this server's root, to tell it from a server of another test
    // that takes the display number once it is free.
    ASSERT_EQ(support::run(**session, {"xprop", "-display", display, "-root", "-f", "QV_SESSION_MARK", "8s", "-set",
                                       "QV_SESSION_MARK", kMark})
                  .value_or(1),
              0);
  }
  // Once the session is gone its server no longer answers: the display is
  // silent, or another server that never saw the mark holds it.
  auto session = support::XSession::start({.window_manager = false});
  ASSERT_TRUE(session.ok()) << session.error().chain();
  auto mark = support::run_output(**session, {"xprop", "-display", display, "-root", "QV_SESSION_MARK"});
  EXPECT_TRUE(!mark.ok() || mark->find(kMark) == std::string::npos) << (mark.ok() ? *mark : std::string());
}

}  // namespace
