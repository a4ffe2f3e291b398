#pragma once
// A playing video as the window that live translation reads: a moving, busy
// picture made at run time from ffmpeg's own generators, our own subtitles,
// and a player on the test's X session that says when playback started and
// when each subtitle came and went. Shared by the whole-application video
// test and the video benchmark.
//
// Two players: mpv (subtitles from an SRT file, drawn by libass in its
// default look: white fill, dark outline, bottom centre) and Chromium (a
// page whose <video> element shows WebVTT captions with the browser's own
// renderer: white text on a dark box). Both wait on the first frame until
// play(), so that the application has read the still window before the
// first subtitle comes.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/process.h"
#include "common/result.h"
#include "integration/app/sent_texts.h"
#include "integration/app/x11_probe.h"
#include "support/child.h"
#include "support/fake_http_server.h"
#include "support/patience.h"
#include "support/xsession.h"

namespace live_world {

using VideoClock = std::chrono::steady_clock;

// ---- subtitles ------------------------------------------------------------------

struct Subtitle {
  double start_s = 0;
  double end_s = 0;
  std::vector<std::string> lines;
};

// The one text the application should send for a subtitle: its lines with
// one space between them (the lines of one subtitle are one block).
inline std::string shown_text(const Subtitle& subtitle) {
  std::string text;
  for (const auto& l : subtitle.lines) text += (text.empty() ? "" : " ") + l;
  return one_spaced(text);
}

// Subtitles with these texts (each a list of lines), shown 4 s each with
// 1 s between them, the first `first_s` into the video.
inline std::vector<Subtitle> paced(const std::vector<std::vector<std::string>>& texts, double first_s = 2.0) {
  std::vector<Subtitle> out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const double start = first_s + 5.0 * static_cast<double>(i);
    out.push_back({start, start + 4.0, texts[i]});
  }
  return out;
}

// "HH:MM:SS,mmm" as SRT writes a time (`decimal` '.' for WebVTT).
inline std::string cue_time(double seconds, char decimal) {
  const long ms = std::lround(seconds * 1000.0);
  char out[32];
  std::snprintf(out, sizeof out, "%02ld:%02ld:%02ld%c%03ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, decimal,
                ms % 1000);
  return out;
}

inline std::string srt_of(const std::vector<Subtitle>& subtitles) {
  std::string out;
  for (std::size_t i = 0; i < subtitles.size(); ++i) {
    out += std::to_string(i + 1) + "\n" + cue_time(subtitles[i].start_s, ',') + " --> " +
           cue_time(subtitles[i].end_s, ',') + "\n";
    for (const auto& l : subtitles[i].lines) out += l + "\n";
    out += "\n";
  }
  return out;
}

inline std::string vtt_of(const std::vector<Subtitle>& subtitles) {
  std::string out = "WEBVTT\n\n";
  for (const auto& s : subtitles) {
    out += cue_time(s.start_s, '.') + " --> " + cue_time(s.end_s, '.') + "\n";
    for (const auto& l : s.lines) out += l + "\n";
    out += "\n";
  }
  return out;
}

inline common::Status write_text_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return common::Error("cannot write " + file.string());
  return {};
}

// ---- the picture ------------------------------------------------------------------

inline constexpr int kVideoWidth = 960;
inline constexpr int kVideoHeight = 540;
// The picture's brightest channel value: the subtitles' white fill is then
// the only white in the window (x264 and the players' colour conversion
// leave every pixel of the capped picture below 240 in at least one channel).
inline constexpr int kPictureCeiling = 215;

// The moving pictures made from ffmpeg's own generators, none of which
// draws text or counters. Each draws at a quarter of the size or less, scaled up,
// which keeps making a picture within seconds; each has a fixed seed, so
// every run makes the same picture.
enum class Scene {
  zoom,       // a Mandelbrot zoom with its hues turning (it reaches the set's flat inside after about 7 s)
  life,       // Life with mould over moving gradients
  cells,      // a scrolling cellular automaton (rule 30) tinted by moving gradients
  triangles,  // a moving Sierpinski pattern over moving gradients
  gradients,  // moving gradients alone
};
struct Shot {
  Scene scene;
  double length_s;  // the last shot lasts to the end whatever this says
};

// Writes a 960 × 540 picture at 25 frames a second, `seconds` long, to
// `file`: the shots one after the other. Its brightness stops at
// kPictureCeiling. H.264 in MP4, which both players decode (VP8 of such
// noise takes libvpx near a second a frame).
inline common::Status make_picture(const std::filesystem::path& file, double seconds, const std::vector<Shot>& shots) {
  // Each graph's inner streams are labelled "[@name]", made the shot's own below.
  auto graph_of = [](Scene scene) -> std::string {
    const std::string rate = ":rate=25";
    const std::string up = "format=rgb24,scale=960:540";
    switch (scene) {
      case Scene::zoom:
        return "mandelbrot=size=480x270" + rate + ":maxiter=1000:end_pts=40:end_scale=0.05," + up +
               ":flags=bicubic,hue=h=36*t";
      case Scene::life:
        return "life=size=240x135" + rate +
               ":mold=12:ratio=0.35:seed=11:life_color=#f0c020:death_color=#102868:" + "mold_color=#b02050," + up +
               ":flags=bicubic[@life];gradients=size=480x270" + rate + ":speed=0.04:n=4:seed=7," + up +
               "[@glow];[@life][@glow]blend=all_mode=average";
      case Scene::cells:
        return "cellauto=size=480x270" + rate + ":rule=30:random_fill_ratio=0.5:seed=5:scroll=1," + up +
               ":flags=neighbor[@cells];gradients=size=480x270" + rate + ":speed=0.05:n=6:seed=3," + up +
               "[@tint];[@cells][@tint]blend=all_mode=multiply:all_opacity=0.7";
      case Scene::triangles:
        return "sierpinski=size=480x270" + rate + ":type=triangle:jump=20:seed=3," + up +
               ":flags=bicubic[@tri];gradients=size=320x180" + rate + ":speed=0.05:n=5:seed=11," + up +
               "[@wash];[@tri][@wash]blend=all_mode=screen";
      case Scene::gradients:
        return "gradients=size=480x270" + rate + ":speed=0.08:n=8:seed=21," + up;
    }
    return {};
  };
  std::string graph, joined;
  double at = 0;
  std::size_t used = 0;
  for (std::size_t i = 0; i < shots.size() && at < seconds; ++i) {
    const double length = i + 1 == shots.size() ? seconds - at : std::min(shots[i].length_s, seconds - at);
    const std::string label = "shot" + std::to_string(used++);
    std::string inner = graph_of(shots[i].scene);
    for (std::size_t pos; (pos = inner.find("[@")) != std::string::npos;) inner.replace(pos, 2, "[" + label);
    graph += inner + ",trim=duration=" + std::to_string(length) + ",setpts=PTS-STARTPTS[" + label + "];";
    joined += "[" + label + "]";
    at += length;
  }
  const std::string ceiling = std::to_string(kPictureCeiling);
  graph += joined + "concat=n=" + std::to_string(used) + ":v=1:a=0,lutrgb=r='min(val," + ceiling + ")':g='min(val," +
           ceiling + ")':b='min(val," + ceiling + ")',format=yuv420p[out]";
  common::SpawnOptions options;
  options.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",  "-y",         "-filter_complex",
                  graph,    "-map",         "[out]",     "-c:v",  "libx264",   "-preset",    "veryfast",
                  "-crf",   "20",           "-g",        "50",    "-movflags", "+faststart", file.string()};
  options.stdout_mode = common::Stream::Null;
  options.stderr_mode = common::Stream::Pipe;
  QV_ASSIGN(common::Process ffmpeg, support::spawn_tied(options));
  std::string errors;
  char chunk[4096];
  for (ssize_t n; (n = ::read(ffmpeg.stderr_fd(), chunk, sizeof chunk)) > 0;)
    errors.append(chunk, static_cast<std::size_t>(n));
  if (const int rc = ffmpeg.wait(); rc != 0)
    return common::Error("ffmpeg exited with " + std::to_string(rc) + ": " + errors);
  return {};
}

// Whether the lower third of the player's window (`window`, 960 × 540 of
// content) shows subtitle text: at least 100 pixels white in every channel
// (a subtitle has thousands, the capped picture none). Nothing when the
// window cannot be read.
inline std::optional<bool> window_shows_subtitle(const std::string& display, std::uint32_t window) {
  const int top = kVideoHeight * 2 / 3;
  const auto rgba = x11_probe::window_image(display, window, 0, top, kVideoWidth, kVideoHeight - top);
  if (rgba.empty()) return std::nullopt;
  std::size_t white = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
    white += rgba[i] >= 240 && rgba[i + 1] >= 240 && rgba[i + 2] >= 240;
  return white >= 100;
}

// ---- the players ------------------------------------------------------------------

inline constexpr const char* kVideoTitle = "Harbor Night";

class VideoPlayer {
 public:
  struct SubtitleChange {
    VideoClock::time_point at;
    std::string text;  // as the player has it, lines apart; "" when none is shown
  };

  virtual ~VideoPlayer() = default;
  std::string title() const { return kVideoTitle; }
  // The player's process, the root of its tree.
  virtual int pid() const = 0;
  // Playback from the first frame, where the player waits until then.
  virtual common::Status play() = 0;

  // When playback position 0 was on screen, as the player's reports of its
  // position since play() put it (each report comes a little after its
  // frame, so the earliest is the closest); nothing before the first.
  std::optional<VideoClock::time_point> origin() const {
    std::lock_guard lock(m_mutex);
    return m_origin;
  }
  // Each change of the subtitle the player shows, in order.
  std::vector<SubtitleChange> subtitle_changes() const {
    std::lock_guard lock(m_mutex);
    return m_changes;
  }

 protected:
  void playing() {
    std::lock_guard lock(m_mutex);
    m_playing = true;
  }
  void note_position(VideoClock::time_point at, double seconds) {
    std::lock_guard lock(m_mutex);
    if (!m_playing) return;
    const auto zero = at - std::chrono::duration_cast<VideoClock::duration>(std::chrono::duration<double>(seconds));
    if (!m_origin || zero < *m_origin) m_origin = zero;
  }
  void note_subtitle(VideoClock::time_point at, std::string text) {
    std::lock_guard lock(m_mutex);
    if (!m_changes.empty() && m_changes.back().text == text) return;
    if (m_changes.empty() && text.empty()) return;
    m_changes.push_back({at, std::move(text)});
  }

 private:
  mutable std::mutex m_mutex;
  bool m_playing = false;
  std::optional<VideoClock::time_point> m_origin;
  std::vector<SubtitleChange> m_changes;
};

// mpv, driven over its JSON IPC socket (one JSON object a line; commands
// carry a request_id, their replies and the observed properties' changes
// come back on the same socket).
class MpvPlayer final : public VideoPlayer {
 public:
  // mpv showing `video` with the subtitles of `srt`, paused on its first
  // frame, in a window of 960 × 540 at (40, 40) titled kVideoTitle, with
  // no sound, no on-screen controller or messages, no input bindings and
  // software decoding. The x11 output draws on the CPU: under Xvfb the
  // OpenGL output refuses Mesa's software renderer and the XVideo output
  // does not open.
  // The window stays on the last frame at the end.
  static common::Result<std::unique_ptr<MpvPlayer>> open(const support::XSession& session,
                                                         const std::filesystem::path& folder,
                                                         const std::filesystem::path& video,
                                                         const std::filesystem::path& srt) {
    auto player = std::unique_ptr<MpvPlayer>(new MpvPlayer());
    const auto socket = folder / "mpv-ipc";
    std::filesystem::remove(socket);
    std::filesystem::create_directories(folder / "mpv-home");
    common::SpawnOptions options;
    options.argv = {"mpv",
                    "--no-config",
                    std::string("--title=") + kVideoTitle,
                    "--geometry=960x540+40+40",
                    "--vo=x11",
                    "--hwdec=no",
                    "--ao=null",
                    "--audio=no",
                    "--osc=no",
                    "--osd-level=0",
                    "--input-default-bindings=no",
                    "--input-vo-keyboard=no",
                    "--cursor-autohide=always",
                    "--force-window=immediate",
                    "--pause",
                    "--keep-open=always",
                    "--sub-auto=no",
                    "--sub-file=" + srt.string(),
                    "--input-ipc-server=" + socket.string(),
                    "--msg-level=all=error",
                    video.string()};
    options.env = session.environment();
    options.env.emplace_back("HOME", (folder / "mpv-home").string());
    options.stdout_mode = common::Stream::Null;
    QV_ASSIGN(player->m_process, support::spawn_tied(options));
    QV_TRY(player->connect(socket));
    QV_TRY(player->command({"observe_property", 1, "sub-text"}));
    QV_TRY(player->command({"observe_property", 2, "playback-time"}));
    return player;
  }
  ~MpvPlayer() override {
    m_stop = true;
    if (m_reader.joinable()) m_reader.join();
    if (m_socket >= 0) ::close(m_socket);
  }

  int pid() const override { return m_process.pid(); }
  common::Status play() override {
    playing();
    return run({"set_property", "pause", false});
  }
  // Playback goes back to `from_s` each time it reaches `to_s`, so that
  // what is shown between them stays on screen over a moving picture, until
  // release(); a position before `from_s` plays on until `to_s` first.
  common::Status hold(double from_s, double to_s) {
    QV_TRY(command({"set_property", "ab-loop-a", from_s}));
    return run({"set_property", "ab-loop-b", to_s});
  }
  common::Status release() {
    QV_TRY(command({"set_property", "ab-loop-a", "no"}));
    return run({"set_property", "ab-loop-b", "no"});
  }

 private:
  MpvPlayer() = default;

  common::Status connect(const std::filesystem::path& path) {
    const auto deadline = VideoClock::now() + support::kHangDeadline;
    while (true) {
      if (m_process.try_wait()) return common::Error("mpv ended before it listened");
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        m_socket = fd;
        break;
      }
      ::close(fd);
      if (VideoClock::now() > deadline) return common::Error("mpv never listened on " + path.string());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_reader = std::thread([this] { read_replies(); });
    return {};
  }

  // Sends a command and waits for its reply: its "data", or its error.
  common::Result<common::json::Value> command(std::vector<common::json::Value> words) {
    common::json::Value list = common::json::Value::array();
    for (auto& w : words) list.push(std::move(w));
    common::json::Value request = common::json::Value::object();
    std::uint64_t id = 0;
    {
      std::lock_guard lock(m_mutex);
      id = ++m_last_request;
    }
    request.set("command", std::move(list));
    request.set("request_id", id);
    const std::string line = common::json::to_string(request) + "\n";
    if (!common::write_all(m_socket, line.data(), line.size())) return common::Error("mpv: cannot write");
    std::unique_lock lock(m_mutex);
    if (!m_replied.wait_for(lock, support::kHangDeadline, [&] { return m_replies.count(id) > 0; }))
      return common::Error("mpv never answered " + line);
    common::json::Value reply = std::move(m_replies[id]);
    m_replies.erase(id);
    const auto* error = reply.find("error");
    if (!error || !error->is_string() || error->as_string() != "success")
      return common::Error("mpv: " + line + " -> " + common::json::to_string(reply));
    return reply.find("data") ? *reply.find("data") : common::json::Value();
  }

  common::Status run(std::vector<common::json::Value> words) {
    QV_TRY(command(std::move(words)));
    return {};
  }

  void read_replies() {
    std::string pending;
    char chunk[4096];
    while (!m_stop) {
      pollfd p{m_socket, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(m_socket, chunk, sizeof chunk);
      if (n <= 0) return;
      const auto now = VideoClock::now();
      pending.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        auto message = common::json::parse(pending.substr(0, end));
        if (message.ok()) take(now, std::move(message).value());
      }
    }
  }

  void take(VideoClock::time_point at, common::json::Value message) {
    if (const auto* id = message.find("request_id"); id && id->is_number()) {
      std::lock_guard lock(m_mutex);
      m_replies[static_cast<std::uint64_t>(id->as_uint())] = std::move(message);
      m_replied.notify_all();
      return;
    }
    const auto* event = message.find("event");
    const auto* name = message.find("name");
    if (!event || !name || !event->is_string() || event->as_string() != "property-change") return;
    const auto* data = message.find("data");
    if (name->as_string() == "sub-text")
      note_subtitle(at, data && data->is_string() ? data->as_string() : std::string());
    else if (name->as_string() == "playback-time" && data && data->is_number())
      note_position(at, data->as_double());
  }

  common::Process m_process;
  int m_socket = -1;
  std::thread m_reader;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::condition_variable m_replied;
  std::uint64_t m_last_request = 0;
  std::map<std::uint64_t, common::json::Value> m_replies;
};

// Chromium showing a page of ours from a loopback server of its own: the
// video in a <video> element of 960 × 540 with the subtitles as WebVTT
// captions, which the browser draws itself. The page waits on the first
// frame until the server tells it to play, and reports each change of the
// active cue and the media time of its first frames after play to the same
// server, which notes when each report arrived.
class BrowserPlayer final : public VideoPlayer {
 public:
  static common::Result<std::unique_ptr<BrowserPlayer>> open(const support::XSession& session,
                                                             const std::filesystem::path& folder,
                                                             const std::filesystem::path& video,
                                                             const std::vector<Subtitle>& subtitles,
                                                             const std::string& language) {
    auto player = std::unique_ptr<BrowserPlayer>(new BrowserPlayer());
    QV_ASSIGN(player->m_server, support::FakeHttpServer::start());
    std::ifstream in(video, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    support::FakeReply picture;
    picture.content_type = "video/mp4";
    picture.body = bytes.str();
    player->m_server->reply("/video.mp4", std::move(picture));
    support::FakeReply captions;
    captions.content_type = "text/vtt; charset=utf-8";
    captions.body = vtt_of(subtitles);
    player->m_server->reply("/captions.vtt", std::move(captions));
    support::FakeReply page;
    page.content_type = "text/html; charset=utf-8";
    page.body = page_html(language);
    player->m_server->reply("/page.html", std::move(page));
    player->m_server->handle("/go", [p = player.get()](const support::RecordedRequest&) {
      support::FakeReply r;
      r.content_type = "text/plain";
      r.body = p->m_go ? "go" : "wait";
      return r;
    });
    player->m_server->handle("/event", [p = player.get()](const support::RecordedRequest& request) {
      p->take(VideoClock::now(), request.body);
      support::FakeReply r;
      r.status = 204;
      return r;
    });

    std::filesystem::create_directories(folder / "chromium-home");
    common::SpawnOptions options;
    // As the other Chromium runs of ours, with its background services off
    // and the notice about the unsupported flag (which would push the page
    // down) left out; the page is an app window without tabs or toolbar.
    options.argv = {"chromium",
                    "--no-sandbox",
                    "--disable-gpu",
                    "--test-type",
                    "--no-first-run",
                    "--no-default-browser-check",
                    "--disable-background-networking",
                    "--disable-component-update",
                    "--disable-sync",
                    "--disable-quic",
                    "--disable-features=Translate,MediaRouter",
                    "--password-store=basic",
                    "--autoplay-policy=no-user-gesture-required",
                    "--force-device-scale-factor=1",
                    "--user-data-dir=" + (folder / "chromium-profile").string(),
                    "--window-position=40,40",
                    "--window-size=960,540",
                    "--app=" + player->m_server->base_url() + "/page.html"};
    options.env = session.environment();
    options.env.emplace_back("HOME", (folder / "chromium-home").string());
    options.unset_env = {"DBUS_SESSION_BUS_ADDRESS"};
    options.stdout_mode = common::Stream::Null;
    options.stderr_mode = common::Stream::Null;
    QV_ASSIGN(player->m_process, support::spawn_tied(options));
    // Ready once the page has loaded the video and its captions.
    const auto deadline = VideoClock::now() + support::kHangDeadline;
    while (!player->m_ready) {
      if (player->m_process.try_wait()) return common::Error("chromium ended before the page was ready");
      if (VideoClock::now() > deadline) return common::Error("the page never said it was ready");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return player;
  }
  ~BrowserPlayer() override {
    // Asked to end first, so that its helper processes go with it.
    m_process.kill(SIGTERM);
    for (int i = 0; i < 100 && !m_process.try_wait(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  int pid() const override { return m_process.pid(); }
  common::Status play() override {
    playing();
    m_go = true;
    return {};
  }

 private:
  BrowserPlayer() = default;

  static std::string page_html(const std::string& language) {
    return R"(<!DOCTYPE html>
<html lang=")" +
           language + R"("><head><meta charset="utf-8"><title>)" + kVideoTitle + R"(</title>
<style>
html, body { margin: 0; background: #000; overflow: hidden; }
video { display: block; width: 960px; height: 540px; }
</style>
</head><body>
<video muted preload="auto" src="/video.mp4"><track kind="subtitles" srclang=")" +
           language + R"(" src="/captions.vtt" default></video>
<script>
const video = document.querySelector('video');
const track = video.textTracks[0];
track.mode = 'showing';
const tell = (what) => fetch('/event', {method: 'POST', body: JSON.stringify(what)});
track.addEventListener('cuechange', () => {
  const cues = track.activeCues;
  tell({kind: 'cue', text: cues && cues.length ? cues[0].text : ''});
});
let frames = 0;
const onFrame = (now, meta) => {
  tell({kind: 'position', media: meta.mediaTime});
  if (++frames < 50) video.requestVideoFrameCallback(onFrame);
};
const start = async () => {
  while ((await (await fetch('/go')).text()) !== 'go') await new Promise((r) => setTimeout(r, 20));
  await video.play();
  video.requestVideoFrameCallback(onFrame);
};
let loaded = 0;
const ready = () => { if (++loaded === 2) { tell({kind: 'ready'}); start(); } };
video.addEventListener('canplaythrough', ready, {once: true});
const element = document.querySelector('track');
if (element.readyState === 2) ready(); else element.addEventListener('load', ready, {once: true});
</script></body></html>
)";
  }

  void take(VideoClock::time_point at, const std::string& body) {
    auto message = common::json::parse(body);
    if (!message.ok()) return;
    const auto* kind = message->find("kind");
    if (!kind || !kind->is_string()) return;
    if (kind->as_string() == "ready") {
      m_ready = true;
    } else if (kind->as_string() == "cue") {
      const auto* text = message->find("text");
      note_subtitle(at, text && text->is_string() ? text->as_string() : std::string());
    } else if (kind->as_string() == "position") {
      const auto* media = message->find("media");
      if (media && media->is_number()) note_position(at, media->as_double());
    }
  }

  // The server outlives the browser, and what its handlers touch outlives it.
  std::atomic<bool> m_go{false};
  std::atomic<bool> m_ready{false};
  std::unique_ptr<support::FakeHttpServer> m_server;
  common::Process m_process;
};

}  // namespace live_world
