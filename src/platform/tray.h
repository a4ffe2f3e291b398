#pragma once
// The status-bar icon with its menu.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace platform {

struct TrayMenuItem {
  std::string id;  // handed to the handler
  std::string text;
  bool enabled = true;
};

struct TrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel
};

// Called on the main thread with the id of each activated item.
using TrayHandler = std::function<void(const std::string& id)>;

class Tray {
 public:
  virtual ~Tray() = default;
  // Post-and-wait. Shows the icon with this menu, replacing an earlier one.
  // Does not fail for want of a status-notifier host: the icon then simply
  // does not appear. Fails for an image whose size does not match its bytes,
  // an empty menu, or when the icon cannot be made.
  virtual common::Status show(const TrayImage& icon, const std::vector<TrayMenuItem>& items,
                              TrayHandler handler) = 0;
  // Post-and-wait. Removes the icon; nothing when none is shown.
  virtual void remove() = 0;
};

}  // namespace platform
