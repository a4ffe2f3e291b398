#pragma once
// Fakes for the live-translation tests: a recognizer that answers from a
// script, translators and a translator maker that record what they were
// asked, a service client signed in against a scripted HTTP client, and a
// fixture with a game window on the fake screen, ready to translate.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "fakes/fake_http.h"
#include "fakes/fake_secret_store.h"
#include "server/server.h"
#include "support.h"
#include "support/moving_picture.h"

namespace live_test {

using namespace std::chrono_literals;

// A recognizer whose answer the test sets; it notes the size of every
// picture it is given and may run a hook first (to move the clock or change
// the configuration "while it recognises").
class FakeRecognizer final : public ocr::Ocr {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<ocr::Line> lines;
    std::optional<std::string> failure;  // every call fails with this while set
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;  // width, height
    std::function<void()> hook;
    // When set, the answer: the lines it reads in the picture given.
    std::function<std::vector<ocr::Line>(const ocr::ImageView&)> reader;
  };
  explicit FakeRecognizer(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

  common::Result<std::vector<ocr::Line>> recognize(const ocr::ImageView& image) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(m_shared->mutex);
      m_shared->calls.emplace_back(image.width, image.height);
      hook = m_shared->hook;
    }
    if (hook) hook();
    std::function<std::vector<ocr::Line>(const ocr::ImageView&)> reader;
    {
      std::lock_guard lock(m_shared->mutex);
      if (m_shared->failure) return common::Error(*m_shared->failure);
      if (!m_shared->reader) return m_shared->lines;
      reader = m_shared->reader;
    }
    return reader(image);
  }

 private:
  std::shared_ptr<Shared> m_shared;
};

inline ocr::Line line(std::string text, double x, double y, double width = 300, double height = 30) {
  ocr::Line l;
  l.text = std::move(text);
  l.bbox = {x, y, width, height};
  l.confidence = 0.9f;
  return l;
}

// Translates by a rule the test sets; counts the texts it was sent.
class ScriptedTranslator final : public translate::Translator {
 public:
  struct Shared {
    std::mutex mutex;
    std::function<common::Result<translate::Lines>(const translate::Lines&, const std::string&)> rule;
    std::vector<translate::Lines> requests;
  };
  ScriptedTranslator(std::shared_ptr<Shared> shared, std::string model)
      : m_shared(std::move(shared)), m_model(std::move(model)) {}

  std::string last_model() const override { return m_model; }
  common::Result<translate::Lines> translate(const translate::Lines& lines, const std::string& target) override {
    std::function<common::Result<translate::Lines>(const translate::Lines&, const std::string&)> rule;
    {
      std::lock_guard lock(m_shared->mutex);
      m_shared->requests.push_back(lines);
      rule = m_shared->rule;
    }
    if (rule) return rule(lines, target);
    translate::Lines out;
    for (const auto& l : lines) out.push_back(l + " [" + target + "]");
    return out;
  }

 private:
  std::shared_ptr<Shared> m_shared;
  std::string m_model;
};

// Hands out scripted translators ("service" or "providers" as their model)
// and notes which kind each job asked for.
class FakeMaker final : public app::TranslatorMaker {
 public:
  std::shared_ptr<ScriptedTranslator::Shared> service_backend = std::make_shared<ScriptedTranslator::Shared>();
  std::shared_ptr<ScriptedTranslator::Shared> provider_backend = std::make_shared<ScriptedTranslator::Shared>();

  translate::CachedTranslator service(std::shared_ptr<server::ServerClient>, std::string source_language) override {
    note("service " + source_language);
    return translate::CachedTranslator(std::make_unique<ScriptedTranslator>(service_backend, "server"));
  }
  common::Result<translate::CachedTranslator> providers(const std::optional<std::string>& groq,
                                                        const std::optional<std::string>& gemini,
                                                        const translate::Glossary& glossary) override {
    std::string what = "providers";
    if (groq) what += " groq";
    if (gemini) what += " gemini";
    what += " glossary=" + std::to_string(glossary.size());
    note(what);
    std::lock_guard lock(m_mutex);
    if (m_provider_failure) return common::Error(*m_provider_failure);
    return translate::CachedTranslator(std::make_unique<ScriptedTranslator>(provider_backend, "groq"));
  }

  void fail_providers(std::optional<std::string> message) {
    std::lock_guard lock(m_mutex);
    m_provider_failure = std::move(message);
  }
  std::vector<std::string> made() const {
    std::lock_guard lock(m_mutex);
    return m_made;
  }

 private:
  void note(std::string what) {
    std::lock_guard lock(m_mutex);
    m_made.push_back(std::move(what));
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_made;
  std::optional<std::string> m_provider_failure;
};

// A service client over a scripted HTTP client, signed in by a stored
// credential (valid for a day of real time) unless told otherwise.
struct Service {
  std::shared_ptr<fakes::FakeHttp> http = std::make_shared<fakes::FakeHttp>();
  std::shared_ptr<fakes::FakeSecretStore> store = std::make_shared<fakes::FakeSecretStore>();
  std::shared_ptr<server::ServerClient> client;

  explicit Service(bool signed_in = true) {
    if (signed_in) {
      server::Credential credential{"tok-live", "a***@example.com",
                                    server::unix_seconds(common::system_clock().wall_now()) + 86'400};
      store->put(server::kCredentialService, server::kCredentialAccount, common::json::to_json(credential));
    }
    server::ServerClient::Dependencies deps;
    deps.make_http = fakes::FakeHttp::factory(http);
    deps.secrets = store;
    deps.configured_url = [] { return std::optional<std::string>("http://127.0.0.1:9"); };
    auto made = server::ServerClient::create(std::move(deps));
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().message());
    if (made.ok()) client = *made;
  }
  // The service answers every request with this status and body from now on.
  void answer(int status, std::string body) {
    http->clear_replies();
    fakes::FakeHttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    http->push(std::move(reply));
  }
};

inline app::ProviderKeys groq_key() { return app::ProviderKeys{std::string("gsk-test"), std::nullopt}; }

// A grey picture with a block of another grey, for fingerprints that the
// test controls.
inline common::RgbaImage picture(std::uint32_t width, std::uint32_t height, std::uint8_t grey = 200) {
  common::RgbaImage image = common::RgbaImage::blank(width, height);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = grey;
    image.pixels[i + 3] = 255;
  }
  return image;
}
inline void paint(common::RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                  std::uint8_t grey) {
  support::fill_rect(image, x, y, w, h, grey);
}

// A game window (id 7 of process 100, 640 × 360 at (50, 40), in front) on
// display 1, a provider key so that a translator is ready, the overlay and
// settings windows, and a scripted recognizer.
class LiveFixture : public app_test::Fixture {
 protected:
  static constexpr std::uint32_t kGame = 7;
  static constexpr std::uint32_t kWidth = 640;
  static constexpr std::uint32_t kHeight = 360;

  explicit LiveFixture(app::ProviderKeys keys = groq_key(), std::shared_ptr<server::ServerClient> server = nullptr)
      : Fixture(std::move(keys), std::move(server)) {
    screen.set_displays({fakes::FakeScreen::display(1, "Main", 0, 0, 1920, 1080)});
    set_game(game_window());
    screen.set_window_image(kGame, picture(kWidth, kHeight));
    screen.set_frontmost(100);
    open_overlay_and_settings();
    recognition->lines = {line("Meet at the north gate", 40, 40), line("Bring three potions", 40, 200)};
  }

  static platform::WindowInfo game_window() {
    platform::WindowInfo w = fakes::FakeScreen::window(kGame, "Game", "Quest", kWidth, kHeight);
    w.x = 50;
    w.y = 40;
    return w;
  }
  void set_game(platform::WindowInfo w) { screen.set_windows({std::move(w)}); }

  // Translation running on the game window (configured like "configure" does).
  void run_on_game(const std::function<void(app::Config&)>& more = {}) {
    state.config.with_locked([&](app::Config& c) {
      c.source = capture::Source::window(kGame);
      c.source_key = "Game";
      c.target = "ko";
      c.running = true;
      c.revision += 1;
      if (more) more(c);
    });
  }
  void change_config(const std::function<void(app::Config&)>& change) { state.config.with_locked(change); }

  std::unique_ptr<app::CaptureWorker> make_worker(std::filesystem::path config_dir) {
    app::WorkerOptions options;
    options.config_dir = [config_dir]() -> common::Result<std::filesystem::path> { return config_dir; };
    return std::make_unique<app::CaptureWorker>(app, std::make_unique<FakeRecognizer>(recognition), options);
  }

  std::size_t recognitions() const {
    std::lock_guard lock(recognition->mutex);
    return recognition->calls.size();
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> recognised_sizes() const {
    std::lock_guard lock(recognition->mutex);
    return recognition->calls;
  }
  void set_lines(std::vector<ocr::Line> lines) {
    std::lock_guard lock(recognition->mutex);
    recognition->lines = std::move(lines);
  }
  void set_recognition_failure(std::optional<std::string> failure) {
    std::lock_guard lock(recognition->mutex);
    recognition->failure = std::move(failure);
  }
  void on_recognition(std::function<void()> hook) {
    std::lock_guard lock(recognition->mutex);
    recognition->hook = std::move(hook);
  }

  std::vector<std::string> timing_lines() const {
    std::vector<std::string> out;
    for (const auto& l : log())
      if (l.rfind("frame ", 0) == 0) out.push_back(l);
    return out;
  }
  int failure_lines() const {
    int n = 0;
    for (const auto& l : log()) n += l == app::kFailureLine ? 1 : 0;
    return n;
  }
  std::vector<std::string> scene_texts() const {
    return state.live.with_locked([](const pipeline::Live& live) {
      std::vector<std::string> texts;
      for (const auto& slot : live.slots()) texts.push_back(slot.text);
      return texts;
    });
  }
  bool overlay_visible() const { return shell.window("overlay")->visible; }

  std::shared_ptr<FakeRecognizer::Shared> recognition = std::make_shared<FakeRecognizer::Shared>();
};

}  // namespace live_test
