/*
 * Turns a frame spec into a PNG and its decoded picture, from an xterm on a private X server or
 * from headless Chromium on a page put together from templates. For a terminal, the font's cells
 * are measured with a probe first, since the window's grid is computed from them; xterm is then
 * started, reports its window id through a FIFO and is captured until the picture holds still. For
 * a page, the templates are joined into one HTML file and Chromium writes the screenshot and
 * exits. The X sessions and the measured cell sizes stay in the Drawer and serve later frames.
 */
#include "real_screens_draw.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/process.h"
#include "common/unicode.h"
#include "ocr-helper/helper.h"
#include "support/child.h"
#include "support/patience.h"

namespace real_screens {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The window session is large enough for the widest terminal (22 pt with a
// CJK monospace font); the whole-screen frames are a common laptop screen.
constexpr int kWindowScreenWidthPx = 1920, kWindowScreenHeightPx = 1080;
constexpr int kScreenWidthPx = 1280, kScreenHeightPx = 720;
// Where openbox's frame of the terminal starts on the whole screen, and room
// kept for its title bar and borders.
constexpr int kScreenLeftPx = 48, kScreenTopPx = 40, kDecorationPx = 40;
// The usual terminal window, and the smallest one drawn.
constexpr int kTargetWidthPx = 900, kTargetHeightPx = 420;
// Used twice by draw_terminal: as a floor when the grid is chosen and as a check on the picture
// that was captured.
constexpr int kMinWidthPx = 400, kMinHeightPx = 300;
// Given to xterm and also taken off both sides whenever pixels are turned into cells, so the two
// uses must stay one constant.
constexpr int kInternalBorderPx = 2;  // xterm's -b

// A file that cannot be opened gives an empty string, the same as an empty file; draw_page takes
// either as a missing template.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

// How many cells xterm gives the text: two for kana, ideographs, Hangul,
// CJK punctuation and full-width forms, one for the rest.
int cells_of(std::string_view text) {
  // For example "ls " followed by two ideographs is 3 + 2 * 2 = 7 cells.
  int cells = 0;
  for (char32_t cp : common::unicode::decode_utf8(text)) {
    cells += common::unicode::is_written_unspaced(cp) || common::unicode::is_hangul(cp) ? 2 : 1;
  }
  return cells;
}

// Background first, then foreground, the order in which Terminal::open unpacks the pair.
std::pair<std::string, std::string> colours(Theme theme) {
  switch (theme) {
    case Theme::Light:
      return {"#fbfbf7", "#1d1d1f"};
    case Theme::Dark:
      return {"#1e2024", "#d9d9d6"};
    case Theme::Green:
      return {"#000000", "#33ff66"};
  }
  return {"#1e2024", "#d9d9d6"};
}

// A FIFO that the terminal's shell writes its window id into once it has
// printed the frame's text: the text is in xterm's input from then on.
class Announcement {
 public:
  // Has to run before xterm is spawned: without the FIFO, the shell's redirection would create an
  // ordinary file at that path and the id would never arrive here.
  static common::Result<Announcement> create(const fs::path& path) {
    // A FIFO left by an earlier run would make mkfifo fail, as it refuses a path that exists.
    fs::remove(path);
    if (::mkfifo(path.c_str(), 0600) != 0) return common::Error("cannot create the FIFO " + path.string());
    // Not blocking: opening waits for no writer, and poll waits for the line.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return common::Error("cannot open the FIFO " + path.string());
    return Announcement(path, fd);
  }
  // The source is left with -1, so its destructor does not close the descriptor that now belongs
  // here.
  Announcement(Announcement&& other) noexcept : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)) {}
  Announcement& operator=(Announcement&&) = delete;
  ~Announcement() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_path.empty()) fs::remove(m_path);
  }
  std::optional<std::string> line(Clock::time_point deadline) { return support::read_line(m_fd, deadline); }

 private:
  Announcement(fs::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}
  fs::path m_path;
  int m_fd = -1;
};

// A terminal that stays until the object goes.
class Terminal {
 public:
  // Returns once the shell has sent the window id, so the id is known and the text is already
  // printed. The text file and the FIFO are named after `name`, so two terminals open at once in
  // one folder need different names.
  static common::Result<Terminal> open(const support::XSession& session, const fs::path& folder, const fs::path& home,
                                       const std::string& name, const TerminalFrame& look, const std::string& geometry,
                                       const std::string& text) {
    const fs::path text_file = folder / (name + ".txt");
    if (!write_file(text_file, text)) return common::Error("cannot write " + text_file.string());
    QV_ASSIGN(Announcement announcement, Announcement::create(folder / (name + ".fifo")));
    const auto [background, foreground] = colours(look.theme);
    common::SpawnOptions options;
    // The paths reach the shell as $1 and $2 (the second "sh" is $0), so they need no quoting
    // inside the script. The sleep keeps the shell alive, because xterm closes its window when its
    // command ends. A blinking cursor would make successive captures differ, and a scroll bar
    // would add width that cell_size does not subtract.
    options.argv = {"xterm", "-T", "Terminal", "-n", "Terminal", "-geometry", geometry, "-b",
                    std::to_string(kInternalBorderPx), "-u8", "-fa", look.font, "-fs", std::to_string(look.size_pt),
                    "-bg", background, "-fg", foreground, "-cr", foreground, "+sb", "-xrm", "XTerm*cursorBlink: false",
                    // The text first, then the window id; the shell then waits
                    // without printing anything more.
                    "-e", "sh", "-c", "cat \"$1\"; printf '%s\\n' \"$WINDOWID\" > \"$2\"; exec sleep infinity", "sh",
                    text_file.string(), (folder / (name + ".fifo")).string()};
    options.env = session.environment();
    options.env.emplace_back("LC_ALL", "C.UTF-8");
    // No resource files of whoever runs the bench.
    options.env.emplace_back("HOME", home.string());
    options.stdout_mode = common::Stream::Null;
    options.stderr_mode = common::Stream::Null;
    QV_ASSIGN(common::Process process, support::spawn_tied(options));
    // Wrapped before the wait below, so that xterm is stopped by the destructor if no id arrives
    // in time.
    Terminal terminal(std::move(process));
    auto id = announcement.line(Clock::now() + support::kHangDeadline);
    if (!id || id->empty()) return common::Error("xterm did not start (" + look.font + ")");
    terminal.m_window = *id;
    return terminal;
  }
  Terminal(Terminal&&) = default;
  // Waiting after the signal reaps the child, so xterm does not outlive its object; a process that
  // has already ended is left alone.
  ~Terminal() {
    if (m_process.running()) {
      m_process.kill(SIGTERM);
      m_process.wait();
    }
  }
  const std::string& window() const { return m_window; }

 private:
  explicit Terminal(common::Process process) : m_process(std::move(process)) {}
  common::Process m_process;
  std::string m_window;
};

// Each capture overwrites the same file, and the "png:" prefix fixes the format whatever the file
// is called. A window that cannot be captured comes back as an error, which capture_stable takes
// as a reason to try again.
common::Result<ocr_helper::Frame> capture(const support::XSession& session, const std::string& window,
                                          const fs::path& png) {
  auto rc = support::run(session, {"import", "-window", window, "png:" + png.string()});
  if (!rc.ok()) return rc.error();
  if (*rc != 0) return common::Error("import exited with " + std::to_string(*rc));
  auto picture = ocr_helper::load_picture(png.string());
  if (!picture) return common::Error("cannot read " + png.string());
  return std::move(*picture);
}

// Compares the colour of each pixel with the first one and ignores alpha. A picture of one pixel
// or none counts as uniform.
bool uniform(const ocr_helper::Frame& frame) {
  for (std::size_t i = 4; i + 3 < frame.rgba.size(); i += 4) {
    if (!std::equal(frame.rgba.begin(), frame.rgba.begin() + 3, frame.rgba.begin() + static_cast<long>(i))) {
      return false;
    }
  }
  return true;
}

// Captures until two captures in a row are the same (and show something):
// the program has drawn all it will.
common::Result<ocr_helper::Frame> capture_stable(const support::XSession& session, const std::string& window,
                                                 const fs::path& png) {
  const auto deadline = Clock::now() + support::kHangDeadline;
  std::optional<ocr_helper::Frame> previous;
  std::string last_error = "nothing captured";
  // There is no pause between rounds; running import paces them. If the captures are blank, blank,
  // half drawn, full, full, the fifth is returned: the two blank ones are equal but uniform, which
  // is how a window looks before anything is painted.
  while (Clock::now() < deadline) {
    auto picture = capture(session, window, png);
    if (!picture.ok()) {
      // Not mapped yet.
      last_error = picture.error().message();
      // A failed capture breaks the row, so the two equal pictures must follow each other
      // directly.
      previous.reset();
      continue;
    }
    if (previous && previous->width == picture->width && previous->height == picture->height &&
        previous->rgba == picture->rgba && !uniform(*picture)) {
      // The file at `png` holds this same capture, so the saved frame and the returned picture
      // agree.
      return std::move(*picture);
    }
    previous = std::move(*picture);
  }
  return common::Error("the picture of window " + window + " did not settle: " + last_error);
}

// The text with the first `mark` replaced.
std::string replaced(std::string text, std::string_view mark, std::string_view by) {
  const auto at = text.find(mark);
  if (at != std::string::npos) text.replace(at, mark.size(), by);
  return text;
}

}  // namespace

// Creates the work folder too if it is missing. The "home" folder is the HOME of the xterms; each
// page gets one of its own in draw_page.
Drawer::Drawer(fs::path work, fs::path templates) : m_work(std::move(work)), m_templates(std::move(templates)) {
  fs::create_directories(m_work / "home");
}

Drawer::~Drawer() = default;

// Fontconfig answers an unknown name with a substitute instead of failing, so the families of the
// match are compared with the name asked for. The comparison is exact, including case, and expects
// a plain family name without style or size.
common::Status Drawer::check_font(const std::string& family) {
  // What xterm's Xft and Chromium would be given for the name.
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
  if (pattern == nullptr) return common::Error("not a font name: " + family);
  // Both substitutions must come before the match: they apply the configuration's rules and fill
  // in the properties the name leaves open.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  std::string families;
  bool found = false;
  FcChar8* name = nullptr;
  // A font can carry several family names, for instance in different languages, and one equal name
  // is enough. The strings belong to `match`, so they are copied before it is destroyed. Without a
  // match the loop is skipped and the error lists no family.
  for (int i = 0; match != nullptr && FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    const std::string got(reinterpret_cast<const char*>(name));
    found = found || got == family;
    families += (i ? ", " : "") + got;
  }
  if (match != nullptr) FcPatternDestroy(match);
  if (found) return {};
  return common::Error("the font \"" + family + "\" is not installed (fontconfig gives \"" + families +
                       "\" for it; scripts/packages.txt lists the font packages)");
}

// Starts each of the two sessions on first use and keeps it, so the pointer stays valid as long as
// the Drawer holds the session. A failed start leaves the slot empty and the next call tries
// again.
common::Result<const support::XSession*> Drawer::session(bool whole_screen) {
  std::unique_ptr<support::XSession>& slot = whole_screen ? m_screen : m_windows;
  if (!slot) {
    support::XSessionOptions options;
    options.width = whole_screen ? kScreenWidthPx : kWindowScreenWidthPx;
    options.height = whole_screen ? kScreenHeightPx : kWindowScreenHeightPx;
    options.window_manager = whole_screen;
    auto started = support::XSession::start(options);
    if (!started.ok()) return started.error().wrap("cannot start the X session");
    slot = std::move(*started);
  }
  return slot.get();
}

// Measures a real xterm window rather than the font. A probe 204 pixels wide and 104 high gives
// (204 - 4) / 20 = 10 by (104 - 4) / 5 = 20 pixels per cell. The window session is used even for
// whole-screen frames, so drawing one of those with an unmeasured font starts both sessions.
common::Result<CellSize> Drawer::cell_size(const std::string& font, int size_pt) {
  const std::string key = font + " " + std::to_string(size_pt);
  if (auto known = m_cells.find(key); known != m_cells.end()) return known->second;
  QV_ASSIGN(const support::XSession* x, session(false));
  // A probe of 20 x 5 cells with nothing in it: its window is the cells and
  // the internal border.
  constexpr int kColumns = 20, kRows = 5;
  TerminalFrame look;
  look.font = font;
  look.size_pt = size_pt;
  // The counter gives each probe its own text file and FIFO. The probe's xterm ends when this
  // function returns.
  QV_ASSIGN(Terminal probe, Terminal::open(*x, m_work, m_work / "home", "probe-" + std::to_string(++m_counter), look,
                                           std::to_string(kColumns) + "x" + std::to_string(kRows) + "+0+0", ""));
  QV_ASSIGN(const std::string info, support::run_output(*x, {"xwininfo", "-id", probe.window()}));
  int width_px = 0, height_px = 0;
  std::istringstream rows(info);
  for (std::string row; std::getline(rows, row);) {
    // The offsets 6 and 7 skip the labels themselves, and atoi skips the blanks after them. The
    // line about the border width has a small "w" and does not match.
    if (auto at = row.find("Width:"); at != std::string::npos) width_px = std::atoi(row.c_str() + at + 6);
    if (auto at = row.find("Height:"); at != std::string::npos) height_px = std::atoi(row.c_str() + at + 7);
  }
  // Also catches a label that was not found, which leaves 0. Only positive sizes reach the cache,
  // and draw_terminal divides by them.
  if (width_px <= 2 * kInternalBorderPx || height_px <= 2 * kInternalBorderPx) {
    return common::Error("cannot measure xterm's cells for " + key);
  }
  const CellSize cell{double(width_px - 2 * kInternalBorderPx) / kColumns,
                      double(height_px - 2 * kInternalBorderPx) / kRows};
  m_cells[key] = cell;
  return cell;
}

common::Result<DrawnFrame> Drawer::draw_terminal(const FrameSpec& spec) {
  const auto& look = std::get<TerminalFrame>(spec.drawing);
  QV_ASSIGN(const CellSize cell, cell_size(look.font, look.size_pt));
  QV_ASSIGN(const support::XSession* x, session(look.whole_screen));

  // Room for every line (nothing may wrap) and for the cursor after the
  // prompt, in a window of the usual size when the lines allow.
  int needed_columns = 0;
  // The two extra columns keep a full line from wrapping and leave a cell for the cursor after a
  // prompt.
  for (const TruthLine& line : spec.truth.lines) needed_columns = std::max(needed_columns, cells_of(line.text) + 2);
  // The extra rows hold the cursor's empty line and one spare, so that the first line does not
  // scroll out of the window.
  const int needed_rows = static_cast<int>(spec.truth.lines.size()) + 2;
  // Rounded up, so the window is at least as large as asked. With cells of 10 by 20 pixels the
  // target gives ceil(896 / 10) = 90 columns and ceil(416 / 20) = 21 rows, a window of 904 by 424
  // pixels.
  auto columns_for = [&](int px) { return static_cast<int>(std::ceil((px - 2 * kInternalBorderPx) / cell.width_px)); };
  auto rows_for = [&](int px) { return static_cast<int>(std::ceil((px - 2 * kInternalBorderPx) / cell.height_px)); };
  const int columns = std::max({needed_columns, columns_for(kTargetWidthPx), columns_for(kMinWidthPx)});
  const int rows = std::max({needed_rows, rows_for(kTargetHeightPx), rows_for(kMinHeightPx)});
  const double width_px = columns * cell.width_px + 2 * kInternalBorderPx;
  const double height_px = rows * cell.height_px + 2 * kInternalBorderPx;
  // On the whole screen this leaves 1280 - 48 - 40 = 1192 by 720 - 40 - 40 = 640 pixels.
  const int room_width_px = look.whole_screen ? kScreenWidthPx - kScreenLeftPx - kDecorationPx : kWindowScreenWidthPx;
  const int room_height_px = look.whole_screen ? kScreenHeightPx - kScreenTopPx - kDecorationPx : kWindowScreenHeightPx;
  // Refused rather than clipped, since the truth would then list lines that the picture does not
  // show.
  if (width_px > room_width_px || height_px > room_height_px) {
    return common::Error(spec.truth.name + ": the terminal (" + std::to_string(columns) + "x" + std::to_string(rows) +
                         " cells) does not fit on the screen");
  }
  const std::string position = look.whole_screen
                                   ? "+" + std::to_string(kScreenLeftPx) + "+" + std::to_string(kScreenTopPx)
                                   : std::string("+0+0");
  // For example "90x21+48+40" on the whole screen: columns by rows in cells, then the position in
  // pixels.
  const std::string geometry = std::to_string(columns) + "x" + std::to_string(rows) + position;

  QV_ASSIGN(Terminal terminal,
            Terminal::open(*x, m_work, m_work / "home", spec.truth.name, look, geometry, terminal_text(spec)));
  DrawnFrame drawn;
  drawn.truth = spec.truth;
  drawn.png = m_work / (spec.truth.name + ".png");
  // Done for whole-screen frames as well: the screen with a title bar around a still empty
  // terminal is not uniform and could hold still long enough to be taken for finished. The capture
  // of the root window then replaces both this picture and its file.
  QV_ASSIGN(drawn.picture, capture_stable(*x, terminal.window(), drawn.png));
  if (look.whole_screen) {
    // The terminal's cells are drawn; now openbox's frame around them.
    QV_ASSIGN(drawn.picture, capture_stable(*x, "root", drawn.png));
  } else if (drawn.picture.width < kMinWidthPx || drawn.picture.height < kMinHeightPx) {
    return common::Error(spec.truth.name + ": the terminal came out " + std::to_string(drawn.picture.width) + "x" +
                         std::to_string(drawn.picture.height) + " pixels");
  }
  return drawn;
}

// Needs no X session. The HTML file and the PNG stay in the work folder, while the browser's own
// folder is removed after the run.
common::Result<DrawnFrame> Drawer::draw_page(const FrameSpec& spec) const {
  const auto& page = std::get<PageFrame>(spec.drawing);
  const fs::path part = m_templates / (page.page + ".html");
  const std::string skeleton = slurp(m_templates / "page.html"), script = slurp(m_templates / "common.js"),
                    own_part = slurp(part);
  if (skeleton.empty() || script.empty() || own_part.empty()) {
    return common::Error("no page template " + part.string() + " (or page.html, common.js beside it)");
  }
  const fs::path pages = m_work / "pages";
  const fs::path own = m_work / "chromium" / spec.truth.name;
  fs::create_directories(pages);
  fs::create_directories(own / "home");
  DrawnFrame drawn;
  drawn.truth = spec.truth;
  drawn.page = pages / (spec.truth.name + ".html");
  drawn.png = m_work / (spec.truth.name + ".png");
  // The page's part goes in first, so the other two marks may stand in it as well as in the
  // skeleton. The common script goes in last, so nothing inside it is taken for a mark.
  const std::string html =
      replaced(replaced(replaced(skeleton, "/*PAGE*/", own_part), "/*DATA*/", page.data), "/*COMMON*/", script);
  if (!write_file(drawn.page, html)) return common::Error("cannot write " + drawn.page.string());
  common::SpawnOptions options;
  options.argv = {"/usr/bin/chromium",
                  "--headless",
                  "--no-sandbox",
                  "--disable-gpu",
                  "--disable-quic",
                  "--no-first-run",
                  "--disable-background-networking",
                  "--disable-component-update",
                  "--disable-sync",
                  "--user-data-dir=" + (own / "profile").string(),
                  "--hide-scrollbars",
                  "--window-size=" + std::to_string(page.width_px) + "," + std::to_string(page.height_px),
                  "--screenshot=" + drawn.png.string(),
                  "file://" + drawn.page.string()};
  options.env = {{"HOME", (own / "home").string()}};
  // Headless drawing needs no display, and without these variables the browser does not find the
  // desktop session of whoever runs the bench.
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
  // It complains about the missing session bus on every run.
  options.stdout_mode = common::Stream::Null;
  options.stderr_mode = common::Stream::Null;
  QV_ASSIGN(common::Process chromium, support::spawn_tied(options));
  const int rc = chromium.wait();
  std::error_code ignored;
  // Only after the browser has exited, as it writes to its profile while running. The error code
  // keeps a failed removal from throwing and losing a frame that was drawn.
  fs::remove_all(own, ignored);
  auto picture = ocr_helper::load_picture(drawn.png.string());
  // Both are required: a zero exit without a readable picture is an error, and so is a picture
  // from a run that failed.
  if (rc != 0 || !picture) {
    return common::Error(spec.truth.name + ": chromium exited with " + std::to_string(rc) + " and drew no picture of " +
                         drawn.page.string());
  }
  // The size must be exact: a 960 by 540 page drawn at a device scale of 2 would come out as 1920
  // by 1080 and be refused.
  if (picture->width != static_cast<std::uint32_t>(page.width_px) ||
      picture->height != static_cast<std::uint32_t>(page.height_px)) {
    return common::Error(spec.truth.name + ": chromium drew " + std::to_string(picture->width) + "x" +
                         std::to_string(picture->height) + " pixels");
  }
  drawn.picture = std::move(*picture);
  return drawn;
}

}  // namespace real_screens
