#pragma once
// The HTTP client over libcurl.

#include <memory>

#include "common/result.h"
#include "platform/http.h"

namespace platform::linux_impl {

// Any thread. A new client with its own connection cache; fails only when
// libcurl cannot be initialised. Matches platform::HttpFactory.
common::Result<std::shared_ptr<Http>> make_http(const HttpOptions& options);

}  // namespace platform::linux_impl
