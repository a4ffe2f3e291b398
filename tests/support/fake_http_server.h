#pragma once
// A loopback HTTP server for tests: each path answers with scripted replies
// (status, headers, body, a delay, or a body sent in timed pieces that may end
// by dropping the connection), and every request is recorded.
//
// Started on 127.0.0.1 at a free port by start(); stopped by stop() or the
// destructor, which also cut short any delay still running.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.h"

namespace support {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One piece of a streamed body, sent after its pause; `repeat` times in a
// row (each after the pause), for long bodies that are not held whole.
struct Chunk {
  std::string data;
  std::chrono::milliseconds delay_ms{0};
  std::size_t repeat = 1;
};

enum class StreamEnd {
  Complete,  // the body ends properly
  Drop,      // the connection is dropped after the last piece
};

struct FakeReply {
  int status = 200;
  Headers headers;
  std::string content_type = "application/json";
  // The whole body, used when `chunks` is empty.
  std::string body;
  // Wait before the status line is sent.
  std::chrono::milliseconds delay_ms{0};
  // A body sent in pieces with chunked transfer encoding.
  std::vector<Chunk> chunks;
  StreamEnd end = StreamEnd::Complete;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  Headers headers;
  std::string body;
  // The client's port: requests on one reused connection share it.
  int remote_port = 0;
  // The first header of that name (any letter case), or nothing.
  std::optional<std::string> header(const std::string& name) const;
};

// A certificate and its private key (PEM files) for an HTTPS server.
struct TlsFiles {
  std::string cert_path;
  std::string key_path;
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeReply(const RecordedRequest&)>;

  // Plain HTTP, or HTTPS with `tls`.
  static common::Result<std::unique_ptr<FakeHttpServer>> start(std::optional<TlsFiles> tls = std::nullopt);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // "http://127.0.0.1:<port>" (https with TLS), without a trailing slash.
  std::string base_url() const;
  int port() const { return m_port; }

  // Requests to `path` (any method) take the replies in turn; the last one
  // repeats. A path without a script answers 404.
  void script(const std::string& path, std::vector<FakeReply> replies);
  void reply(const std::string& path, FakeReply reply) { script(path, {std::move(reply)}); }
  // A reply computed from each request; replaces any script of the path.
  void handle(const std::string& path, Handler handler);

  // Every request so far, in arrival order (recorded before its reply).
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& path) const;
  std::size_t count(const std::string& path) const;
  // Waits until `n` requests have arrived at `path`, or `timeout` passes.
  bool wait_for_requests(const std::string& path, std::size_t n, std::chrono::milliseconds timeout) const;

  void stop();

 private:
  struct Impl;
  FakeHttpServer();
  FakeReply next_reply(const RecordedRequest& request);
  // Waits `delay`; false when the server is stopping.
  bool pause(std::chrono::milliseconds delay);

  std::unique_ptr<Impl> m_impl;
  int m_port = 0;
  bool m_tls = false;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_stopping = false;
  std::map<std::string, std::vector<FakeReply>> m_scripts;
  std::map<std::string, std::size_t> m_served;
  std::map<std::string, Handler> m_handlers;
  std::vector<RecordedRequest> m_requests;
};

}  // namespace support
