#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1. This header carries no GTK
// type, so the application can include it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "context/context.h"
#include "platform/shell.h"

namespace platform {

struct GtkShellOptions {
  // Pages load from this build's origin; tests serve their own pages by
  // handing a context built around their own asset table.
  // Print the pages' console messages on standard error (diagnostics).
  bool console_to_stderr = false;
  // A page that has not sent its first message this long after its load
  // began is loaded again (a few times at most), with a line on stderr.
  // QV_PAGE_START_TIMEOUT_MS in the environment, when it holds a valid
  // limit, replaces it (tests on a busy machine set their own).
  std::chrono::milliseconds page_start_limit{10000};
  // Sees every event the shell accepts for delivery, as the window's label
  // ("" for every window) and the whole {event, payload} text, on the
  // emitting thread; must not block. For diagnostics and tests.
  std::function<void(std::string_view label, std::string_view message)> on_event;
};

// Main thread (it becomes the main thread). Initialises GTK on $DISPLAY and
// registers our page scheme; fails when there is no display. One shell per
// process. The context must outlive the shell.
common::Result<std::unique_ptr<Shell>> create_gtk_shell(const context::ApplicationContext& app,
                                                        const GtkShellOptions& options = {});

namespace gtk {

// Whether `uri` is a page of our own origin under `base` ("quindaveral://app/").
context::PageOrigin page_origin(std::string_view uri, std::string_view base);

// The page-start limit that the text of QV_PAGE_START_TIMEOUT_MS gives: a
// whole number of milliseconds from 1 to 86400000 (a day); the error says
// what is wrong with any other text.
common::Result<std::chrono::milliseconds> page_start_limit_from(std::string_view text);

// A JavaScript string literal holding `text` exactly: every character outside
// printable ASCII, quotes, backslashes and "<" escaped, so that the literal
// cannot end early or be read as markup or code.
std::string js_string_literal(std::string_view text);

// For tests that drive the application through its windows: what the page of
// window `label` shows of the first element that `selector` (CSS) matches,
// as JSON: {"found", "count", "x", "y", "width", "height" (CSS pixels of the
// page area), "text", "value", "disabled", "classes", "focused", "visible",
// "hit" ("self" when a click at its middle reaches it, else what it reaches)},
// or {"found":false,"count":0}. It only reads the page. Any thread but the
// main thread; fails when the window is gone or the page does not answer
// within `timeout`.
common::Result<std::string> describe_element(Shell& shell, std::string_view label, std::string_view selector,
                                             std::chrono::milliseconds timeout);

// For tests of the page-start limit that must not hang on the machine's
// speed: does at once what the limit of window `label` passing does (a page
// that has not sent its first message is loaded again, and its pending
// limit is dropped); whether the page was loaded again. Main thread.
common::Result<bool> pass_page_start_limit(Shell& shell, std::string_view label);

// Main-thread plumbing shared by the shell, the tray and the shortcuts.
// Any thread: runs `task` on the main thread later (a destroy callback frees
// it when the loop never runs it).
void post(std::function<void()> task);
// Post-and-wait; inline on the main thread. Fails when the loop has ended.
common::Status run_on_main(const std::function<common::Status()>& task);
bool on_main_thread();

}  // namespace gtk
}  // namespace platform
