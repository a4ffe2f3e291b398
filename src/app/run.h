#pragma once
// The application's start: the update address checked, the application
// context built, the desktop shell, the service client, the shared state,
// the command surface and the facilities made, the start-up step queued,
// and the main thread handed to the event loop until the process ends.
//
// Built only with the desktop (the library qv_app_run); the shipped
// executable calls run() with no options.

#include <functional>
#include <string_view>

#include "context/context.h"
#include "platform/shell.h"

namespace app {

class Timer;  // app/handle.h

// What a test build of the executable may reach of the running application.
struct Attached {
  platform::Shell& shell;
  const context::ApplicationContext& context;
  // Main thread; never blocks. Delivers a command as the page of
  // `request.window` would send it: refused with the permission table's
  // text when that window may not use it, otherwise to the application's
  // dispatcher. Platform operations are not delivered.
  std::function<void(platform::CommandRequest request, platform::Reply reply)> deliver;
};

// Test builds only; the shipped executable passes none of these.
struct RunOptions {
  // Main thread, once everything is made and before the loop runs.
  std::function<void(const Attached&)> attach;
  // Every event the shell accepts, as the window's label ("" for all) and
  // the {event, payload} text; any thread, must not block.
  std::function<void(std::string_view label, std::string_view message)> on_event;
  // Every command a page sends, before it is dispatched; main thread, must
  // not block.
  std::function<void(const platform::CommandRequest&)> on_command;
  // The timer of what the application does later (a test's own, whose time
  // the test moves); it outlives the process's run. None: one on the real
  // clock.
  Timer* timer = nullptr;
};

// Runs the application; ends the process when the loop ends ("quit" gives
// status 0). A start-up failure ends it with one line on standard error:
// without an X display, that it needs an X11 session; with an invalid
// QUINDAVERAL_API, "Server client initialization failed: invalid_server_url".
[[noreturn]] void run(const RunOptions& options = {});

// The update manifest address in its normalised form, or the start-up
// message for it ("Invalid QUINDAVERAL_UPDATE_URL: ...", "Update endpoint
// must use HTTPS").
common::Result<std::string> checked_update_url(std::string_view text);

}  // namespace app
