#pragma once
// The capture worker: the one thread that drives live translation. Each pass
// reads the configuration, reacts to a new revision, stops translation when
// no translator is ready, pauses while a window source is hidden, and
// otherwise runs the frame step: capture, choose the crops, skip
// recognition when the crops' fingerprints match the frame last read with
// the same crop list, recognise, learn, group and track the lines, feed the
// live scene, update the status, publish the view, dispatch translation
// jobs, sync the overlay and print the timing line.
//
// With learned areas the crop list switches between the learned crops and
// the whole frame (a full pass about every 3 s). Each of the two lists keeps
// its own reading (the picture it read and the lines it found), so a switch
// over an unchanged window reuses that list's reading instead of reading
// the same pixels again; a full pass over an unchanged whole frame would
// find no new areas.
//
// A picture that moves behind its text (a playing video, a game's scene
// behind its chat) changes on every capture. There the single crop counts
// as unchanged while its still content does (capture::Motion), so text
// that stays is not read again on every frame, and only around where the
// still content changed is read, in place of learned crops and full passes;
// what was not read is compared later as it was when last read. A change
// under way (text being drawn, scrolled or taken away) is read once it is
// done, a few passes later at most. What a reading finds goes through the
// list's tracker::Settler: a line is used once its reading has settled, and
// a line that waits for a second reading of its unchanged picture gets one
// on the next passes.
//
// Locks: the worker takes `config`, `live` and `status` one at a time and
// never two together; it holds `config` across the reading and writing of
// "auto-areas.json", so that the reset of learned areas, which edits the
// same file under the same lock, never interleaves with it. Capture reads
// only other programs' windows (the screen facility never reads ours), so
// the overlay's own labels are never recognised again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/background.h"
#include "app/handle.h"
#include "auto_area/auto_area.h"
#include "capture/motion.h"
#include "common/clock.h"
#include "common/image.h"
#include "common/result.h"
#include "ocr/client.h"
#include "ocr/line.h"
#include "tracker/settler.h"
#include "tracker/tracker.h"
#include "zone/zone.h"

namespace app {

inline constexpr std::string_view kNoRegionSelected = "No region selected";
inline constexpr std::string_view kRunningMessage = "Running";
inline constexpr std::string_view kAutoAreasFile = "auto-areas.json";

// At least this long per pass; this long per pass while a window source is
// hidden.
inline constexpr common::Duration kPassInterval = std::chrono::milliseconds(60);
inline constexpr common::Duration kHiddenPause = std::chrono::milliseconds(100);
// Once every pass has found the picture unchanged for this long, passes
// come this far apart until it changes: a window at rest is looked at less
// often, a change is still seen within a tenth of a second or so.
inline constexpr common::Duration kRestAfter = std::chrono::seconds(1);
inline constexpr common::Duration kRestInterval = std::chrono::milliseconds(120);
// Learned crops are used between whole-frame passes this far apart.
inline constexpr std::chrono::seconds kFullPassInterval{3};
// A picture whose crops changed while a change was still under way is read
// at most this many passes later, even if it keeps changing (text typed
// out without pause).
inline constexpr std::uint32_t kMostDeferredPasses = 3;
// Crops of which this share of pixels changed with each of two captures in
// a row show a moving picture: their still content decides whether they
// changed. (A picture that changed once is read as it is.)
inline constexpr double kMovingShare = 0.02;
// A picture that kept moving counts as a moving one until it has stood
// still this long: a playing video whose scene holds still for a moment
// (or moves in jumps) is read as the moving picture it is.
inline constexpr common::Duration kMovingPictureMemory = std::chrono::seconds(1);
// The texts a region keeps on its overlay, newest last.
inline constexpr std::size_t kRegionHistory = 8;

// Makes the recognizer when the worker starts.
using RecognizerFactory = std::function<common::Result<std::unique_ptr<ocr::Ocr>>()>;
// The recognition helper, installed into the configuration folder.
RecognizerFactory native_recognizer(ocr::NativeOcrOptions options = {});

// The pixel rectangle of a crop on a W × H image: its edges rounded outwards,
// kept inside the image, at least one pixel wide and high.
struct PixelRect {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};
PixelRect crop_rectangle(const zone::Zone& crop, std::uint32_t width, std::uint32_t height);

// A part of a crop read over a moving picture, widened to take in whole the
// lines read in it (from one capture or two) that its edges cut, that reach
// within half a margin of an edge inside its crop: across the crop's width
// where a line is cut at its side, a line's height further where one is cut
// at its top or bottom. None when no line is cut or the part is a crop.
std::optional<PixelRect> widened_over_cut_lines(const PixelRect& part, const std::vector<PixelRect>& crops,
                                                const std::vector<ocr::Line>& later,
                                                const std::vector<ocr::Line>& earlier);

// What the worker remembers of the frame it last recognised with one crop
// list, to tell an unchanged picture.
struct RecognisedFrame {
  std::vector<std::uint8_t> fingerprint;  // the crops' fingerprints, in crop order
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string crop_signature;  // zone::crops_to_json of the crop list

  // Whether a frame of that size, with those crops and these fingerprints,
  // shows what this one showed: the same crops and size, and a sum of the
  // bytes' absolute differences below 1 % of the byte count. Never unchanged
  // with nothing remembered.
  bool same_picture(const std::vector<std::uint8_t>& fingerprint, std::uint32_t width, std::uint32_t height,
                    const std::string& crop_signature) const;
};

// The lines that stand for a region's text history on its overlay: entry i
// (0 the oldest) at y 25·i, 380 × 24.
std::vector<ocr::Line> history_lines(const std::vector<std::string>& history);

// "frame capture_ms=1.2 ocr_ms=130.5 capture_ocr_ms=132.0 lines=4 ocr_skipped=false"
std::string timing_line(double capture_ms, double ocr_ms, double capture_ocr_ms, std::size_t lines, bool ocr_skipped);

struct WorkerOptions {
  // The application configuration folder, where "auto-areas.json" lives;
  // empty: the shell's.
  std::function<common::Result<std::filesystem::path>()> config_dir;
};

// The worker's state between passes and the pass itself. Used by one thread.
class CaptureWorker {
 public:
  CaptureWorker(const App& app, std::unique_ptr<ocr::Ocr> recognizer, WorkerOptions options = {});

  // One pass; returns how long to sleep before the next one (what is left of
  // 60 ms, of 120 ms once the picture has been unchanged for a second, or
  // 100 ms while a window source is hidden).
  common::Duration pass();

  // ---- what a pass leaves behind (for tests) --------------------------------
  std::optional<std::uint64_t> applied_revision() const { return m_applied_revision; }
  const std::vector<ocr::Line>& recognised_lines() const { return m_recognised_lines; }
  const std::vector<std::string>& region_history() const { return m_region_history; }
  const auto_area::Learner& learner() const { return m_learner; }
  common::Instant last_full_pass() const { return m_last_full_pass; }
  bool scan_done() const { return m_scan_done; }

 private:
  void apply(const Config& snapshot);
  common::Status frame_step(const Config& snapshot, common::Instant pass_start);
  common::Result<common::RgbaImage> capture(const Config& snapshot);
  common::Status commit_learned_areas(const Config& snapshot);
  // The lines the recognizer reads in a part of the image, in frame pixels.
  common::Result<std::vector<ocr::Line>> read_part(const common::RgbaImage& image, const PixelRect& part);
  // The lines of a part of two captures of the same size read at once, the
  // earlier's and the later's, in frame pixels.
  common::Result<std::pair<std::vector<ocr::Line>, std::vector<ocr::Line>>> read_twice(
      const common::RgbaImage& earlier, const common::RgbaImage& later, const PixelRect& part);
  void forget_readings();
  void report(const common::Error& error);

  const App& m_app;
  std::unique_ptr<ocr::Ocr> m_recognizer;
  WorkerOptions m_options;

  std::optional<std::uint64_t> m_applied_revision;
  std::string m_applied_key;
  bool m_applied_with_scan = false;
  bool m_scan_done = false;
  common::Instant m_last_full_pass;
  tracker::LineTracker m_line_tracker;
  tracker::ScreenTracker m_screen_tracker;
  auto_area::Learner m_learner;
  std::vector<std::string> m_region_history;
  std::vector<ocr::Line> m_recognised_lines;
  // The lines in use with what they settled to, parallel to the reading
  // they come from (m_recognised_lines once a reading was made).
  std::vector<tracker::HeldLine> m_held_lines;
  capture::Motion m_motion;
  // The capture of the pass before (its pixels are shared, not copied).
  common::RgbaImage m_last_capture;
  // When the picture last kept moving behind its text.
  std::optional<common::Instant> m_moved_at;
  // Passes in a row that put off reading a change under way.
  std::uint32_t m_deferred = 0;
  // Readings of an unchanged picture since the last change, made for lines
  // waiting to settle.
  std::uint32_t m_confirmations = 0;

  // The last frame fingerprinted with a crop list: its pixels (shared with
  // its capture, not a copy), the list's signature and the crops'
  // fingerprints, so that the same pixels are not fingerprinted twice.
  struct FingerprintedFrame {
    common::RgbaImage image;
    std::string signature;
    std::vector<std::uint8_t> fingerprint;
    // The unchanged test of this fingerprint against the list's reading,
    // while neither changed.
    std::optional<bool> same_as_read;

    // The crops' fingerprints of `image`, concatenated in crop order.
    const std::vector<std::uint8_t>& of(const common::RgbaImage& image, const std::vector<PixelRect>& rects,
                                        const std::string& signature);
  };
  // A crop list on one frame size: its crops' pixel rectangles and its
  // signature (zone::crops_to_json).
  struct CropSet {
    std::vector<PixelRect> rects;
    std::string signature;
  };
  static CropSet crop_set(const std::vector<zone::Zone>& crops, std::uint32_t width, std::uint32_t height);
  // One crop list's last reading: the picture and the lines found in it.
  struct Reading {
    RecognisedFrame frame;
    std::vector<ocr::Line> lines;
    std::uint64_t made = 0;  // the order of the readings; 0 for none
    FingerprintedFrame fingerprinted;
    // The capture it read, with its still content.
    capture::StillFrame still;
    // What its lines settled to.
    tracker::Settler settler;
    // The parts it read from two captures at once, when it read parts.
    std::vector<PixelRect> parts;

    // Whether `image` still shows in the crops what this reading read there.
    bool still_shown(const common::RgbaImage& image, const CropSet& set);
    // Whether the still content of `now` differs from the capture read in a
    // crop.
    bool text_changed(const capture::StillFrame& now, const CropSet& set) const;
  };
  // Whether the crops show a moving picture.
  bool moves(const CropSet& set) const;
  // The parts of the crops to read over a moving picture: around where the
  // grid shows a change (or, `waiting_only`, around the reading's lines
  // that wait to settle), with a margin, widened to the whole lines read
  // before that it reaches; a crop with nothing there is left out.
  std::vector<PixelRect> parts_to_read(const Reading& reading, const capture::ChangeGrid& grid,
                                       const std::vector<PixelRect>& rects, bool waiting_only) const;
  // Whether `image` still shows in the crops what the reading read there:
  // the same picture, or over a moving picture the same still content.
  bool holds(Reading& reading, const common::RgbaImage& image, const CropSet& set, bool moving) const;
  // The single crop's reading (the whole frame or the manual zone) and the
  // learned crops'.
  enum CropList : std::size_t { kSingleCrop = 0, kLearnedCrops = 1 };
  Reading m_readings[2];
  std::uint64_t m_readings_made = 0;
  std::string m_saved_regions;
  // Since when every frame step has found its picture unchanged.
  std::optional<common::Instant> m_at_rest_since;
  // The frame error last reported: a window that stays unreadable is
  // reported once, not on every pass, and again when the status no longer
  // shows it.
  std::optional<std::string> m_reported_error;
};

// The thread body: creates the recognizer (on failure reports it through
// `fail` and returns), then runs passes until a stop is requested.
void worker(const App& app, const RecognizerFactory& make_recognizer, WorkerOptions options,
            const std::stop_token& stop);

// Starts the capture worker on its own thread. `app` must outlive the handle.
BackgroundThread start_worker(const App& app, RecognizerFactory make_recognizer = native_recognizer(),
                              WorkerOptions options = {});

}  // namespace app
