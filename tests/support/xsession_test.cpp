#include "support/xsession.h"

#include <gtest/gtest.h>

namespace {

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
  }
  // Once the session is gone the display no longer answers.
  auto session = support::XSession::start({.window_manager = false});
  ASSERT_TRUE(session.ok()) << session.error().chain();
  EXPECT_EQ(support::run(**session, {"xdpyinfo", "-display", display}).value_or(0) == 0,
            display == (*session)->display());
}

}  // namespace
