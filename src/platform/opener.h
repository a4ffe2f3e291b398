#pragma once
// Opening an address in the user's default browser.

#include <string_view>

#include "common/result.h"

namespace platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Any thread. Starts the system's opener for an http or https address and
  // does not wait for it. Fails for any other address, or when the opener
  // cannot be started.
  virtual common::Status open_url(std::string_view url) = 0;
};

// Whether `url` is an address that open_url accepts: "http://" or "https://"
// followed by a host, with no white space or control characters.
inline bool is_openable_url(std::string_view url) {
  std::string_view rest;
  if (url.substr(0, 8) == "https://") rest = url.substr(8);
  else if (url.substr(0, 7) == "http://") rest = url.substr(7);
  else return false;
  if (rest.empty() || rest.front() == '/') return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace platform
