#pragma once
// The desktop of the whole-application tests of live translation (a private
// X session with a compositing manager and a keyring, see
// app_process::Desktop): started once per test program by its main, which
// registers DesktopEnvironment, and shared by its cases.

#include <gtest/gtest.h>

#include "integration/app_process/app_process.h"

namespace live_world {

inline app_process::Desktop& desktop() {
  static app_process::Desktop d;
  return d;
}

class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto started = app_process::Desktop::start();
    ASSERT_TRUE(started.ok()) << started.error().chain();
    desktop() = std::move(started).value();
  }
  void TearDown() override {
    desktop().keyring.reset();
    desktop().session.reset();
  }
};

}  // namespace live_world
