#pragma once
// An HTTP client that answers from a script and records every request.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace fakes {

struct FakeHttpReply {
  // The request fails with this error instead of getting a response.
  std::optional<common::Error> error;
  int status = 200;
  std::vector<platform::HttpHeader> headers;
  // The whole body; a stream hands it out line by line.
  std::string body;
  // A stream fails with this error once its body has been read.
  std::optional<common::Error> read_error;
  // Runs when the request is made, before the reply (e.g. to move a clock).
  std::function<void(const platform::HttpRequest&)> on_request;
};

class FakeStream final : public platform::HttpStream {
 public:
  FakeStream(int status, std::vector<platform::HttpHeader> headers, std::string body,
             std::optional<common::Error> read_error)
      : m_status(status), m_headers(std::move(headers)), m_body(std::move(body)), m_read_error(std::move(read_error)) {}

  int status() const override { return m_status; }
  const std::vector<platform::HttpHeader>& headers() const override { return m_headers; }
  common::Result<std::optional<std::string>> read_line() override {
    if (m_at < m_body.size()) {
      auto lf = m_body.find('\n', m_at);
      std::string line = m_body.substr(m_at, lf == std::string::npos ? std::string::npos : lf - m_at);
      m_at = lf == std::string::npos ? m_body.size() : lf + 1;
      if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    if (m_read_error) return *m_read_error;
    return std::optional<std::string>();
  }

 private:
  int m_status;
  std::vector<platform::HttpHeader> m_headers;
  std::string m_body;
  std::optional<common::Error> m_read_error;
  std::size_t m_at = 0;
};

class FakeHttp final : public platform::Http {
 public:
  // Replies are taken in order; the last one repeats.
  void push(FakeHttpReply reply) {
    std::lock_guard lock(m_mutex);
    m_replies.push_back(std::move(reply));
  }

  // Drops the replies not yet taken (the repeating last one included).
  void clear_replies() {
    std::lock_guard lock(m_mutex);
    m_replies.clear();
  }

  common::Result<platform::HttpResponse> send(const platform::HttpRequest& request) override {
    FakeHttpReply reply = next(request);
    if (reply.error) return *reply.error;
    platform::HttpResponse response;
    response.status = reply.status;
    response.headers = reply.headers;
    response.body = reply.body;
    return response;
  }

  common::Result<std::unique_ptr<platform::HttpStream>> open_stream(const platform::HttpRequest& request) override {
    FakeHttpReply reply = next(request);
    if (reply.error) return *reply.error;
    return std::unique_ptr<platform::HttpStream>(
        std::make_unique<FakeStream>(reply.status, reply.headers, reply.body, reply.read_error));
  }

  std::vector<platform::HttpRequest> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

  // A factory that hands out this client and notes the options it was asked for.
  static platform::HttpFactory factory(std::shared_ptr<FakeHttp> http,
                                       std::shared_ptr<std::vector<platform::HttpOptions>> seen = nullptr) {
    return [http, seen](const platform::HttpOptions& options) -> common::Result<std::shared_ptr<platform::Http>> {
      if (seen) seen->push_back(options);
      return std::shared_ptr<platform::Http>(http);
    };
  }

 private:
  FakeHttpReply next(const platform::HttpRequest& request) {
    FakeHttpReply reply;
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back(request);
      if (m_replies.empty()) {
        reply.error = common::Error("no scripted reply", common::HttpFailure{});
        return reply;
      }
      reply = m_replies.size() > 1 ? std::move(m_replies.front()) : m_replies.front();
      if (m_replies.size() > 1) m_replies.pop_front();
    }
    if (reply.on_request) reply.on_request(request);
    return reply;
  }

  mutable std::mutex m_mutex;
  std::deque<FakeHttpReply> m_replies;
  std::vector<platform::HttpRequest> m_requests;
};

}  // namespace fakes
