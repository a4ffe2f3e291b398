#pragma once
// The application's start-up step, once the event loop is ready: account
// reports to every window, the preferences and their shortcuts, the tray
// menu, the overlay window, the saved zones, the permission report and the
// long-lived threads. Also the tray menu's handler.
//
// Threads: these run on the command thread (the main thread only turns the
// loop and never takes a lock of the state); window and tray requests are
// post-and-wait.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "app/handle.h"
#include "common/result.h"
#include "platform/tray.h"
#include "server/session.h"

namespace app {

inline constexpr std::string_view kNoDisplays = "No displays";

inline constexpr const char* kShowInScreenshots = "OV_SHOW_IN_SCREENSHOTS";

// Whether our windows stay in screen captures, our own capture included: only
// when the switch's value (null when it is unset) is exactly "1". On X11 other
// programs' screenshots see every window anyway; what the switch changes is
// whether the screen facility composes ours into its display pictures.
bool show_in_screenshots(const char* value);

// The overlay as start-up makes it: hidden, transparent, undecorated, on
// top, never focused, kept out of our own captures unless it is to be shown
// in screenshots. Its clicks pass through (set right after it is made).
platform::WindowOptions overlay_window(bool shown_in_screenshots = false);

// "Select region", "Start/Stop", "Settings", "Quit", by the ids "select",
// "toggle", "settings" and "quit".
std::vector<platform::TrayMenuItem> tray_menu();

// What start-up needs beside the handle and the desktop facilities.
struct Setup {
  platform::Tray& tray;
  platform::TrayImage icon;  // the application's default window icon
  // Hands a tray activation on; called on the main thread, so it must not
  // take a lock of the state (it queues handle_tray_menu on the command thread).
  platform::TrayHandler on_tray;
  // Starts the six translation workers, then the source follower, then the
  // capture worker, as the last step; they run for the life of the process.
  std::function<void()> start_threads;
};

// The start-up step, in its fixed order. Each failure reported through
// `fail` (a shortcut that cannot be registered, the missing screen-recording
// permission) lets the rest go on; the error returned (no configuration
// folder, no tray, no overlay) ends the application.
common::Status setup_app(const App& app, const Desktop& desktop, const Setup& setup);

// One tray activation, by item id. Every error goes through `fail`.
void handle_tray_menu(const App& app, std::string_view id);

// Sends the account to every window as "account"; a failure is ignored.
void notify_account(platform::Shell& shell, const server::Account& account);

}  // namespace app
