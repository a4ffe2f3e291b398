#include "app/startup.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "app/overlay.h"
#include "app/windows.h"
#include "server/client.h"
#include "zone/store.h"

namespace app {

bool show_in_screenshots(const char* value) { return value != nullptr && std::string_view(value) == "1"; }

platform::WindowOptions overlay_window(bool shown_in_screenshots) {
  platform::WindowOptions o = floating_window(kOverlayWindow, "index.html?view=overlay", "Translation overlay");
  o.visible = false;  // shown when live translation runs over a visible source
  o.focused = false;
  o.focusable = false;
  // Content-protected like every floating window, so that the overlay's text
  // is never recognised again; the screen facility, made at start with the
  // same switch, is what keeps it out of our captures on X11.
  o.content_protected = !shown_in_screenshots;
  return o;
}

std::vector<platform::TrayMenuItem> tray_menu() {
  return {{"select", "Select region"}, {"toggle", "Start/Stop"}, {"settings", "Settings"}, {"quit", "Quit"}};
}

void notify_account(platform::Shell& shell, const server::Account& account) {
  (void)shell.emit_all("account", common::json::to_json(account));
}

common::Status setup_app(const App& app, const Desktop& desktop, const Setup& setup) {
  if (app.state.server) {
    platform::Shell* shell = &app.shell;
    app.state.server->set_notify(std::make_shared<const server::ServerClient::Notify>(
        [shell](const server::Account& account) { notify_account(*shell, account); }));
  }

  QV_ASSIGN(std::filesystem::path folder, app.shell.config_dir());
  // Missing, unreadable, unparsable or invalid: the defaults, silently.
  const preferences::Preferences loaded = preferences::load(preferences::settings_path(folder));
  for (const std::string& text : loaded.shortcuts) {
    common::Status registered = desktop.shortcuts.register_shortcut(text);
    if (!registered.ok()) fail(app, registered.error());
  }
  // A shortcut that could not be registered stays in the preferences.
  app.state.preferences.with_locked([&](preferences::Preferences& p) { p = loaded; });

  QV_TRY(setup.tray.show(setup.icon, tray_menu(), setup.on_tray));

  QV_TRY(app.shell.create_window(overlay_window(show_in_screenshots(std::getenv(kShowInScreenshots)))));
  QV_TRY(app.shell.set_click_through(kOverlayWindow, platform::ClickThrough::On));

  // Missing, unreadable or not an object: no zones, silently; entries that
  // are no valid zone are dropped one by one as the file is read.
  if (auto path = zone_path(app); path.ok()) {
    if (auto zones = zone::load_zones(*path); zones.ok())
      app.state.config.with_locked([&](Config& c) { c.zones = std::move(zones).value(); });
  }

  // Only asked, never requested here.
  if (!app.screen.capture_allowed()) fail(app, capture::PERMISSION_MISSING);

  // The translation workers, then the source follower and the capture worker.
  if (setup.start_threads) setup.start_threads();
  return {};
}

void handle_tray_menu(const App& app, std::string_view id) {
  if (id == "toggle") {
    // The new running state is not needed here.
    if (auto running = toggle(app); !running.ok()) fail(app, running.error());
  } else if (id == "select") {
    auto displays = app.screen.displays();
    if (!displays.ok()) {
      fail(app, displays.error());
    } else if (displays->empty()) {
      fail(app, kNoDisplays);
    } else if (common::Status shown = show_picker(app, displays->front().id); !shown.ok()) {
      fail(app, shown.error());
    }
  } else if (id == "settings") {
    if (!app.shell.has_window(kSettingsWindow)) return;
    common::Status shown = app.shell.show(kSettingsWindow);
    if (shown.ok()) shown = app.shell.focus(kSettingsWindow);
    if (!shown.ok()) fail(app, shown.error());
  } else if (id == "quit") {
    app.shell.exit(0);
  }
}

}  // namespace app
