#pragma once
// System-wide shortcuts as X11 key grabs on the root window.

#include <memory>

#include "common/result.h"
#include "platform/shortcuts.h"

namespace platform {

// Main thread, after the desktop shell exists (it opens the display).
common::Result<std::unique_ptr<Shortcuts>> create_x11_shortcuts();

}  // namespace platform
