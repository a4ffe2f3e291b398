#pragma once
// The status-bar icon through libayatana-appindicator3 (StatusNotifierItem).

#include <memory>

#include "common/result.h"
#include "platform/tray.h"

namespace platform {

// Main thread, after the desktop shell exists (GTK is initialised by it).
common::Result<std::unique_ptr<Tray>> create_ayatana_tray();

}  // namespace platform
