#pragma once
// The user's journeys through the whole application: the test build of the
// executable started as a process under Xvfb with openbox and xcompmgr, on a
// private session bus with gnome-keyring and a stand-in tray panel, with the
// real recognition helper and a loopback fake of the translation service at
// QUINDAVERAL_API.
//
// Everything the user does goes through the application's own windows: the
// pointer and the keyboard are X input (xdotool) on the real windows, the
// tray menu is clicked over D-Bus as a panel clicks it. The test hook only
// observes: where an element of a page is and what it shows (to aim a click
// and to check the page), the events the shell sent (the "screen" views),
// and the application's read-only commands. What the overlay shows is also
// read from the screen: a screenshot recognised by the real helper.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_process.h"
#include "common/json.h"
#include "common/result.h"
#include "ocr/client.h"
#include "support/fake_http_server.h"
#include "support/keyring.h"
#include "support/painter.h"
#include "support/status_notifier.h"
#include "support/temp_dir.h"
#include "support/xsession.h"

namespace e2e {

using app_process::AppProcess;
using app_process::Value;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr const char* kEmail = "ann@example.com";
inline constexpr const char* kMaskedEmail = "a***@example.com";
inline constexpr const char* kCode = "246810";
inline constexpr const char* kToken = "tok-journey";
inline constexpr unsigned kBalance = 900;

// Window titles of the application's windows, by label (the toast has none).
std::string title_of(const std::string& label);

// ---- the translation service -------------------------------------------------

struct TranslateRequest {
  std::string purpose;  // "live", "reply", "story"
  std::string source;
  std::string target;
  std::vector<std::string> texts;
};

// The service on loopback: sign-in with one e-mail address and one code, the
// account's balance, and translations looked up in a table (a text the table
// does not know comes back as "untranslated: <text>", so a misread shows).
class FakeService {
 public:
  static common::Result<std::unique_ptr<FakeService>> start();

  std::string base_url() const { return m_http->base_url(); }
  support::FakeHttpServer& http() { return *m_http; }

  void translate(const std::string& text, const std::string& translation);
  void set_delay(std::chrono::milliseconds delay);
  std::vector<TranslateRequest> translate_requests() const;
  // Every text sent for translation so far, in order.
  std::vector<std::string> translated_texts() const;

 private:
  support::FakeReply answer_translate(const support::RecordedRequest& request);

  std::unique_ptr<support::FakeHttpServer> m_http;
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_table;
  std::chrono::milliseconds m_delay{0};
};

// ---- the desktop the journeys run on ------------------------------------------

// The application's desktop (X session and keyring, shared with the other
// whole-application tests), the service and a stand-in tray panel.
struct Desktop {
  app_process::Desktop base;
  std::unique_ptr<FakeService> service;
  std::unique_ptr<support::StatusNotifierWatcher> panel;
};
Desktop& desktop();

// Registered by each test program's main: starts the session, the keyring,
// the service and the panel once, and stops them at the end.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// Runs a command in the session; its exit code, -1 when it could not start.
int run(std::vector<std::string> argv);
std::string run_output(std::vector<std::string> argv);

// ---- what the screen shows ----------------------------------------------------

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The first X window whose title matches `pattern` (a regular expression),
// only mapped ones unless told otherwise.
std::optional<std::uint32_t> find_x_window(const std::string& pattern, bool only_visible = true);
// Where the window's content is on the screen.
std::optional<ScreenRect> window_rect(std::uint32_t window);

// One recognised line of a screenshot, in screen pixels.
struct SeenLine {
  std::string text;
  ScreenRect box;
};

// Which pixels of a screenshot are text for the helper: all it shows, or
// only light ones (an overlay label's text, without the source line that
// shows faintly through the label's translucent background).
enum class Ink { AsShown, LightOnly };
// Recognises what the screen shows in `rect` with the real helper (its own
// copy, installed in a temporary folder of the test).
std::vector<SeenLine> read_screen(const ScreenRect& rect, Ink ink = Ink::AsShown);
// Whether `lines` hold a line like `text` (case and spacing aside, a few
// misread characters allowed), and where.
std::optional<SeenLine> find_line(const std::vector<SeenLine>& lines, const std::string& text);
std::string joined(const std::vector<SeenLine>& lines);

// The window of a program that shows given lines (the text window of the
// live tests), with its own class and title.
struct TextWindow {
  support::Painter painter;
  // Shows these lines ("|" between them) and waits until the server has them.
  bool show(const std::string& text);
};
common::Result<TextWindow> open_text_window(const std::string& title, const std::string& app_class,
                                            const std::string& size, const std::string& position,
                                            const std::string& font, const std::string& text);

// ---- what a page shows ----------------------------------------------------------

struct Element {
  bool found = false;
  int count = 0;
  double x = 0, y = 0, width = 0, height = 0;  // CSS pixels of the page area
  std::string text;
  std::optional<std::string> value;
  std::string classes;
  bool disabled = false;
  bool focused = false;
  bool visible = false;
  std::string hit;    // "self" when a click at its middle reaches it
  std::string error;  // when the page could not be asked
  bool usable() const { return found && visible && !disabled && hit == "self"; }
  bool has_class(const std::string& name) const;
};
std::ostream& operator<<(std::ostream& out, const Element& e);

// ---- one journey ---------------------------------------------------------------

class Journey : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the application in this journey's home (kept across restarts).
  AppProcess& start_app();
  AppProcess& app() { return *m_app; }
  // Quits through the tray's "Quit", as the user does; the process ends with 0.
  void quit_from_tray();
  // Clicks an entry of the tray menu.
  void click_tray(const std::string& entry);

  fs::path config_folder() const { return m_home.path() / "config" / "com.kestrup.orvelin"; }
  std::string read_config(const std::string& name) const;

  // Polls `done` while this process's loop turns (the panel answers the
  // tray from it); false after `timeout`.
  static bool wait_until(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = support::kHangDeadline) {
    return AppProcess::wait_until(done, timeout);
  }

  // What the page of `window` shows of `selector`.
  Element element(const std::string& window, const std::string& selector);
  // Waits until the element satisfies `ok`; the last reading either way.
  Element wait_element(const std::string& window, const std::string& selector,
                       const std::function<bool(const Element&)>& ok,
                       std::chrono::milliseconds timeout = support::kHangDeadline);
  Element wait_usable(const std::string& window, const std::string& selector,
                      std::chrono::milliseconds timeout = support::kHangDeadline) {
    return wait_element(window, selector, [](const Element& e) { return e.usable(); }, timeout);
  }
  // Clicks the middle of the element (after waiting until it can be
  // clicked) with the pointer, in the window that shows `window`'s page.
  void click(const std::string& window, const std::string& selector);
  // Turns the mouse wheel over the page until the element is in its view.
  void scroll_into_view(const std::string& window, const std::string& selector);
  // A point of the page area of `window`, in screen pixels.
  std::optional<std::pair<int, int>> screen_point(const std::string& window, double x, double y);
  // Keyboard input to the focused window.
  void type(const std::string& text);
  void key(const std::string& keys);
  // Drags the pointer with the first button from one screen point to another.
  void drag(int x0, int y0, int x1, int y1);

  // The last "status" the control window was sent, through get_status.
  Value status();
  bool running();
  // Waits for a "screen" view sent after `after` views whose label texts
  // are exactly `texts` (any order); the view when it came.
  std::optional<Value> wait_screen(const std::vector<std::string>& texts, std::size_t after = 0,
                                   std::chrono::milliseconds timeout = support::kHangDeadline);
  std::size_t screen_count();
  std::string last_screens(std::size_t n = 3);

  // The overlay window while it is shown, and where.
  std::optional<ScreenRect> overlay_rect();
  // Waits until the screen in `rect` shows every text of `texts`; the lines
  // seen at the last try.
  std::vector<SeenLine> wait_seen(const ScreenRect& rect, const std::vector<std::string>& texts,
                                  std::chrono::milliseconds timeout = support::kHangDeadline);
  // The light text read inside each label that the overlay's page holds,
  // cut out of the screen where the overlay shows it.
  std::vector<SeenLine> read_labels(const ScreenRect& overlay);
  // Waits until the labels on the screen read every text of `texts`; the
  // lines read at the last try.
  std::vector<SeenLine> wait_labels_read(const ScreenRect& overlay, const std::vector<std::string>& texts,
                                         std::chrono::milliseconds timeout = support::kHangDeadline);

  // The control window's sign-in, from the e-mail step to the main view.
  void sign_in();
  // Chooses the window of `app_name` in the source chooser.
  void choose_window(const std::string& search, const std::string& app_name);
  // Chooses the target language in the main view's dropdown (`shown` is
  // its name there). English lines are not translated into English.
  void choose_target(const std::string& value, const std::string& shown);
  // Start or Pause in the main view (or the mini bar); waits until the
  // status says so.
  void start_translating();
  void stop_translating();
  // Leaves the mini bar for the main view while translation runs.
  void expand_mini_bar();

  std::string diagnostics();
  // A picture of the screen, only when QV_E2E_SNAPSHOTS names a folder.
  void snapshot(const std::string& what);

  support::TempDir m_home;
  std::unique_ptr<AppProcess> m_app;
  int m_starts = 0;
  int m_snapshots = 0;
};

}  // namespace e2e
