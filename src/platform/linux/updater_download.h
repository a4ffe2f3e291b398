#pragma once
// The self-updater's download: one HTTPS GET through libcurl whose body is
// handed on piece by piece as it arrives and never beyond a bound, so that an
// executable is never held in memory whole and a server cannot make us take
// more than the manifest announced.
//
// platform::Http gives whole bodies or text lines; an executable needs its
// bytes as they come, so the updater has this transfer of its own, set up as
// strictly as the client: peers always verified, https only, no redirects.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace platform::linux_impl {

struct DownloadRequest {
  std::string url;  // https only
  std::string user_agent;
  // A PEM file of the certificate authorities to trust instead of the
  // system's; empty: the system's.
  std::string ca_file;
  // Whole transfer and connection time-outs; 0: none (connection: curl's).
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout{0};
  // The most body bytes taken.
  std::uint64_t max_bytes = 0;
};

struct DownloadResult {
  // The response's status. The body of a status other than 2xx is not read.
  int status = 0;
  // Body bytes handed to the sink.
  std::uint64_t bytes = 0;
  // The body is longer than max_bytes, as its announced length said
  // (`announced` holds it) or as it arrived; the transfer stopped before any
  // byte beyond the bound reached the sink.
  bool too_long = false;
  std::optional<std::uint64_t> announced;

  bool success() const { return status >= 200 && status <= 299; }
};

// Takes each piece of a 2xx body in order; an error stops the transfer and
// becomes the download's error.
using DownloadSink = std::function<common::Status(std::string_view piece)>;

// Any thread; blocks for the whole transfer. Fails with an HttpFailure error
// when the request cannot be sent or its response does not arrive whole in
// time, and with the sink's error when the sink fails.
common::Result<DownloadResult> download(const DownloadRequest& request, const DownloadSink& sink);

}  // namespace platform::linux_impl
