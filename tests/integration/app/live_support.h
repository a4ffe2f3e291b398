#pragma once
// Pieces of live translation on a real X server shared by its integration
// test and its benchmarks: the text window of ours (a process that shows
// lines the caller sets), a recognizer that keeps what each recognition
// read, and the translation service faked on loopback.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/process.h"
#include "ocr/client.h"
#include "support/fake_http_server.h"
#include "support/painter.h"

namespace live_world {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline double ms_since(SteadyClock::time_point t0, SteadyClock::time_point t1) {
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// The text window: a process of its own showing lines that the test sets.
struct TextWindow {
  support::Painter painter;

  // Shows these lines ("|" between them) and waits until the server has them.
  bool show(const std::string& text) { return support::show_lines(painter, text); }
};

// A recognizer that keeps what each recognition read, with when it ended.
class RecordingOcr final : public ocr::Ocr {
 public:
  struct Reading {
    SteadyClock::time_point at;
    double ms = 0;
    std::string text;  // the lines, one per line
  };
  explicit RecordingOcr(std::unique_ptr<ocr::Ocr> inner) : m_inner(std::move(inner)) {}

  common::Result<std::vector<ocr::Line>> recognize(const ocr::ImageView& image) override {
    const auto start = SteadyClock::now();
    auto lines = m_inner->recognize(image);
    const auto end = SteadyClock::now();
    Reading reading{end, ms_since(start, end), ""};
    if (lines.ok())
      for (const auto& l : *lines) reading.text += l.text + "\n";
    std::lock_guard lock(m_mutex);
    m_readings.push_back(std::move(reading));
    return lines;
  }
  static std::vector<Reading> readings() {
    std::lock_guard lock(m_mutex);
    return m_readings;
  }
  static void clear() {
    std::lock_guard lock(m_mutex);
    m_readings.clear();
  }

 private:
  std::unique_ptr<ocr::Ocr> m_inner;
  static inline std::mutex m_mutex;
  static inline std::vector<Reading> m_readings;
};

// The translation service on loopback: "/v1/translate" answers each line
// by `rule`, after `delay`, and notes when each request arrived.
struct TranslationService {
  std::unique_ptr<support::FakeHttpServer> server;
  std::function<std::string(const std::string&)> rule = [](const std::string& text) { return "(ko) " + text; };
  std::chrono::milliseconds delay{0};
  std::mutex mutex;
  std::vector<SteadyClock::time_point> arrivals;

  // Starts the server; the error when it cannot.
  common::Status start() {
    QV_ASSIGN(server, support::FakeHttpServer::start());
    server->handle("/v1/translate", [this](const support::RecordedRequest& request) {
      {
        std::lock_guard lock(mutex);
        arrivals.push_back(SteadyClock::now());
      }
      support::FakeReply reply;
      reply.delay_ms = delay;
      auto body = common::json::parse(request.body);
      common::json::Value translations = common::json::Value::array();
      if (body.ok() && body->find("lines")) {
        for (const auto& item : body->find("lines")->items()) {
          common::json::Value t = common::json::Value::object();
          t.set("id", item.find("id")->as_string());
          t.set("text", rule(item.find("text")->as_string()));
          translations.push(std::move(t));
        }
      }
      common::json::Value answer = common::json::Value::object();
      answer.set("balance", 1000);
      answer.set("translations", std::move(translations));
      reply.body = common::json::to_json(answer);
      return reply;
    });
    return {};
  }
  // Answers the application's sign-in with a token of that name and a
  // large balance.
  void accept_sign_in(const std::string& token) {
    auto json = [](std::string body) {
      support::FakeReply r;
      r.body = std::move(body);
      return r;
    };
    server->reply("/v1/auth/verify", json(R"({"token":")" + token + R"(","expires_in":86400})"));
    server->reply("/v1/me", json(R"({"balance":100000})"));
  }
  // The texts of each request, in order.
  std::vector<std::vector<std::string>> requests() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : server->requests("/v1/translate")) {
      std::vector<std::string> texts;
      auto body = common::json::parse(r.body);
      if (body.ok() && body->find("lines"))
        for (const auto& item : body->find("lines")->items()) texts.push_back(item.find("text")->as_string());
      out.push_back(std::move(texts));
    }
    return out;
  }
};

}  // namespace live_world
