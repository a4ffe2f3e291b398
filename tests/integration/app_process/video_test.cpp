// Live translation of a playing video: the whole application (its test
// build, with the real recognition helper) under a private X session
// (Xvfb, openbox, xcompmgr, a session bus with gnome-keyring) translating
// mpv's window, against the fake translation service on loopback. The
// video is made once for the program from ffmpeg's own generators: a
// Mandelbrot zoom with turning hues, cut between the first two subtitles to
// moving gradients; mpv draws our SRT subtitles on it in libass's default
// look. Over these pictures the helper reads each subtitle right on almost
// every frame (over the zoom it now and then adds a short piece of its own
// at a low confidence, or loses a character): the busier pictures of the
// video benchmark, over which it also reads text of its own, are left to
// the benchmark. While a subtitle stays on
// screen its line stays where it is, and however each frame's reading of it
// differs over the moving picture, it is one text: so the service must get
// each subtitle once, as shown (the two lines of one as one text), and
// nothing else.
//
// A subtitle is held on screen until the application has had its chance at
// it, so that a slow machine makes the test slower, never wrong: mpv loops
// the picture inside the subtitle's display (an A-B loop) until the service
// got its text (or another text of its own while it was shown) or the
// application finished four readings of frames taken after it appeared; on
// a quiet machine a subtitle keeps its 4 s. Two
// scripts, one case each: English and Simplified Chinese.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app_process.h"
#include "integration/app/desktop_environment.h"
#include "integration/app/frame_lines.h"
#include "integration/app/live_support.h"
#include "integration/app/overlay_views.h"
#include "integration/app/sent_texts.h"
#include "integration/app/terminal_source.h"
#include "integration/app/video_source.h"
#include "support/main_loop.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace {

using app_process::AppProcess;
using app_process::Clock;
using live_world::desktop;

struct VideoCase {
  std::string name;
  std::string target;
  // Each subtitle's lines.
  std::vector<std::vector<std::string>> texts;
};

std::ostream& operator<<(std::ostream& out, const VideoCase& c) { return out << c.name; }

// Three subtitles from 2 s on (paced: 4 s each, 1 s between them), the
// last gone at 16 s; the picture goes on 2 s longer and then stays on its
// last frame.
constexpr double kPictureSeconds = 18.0;

// Readings of frames taken while a subtitle was shown, after which it may
// go even when its text was not sent: with the 4 s of its display, what a
// quiet machine gives the application anyway.
constexpr std::size_t kReadingsPerSubtitle = 4;

std::filesystem::path& picture() {
  static std::filesystem::path p;
  return p;
}

// The desktop, and the picture made once for every case.
class VideoEnvironment : public live_world::DesktopEnvironment {
 public:
  void SetUp() override {
    live_world::DesktopEnvironment::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    picture() = m_folder.path() / "picture.mp4";
    auto made = live_world::make_picture(picture(), kPictureSeconds,
                                         {{live_world::Scene::zoom, 6.5}, {live_world::Scene::gradients, 0}});
    ASSERT_TRUE(made.ok()) << made.error().chain();
  }

 private:
  support::TempDir m_folder;
};

class PlayingVideo : public ::testing::TestWithParam<VideoCase> {
 protected:
  void SetUp() override {
    support::arm_catch_all_timer(support::kTestCatchAllSeconds);
    ASSERT_TRUE(desktop().session) << "no desktop";
    ASSERT_FALSE(picture().empty()) << "no picture";
    m_service.rule = [this](const std::string& text) {
      std::lock_guard lock(m_sent_mutex);
      m_sent.push_back({Clock::now(), text});
      return "(ko) " + text;
    };
    auto started = m_service.start();
    ASSERT_TRUE(started.ok()) << started.error().chain();
    m_service.accept_sign_in("tok-video");
  }
  void TearDown() override {
    m_app.reset();
    m_player.reset();
    support::arm_catch_all_timer(0);
  }

  // mpv paused on the first frame of the picture with the case's
  // subtitles, and the application translating its window: its first
  // recognition has read the still frame.
  void start_translating_the_player() {
    const VideoCase& c = GetParam();
    m_subtitles = live_world::paced(c.texts);
    const auto srt = m_home.path() / "subtitles.srt";
    ASSERT_TRUE(live_world::write_text_file(srt, live_world::srt_of(m_subtitles)).ok());
    auto player = live_world::MpvPlayer::open(*desktop().session, m_home.path(), picture(), srt);
    ASSERT_TRUE(player.ok()) << player.error().chain();
    m_player = std::move(player).value();

    app_process::Launch launch = desktop().launch(m_home.path(), m_service.server->base_url());
    launch.socket = m_home.path() / "hook";
    auto started = live_world::start_translating_window(launch, m_player->title(), c.target);
    ASSERT_TRUE(started.ok()) << started.error().chain();
    m_app = std::move(started->app);
    m_window = started->window;
  }

  // When the player first showed subtitle `i`, once it has.
  std::optional<Clock::time_point> shown_at(std::size_t i) const {
    for (const auto& change : m_player->subtitle_changes())
      if (live_world::one_spaced(change.text) == live_world::shown_text(m_subtitles[i])) return change.at;
    return std::nullopt;
  }
  // When the player stopped showing any subtitle after `since`.
  std::optional<Clock::time_point> cleared_after(Clock::time_point since) const {
    for (const auto& change : m_player->subtitle_changes())
      if (change.at > since && change.text.empty()) return change.at;
    return std::nullopt;
  }

  // The passes of the application that took their frame after `since`.
  std::vector<live_world::FramePass> passes_after(Clock::time_point since) const {
    std::vector<live_world::FramePass> out;
    for (const auto& p : live_world::frame_passes(m_app->stderr_lines_from(0)))
      if (p.started > since) out.push_back(p);
    return out;
  }
  std::size_t readings_after(Clock::time_point since) const {
    const auto passes = passes_after(since);
    return static_cast<std::size_t>(std::count_if(passes.begin(), passes.end(), [](const auto& p) { return p.read; }));
  }
  bool sent_since(const std::string& text, Clock::time_point since) {
    std::lock_guard lock(m_sent_mutex);
    return std::any_of(m_sent.begin(), m_sent.end(),
                       [&](const Sent& s) { return s.at >= since && live_world::one_spaced(s.text) == text; });
  }
  // Whether the service got, since then, a text that none of the subtitles
  // before `i` showed: the application's take on subtitle `i`, right or not.
  bool sent_other_since(std::size_t i, Clock::time_point since) {
    std::lock_guard lock(m_sent_mutex);
    return std::any_of(m_sent.begin(), m_sent.end(), [&](const Sent& s) {
      if (s.at < since) return false;
      for (std::size_t k = 0; k < i; ++k)
        if (live_world::one_spaced(s.text) == live_world::shown_text(m_subtitles[k])) return false;
      return true;
    });
  }
  std::size_t sent_count() {
    std::lock_guard lock(m_sent_mutex);
    return m_sent.size();
  }

  // What was sent when, against when each subtitle was shown, from when
  // playback started.
  std::string timeline() {
    const auto origin = m_player->origin().value_or(Clock::now());
    auto at = [&](Clock::time_point t) {
      char out[32];
      std::snprintf(out, sizeof out, "%+.2f s", std::chrono::duration<double>(t - origin).count());
      return std::string(out);
    };
    std::string out = "from when playback started:\n";
    for (std::size_t i = 0; i < m_subtitles.size(); ++i) {
      const auto shown = shown_at(i);
      out += "  subtitle " + std::to_string(i + 1) + " shown " + (shown ? at(*shown) : std::string("never")) + ": \"" +
             live_world::shown_text(m_subtitles[i]) + "\"\n";
    }
    std::lock_guard lock(m_sent_mutex);
    for (const Sent& s : m_sent) out += "  sent " + at(s.at) + ": \"" + s.text + "\"\n";
    return out;
  }

  struct Sent {
    Clock::time_point at;
    std::string text;
  };

  support::TempDir m_home;
  live_world::TranslationService m_service;
  std::mutex m_sent_mutex;
  std::vector<Sent> m_sent;
  std::vector<live_world::Subtitle> m_subtitles;
  std::unique_ptr<live_world::MpvPlayer> m_player;
  std::unique_ptr<AppProcess> m_app;
  std::uint32_t m_window = 0;
};

TEST_P(PlayingVideo, EachSubtitleIsSentOnceAsShownAndNothingElse) {
  start_translating_the_player();
  if (HasFatalFailure()) return;
  const std::string display = desktop().session->display();

  auto hold = [&](std::size_t i) { return m_player->hold(m_subtitles[i].start_s + 0.5, m_subtitles[i].end_s - 0.5); };
  ASSERT_TRUE(hold(0).ok());
  ASSERT_TRUE(m_player->play().ok());
  // After the last subtitle's release: from then on playback no longer
  // jumps back (a jump may clear the subtitle for a moment).
  Clock::time_point released{};
  for (std::size_t i = 0; i < m_subtitles.size(); ++i) {
    const std::string text = live_world::shown_text(m_subtitles[i]);
    ASSERT_TRUE(AppProcess::wait_until([&] { return shown_at(i).has_value(); }))
        << "mpv never showed subtitle " << i + 1 << "\n"
        << timeline();
    const Clock::time_point shown = *shown_at(i);
    ASSERT_TRUE(AppProcess::wait_until([&] { return live_world::window_shows_subtitle(display, m_window) == true; }))
        << "mpv's window never showed the white of subtitle " << i + 1;
    // The subtitle's frames start a moment after the player switched to it.
    const auto drawn = shown + std::chrono::milliseconds(100);
    ASSERT_TRUE(AppProcess::wait_until([&] {
      return sent_since(text, shown) || sent_other_since(i, shown) || readings_after(drawn) >= kReadingsPerSubtitle;
    })) << "the application neither sent subtitle "
        << i + 1 << " nor read it " << kReadingsPerSubtitle << " times\n"
        << timeline() << live_world::untimed_tail(*m_app);
    ASSERT_TRUE((i + 1 < m_subtitles.size() ? hold(i + 1) : m_player->release()).ok());
    released = Clock::now();
  }

  // Settled: the last subtitle has gone, the application has read two
  // frames without it (or found the picture still twice, once the video
  // stopped on its last frame), and a further pass sent nothing new.
  ASSERT_TRUE(AppProcess::wait_until([&] { return cleared_after(released).has_value(); }))
      << "the last subtitle never went\n"
      << timeline();
  const auto gone = *cleared_after(released) + std::chrono::milliseconds(100);
  ASSERT_TRUE(AppProcess::wait_until([&] {
    const auto passes = passes_after(gone);
    const auto reads =
        static_cast<std::size_t>(std::count_if(passes.begin(), passes.end(), [](const auto& p) { return p.read; }));
    return reads >= 2 || passes.size() - reads >= 2;
  })) << "the application never read the window after the last subtitle\n"
      << timeline();
  for (std::size_t sent = sent_count();; sent = sent_count()) {
    const std::size_t passes = passes_after(gone).size();
    ASSERT_TRUE(AppProcess::wait_until([&] { return passes_after(gone).size() > passes; }))
        << "the application stopped its passes\n"
        << timeline();
    if (sent_count() == sent) break;
  }

  std::vector<std::string> shown;
  for (const auto& s : m_subtitles) shown.push_back(live_world::shown_text(s));
  const auto sent = live_world::compare_sent(m_service.requests(), shown);
  EXPECT_TRUE(sent.exact()) << sent.report(shown, m_service.requests()) << timeline();

  // The overlay showed each subtitle's translation, took it away before the
  // next one's came, and shows none once the last subtitle has gone.
  auto translation = [](const std::string& text) { return live_world::one_spaced("(ko) " + text); };
  auto overlay_clear = [&] {
    const auto views = live_world::overlay_views(m_app->events_from(0));
    return !views.empty() && std::none_of(shown.begin(), shown.end(), [&](const std::string& text) {
      return views.back().shows(translation(text));
    });
  };
  EXPECT_TRUE(AppProcess::wait_until(overlay_clear)) << "a translation stayed on the overlay\n" << timeline();
  const auto views = live_world::overlay_views(m_app->events_from(0));
  bool previous_came = false;
  std::optional<Clock::time_point> previous_left;
  for (std::size_t i = 0; i < m_subtitles.size(); ++i) {
    const auto from = shown_at(i).value_or(Clock::time_point{});
    const auto until = i + 1 < m_subtitles.size() ? shown_at(i + 1).value_or(Clock::now()) : Clock::now();
    const live_world::OverlayStay stay = live_world::overlay_stay(views, translation(shown[i]), from, until);
    EXPECT_TRUE(stay.came) << "subtitle " << i + 1 << "'s translation never reached the overlay\n" << timeline();
    if (stay.came && previous_came) {
      EXPECT_TRUE(previous_left && *previous_left <= *stay.came)
          << "subtitle " << i << "'s translation was still on the overlay when subtitle " << i + 1 << "'s came\n"
          << timeline();
    }
    previous_came = stay.came.has_value();
    previous_left = stay.left;
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, PlayingVideo,
                         ::testing::Values(VideoCase{"English",
                                                     "ko",
                                                     {{"Who opened the lighthouse door?"},
                                                      {"Row to the far pier, then wait.", "Nobody follows us tonight."},
                                                      {"Hurry, the tide is turning!"}}},
                                           VideoCase{"SimplifiedChinese",
                                                     "ko",
                                                     {{"守塔人什么都看见了，对吧？"},
                                                      {"划到远处的码头，然后等着。", "今晚没有人会跟着我们。"},
                                                      {"快点，潮水要转向了！"}}}),
                         [](const ::testing::TestParamInfo<VideoCase>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new VideoEnvironment);
  return RUN_ALL_TESTS();
}
