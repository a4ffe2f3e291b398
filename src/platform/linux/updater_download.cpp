/*
 * Runs one blocking HTTPS GET and hands its body to the sink in pieces. curl calls on_header for
 * each header line, which judges the status and the announced length once the headers end, and
 * then on_body for each piece, which enforces the byte limit. Both work on one Transfer on
 * download's stack and stop curl by returning a count other than the one given. They note the
 * reason there, and download looks at it before curl's own result.
 */
#include "platform/linux/updater_download.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace platform::linux_impl {

namespace {

using common::Error;
using common::HttpFailure;
using common::Result;

// One transfer's state, reached from curl's callbacks.
struct Transfer {
  const DownloadRequest* request = nullptr;
  const DownloadSink* sink = nullptr;
  CURL* easy = nullptr;
  DownloadResult result;
  // Why a callback stopped the transfer, when one did: then curl's own
  // result (a write error) says nothing.
  bool stopped_at_status = false;
  std::optional<Error> sink_error;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The blank line after a response's headers; interim 1xx responses have
  // one too and are passed over.
  if (!(n == 2 && data[0] == '\r' && data[1] == '\n') && !(n == 1 && data[0] == '\n')) return n;
  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return n;
  t->result.status = static_cast<int>(code);
  if (!t->result.success()) {
    // Only the status matters then; its body is not ours to take.
    t->stopped_at_status = true;
    return 0;
  }
  // Stays -1 when the server announces no length; the limit is then enforced by on_body alone.
  curl_off_t length = -1;
  if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    t->result.announced = static_cast<std::uint64_t>(length);
    if (*t->result.announced > t->request->max_bytes) {
      t->result.too_long = true;
      return 0;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Compared by subtraction because a sum could overflow; bytes never exceeds max_bytes, so the
  // difference cannot wrap. With a limit of 1000 and 900 taken, a piece of 100 passes, and one of
  // 101 is refused whole.
  if (n > t->request->max_bytes - t->result.bytes) {
    t->result.too_long = true;
    return 0;  // curl ends the transfer with a write error
  }
  if (auto taken = (*t->sink)(std::string_view(data, n)); !taken.ok()) {
    t->sink_error = taken.error();
    return 0;
  }
  t->result.bytes += n;
  return n;
}

Error failure(CURLcode code, CURL* easy, const char* detail) {
  HttpFailure kind;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: {
      kind.timeout = true;
      curl_off_t connect_us = 0;
      curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_us);
      // A connect time of 0 means no connection was made before time ran out, so the failure
      // counts as one of connecting as well as a time-out.
      kind.connect = connect_us == 0;
      break;
    }
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      kind.connect = true;
      break;
    default: break;
  }
  std::string message = std::string("HTTP request failed: ") + curl_easy_strerror(code);
  if (detail[0] != '\0') message += std::string(" (") + detail + ")";
  return Error(std::move(message), kind);
}

}  // namespace

Result<DownloadResult> download(const DownloadRequest& request, const DownloadSink& sink) {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  // The outcome is kept in a static, so a failed initialisation is not tried again and every later
  // call reports the same error.
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK)
    return Error(std::string("HTTP client could not be initialised: ") + curl_easy_strerror(global), HttpFailure{});

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return Error("HTTP client could not allocate a connection handle", HttpFailure{});
  Transfer t;
  t.request = &request;
  t.sink = &sink;
  t.easy = easy.get();
  // Starts empty, so that failure() leaves out the detail when curl writes none.
  char detail[CURL_ERROR_SIZE] = {};

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed: its 3xx status stops the transfer in on_header and reaches the
  // caller as the result.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its time-outs, which would not suit a call made on any
  // thread.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  // Zero sets nothing and leaves curl's default, which is no limit on the whole transfer.
  if (request.timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.timeout.count())));
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(request.connect_timeout.count())));
  if (!request.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (!request.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, request.ca_file.c_str());

  const CURLcode code = curl_easy_perform(e);
  // A stop by a callback also makes curl report an error, so the noted reasons come first. A
  // refused status or a body that is too long is returned as a result, not an error: callers must
  // check success() and too_long.
  if (t.sink_error) return *t.sink_error;
  if (t.stopped_at_status || t.result.too_long) return t.result;
  if (code != CURLE_OK) return failure(code, e, detail);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  t.result.status = static_cast<int>(status);
  return t.result;
}

}  // namespace platform::linux_impl
