// The real-screen recognition bench: frames that real programs draw (xterm
// in several monospace fonts, themes and sizes, a whole screen with
// openbox's title bar; headless Chromium on pages of subtitles, dialogue
// boxes, chat, menus, chapter titles and vertical writing over busy
// backgrounds), read by the recognition helper and by the stock tesseract
// command, scored the same way for both. Prints per group the character
// error rates with and without white space, full-width letters read where
// ASCII is drawn, phantom lines, lines out of reading order, the CPU per
// frame, and how often a long-running helper answers a frame as a fresh one
// does; then the helper's peak threads and memory.
//
//   ocr_real_screens [--helper PATH] [--set screens|video] [--group NAME] [--held-out] [--save FOLDER]
//                    [--load FOLDER] [--jobs N] [--verbose]
//
// --helper   the helper executable to measure (default: the one built here)
// --set      the frames of real programs (default), or the video set: moving
//            pictures with subtitles burnt in by ffmpeg (video_set.h)
// --group    only the frames of one group (xterm-noto-jp, subtitles, ...)
// --held-out the held-out sentences, seeds and looks in place of the tuning set
// --save     keeps every frame's PNG, its truth file (and its page) in FOLDER
// --load     scores the frames saved in FOLDER instead of drawing them
// --jobs     processes reading at once (default 2; the long-running helper is
//            one of them); CPU is counted per process, so this changes no figure
// --verbose  every frame's readings next to its truth, phantoms, order faults
//            and the first differences of the long-running helper

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/unicode.h"
#include "integration/ocr/support.h"
#include "ocr-helper/helper.h"
#include "ocr/line.h"
#include "real_screens_corpus.h"
#include "real_screens_draw.h"
#include "real_screens_score.h"
#include "video_set.h"
#include "support/process_tree.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using real_screens::DrawnFrame;
using real_screens::FrameScore;

// Settings from the command line. An empty string means the option was not given: with group empty
// no frame is filtered out, with save empty nothing is kept, and with load empty the frames are
// drawn instead of read from a folder.
struct Options {
  std::string helper = QV_HELPER_PATH;
  std::string set = "screens";
  std::string group;
  bool held_out = false;
  std::string save;
  std::string load;
  int jobs = 2;
  bool verbose = false;
};

// Reads in binary, so the bytes come back unchanged. A file that cannot be opened gives an empty
// string and no error, so callers notice it only by what they make of the empty text.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "eng+jpn", as the stock command takes its languages.
std::string joined(const std::vector<std::string>& languages) {
  std::string out;
  // The plus sign goes in only once out holds something, so a single language comes out bare, as
  // "eng".
  for (const std::string& l : languages) out += (out.empty() ? "" : "+") + l;
  return out;
}

// ---- the readers ---------------------------------------------------------------

double cpu_ms(pid_t pid) {
  // The tree holds the process and its descendants, but only the entry of pid itself counts; CPU
  // spent by children is left out. Seconds become milliseconds, so 1.25 s is returned as 1250.
  for (const support::TreeProcess& p : support::process_tree(pid)) {
    if (p.pid == pid) return p.cpu_seconds * 1000.0;
  }
  // Reached when pid is not in the tree, for instance once the process has ended. Callers
  // therefore take their second figure before they let the helper go.
  return 0;
}

// The process's threads: one task each under /proc/<pid>/task, the count
// that the Threads line of /proc/<pid>/status gives.
int thread_count(pid_t pid) {
  // With the error code, a process whose folder cannot be opened counts as 0 threads instead of
  // throwing on the sampler's thread. A 0 leaves the peak as it was.
  std::error_code ec;
  fs::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
  return ec ? 0 : static_cast<int>(std::distance(tasks, fs::directory_iterator()));
}

// The most threads a process had while the object lived, sampled on a
// thread of its own.
class ThreadPeak {
 public:
  // The sampler's lambda keeps a pointer to this object, so the object has to stay at one address
  // while the thread runs. The atomic member already rules out copying and moving it.
  explicit ThreadPeak(pid_t pid) : m_pid(pid), m_sampler([this] { sample(); }) {}
  // Covers the early returns in ask: destroying a std::thread that is still joinable ends the
  // whole program, so the sampler is stopped and joined here if nobody called stop before.
  ~ThreadPeak() { stop(); }
  // Can be called more than once. The first call joins the sampler; a later one, such as the
  // destructor's after ask has called it, finds nothing to join and returns the same peak.
  int stop() {
    if (m_sampler.joinable()) {
      m_stop = true;
      m_sampler.join();
    }
    return m_peak;
  }

 private:
  void sample() {
    // One sample about every 2 ms, so the result is a lower bound: threads that start and end
    // between two samples are not seen.
    while (!m_stop) {
      m_peak = std::max(m_peak, thread_count(m_pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  pid_t m_pid;
  // A plain int is enough: only the sampler writes it while running, and stop reads it after the
  // join, which makes the last write visible.
  int m_peak = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_sampler;  // last: starts once the rest is set
};

// Result of one frame read by a fresh helper. When ok is false, lines stays empty and error says
// why; the times may still be filled in, because read_fresh sets them before it looks at the
// reply.
struct HelperReading {
  bool ok = false;
  std::string error;
  std::vector<ocr::Line> lines;
  double cpu_ms = 0;
  double wall_ms = 0;
  int peak_threads = 0;
};

const ocr_helper::Frame& warm_up_frame() {
  // Four bytes for each pixel, 64 * 32 * 4 = 8192 in all, each 255. The static is built once even
  // when several workers start helpers at the same moment, since C++ guards the initialization of
  // local statics.
  static const ocr_helper::Frame blank{64, 32, std::vector<std::uint8_t>(64 * 32 * 4, 255)};
  return blank;
}

// One frame through a running helper, the threads sampled meanwhile.
common::Result<std::vector<ocr::Line>> ask(ocr_test::HelperProcess& helper, const ocr_helper::Frame& frame,
                                           int* peak_threads = nullptr) {
  // Starts sampling before the frame is sent, so the threads the helper adds for this frame are
  // seen from the start. If sending or reading returns early, the destructor ends the sampling.
  ThreadPeak peak(helper.pid());
  QV_TRY(helper.send(frame));
  QV_ASSIGN(auto reply, helper.read_line(std::chrono::minutes(5)));
  // Stopped as soon as the reply is in, so the sampling does not run on while the reply is parsed.
  const int threads = peak.stop();
  // Raises the caller's figure and never lowers it, so run_sequence can pass the same counter for
  // each frame and end up with the peak of the whole session.
  if (peak_threads) *peak_threads = std::max(*peak_threads, threads);
  // A read that succeeded but holds no line is a case of its own, apart from a read that failed,
  // and gets its own message.
  if (!reply) return common::Error("the helper ended without a reply");
  auto lines = ocr::read_reply(*reply);
  if (!lines.ok()) return lines.error().wrap("unreadable reply");
  return std::move(*lines);
}

common::Result<ocr_test::HelperProcess> start_helper(const std::string& path) {
  // The helper is handed out only after it has answered the warm-up frame, so a CPU reading taken
  // by the caller next already contains the start-up cost and subtracts it. No thread counter is
  // passed for the warm-up, so its threads are not in the reported peak.
  QV_ASSIGN(ocr_test::HelperProcess helper, ocr_test::HelperProcess::start({path}));
  // The first frame pays for starting up; no figure counts it.
  auto warm = ask(helper, warm_up_frame());
  if (!warm.ok()) return warm.error().wrap("no reply to the warm-up frame");
  return helper;
}

// A fresh helper for one frame: its CPU from the end of the warm-up frame to
// the reply.
HelperReading read_fresh(const std::string& path, const ocr_helper::Frame& frame) {
  HelperReading reading;
  auto helper = start_helper(path);
  if (!helper.ok()) {
    reading.error = helper.error().chain();
    return reading;
  }
  // The process's CPU count is cumulative, so the frame's cost is a difference: 300 ms after the
  // warm-up and 850 ms after the reply give 550 ms.
  const double before = cpu_ms(helper->pid());
  const auto started = std::chrono::steady_clock::now();
  auto lines = ask(*helper, frame, &reading.peak_threads);
  // The wall clock is read before the second CPU figure, so the time for walking the process tree
  // is not counted as reading time.
  reading.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  reading.cpu_ms = cpu_ms(helper->pid()) - before;
  // Comes after the CPU has been read, because the figure is looked up in the live process tree,
  // and before the reply is checked, so that a failed reading also closes its helper and waits for
  // it.
  helper->close_input();
  helper->wait();
  if (!lines.ok()) {
    reading.error = lines.error().chain();
    return reading;
  }
  reading.ok = true;
  reading.lines = std::move(*lines);
  return reading;
}

// Result of one run of the stock command. The lines are its output as printed, blank ones
// included; they are filtered only at scoring.
struct StockReading {
  bool ok = false;
  std::string error;
  std::vector<std::string> lines;
  double cpu_ms = 0;
};

// `tesseract PNG - -l LANGS` with its default page segmentation; its CPU from
// its own resource use. It runs under OMP_THREAD_LIMIT=1 as the helper does
// (the helper sets it for itself): OpenMP's spinning threads otherwise
// double the stock command's CPU with nothing read better.
StockReading read_stock(const fs::path& png, const std::vector<std::string>& languages, const fs::path& work) {
  StockReading reading;
  std::vector<std::string> args = {"tesseract", png.string(), "-", "-l", joined(languages)};
  // argv holds pointers into the strings of args, so args must not change or go away before the
  // spawn call has returned. The null pointer at the end marks the end of the list, as exec
  // requires.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {"OMP_THREAD_LIMIT=1"};
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited OMP_THREAD_LIMIT is dropped, since with two entries of one name it would be
    // unclear which one the child obeys. The "=" in the prefix keeps variables whose names merely
    // begin the same way.
    if (std::string_view(*e).rfind("OMP_THREAD_LIMIT=", 0) != 0) env_text.emplace_back(*e);
  }
  // The pointers are taken in a second pass, once env_text is complete: a push_back that grows the
  // vector moves its strings, and pointers taken earlier could then dangle.
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Its standard output goes to a file, read once it has ended.
  const fs::path text_file = work / (png.stem().string() + ".stock.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is standard output. The file is named after the PNG's stem, so workers reading
  // different frames at once write to different files as long as the frames' names differ.
  posix_spawn_file_actions_addopen(&actions, 1, text_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Standard error is thrown away, so the command's messages do not mix with the bench's own
  // progress lines there.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "tesseract", &actions, nullptr, argv.data(), envp.data());
  // The spawn call has finished with the actions by now, so they are released before the result is
  // checked and both paths are covered.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    reading.error = "cannot start tesseract (the tesseract-ocr package)";
    return reading;
  }
  int status = 0;
  rusage usage{};
  // wait4 returns the resource use of this one child. RUSAGE_CHILDREN would add up every child
  // waited for so far, including those of other workers. A wait interrupted by a signal is started
  // again.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
  // User and system time together: 1 s and 250000 microseconds count as 1250 ms.
  reading.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  // A command ended by a signal or with a non-zero status leaves ok false and lines empty,
  // whatever it had written to the file by then.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    reading.error = "tesseract failed on " + png.string();
    return reading;
  }
  std::istringstream text(slurp(text_file));
  for (std::string line; std::getline(text, line);) reading.lines.push_back(line);
  reading.ok = true;
  return reading;
}

// One running helper given the whole set in order, every frame twice in a
// row, and then the whole set once more, as a live session shows frames.
struct SequenceRun {
  // Also the size of the inner array and the bound of the loop in main that compares the replies.
  // A further showing needs a pass in run_sequence and a name in main's kShow table as well.
  static constexpr int kShows = 3;  // first, straight again, at the end
  // Indexed by frame, then by showing. An empty optional means no usable reply came; a present but
  // empty list means the helper answered that it found no lines.
  std::vector<std::array<std::optional<std::vector<ocr::Line>>, kShows>> replies;
  // The CPU of the frame's second reading, straight after the first: what a
  // reading costs in a session (the models it needs are loaded, the
  // frame's size has been seen).
  std::vector<std::optional<double>> again_cpu_ms;
  // The wall time of that reading, on the helper's own pool.
  std::vector<std::optional<double>> again_wall_ms;
  std::string error;
  // Filled in only when every showing succeeded; otherwise it stays 0, and main prints the error
  // in its place.
  double pss_mb = 0;
  int peak_threads = 0;
};

SequenceRun run_sequence(const std::string& path, const std::vector<DrawnFrame>& frames,
                         const std::function<void()>& progress) {
  SequenceRun run;
  // Sized before the helper starts, so that main can index the replies by frame even when the
  // helper fails at once: the entries are then simply empty.
  run.replies.resize(frames.size());
  run.again_cpu_ms.resize(frames.size());
  run.again_wall_ms.resize(frames.size());
  auto helper = start_helper(path);
  if (!helper.ok()) {
    run.error = helper.error().chain();
    return run;
  }
  // Shows frame i for the k-th time, counted from 0, and stores the reply. False means the helper
  // gave no usable answer, and it ends both loops below, because one process serves the whole run
  // and nothing is restarted.
  auto show = [&](std::size_t i, int k) {
    const double before = cpu_ms(helper->pid());
    const auto started = std::chrono::steady_clock::now();
    auto lines = ask(*helper, frames[i].picture, &run.peak_threads);
    if (k == 1) {
      run.again_cpu_ms[i] = cpu_ms(helper->pid()) - before;
      run.again_wall_ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    if (!lines.ok()) {
      run.error = frames[i].truth.name + ": " + lines.error().chain();
      return false;
    }
    run.replies[i][k] = std::move(*lines);
    progress();
    return true;
  };
  bool alive = true;
  // For frames A and B the full order is A A B B A B. The && skips the second showing when the
  // first failed, and alive then stops this loop and the next.
  for (std::size_t i = 0; alive && i < frames.size(); ++i) alive = show(i, 0) && show(i, 1);
  for (std::size_t i = 0; alive && i < frames.size(); ++i) alive = show(i, 2);
  // Memory can only be read while the helper is running, so this comes before its input is closed.
  if (alive) run.pss_mb = support::pss_mb(helper->pid());
  helper->close_input();
  helper->wait();
  return run;
}

// Two replies are the same when they have as many lines, in the same order, with equal texts and
// exactly equal boxes. Confidence is not compared, so replies that differ only there count as
// equal.
bool same_reply(const std::vector<ocr::Line>& a, const std::vector<ocr::Line>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].text != b[i].text || !(a[i].bbox == b[i].bbox)) return false;
  }
  return true;
}

std::string describe(const ocr::Line& line) {
  char box[96];
  // Six significant digits, so 1234.5678 prints as 1234.57, and two boxes that same_reply tells
  // apart by a tiny amount can print alike. snprintf never writes past the buffer.
  std::snprintf(box, sizeof box, " {%.6g, %.6g, %.6g x %.6g}", line.bbox.x, line.bbox.y, line.bbox.width,
                line.bbox.height);
  return "\"" + line.text + "\"" + box;
}

// The first place where two replies to one frame differ, `a` and `b` naming them.
std::string first_difference(const std::vector<ocr::Line>& first, const std::vector<ocr::Line>& second,
                             const std::string& a, const std::string& b) {
  for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
    const std::string at = "line " + std::to_string(i + 1);
    if (i >= first.size()) return at + " only " + b + ": " + describe(second[i]);
    if (i >= second.size()) return at + " only " + a + ": " + describe(first[i]);
    if (first[i].text != second[i].text || !(first[i].bbox == second[i].bbox)) {
      return at + ": " + a + " " + describe(first[i]) + ", " + b + " " + describe(second[i]);
    }
  }
  // Reached only when same_reply would return true, since both make the same comparisons.
  return "none";
}

// ---- the corpus ----------------------------------------------------------------

common::Result<std::vector<DrawnFrame>> load_frames(const fs::path& folder, const std::string& group) {
  std::vector<fs::path> truths;
  std::error_code ec;
  // The truth files decide which frames there are; a PNG without one is ignored. A folder that
  // cannot be opened gives an empty loop, and the check after it reports the reason.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".truth") truths.push_back(entry.path());
  }
  if (ec) return common::Error("cannot read " + folder.string() + ": " + ec.message());
  // A directory is listed in no particular order. Sorting fixes the order of the frames, and with
  // it what the long-running helper has seen before each one.
  std::sort(truths.begin(), truths.end());
  std::vector<DrawnFrame> frames;
  for (const fs::path& path : truths) {
    auto truth = real_screens::read_truth(slurp(path));
    if (!truth.ok()) return truth.error().wrap(path.string());
    // Filtered before the picture is loaded, so frames of other groups cost only the reading of
    // their truth file.
    if (!group.empty() && truth->group != group) continue;
    DrawnFrame frame;
    frame.truth = std::move(*truth);
    // The file's name replaces the name stored in the truth, so a frame renamed on disk is
    // reported under its new name.
    frame.truth.name = path.stem().string();
    frame.png = fs::path(path).replace_extension(".png");
    auto picture = ocr_helper::load_picture(frame.png.string());
    if (!picture) return common::Error("cannot read " + frame.png.string());
    frame.picture = std::move(*picture);
    frames.push_back(std::move(frame));
  }
  if (frames.empty()) return common::Error("no frames in " + folder.string());
  return frames;
}

// Draws the frames: the terminals one after the other on one thread (they
// share the X servers), the pages `jobs` at a time beside them.
common::Result<std::vector<DrawnFrame>> draw_frames(const std::vector<real_screens::FrameSpec>& specs,
                                                    const fs::path& work, int jobs, bool verbose) {
  // A set, so a font used by many terminal frames is checked once. The checks come before any
  // drawing, and the first font that fails ends the run.
  std::set<std::string> fonts;
  for (const auto& spec : specs) {
    if (const auto* t = std::get_if<real_screens::TerminalFrame>(&spec.drawing)) fonts.insert(t->font);
  }
  // The fonts for pages are required only if at least one page is to be drawn; a run limited to a
  // terminal group works without them.
  if (std::any_of(specs.begin(), specs.end(),
                  [](const auto& s) { return std::holds_alternative<real_screens::PageFrame>(s.drawing); })) {
    for (const char* f : {"DejaVu Sans", "DejaVu Serif", "Noto Sans CJK JP", "Noto Sans CJK KR", "Noto Sans CJK SC",
                          "Noto Sans CJK TC", "Noto Serif CJK JP", "Noto Serif CJK TC"}) {
      fonts.insert(f);
    }
  }
  for (const std::string& font : fonts) QV_TRY(real_screens::Drawer::check_font(font));

  real_screens::Drawer drawer(work, QV_REAL_SCREENS_PAGES);
  // One slot for each spec. Each thread writes only the slots of the indexes it handles, so no
  // lock is needed, and the frames come out in the order of the specs whichever finishes first.
  std::vector<std::optional<common::Result<DrawnFrame>>> drawn(specs.size());
  std::atomic<std::size_t> next_page{0}, done{0};
  std::mutex print;
  auto report = [&](const std::string& name) {
    const std::size_t n = ++done;
    std::lock_guard lock(print);
    // With 25 specs and no --verbose this reports at 10, 20 and 25.
    if (verbose || n % 10 == 0 || n == specs.size())
      std::fprintf(stderr, "drawn %zu of %zu (%s)\n", n, specs.size(), name.c_str());
  };
  std::thread terminals([&] {
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (!std::holds_alternative<real_screens::TerminalFrame>(specs[i].drawing)) continue;
      drawn[i] = drawer.draw_terminal(specs[i]);
      report(specs[i].truth.name);
    }
  });
  std::vector<std::thread> pages;
  for (int j = 0; j < std::max(1, jobs); ++j) {
    pages.emplace_back([&] {
      // The atomic counter gives each index to exactly one page thread. Indexes of terminal frames
      // are drawn from it too and skipped, as the terminals thread walks the list by itself.
      for (std::size_t i; (i = next_page++) < specs.size();) {
        if (!std::holds_alternative<real_screens::PageFrame>(specs[i].drawing)) continue;
        drawn[i] = drawer.draw_page(specs[i]);
        report(specs[i].truth.name);
      }
    });
  }
  // Every thread has to be joined before the slots are read below. An error is therefore returned
  // only after the rest has been drawn, and it is the first in the order of the specs, not in
  // time.
  terminals.join();
  for (auto& t : pages) t.join();

  std::vector<DrawnFrame> frames;
  for (auto& d : drawn) {
    if (!d->ok()) return d->error();
    frames.push_back(std::move(**d));
  }
  if (verbose) {
    for (const auto& [key, cell] : drawer.cells()) {
      std::printf("xterm cell of %s: %.1f x %.1f px\n", key.c_str(), cell.width_px, cell.height_px);
    }
  }
  return frames;
}

// The video set's frames, `jobs` clips at a time, in the clips' order.
common::Result<std::vector<DrawnFrame>> draw_video(bool held_out, const std::string& group, const fs::path& work,
                                                   int jobs) {
  std::vector<real_screens::VideoClip> clips = real_screens::video_clips(held_out);
  // The filter runs before drawing, so clips of other groups are never made. A name that matches
  // no clip leaves the list empty, which the next line turns into an error.
  if (!group.empty()) std::erase_if(clips, [&](const auto& c) { return c.group != group; });
  if (clips.empty()) return common::Error("no group \"" + group + "\" in the video set");
  for (const char* f : {"DejaVu Sans", "Noto Sans CJK JP", "Noto Sans CJK KR", "Noto Sans CJK SC", "Noto Sans CJK TC"}) {
    QV_TRY(real_screens::Drawer::check_font(f));
  }
  std::vector<std::optional<common::Result<std::vector<DrawnFrame>>>> drawn(clips.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int j = 0; j < std::max(1, jobs); ++j) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < clips.size();) drawn[i] = real_screens::draw_video_clip(clips[i], work);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<DrawnFrame> frames;
  for (auto& d : drawn) {
    if (!d->ok()) return d->error();
    // One clip gives a list of frames; they are joined into one flat list, with a clip's frames
    // kept together.
    for (DrawnFrame& f : **d) frames.push_back(std::move(f));
  }
  std::fprintf(stderr, "drawn %zu video frames of %zu clips\n", frames.size(), clips.size());
  return frames;
}

common::Status save_frames(const std::vector<DrawnFrame>& frames, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return common::Error("cannot create " + folder.string() + ": " + ec.message());
  for (const DrawnFrame& frame : frames) {
    // Existing files are replaced, so a folder can be used again, but frames of an earlier run
    // with other names stay there and a later --load picks them up too.
    fs::copy_file(frame.png, folder / (frame.truth.name + ".png"), fs::copy_options::overwrite_existing, ec);
    // The page is copied only if the PNG went well: a second, successful copy would clear ec and
    // hide the first error.
    if (!ec && !frame.page.empty()) {
      fs::copy_file(frame.page, folder / (frame.truth.name + ".html"), fs::copy_options::overwrite_existing, ec);
    }
    if (ec) return common::Error("cannot save " + frame.truth.name + ": " + ec.message());
    std::ofstream truth(folder / (frame.truth.name + ".truth"), std::ios::binary);
    truth << real_screens::write_truth(frame.truth);
    if (!truth) return common::Error("cannot write the truth of " + frame.truth.name);
  }
  return {};
}

// ---- the figures ---------------------------------------------------------------

struct Tally {
  std::size_t frames = 0, failed = 0;
  std::size_t nows_errors = 0, nows_characters = 0, space_errors = 0, space_characters = 0;
  std::size_t fullwidth = 0, phantoms = 0, out_of_order = 0, out_of_order_frames = 0;
  std::vector<double> cpu_ms;

  // A failed reading still adds its score, so text it missed counts against the reader, but its
  // CPU time is left out of the median and the total.
  void add(const FrameScore& s, bool ok, double cpu) {
    ++frames;
    if (!ok) ++failed;
    nows_errors += s.nows_errors, nows_characters += s.nows_characters;
    space_errors += s.space_errors, space_characters += s.space_characters;
    fullwidth += s.fullwidth, phantoms += s.phantoms.size(), out_of_order += s.out_of_order.size();
    out_of_order_frames += s.out_of_order.empty() ? 0 : 1;
    if (ok) cpu_ms.push_back(cpu);
  }
  // Errors and characters are summed over the frames before dividing, so long frames weigh more: 5
  // errors in 10 characters and 5 in 90 give 10 / 100 = 0.1, not the mean of the two rates.
  // Without characters the rate is 0.
  double nows() const { return nows_characters ? double(nows_errors) / double(nows_characters) : 0; }
  double space() const { return space_characters ? double(space_errors) / double(space_characters) : 0; }
  double median_cpu() const {
    if (cpu_ms.empty()) return 0;
    // nth_element reorders what it works on, so it gets a copy and the method can stay const.
    std::vector<double> v = cpu_ms;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    // For an even count this is the upper of the two middle values: 10, 20, 30, 40 give 30.
    return v[v.size() / 2];
  }
  double total_cpu_s() const {
    double t = 0;
    for (double c : cpu_ms) t += c;
    return t / 1000.0;
  }
};

// The figures of one row of the table. The two tallies hold the fresh helpers and the stock
// command; the running figures come from the second showing of each frame to the long-running
// helper.
struct GroupTally {
  Tally helper, stock;
  std::vector<double> running_cpu_ms;   // the long-running helper's, per frame
  std::vector<double> running_wall_ms;  // and its wall time
  // Takes the vector by value, because nth_element reorders it. The middle is picked as in
  // Tally::median_cpu.
  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }
  double median_running_cpu() const { return median(running_cpu_ms); }
  double median_running_wall() const { return median(running_wall_ms); }
  double max_running_wall() const {
    // The check for empty is needed: max_element then returns the end iterator, which must not be
    // dereferenced.
    return running_wall_ms.empty() ? 0 : *std::max_element(running_wall_ms.begin(), running_wall_ms.end());
  }
  double total_running_cpu_s() const {
    double t = 0;
    for (double c : running_cpu_ms) t += c;
    return t / 1000.0;
  }
  // Each frame adds three to shown, one for each showing, whether or not a reply came.
  std::size_t shown = 0, equal = 0;  // the long-running helper's replies
};

std::vector<std::string> texts_of(const std::vector<ocr::Line>& lines) {
  std::vector<std::string> out;
  for (const ocr::Line& l : lines) out.push_back(l.text);
  return out;
}

void print_reading(const char* who, const std::vector<std::string>& lines,
                   const std::vector<std::optional<float>>& conf, const FrameScore& s, double cpu,
                   const std::string& error) {
  std::printf("  %s: CER-nows %.3f, CER-space %.3f, fullwidth %zu, %zu phantoms, %zu out of order, CPU %.0f ms%s%s\n",
              who, s.nows_characters ? double(s.nows_errors) / double(s.nows_characters) : 0.0,
              s.space_characters ? double(s.space_errors) / double(s.space_characters) : 0.0, s.fullwidth,
              s.phantoms.size(), s.out_of_order.size(), cpu, error.empty() ? "" : ", FAILED: ", error.c_str());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // places and out_of_order refer to lines by index, so the lines passed in must be the very
    // list that was scored, blank lines already removed.
    const auto& place = s.places[i];
    const bool late = std::find(s.out_of_order.begin(), s.out_of_order.end(), i) != s.out_of_order.end();
    char confidence[32] = "";
    // The stock command is printed with an empty list of confidences; the length check then leaves
    // the figure out.
    if (i < conf.size() && conf[i]) std::snprintf(confidence, sizeof confidence, " (%.2f)", *conf[i]);
    std::printf("    %s%s", lines[i].c_str(), confidence);
    // A phantom is reported as such even if its index is also listed as out of order, so a line
    // gets one mark at most.
    if (place.phantom) {
      std::printf("   <- PHANTOM (best likeness %.2f)", place.similarity);
    } else if (late) {
      std::printf("   <- OUT OF ORDER (truth line %zu)", place.truth_line + 1);
    }
    std::printf("\n");
  }
}

}  // namespace

// Runs in fixed stages: options, frames, readings, second readings of differing frames, scores,
// table. Returns 2 for arguments it cannot use or an unknown group when drawing screens, and 1
// when the helper is missing or the frames cannot be loaded, drawn or saved. Failed readings are
// only reported and still end in 0.
int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i on to the value, so the loop does not take it for an option of its own.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    // An option that needs a value but stands last fails this test, matches no other branch and
    // ends at the usage text.
    if (arg == "--helper" && i + 1 < argc) {
      options.helper = value();
    } else if (arg == "--set" && i + 1 < argc) {
      options.set = value();
    } else if (arg == "--group" && i + 1 < argc) {
      options.group = value();
    } else if (arg == "--held-out") {
      options.held_out = true;
    } else if (arg == "--save" && i + 1 < argc) {
      options.save = value();
    } else if (arg == "--load" && i + 1 < argc) {
      options.load = value();
    } else if (arg == "--jobs" && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, and max turns that and negative numbers into
      // 1, so there is at least one worker to run the tasks.
      options.jobs = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--helper PATH] [--set screens|video] [--group NAME] [--held-out] [--save FOLDER] [--load FOLDER] [--jobs N] "
                   "[--verbose]\n",
                   argv[0]);
      return 2;
    }
  }
  if (options.set != "screens" && options.set != "video") {
    std::fprintf(stderr, "no set \"%s\" (screens or video)\n", options.set.c_str());
    return 2;
  }
  // Checked before the frames are drawn, so a wrong path is reported at once and not after the
  // drawing.
  if (!fs::exists(options.helper)) {
    std::fprintf(stderr, "no helper at %s\n", options.helper.c_str());
    return 1;
  }

  // Lives until main returns, because the work folder is still in use during the readings: the
  // stock command's output files are written to it.
  support::TempDir work;
  std::vector<DrawnFrame> frames;
  // --load comes first: when it is given, --set and --held-out have no say in which frames are
  // read, while --group still filters them.
  if (!options.load.empty()) {
    auto loaded = load_frames(options.load, options.group);
    if (!loaded.ok()) {
      std::fprintf(stderr, "cannot load the frames: %s\n", loaded.error().chain().c_str());
      return 1;
    }
    frames = std::move(*loaded);
  } else if (options.set == "video") {
    auto drawn = draw_video(options.held_out, options.group, work.path(), options.jobs);
    if (!drawn.ok()) {
      std::fprintf(stderr, "cannot draw the video frames: %s\n", drawn.error().chain().c_str());
      return 1;
    }
    frames = std::move(*drawn);
  } else {
    std::vector<real_screens::FrameSpec> specs = real_screens::frame_specs(options.held_out);
    if (!options.group.empty()) {
      std::erase_if(specs, [&](const auto& s) { return s.truth.group != options.group; });
      if (specs.empty()) {
        std::fprintf(stderr, "no group \"%s\"\n", options.group.c_str());
        return 2;
      }
    }
    auto drawn = draw_frames(specs, work.path(), options.jobs, options.verbose);
    if (!drawn.ok()) {
      std::fprintf(stderr, "cannot draw the frames: %s\n", drawn.error().chain().c_str());
      return 1;
    }
    frames = std::move(*drawn);
  }
  if (!options.save.empty()) {
    if (auto saved = save_frames(frames, options.save); !saved.ok()) {
      std::fprintf(stderr, "%s\n", saved.error().chain().c_str());
      return 1;
    }
  }

  // The readings: one long-running helper, and per frame a fresh helper and
  // the stock command, `jobs` processes at a time.
  std::vector<HelperReading> fresh(frames.size());
  // One entry for each frame in both vectors, so each task writes to its own place and needs no
  // lock. They are read only after the workers have been joined.
  std::vector<StockReading> stock(frames.size());
  SequenceRun sequence;
  std::mutex print;
  std::atomic<std::size_t> finished{0};
  // Each frame counts five steps: a fresh helper, the stock command and three showings. Ten frames
  // make 50. If the long-running helper fails early, its remaining showings are never counted and
  // the total is not reached.
  const std::size_t steps = frames.size() * (2 + SequenceRun::kShows);
  auto progress = [&] {
    const std::size_t n = ++finished;
    if (n % 25 == 0 || n == steps) {
      std::lock_guard lock(print);
      std::fprintf(stderr, "read %zu of %zu\n", n, steps);
    }
  };
  std::vector<std::function<void()>> tasks;
  // First in the list, so one worker is busy with it for the whole sequence. With --jobs 1 the
  // sequence runs to its end before the first fresh helper starts.
  tasks.emplace_back([&] { sequence = run_sequence(options.helper, frames, progress); });
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // i is captured by value: the task runs after the loop has moved on, when a reference would no
    // longer name this frame.
    tasks.emplace_back([&, i] {
      fresh[i] = read_fresh(options.helper, frames[i].picture);
      progress();
    });
    tasks.emplace_back([&, i] {
      stock[i] = read_stock(frames[i].png, frames[i].truth.languages, work.path());
      progress();
    });
  }
  std::atomic<std::size_t> next_task{0};
  std::vector<std::thread> workers;
  for (int j = 0; j < options.jobs; ++j) {
    workers.emplace_back([&] {
      for (std::size_t t; (t = next_task++) < tasks.size();) tasks[t]();
    });
  }
  for (auto& w : workers) w.join();

  // Where the running helper answered otherwise, a second fresh helper tells
  // history from chance: a helper that reads one frame two ways on its own
  // makes the difference no fault of what it saw before.
  std::vector<std::size_t> differing;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    for (const auto& running : sequence.replies[i]) {
      // Only two actual replies are compared; a failed fresh reading or a missing showing is no
      // difference here. The break lists a frame once, however many of its showings differ.
      if (fresh[i].ok && running && !same_reply(fresh[i].lines, *running)) {
        differing.push_back(i);
        break;
      }
    }
  }
  // A map and not a vector with a place for each frame, as few frames may need it. Inserting
  // changes the shared map, so it needs the mutex.
  std::map<std::size_t, HelperReading> second_fresh;
  {
    std::mutex m;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> again;
    for (int j = 0; j < options.jobs; ++j) {
      again.emplace_back([&] {
        for (std::size_t d; (d = next++) < differing.size();) {
          HelperReading r = read_fresh(options.helper, frames[differing[d]].picture);
          // Locked only once the reading is done; holding the mutex during read_fresh would make
          // the helpers run one after another.
          std::lock_guard lock(m);
          second_fresh[differing[d]] = std::move(r);
        }
      });
    }
    for (auto& t : again) t.join();
  }
  int peak_threads = sequence.peak_threads;
  std::vector<std::string> unsteady;  // frames two fresh helpers read differently
  for (const auto& [i, r] : second_fresh) {
    // A second helper that failed puts its frame on this list too, since it did not confirm the
    // first reply.
    if (!r.ok || !same_reply(fresh[i].lines, r.lines)) unsteady.push_back(frames[i].truth.name);
    peak_threads = std::max(peak_threads, r.peak_threads);
  }

  // Scoring.
  std::vector<std::string> group_order;
  // The map sorts by name, so group_order keeps the order in which groups first appear, and the
  // table's rows follow that.
  std::map<std::string, GroupTally> groups;
  GroupTally all;
  std::size_t helper_failures = 0, stock_failures = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const DrawnFrame& frame = frames[i];
    // Has to come before the next line, because operator[] creates the entry and the group would
    // then no longer look new.
    if (!groups.count(frame.truth.group)) group_order.push_back(frame.truth.group);
    GroupTally& g = groups[frame.truth.group];
    peak_threads = std::max(peak_threads, fresh[i].peak_threads);

    // A failed reading has no lines, so it is scored as if the frame had been read as empty.
    const std::vector<std::string> helper_lines = real_screens::non_empty_lines(texts_of(fresh[i].lines));
    std::vector<std::optional<float>> helper_confidence;
    for (const ocr::Line& l : fresh[i].lines) {
      // Keeps confidences only for lines with text left after trimming, so that index i means the
      // same line here and in helper_lines. The verbose output below relies on the two lists
      // matching.
      if (!common::unicode::trim(l.text).empty()) helper_confidence.push_back(l.confidence);
    }
    const std::vector<std::string> stock_lines = real_screens::non_empty_lines(stock[i].lines);
    const FrameScore hs = real_screens::score_frame(frame.truth.lines, helper_lines);
    const FrameScore ss = real_screens::score_frame(frame.truth.lines, stock_lines);
    // The same score goes into the group and into the overall tally, so the last row is computed
    // from the sums over all frames and is not an average of the group rates.
    for (Tally* t : {&g.helper, &all.helper}) t->add(hs, fresh[i].ok, fresh[i].cpu_ms);
    for (Tally* t : {&g.stock, &all.stock}) t->add(ss, stock[i].ok, stock[i].cpu_ms);
    if (sequence.again_cpu_ms.size() > i && sequence.again_cpu_ms[i]) {
      for (GroupTally* t : {&g, &all}) t->running_cpu_ms.push_back(*sequence.again_cpu_ms[i]);
    }
    if (sequence.again_wall_ms.size() > i && sequence.again_wall_ms[i]) {
      for (GroupTally* t : {&g, &all}) t->running_wall_ms.push_back(*sequence.again_wall_ms[i]);
    }
    helper_failures += fresh[i].ok ? 0 : 1;
    stock_failures += stock[i].ok ? 0 : 1;

    std::vector<std::string> differences;
    for (int k = 0; k < SequenceRun::kShows; ++k) {
      const auto& running = sequence.replies[i][k];
      // A missing reply or a failed fresh reading counts as not equal, so failures lower the share
      // in the last column: 4 frames make 12 showings, and 9 equal ones give 75%.
      const bool equal = fresh[i].ok && running && same_reply(fresh[i].lines, *running);
      for (GroupTally* t : {&g, &all}) t->shown += 1, t->equal += equal ? 1 : 0;
      // The difference is spelled out only when both replies exist; otherwise there would be
      // nothing to compare line by line.
      if (!equal && fresh[i].ok && running) {
        static const char* kShow[] = {"first showing", "shown again at once", "shown again at the end"};
        differences.push_back(std::string(kShow[k]) + ": " +
                              first_difference(fresh[i].lines, *running, "fresh", "running"));
      }
    }

    if (options.verbose) {
      std::printf("\n== %s [%s] %s -- %s\n", frame.truth.name.c_str(), frame.truth.group.c_str(),
                  joined(frame.truth.languages).c_str(), frame.truth.drawn_with.c_str());
      std::printf("  truth:\n");
      for (const auto& line : frame.truth.lines) {
        std::printf("    %s   [%s]\n", line.text.c_str(), real_screens::name(line.script).data());
      }
      print_reading("helper", helper_lines, helper_confidence, hs, fresh[i].cpu_ms, fresh[i].error);
      print_reading("stock", stock_lines, {}, ss, stock[i].cpu_ms, stock[i].error);
      for (std::size_t p : hs.phantoms) {
        std::printf("  helper phantom: \"%s\" confidence %s\n", helper_lines[p].c_str(),
                    helper_confidence[p] ? std::to_string(*helper_confidence[p]).c_str() : "none");
      }
      for (const std::string& d : differences) std::printf("  long-running helper, %s\n", d.c_str());
      // Only frames on the differing list have an entry here, so for the others nothing is
      // printed.
      if (auto again = second_fresh.find(i); again != second_fresh.end()) {
        const HelperReading& r = again->second;
        const std::string verdict =
            !r.ok ? r.error
            : same_reply(fresh[i].lines, r.lines)
                ? std::string("the same reply as the first")
                : "differs from the first, " + first_difference(fresh[i].lines, r.lines, "first", "second");
        std::printf("  a second fresh helper: %s\n", verdict.c_str());
      }
    }
  }

  // The table.
  const char* set = !options.load.empty() ? "loaded" : options.held_out ? "held-out set" : "tuning set";
  std::printf(
      "\n%s (%s%s): helper / stock tesseract; CER over code points, phantoms and out-of-order "
      "counted in lines\n\n",
      options.set == "video" ? "Video subtitles" : "Real screens", set, options.load.empty() ? "" : (" from " + options.load).c_str());
  std::printf(
      "| group | frames | CER-nows | CER-space | fullwidth | phantoms | out of order lines (frames) | "
      "median CPU ms | total CPU s | CPU helper/stock | running helper: median CPU ms, /stock | "
      "running helper: wall ms median, max | sequence equal |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  auto row = [&](const std::string& name, const GroupTally& g) {
    // Ratio of total CPU, not of medians: 12 s against 8 s prints as 1.5x. It is 0 when the stock
    // command has no CPU time counted, which avoids a division by zero.
    const double ratio = g.stock.total_cpu_s() > 0 ? g.helper.total_cpu_s() / g.stock.total_cpu_s() : 0;
    const double running_ratio = g.stock.total_cpu_s() > 0 ? g.total_running_cpu_s() / g.stock.total_cpu_s() : 0;
    std::printf(
        "| %s | %zu | %.3f / %.3f | %.3f / %.3f | %zu / %zu | %zu / %zu | %zu (%zu) / %zu (%zu) | "
        "%.0f / %.0f | %.1f / %.1f | %.1fx | %.0f, %.1fx | %.0f, %.0f | %.0f%% |\n",
        name.c_str(), g.helper.frames, g.helper.nows(), g.stock.nows(), g.helper.space(), g.stock.space(),
        g.helper.fullwidth, g.stock.fullwidth, g.helper.phantoms, g.stock.phantoms, g.helper.out_of_order,
        g.helper.out_of_order_frames, g.stock.out_of_order, g.stock.out_of_order_frames, g.helper.median_cpu(),
        g.stock.median_cpu(), g.helper.total_cpu_s(), g.stock.total_cpu_s(), ratio, g.median_running_cpu(),
        running_ratio, g.median_running_wall(), g.max_running_wall(), g.shown ? 100.0 * double(g.equal) / double(g.shown) : 0.0);
  };
  for (const std::string& name : group_order) row(name, groups[name]);
  row("all", all);

  std::printf("\nHelper peak threads: %d", peak_threads);
  if (const char* setting = std::getenv("QV_OCR_THREADS")) {
    std::printf(" (QV_OCR_THREADS=%s)\n", setting);
  } else {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // Counts the cores this process may run on, which can be fewer than the machine has, for
    // example under taskset. It shows 0 if the call fails.
    const int usable = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
    std::printf(" (QV_OCR_THREADS not set; %d cores usable)\n", usable);
  }
  if (sequence.error.empty()) {
    std::printf("Helper PSS after the sequence run: %.0f MiB\n", sequence.pss_mb);
  } else {
    std::printf("The long-running helper failed: %s\n", sequence.error.c_str());
  }
  std::printf("Frames the running helper answered otherwise: %zu; of them two fresh helpers differ too on %zu",
              differing.size(), unsteady.size());
  // The first name opens the bracket and later ones follow a comma, as in "2 (a, b)". The next
  // line closes the bracket only if there was a name to open it.
  for (std::size_t k = 0; k < unsteady.size(); ++k) std::printf("%s%s", k ? ", " : " (", unsteady[k].c_str());
  std::printf("%s\n", unsteady.empty() ? "" : ")");
  if (helper_failures || stock_failures) {
    std::printf("Failed readings: helper %zu, stock %zu (scored as empty readings)\n", helper_failures, stock_failures);
  }
  return 0;
}
