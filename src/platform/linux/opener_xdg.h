#pragma once
// Opening addresses with xdg-open.

#include <memory>

#include "platform/opener.h"

namespace platform {

// `program` is the opener to run (xdg-open; tests pass a stand-in).
std::unique_ptr<Opener> create_xdg_opener(std::string program = "xdg-open");

}  // namespace platform
