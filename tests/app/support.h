#pragma once
// The application handle over fakes: a shell without a screen, a screen
// facility set by the test, a clock that moves when told, a timer whose
// tasks run when the test says so, and the diagnostics kept as lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "common/json.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_screen.h"
#include "fakes/fake_shell.h"
#include "support/step_timer.h"

namespace app_test {

// Tasks wait until the fake clock reaches their time and the test runs them.
using ManualTimer = support::StepTimer;

struct Event {
  std::string label;
  std::string name;
  std::string payload;  // compact JSON text as sent
  platform::Delivery delivery = platform::Delivery::immediate;
};

class Fixture : public ::testing::Test {
 protected:
  // A state without provider keys or service client unless a test's fixture
  // gives them.
  explicit Fixture(app::ProviderKeys keys = {}, std::shared_ptr<server::ServerClient> server = nullptr)
      : state(std::move(keys), std::move(server), clock) {}

  fakes::FakeClock clock;
  fakes::FakeShell shell;
  fakes::FakeScreen screen;
  ManualTimer timer{clock};
  capture::VisibilityCache visibility{clock};
  app::State state;
  app::App app{state, shell, screen, clock, timer, visibility, [this](std::string_view line) {
                 std::lock_guard lock(m_log_mutex);
                 m_log.emplace_back(line);
               }};

  std::vector<std::string> log() const {
    std::lock_guard lock(m_log_mutex);
    return m_log;
  }

  // Every event sent so far, with its payload exactly as the shell got it.
  std::vector<Event> events() const {
    std::vector<Event> out;
    for (const auto& e : shell.emitted()) {
      auto message = common::json::parse(e.message_json);
      EXPECT_TRUE(message.ok());
      if (!message.ok()) continue;
      const auto* name = message->find("event");
      // The shell's text is {"event":...,"payload":<payload>}.
      const std::string marker = ",\"payload\":";
      const std::size_t at = e.message_json.find(marker);
      std::string payload = at == std::string::npos ? "" : e.message_json.substr(at + marker.size());
      if (!payload.empty()) payload.pop_back();
      out.push_back({e.label, name ? name->as_string() : "", payload, e.delivery});
    }
    return out;
  }
  std::vector<Event> events_named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Windows made the way the application makes them.
  void open_window(std::string label) {
    platform::WindowOptions o;
    o.label = std::move(label);
    ASSERT_TRUE(shell.create_window(o).ok());
  }
  void open_overlay_and_settings() {
    open_window("overlay");
    open_window("settings");
  }

  std::uint64_t revision() const { return state.config.with_locked([](const app::Config& c) { return c.revision; }); }

 private:
  mutable std::mutex m_log_mutex;
  std::vector<std::string> m_log;
};

}  // namespace app_test
