#include "app/capture_worker.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "app/live_control.h"
#include "app/overlay.h"
#include "app/translation.h"
#include "capture/capturer.h"
#include "common/unicode.h"
#include "translate/text_key.h"
#include "zone/group.h"

namespace app {

namespace {

double ms_between(common::Instant from, common::Instant to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// floor or ceil of a pixel edge, saturated into 0..4294967295.
std::uint64_t saturated(double value) {
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  if (!(value > 0)) return 0;  // NaN too
  if (value >= kMax) return static_cast<std::uint64_t>(kMax);
  return static_cast<std::uint64_t>(value);
}

bool covers(const PixelRect& rect, const common::RgbaImage& image) {
  return rect.left == 0 && rect.top == 0 && rect.width == image.width && rect.height == image.height;
}

// Runs `f` with the crop's pixels: the image itself when the crop is the
// whole frame (the usual case, which then copies nothing), else a copy of
// the rectangle clipped to the image.
template <typename F>
auto with_pixels(const common::RgbaImage& image, const PixelRect& rect, F&& f) {
  if (covers(rect, image)) return f(image);
  return f(image.crop(rect.left, rect.top, rect.width, rect.height));
}

ocr::ImageView view_of(const common::RgbaImage& image) {
  return ocr::ImageView{image.width, image.height, image.pixels.bytes()};
}

// The grey band between the two captures of a part read at once, at least.
constexpr std::uint32_t kTwiceGap = 24;

std::uint32_t twice_gap(const PixelRect& part) { return std::max<std::uint32_t>(kTwiceGap, part.height / 2); }

// How much of a line's box, on each side, its own picture leaves out: the
// cells at its edges also hold the lines above and below it.
constexpr double kInnerMargin = 0.2;

// A line's box in which this share of pixels changed with each of the
// latest two captures has a moving picture behind it.
constexpr double kMovingBehindLine = 0.01;

// A line over a moving picture whose box has fewer of its pixels anchored
// than this is no text: a subtitle's box has a quarter and more (its
// letters' edges), a piece of a busy picture read as letters a few in a
// hundred.
constexpr double kLeastStillText = 0.05;

// The rows read around what changed, above and below: the detector finds a
// line with room around it.
constexpr double kPartMargin = 16;
// Rows that cover this share of a crop's height read the whole crop.
constexpr double kWholeCropShare = 0.6;

// A box in frame pixels as whole pixels inside a W × H frame, less `margin`
// of its width and height on each side.
capture::Area area_of(const ocr::BoundingBox& box, std::uint32_t W, std::uint32_t H, double margin) {
  const double left = std::clamp(box.x + margin * box.width, 0.0, double(W));
  const double top = std::clamp(box.y + margin * box.height, 0.0, double(H));
  const double right = std::clamp(box.right() - margin * box.width, left, double(W));
  const double bottom = std::clamp(box.bottom() - margin * box.height, top, double(H));
  // (NaN boxes compare false everywhere and give an empty area.)
  if (!(right > left && bottom > top)) return {};
  const auto x = static_cast<std::uint32_t>(left), y = static_cast<std::uint32_t>(top);
  return capture::Area{x, y, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(right)) - x),
                       std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(bottom)) - y)};
}

capture::Area area_of(const PixelRect& r) { return capture::Area{r.left, r.top, r.width, r.height}; }
ocr::BoundingBox box_of(const PixelRect& r) { return {double(r.left), double(r.top), double(r.width), double(r.height)}; }
std::vector<ocr::BoundingBox> boxes_of(const std::vector<PixelRect>& rects) {
  std::vector<ocr::BoundingBox> out;
  out.reserve(rects.size());
  for (const PixelRect& r : rects) out.push_back(box_of(r));
  return out;
}

// Lines read once, as a scan does: each stands as read.
std::vector<tracker::HeldLine> all_settled(const std::vector<ocr::Line>& lines) {
  std::vector<tracker::HeldLine> out;
  out.reserve(lines.size());
  for (const ocr::Line& line : lines) out.push_back({line, true});
  return out;
}

std::vector<ocr::Line> with_lines(std::vector<ocr::Line> lines, const std::vector<ocr::Line>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// Whether the line's centre lies in the box (a block's box holds its lines).
bool centre_in(const ocr::BoundingBox& box, const ocr::Line& line) {
  const double cx = line.bbox.centre_x(), cy = line.bbox.centre_y();
  return cx >= box.x && cx <= box.right() && cy >= box.y && cy <= box.bottom();
}
bool centre_in_any(const ocr::BoundingBox& box, const std::vector<ocr::Line>& lines) {
  return std::any_of(lines.begin(), lines.end(), [&](const ocr::Line& l) { return centre_in(box, l); });
}
bool centre_in_any_box(const std::vector<ocr::BoundingBox>& boxes, const ocr::Line& line) {
  return std::any_of(boxes.begin(), boxes.end(), [&](const ocr::BoundingBox& b) { return centre_in(b, line); });
}

bool overlaps(const ocr::BoundingBox& a, const ocr::BoundingBox& b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}
bool contains(const ocr::BoundingBox& outer, const ocr::BoundingBox& inner) {
  return inner.x >= outer.x && inner.right() <= outer.right() && inner.y >= outer.y && inner.bottom() <= outer.bottom();
}

void append_fixed(std::string& out, double value) {
  char buffer[64];
  // to_chars is locale-independent: the line keeps its decimal point
  // whatever locale the desktop shell set.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  if (ec == std::errc()) out.append(buffer, end);
  else out += "0.0";
}

}  // namespace

RecognizerFactory native_recognizer(ocr::NativeOcrOptions options) {
  return [options]() -> common::Result<std::unique_ptr<ocr::Ocr>> {
    QV_ASSIGN(ocr::NativeOcr client, ocr::NativeOcr::create(options));
    return std::unique_ptr<ocr::Ocr>(std::make_unique<ocr::NativeOcr>(std::move(client)));
  };
}

std::optional<PixelRect> widened_over_cut_lines(const PixelRect& part, const std::vector<PixelRect>& crops,
                                                const std::vector<ocr::Line>& later,
                                                const std::vector<ocr::Line>& earlier) {
  const double cx = part.left + part.width / 2.0, cy = part.top + part.height / 2.0;
  const auto crop = std::find_if(crops.begin(), crops.end(), [&](const PixelRect& r) {
    return cx >= r.left && cx <= double(r.left) + r.width && cy >= r.top && cy <= double(r.top) + r.height;
  });
  if (crop == crops.end() || *crop == part) return std::nullopt;
  const double near = kPartMargin / 2;
  const double left = part.left, top = part.top;
  const double right = left + part.width, bottom = top + part.height;
  const double crop_right = double(crop->left) + crop->width, crop_bottom = double(crop->top) + crop->height;
  double new_left = left, new_top = top, new_right = right, new_bottom = bottom;
  for (const std::vector<ocr::Line>* lines : {&later, &earlier}) {
    for (const ocr::Line& line : *lines) {
      const ocr::BoundingBox& b = line.bbox;
      const double grow = b.height + kPartMargin;
      if (left > crop->left && b.x < left + near) new_left = crop->left;
      if (right < crop_right && b.right() > right - near) new_right = crop_right;
      if (top > crop->top && b.y < top + near) new_top = std::max<double>(crop->top, std::min(new_top, top - grow));
      if (bottom < crop_bottom && b.bottom() > bottom - near)
        new_bottom = std::min(crop_bottom, std::max(new_bottom, bottom + grow));
    }
  }
  if (new_left == left && new_top == top && new_right == right && new_bottom == bottom) return std::nullopt;
  return PixelRect{static_cast<std::uint32_t>(new_left), static_cast<std::uint32_t>(new_top),
                   static_cast<std::uint32_t>(new_right - new_left), static_cast<std::uint32_t>(new_bottom - new_top)};
}

PixelRect crop_rectangle(const zone::Zone& crop, std::uint32_t width, std::uint32_t height) {
  const double W = width, H = height;
  std::uint64_t left = saturated(std::floor(crop.x * W));
  std::uint64_t top = saturated(std::floor(crop.y * H));
  std::uint64_t right = saturated(std::ceil(crop.x * W + crop.width * W));
  std::uint64_t bottom = saturated(std::ceil(crop.y * H + crop.height * H));
  // An image without pixels gives an empty crop whatever the rectangle.
  left = std::min<std::uint64_t>(left, width == 0 ? 0 : width - 1);
  top = std::min<std::uint64_t>(top, height == 0 ? 0 : height - 1);
  right = std::min<std::uint64_t>(right, width);
  bottom = std::min<std::uint64_t>(bottom, height);
  return PixelRect{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                   static_cast<std::uint32_t>(std::max(right, left + 1) - left),
                   static_cast<std::uint32_t>(std::max(bottom, top + 1) - top)};
}

bool RecognisedFrame::same_picture(const std::vector<std::uint8_t>& fresh, std::uint32_t fresh_width,
                                   std::uint32_t fresh_height, const std::string& fresh_signature) const {
  if (fresh_signature != crop_signature || fresh_width != width || fresh_height != height) return false;
  if (fingerprint.empty() || fingerprint.size() != fresh.size()) return false;
  const std::uint64_t limit = fingerprint.size() / 100;
  // Summed 64 bytes at a time in loops of a fixed length, which the compiler
  // vectorises, the limit checked every 4096 bytes: the sum only grows, so
  // stopping there answers the same as checking after every byte.
  const std::uint8_t* old_bytes = fingerprint.data();
  const std::uint8_t* new_bytes = fresh.data();
  const std::size_t n = fresh.size();
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    std::uint32_t block = 0;
    for (std::size_t k = 0; k < 64; ++k) {
      const std::uint8_t a = old_bytes[i + k], b = new_bytes[i + k];
      block += static_cast<std::uint8_t>(a > b ? a - b : b - a);
    }
    sum += block;
    if ((i + 64) % 4096 == 0 && sum >= limit) return false;
  }
  for (; i < n; ++i) sum += static_cast<std::uint64_t>(std::abs(int{old_bytes[i]} - int{new_bytes[i]}));
  return sum < limit;
}

std::vector<ocr::Line> history_lines(const std::vector<std::string>& history) {
  std::vector<ocr::Line> lines;
  lines.reserve(history.size());
  for (std::size_t i = 0; i < history.size(); ++i) {
    ocr::Line line;
    line.text = history[i];
    line.bbox = {0, 25.0 * static_cast<double>(i), 380, 24};
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string timing_line(double capture_ms, double ocr_ms, double capture_ocr_ms, std::size_t lines,
                        bool ocr_skipped) {
  std::string out = "frame capture_ms=";
  append_fixed(out, capture_ms);
  out += " ocr_ms=";
  append_fixed(out, ocr_ms);
  out += " capture_ocr_ms=";
  append_fixed(out, capture_ocr_ms);
  out += " lines=" + std::to_string(lines);
  out += ocr_skipped ? " ocr_skipped=true" : " ocr_skipped=false";
  return out;
}

// ---- the worker ---------------------------------------------------------------

CaptureWorker::CaptureWorker(const App& app, std::unique_ptr<ocr::Ocr> recognizer, WorkerOptions options)
    : m_app(app),
      m_recognizer(std::move(recognizer)),
      m_options(std::move(options)),
      m_last_full_pass(app.clock.now() - kFullPassInterval) {
  if (!m_options.config_dir) m_options.config_dir = [&shell = app.shell] { return shell.config_dir(); };
}

common::Duration CaptureWorker::pass() {
  State& state = m_app.state;
  const common::Instant pass_start = m_app.clock.now();

  // The end of a scan is a new configuration: the scan's lines leave the overlay.
  state.config.with_locked([&](Config& c) {
    if (c.scan_deadline && m_app.clock.now() >= *c.scan_deadline) {
      c.scan_deadline.reset();
      c.revision += 1;
    }
  });

  stop_when_unready(m_app);

  const Config snapshot = state.config.copy();
  if (snapshot.revision != m_applied_revision) apply(snapshot);

  if (snapshot.running && !snapshot.zone_editing && snapshot.capture_mode == CaptureMode::screen &&
      (!snapshot.source || !m_app.visibility.source_visible(m_app.screen, *snapshot.source))) {
    state.live.with_locked([](pipeline::Live& live) { live.clear_scene(); });
    publish_live(m_app, Publish::when_changed);
    (void)sync_visibility(m_app);
    // The next visible frame is recognised afresh.
    forget_readings();
    m_recognised_lines.clear();
    m_screen_tracker = tracker::ScreenTracker();
    m_at_rest_since.reset();
    return kHiddenPause;
  }

  if (snapshot.running && !snapshot.zone_editing) {
    common::Status step = frame_step(snapshot, pass_start);
    if (step.ok()) {
      m_reported_error.reset();
    } else {
      m_at_rest_since.reset();
      if (current(state, *m_applied_revision)) report(step.error());
    }
  } else {
    m_at_rest_since.reset();
  }

  common::Duration interval = kPassInterval;
  if (m_at_rest_since && pass_start - *m_at_rest_since >= kRestAfter) interval = kRestInterval;
  const common::Duration elapsed = m_app.clock.now() - pass_start;
  return elapsed >= interval ? common::Duration::zero() : interval - elapsed;
}

void CaptureWorker::forget_readings() {
  for (Reading& reading : m_readings) reading = Reading{};
  m_held_lines.clear();
  m_motion.reset();
  m_moved_at.reset();
  m_last_capture = common::RgbaImage{};
  m_deferred = 0;
  m_confirmations = 0;
}

void CaptureWorker::report(const common::Error& error) {
  // A lasting error (a window that stays unreadable) is reported once, and
  // again when its message changes, after a frame succeeded, with a new
  // configuration, or once the status shows another error or none (a later
  // failure or a late successful batch replaced it); the overlay is hidden
  // on every failing pass.
  const bool shown =
      m_app.state.status.with_locked([&](const Status& s) { return s.last_error == error.message(); });
  const bool fresh = m_reported_error != error.message() || !shown;
  if (fresh) {
    fail(m_app, error);
    m_reported_error = error.message();
  }
  if (!m_app.shell.has_window(kOverlayWindow)) return;
  common::Status hidden = m_app.shell.hide(kOverlayWindow);
  if (!hidden.ok() && fresh) fail(m_app, hidden.error());
}

void CaptureWorker::apply(const Config& snapshot) {
  // Learned areas are re-read unless only a scan starts or ends on the same
  // source: a scan does not learn, so the learner carries over.
  const bool reload =
      snapshot.source_key != m_applied_key || (!snapshot.scan_deadline.has_value() && !m_applied_with_scan);
  if (reload) {
    auto_area::RegionMap areas;
    if (auto dir = m_options.config_dir(); dir.ok()) areas = auto_area::load(*dir / kAutoAreasFile);
    auto stored = areas.find(snapshot.source_key);
    m_learner = auto_area::Learner(stored == areas.end() ? std::vector<auto_area::Region>{} : stored->second);
    const common::Instant now = m_app.clock.now();
    m_last_full_pass = m_learner.crops().empty() ? now - kFullPassInterval : now;
    m_saved_regions.clear();
  }
  m_applied_key = snapshot.source_key;
  m_applied_with_scan = snapshot.scan_deadline.has_value();
  m_scan_done = false;
  m_applied_revision = snapshot.revision;

  m_line_tracker = tracker::LineTracker();
  m_screen_tracker = tracker::ScreenTracker();
  m_region_history.clear();
  m_at_rest_since.reset();
  forget_readings();
  m_recognised_lines.clear();
  m_reported_error.reset();

  const pipeline::SceneMode mode =
      snapshot.capture_mode == CaptureMode::region ? pipeline::SceneMode::region : pipeline::SceneMode::screen;
  m_app.state.live.with_locked(
      [&](pipeline::Live& live) { live.reconfigure(snapshot.revision, snapshot.target, mode); });
  publish_live(m_app);
}

common::Result<common::RgbaImage> CaptureWorker::capture(const Config& snapshot) {
  if (snapshot.capture_mode == CaptureMode::region) {
    if (!snapshot.region) return common::Error(std::string(kNoRegionSelected));
    QV_TRY(position_region_overlay(m_app, *snapshot.region));
    capture::ScreenCapturer capturer(m_app.screen);
    return capturer.capture(*snapshot.region);
  }
  // The hidden-source pause has made sure that there is a source.
  if (!snapshot.source) return common::Error(std::string(capture::WINDOW_GONE));
  QV_ASSIGN(capture::SourceImage source, capture::capture_source(m_app.screen, *snapshot.source));
  QV_TRY(place_screen_overlay(m_app, source.rect));
  return std::move(source.image);
}

common::Status CaptureWorker::commit_learned_areas(const Config& snapshot) {
  const std::string regions = auto_area::regions_to_json(m_learner.regions());
  if (regions == m_saved_regions) return {};
  QV_ASSIGN(std::filesystem::path dir, m_options.config_dir());
  const std::filesystem::path path = dir / kAutoAreasFile;
  auto_area::RegionMap areas = auto_area::load(path);
  areas[snapshot.source_key] = m_learner.regions();
  QV_TRY(auto_area::save(path, areas));
  m_saved_regions = regions;
  return {};
}

CaptureWorker::CropSet CaptureWorker::crop_set(const std::vector<zone::Zone>& crops, std::uint32_t width,
                                              std::uint32_t height) {
  CropSet set;
  set.rects.reserve(crops.size());
  for (const zone::Zone& crop : crops) set.rects.push_back(crop_rectangle(crop, width, height));
  set.signature = zone::crops_to_json(crops);
  return set;
}

bool CaptureWorker::Reading::still_shown(const common::RgbaImage& image, const CropSet& set) {
  const std::vector<std::uint8_t>& fingerprint = fingerprinted.of(image, set.rects, set.signature);
  // The kept picture of an unchanged window comes again and again: its
  // test against the reading is made once.
  std::optional<bool>& same = fingerprinted.same_as_read;
  if (!same) same = frame.same_picture(fingerprint, image.width, image.height, set.signature);
  return *same;
}

bool CaptureWorker::Reading::text_changed(const capture::StillFrame& now, const CropSet& set) const {
  const capture::ChangeGrid grid = capture::ChangeGrid::between(still, now);
  return std::any_of(set.rects.begin(), set.rects.end(), [&](const PixelRect& r) { return grid.changed(area_of(r)); });
}

bool CaptureWorker::moves(const CropSet& set) const {
  return std::any_of(set.rects.begin(), set.rects.end(),
                     [&](const PixelRect& r) { return m_motion.keeps_moving(area_of(r), kMovingShare); });
}

bool CaptureWorker::holds(Reading& reading, const common::RgbaImage& image, const CropSet& set, bool moving) const {
  if (reading.still_shown(image, set)) return true;
  return moving && reading.frame.crop_signature == set.signature && reading.still.has_anchors() &&
         !reading.text_changed(m_motion.latest(), set);
}

std::vector<PixelRect> CaptureWorker::parts_to_read(const Reading& reading, const capture::ChangeGrid& grid,
                                                    const std::vector<PixelRect>& rects, bool waiting_only) const {
  std::vector<PixelRect> parts;
  for (const PixelRect& rect : rects) {
    const double crop_left = rect.left, crop_right = double(rect.left) + rect.width;
    const double crop_top = rect.top, crop_bottom = double(rect.top) + rect.height;
    auto in_crop = [&](const ocr::BoundingBox& b) {
      return b.centre_x() >= crop_left && b.centre_x() <= crop_right && b.centre_y() >= crop_top &&
             b.centre_y() <= crop_bottom;
    };
    // Lines that wait to settle all inside one part of the reading before
    // read that part again: the recogniser sees a picture of the same
    // size, which it reads faster than one of a new size.
    if (waiting_only) {
      const auto same_part = std::find_if(reading.parts.begin(), reading.parts.end(), [&](const PixelRect& p) {
        bool any = false;
        for (const tracker::HeldLine& held : reading.settler.lines()) {
          if (held.settled || !in_crop(held.line.bbox)) continue;
          if (!contains(box_of(p), held.line.bbox)) return false;
          any = true;
        }
        return any && contains(box_of(rect), box_of(p));
      });
      if (same_part != reading.parts.end()) {
        parts.push_back(*same_part);
        continue;
      }
    }
    std::optional<ocr::BoundingBox> part;
    auto take = [&](const ocr::BoundingBox& b) {
      if (!part) {
        part = b;
        return;
      }
      const double left = std::min(part->x, b.x), top = std::min(part->y, b.y);
      part = ocr::BoundingBox{left, top, std::max(part->right(), b.right()) - left,
                              std::max(part->bottom(), b.bottom()) - top};
    };
    if (waiting_only) {
      for (const tracker::HeldLine& held : reading.settler.lines())
        if (!held.settled && in_crop(held.line.bbox)) take(held.line.bbox);
    } else if (const auto changed = grid.changed_box(area_of(rect))) {
      take({double(changed->x), double(changed->y), double(changed->width), double(changed->height)});
    }
    if (!part) continue;
    // Room around what is read, which the detector needs to find a line;
    // and never half a line: the lines read before that it reaches are
    // read whole, so that what they said is read again or found gone.
    auto widened = [&](const ocr::BoundingBox& b) {
      return ocr::BoundingBox{b.x - kPartMargin, b.y - kPartMargin, b.width + 2 * kPartMargin,
                              b.height + 2 * kPartMargin};
    };
    auto clipped = [&](const ocr::BoundingBox& b) {
      const double left = std::clamp(b.x, crop_left, crop_right), top = std::clamp(b.y, crop_top, crop_bottom);
      return ocr::BoundingBox{left, top, std::clamp(b.right(), left, crop_right) - left,
                              std::clamp(b.bottom(), top, crop_bottom) - top};
    };
    *part = clipped(widened(*part));
    // Each pass takes in at least one more line, which stays inside: this ends.
    for (bool grew = true; grew;) {
      grew = false;
      for (const ocr::Line& line : reading.lines) {
        if (!in_crop(line.bbox)) continue;
        const ocr::BoundingBox b = clipped(line.bbox);
        if (overlaps(b, *part) && !contains(*part, b)) {
          take(widened(b));
          *part = clipped(*part);
          grew = true;
        }
      }
    }
    const double left = std::clamp(std::floor(part->x), crop_left, crop_right);
    const double top = std::clamp(std::floor(part->y), crop_top, crop_bottom);
    const double right = std::clamp(std::ceil(part->right()), left, crop_right);
    const double bottom = std::clamp(std::ceil(part->bottom()), top, crop_bottom);
    if ((right - left) * (bottom - top) >= kWholeCropShare * double(rect.width) * double(rect.height)) {
      parts.push_back(rect);
    } else if (right > left && bottom > top) {
      parts.push_back(PixelRect{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                                static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)});
    }
  }
  // Nothing to narrow to (what changed lies outside the crops): the crops.
  return parts.empty() ? rects : parts;
}

const std::vector<std::uint8_t>& CaptureWorker::FingerprintedFrame::of(const common::RgbaImage& fresh,
                                                                       const std::vector<PixelRect>& rects,
                                                                       const std::string& fresh_signature) {
  // The very same pixels as last time (capture hands out the picture it
  // kept while the window did not change) with the same crops have the same
  // fingerprints.
  if (fresh.pixels.shares_with(image.pixels) && fresh.width == image.width && fresh.height == image.height &&
      fresh_signature == signature)
    return fingerprint;
  *this = FingerprintedFrame{};
  for (const PixelRect& rect : rects) {
    std::vector<std::uint8_t> part =
        with_pixels(fresh, rect, [](const common::RgbaImage& pixels) { return capture::screen_fingerprint(pixels); });
    fingerprint.insert(fingerprint.end(), part.begin(), part.end());
  }
  image = fresh;  // shares the pixels, which stay as they are while shared
  signature = fresh_signature;
  return fingerprint;
}

common::Result<std::vector<ocr::Line>> CaptureWorker::read_part(const common::RgbaImage& image, const PixelRect& part) {
  QV_ASSIGN(std::vector<ocr::Line> lines,
            with_pixels(image, part, [&](const common::RgbaImage& pixels) { return m_recognizer->recognize(view_of(pixels)); }));
  const ocr::BoundingBox part_px = box_of(part);
  // (The part lies inside its crop, which restore keeps the lines to.)
  return zone::restore(std::move(lines), part_px, part_px);
}

common::Result<std::pair<std::vector<ocr::Line>, std::vector<ocr::Line>>> CaptureWorker::read_twice(
    const common::RgbaImage& earlier, const common::RgbaImage& later, const PixelRect& part) {
  // The part of each capture, the earlier above, a band of flat grey
  // between them that no line of either reaches into.
  const std::uint32_t gap = twice_gap(part);
  common::RgbaImage both = common::RgbaImage::blank(part.width, 2 * part.height + gap);
  std::uint8_t* out = both.pixels.writable_data();
  std::fill(out, out + both.pixels.size(), std::uint8_t{128});
  for (std::uint32_t y = 0; y < part.height; ++y) {
    std::copy_n(earlier.pixel(part.left, part.top + y), std::size_t{part.width} * 4, both.pixel(0, y));
    std::copy_n(later.pixel(part.left, part.top + y), std::size_t{part.width} * 4, both.pixel(0, part.height + gap + y));
  }
  QV_ASSIGN(std::vector<ocr::Line> lines, m_recognizer->recognize(view_of(both)));
  const double half = part.height + gap / 2.0;
  std::vector<ocr::Line> upper, lower;
  for (ocr::Line& line : lines) {
    if (line.bbox.centre_y() < half) {
      upper.push_back(std::move(line));
    } else {
      line.bbox.y -= part.height + gap;
      lower.push_back(std::move(line));
    }
  }
  const ocr::BoundingBox part_px = box_of(part);
  const ocr::BoundingBox at_origin{0, 0, double(part.width), double(part.height)};
  auto placed = [&](std::vector<ocr::Line> found) {
    // Kept to the part (a line over the gap belongs to neither), moved to
    // the frame.
    std::erase_if(found, [&](const ocr::Line& l) { return !centre_in(at_origin, l); });
    return zone::restore(std::move(found), part_px, part_px);
  };
  return std::pair{placed(std::move(upper)), placed(std::move(lower))};
}

common::Status CaptureWorker::frame_step(const Config& snapshot, common::Instant pass_start) {
  State& state = m_app.state;
  common::Clock& clock = m_app.clock;
  const std::uint64_t revision = *m_applied_revision;
  const common::Instant step_start = clock.now();

  QV_ASSIGN(const common::RgbaImage image, capture(snapshot));
  const std::uint32_t W = image.width, H = image.height;
  const double capture_ms = ms_between(step_start, clock.now());
  m_motion.add(image);
  // The capture before this one, to read a part from both at once.
  const common::RgbaImage earlier = std::exchange(m_last_capture, image);

  // The single crop, and whether this frame may teach the learner.
  const bool scanning = snapshot.scan_deadline.has_value();
  zone::Zone single = zone::Zone::whole();
  bool learning = false;
  if (snapshot.capture_mode == CaptureMode::screen && !snapshot.whole_window) {
    auto manual = snapshot.zones.find(snapshot.source_key);
    if (manual != snapshot.zones.end()) {
      if (!scanning) single = manual->second;
    } else {
      learning = !scanning;
    }
  }

  const auto since_full_pass =
      std::chrono::duration_cast<std::chrono::seconds>(clock.now() - m_last_full_pass).count();
  // Over a moving picture the still content tells where text changed, and
  // the single crop is read just there: narrower than the learned crops,
  // and it finds new places as it goes. Elsewhere learned crops are used
  // between whole-frame passes about every 3 s, when there are any.
  if (moves(crop_set({single}, W, H))) m_moved_at = clock.now();
  const bool over_moving = !scanning && m_moved_at && clock.now() - *m_moved_at < kMovingPictureMemory;
  const std::vector<zone::Zone> learned = learning && !over_moving ? m_learner.crops() : std::vector<zone::Zone>{};
  const bool use_learned = !learned.empty() && since_full_pass < kFullPassInterval.count();
  const CropList list = use_learned ? kLearnedCrops : kSingleCrop;
  const std::vector<zone::Zone> crops = use_learned ? learned : std::vector<zone::Zone>{single};

  const CropSet set = crop_set(crops, W, H);
  const std::vector<PixelRect>& rects = set.rects;
  // The picture is compared with what this crop list read last, not with
  // whatever the other list read in between. Over a moving picture, what
  // counts is its still content.
  Reading& reading = m_readings[list];
  const bool moving = over_moving || (!scanning && moves(set));
  const bool unchanged = holds(reading, image, set, moving);

  if (!unchanged) m_at_rest_since.reset();
  else if (!m_at_rest_since) m_at_rest_since = pass_start;

  // A reading when the picture changed (once per scan), or when a line of
  // the unchanged picture waits for another reading to settle; not while a
  // change is under way, which would be caught half done.
  bool put_off = false;
  bool wanted = scanning ? !unchanged && !m_scan_done
                         : !unchanged || (reading.settler.wants_reading() && m_confirmations + 1 < tracker::Settler::kMostReadings);
  if (wanted) {
    // (Over a moving picture, new text anchors two captures after a change.)
    const bool under_way = std::any_of(rects.begin(), rects.end(), [&](const PixelRect& r) {
      return moving ? m_motion.settling(area_of(r)) : m_motion.stirring(area_of(r));
    });
    if (under_way && m_deferred < kMostDeferredPasses) {
      ++m_deferred;
      wanted = false;
      put_off = true;
    }
  }

  const common::Instant recognition_start = clock.now();
  bool read = false;
  if (wanted) {
    m_deferred = 0;
    m_confirmations = unchanged ? m_confirmations + 1 : 0;
    const capture::StillFrame& now = m_motion.latest();
    const std::optional<capture::ChangeGrid> grid =
        reading.still.has_anchors() ? std::optional(capture::ChangeGrid::between(reading.still, now)) : std::nullopt;
    // Over a moving picture only the rows of the crops where still content
    // changed are read (or, for a line waiting to settle, its rows): a
    // subtitle's band is read far faster than the whole frame, and the
    // rest of the frame showed what its lines said. The lines read before
    // elsewhere stay.
    std::vector<PixelRect> parts = rects;
    if (moving && grid && reading.frame.crop_signature == set.signature)
      parts = parts_to_read(reading, *grid, rects, unchanged);
    // Over a moving picture a line settles once two readings of frames in
    // a row agree: the capture before this one showed what this one shows
    // (nothing was under way), so both are read at once, one above the
    // other, which costs one request where two passes would take twice as
    // long. The earlier one's lines go to the settler first.
    // A part as tall as the frame's height would make two of it is read
    // once: the two together would cost more than a second pass, and the
    // recogniser would see them scaled down. Its new lines are read twice
    // on the passes that follow, where they wait.
    const bool twice_possible =
        moving && !scanning && earlier.width == W && earlier.height == H && earlier.well_formed();
    auto read_twice_here = [&](const PixelRect& part) {
      return twice_possible && 2 * part.height + twice_gap(part) <= H;
    };
    // Over a moving picture, text stands still: a line read where nothing
    // does is a piece of the picture that looked like letters.
    auto no_text = [&](const ocr::Line& line) {
      const capture::Area box = area_of(line.bbox, W, H, 0.0);
      return moving && m_motion.keeps_moving(box, kMovingBehindLine) && m_motion.anchored_share(box) < kLeastStillText;
    };
    std::vector<PixelRect> twice_parts;
    std::vector<ocr::Line> lines_read, earlier_lines;
    for (PixelRect& part : parts) {
      for (bool widened = false;;) {
        // On an error the old fingerprint stays, so the changed picture is
        // recognised again on the next pass.
        std::vector<ocr::Line> later, before;
        const bool both_captures = read_twice_here(part);
        if (both_captures) {
          QV_ASSIGN(auto both, read_twice(earlier, image, part));
          before = std::move(both.first);
          later = std::move(both.second);
        } else {
          QV_ASSIGN(later, read_part(image, part));
        }
        std::erase_if(later, no_text);
        std::erase_if(before, no_text);
        // A line cut by the part's edge (the rest of it had not yet stood
        // still where the part was drawn) is read whole at once, in a part
        // widened to take it in.
        if (!widened) {
          if (const auto wider = widened_over_cut_lines(part, rects, later, before)) {
            part = *wider;
            widened = true;
            continue;
          }
        }
        if (both_captures) twice_parts.push_back(part);
        lines_read.insert(lines_read.end(), later.begin(), later.end());
        earlier_lines.insert(earlier_lines.end(), before.begin(), before.end());
        break;
      }
    }
    const bool twice = !twice_parts.empty();
    const bool partial = parts != rects;
    const std::vector<ocr::BoundingBox> areas_read = boxes_of(parts);
    // A line read before that this reading missed, where its picture stayed
    // as it was, is what it was: the detector loses a line now and then over
    // a busy picture, which would take it off the overlay until its text
    // changed. (Where another line now lies over it, that one stands.)
    auto add_missed = [&](std::vector<ocr::Line>& lines) {
      std::vector<ocr::Line> missed;
      for (const tracker::HeldLine& held : reading.settler.lines()) {
        // (Only a settled line: one read once is no reading to agree with.)
        const ocr::Line& old = held.line;
        if (!held.settled || !centre_in_any_box(areas_read, old)) continue;
        const bool overlapped =
            std::any_of(lines.begin(), lines.end(), [&](const ocr::Line& l) { return overlaps(l.bbox, old.bbox); });
        if (!overlapped && capture::shows_same_content(reading.still, now, area_of(old.bbox, W, H, kInnerMargin)))
          missed.push_back(old);
      }
      lines.insert(lines.end(), missed.begin(), missed.end());
    };
    if (!scanning) {
      add_missed(lines_read);
      if (twice) add_missed(earlier_lines);
    }
    if (partial) {
      std::erase_if(m_recognised_lines = reading.lines, [&](const ocr::Line& l) { return centre_in_any_box(areas_read, l); });
    } else {
      m_recognised_lines.clear();
    }
    m_recognised_lines.insert(m_recognised_lines.end(), lines_read.begin(), lines_read.end());
    // What the picture says of each line read: whether its place shows what
    // it showed at this list's reading before, and whether it had stopped
    // changing.
    auto evidence_of = [&](const std::vector<ocr::Line>& lines) {
      std::vector<tracker::LineEvidence> evidence;
      evidence.reserve(lines.size());
      for (const ocr::Line& line : lines) {
        const capture::Area box = area_of(line.bbox, W, H, 0.0);
        evidence.push_back({capture::shows_same_content(reading.still, now, area_of(line.bbox, W, H, kInnerMargin)),
                            !m_motion.stirring(box), moving || m_motion.keeps_moving(box, kMovingBehindLine), moving});
      }
      return evidence;
    };
    const std::vector<ocr::BoundingBox> settled_areas = partial ? areas_read : std::vector<ocr::BoundingBox>{};
    std::vector<tracker::LineEvidence> evidence = evidence_of(lines_read);
    if (twice) {
      // (What was read once is left to the later reading.)
      const std::vector<ocr::BoundingBox> twice_areas = boxes_of(twice_parts);
      const bool all_twice = twice_parts.size() == parts.size();
      reading.settler.read(earlier_lines, evidence_of(earlier_lines), all_twice ? settled_areas : twice_areas);
      // The later frame shows what the earlier one did.
      for (std::size_t i = 0; i < evidence.size(); ++i)
        if (centre_in_any_box(twice_areas, lines_read[i])) evidence[i].unchanged = true;
    }
    // A scan reads once and shows what it read.
    m_held_lines = scanning ? all_settled(m_recognised_lines) : reading.settler.read(lines_read, evidence, settled_areas);
    // What was read is what later captures are compared with: after a
    // reading of parts, the rest stays as it was when it was last read (a
    // change there, under way while the parts were read, is still to be
    // read), and the picture as a whole was not read.
    if (partial) {
      std::vector<capture::Area> read_areas;
      for (const PixelRect& p : parts) read_areas.push_back(area_of(p));
      reading.frame = RecognisedFrame{{}, W, H, set.signature};
      reading.still = capture::with_areas(reading.still, now, read_areas);
    } else {
      reading.frame = RecognisedFrame{reading.fingerprinted.fingerprint, W, H, set.signature};
      reading.still = now;
    }
    reading.lines = m_recognised_lines;
    reading.parts = partial ? std::move(twice_parts) : std::vector<PixelRect>{};
    reading.made = ++m_readings_made;
    reading.fingerprinted.same_as_read.reset();
    read = true;
    if (scanning) m_scan_done = true;
  } else if (unchanged) {
    m_recognised_lines = reading.lines;
    m_held_lines = reading.settler.lines();
    // The two lists read the same text with boxes a pixel or two apart:
    // at rest the newest reading that still holds is used, whichever list
    // made it, so that the overlay's labels do not move at every switch.
    Reading& other = m_readings[list == kSingleCrop ? kLearnedCrops : kSingleCrop];
    if (other.made > reading.made) {
      const std::vector<zone::Zone> other_crops =
          list == kSingleCrop ? m_learner.crops() : std::vector<zone::Zone>{single};
      if (!other_crops.empty() && holds(other, image, crop_set(other_crops, W, H), false)) {
        m_recognised_lines = other.lines;
        m_held_lines = other.settler.lines();
      }
    }
  }
  // (Otherwise a change waits to be read: the lines stay as they were.)

  // A full pass that was due but found nothing new outside the learned
  // crops, or put off its reading, stays due.
  if (since_full_pass >= kFullPassInterval.count() && list == kSingleCrop && !put_off) m_last_full_pass = clock.now();

  // Lines waiting to settle are not used, nor are the lines grouped with
  // them: a subtitle of two lines goes out whole once both have settled.
  std::vector<ocr::Line> settled, waiting;
  for (const tracker::HeldLine& held : m_held_lines) (held.settled ? settled : waiting).push_back(held.line);

  // The learner sees every frame, also when recognition was skipped.
  const std::vector<ocr::Line> lines = learning ? m_learner.update(settled, W, H, clock.now()) : settled;

  // Stale frames are dropped before the learned areas are written.
  QV_ASSIGN(const bool fresh, state.config.with_locked([&](const Config& c) -> common::Result<bool> {
    if (c.revision != revision) return false;
    if (learning) QV_TRY(commit_learned_areas(snapshot));
    return true;
  }));
  if (!fresh) return {};

  const double ocr_ms = ms_between(recognition_start, clock.now());

  // ... and before grouping.
  if (!current(state, revision)) return {};

  std::vector<zone::Block> blocks = zone::group(waiting.empty() ? lines : with_lines(lines, waiting));
  if (!waiting.empty()) std::erase_if(blocks, [&](const zone::Block& b) { return centre_in_any(b.line.bbox, waiting); });
  std::vector<ocr::Line> merged;
  merged.reserve(blocks.size());
  for (const zone::Block& block : blocks) merged.push_back(block.line);

  std::vector<tracker::ScreenSlot> slots;
  std::vector<ocr::BoundingBox> boxes;
  if (snapshot.capture_mode == CaptureMode::screen) {
    slots = m_screen_tracker.update(merged);
    boxes.reserve(m_recognised_lines.size());
    for (const ocr::Line& line : m_recognised_lines) boxes.push_back(line.bbox);
  } else {
    const bool any_vertical = std::any_of(merged.begin(), merged.end(), [](const ocr::Line& l) { return l.vertical; });
    std::vector<ocr::Line> ungrouped = lines;
    if (!waiting.empty())
      std::erase_if(ungrouped, [&](const ocr::Line& l) {
        return std::none_of(blocks.begin(), blocks.end(), [&](const zone::Block& b) { return centre_in(b.line.bbox, l); });
      });
    std::vector<std::string> news = m_line_tracker.update(any_vertical ? merged : ungrouped, snapshot.mode);
    m_region_history.insert(m_region_history.end(), std::make_move_iterator(news.begin()),
                            std::make_move_iterator(news.end()));
    if (m_region_history.size() > kRegionHistory)
      m_region_history.erase(m_region_history.begin(),
                             m_region_history.end() - static_cast<std::ptrdiff_t>(kRegionHistory));
    slots = m_screen_tracker.update(history_lines(m_region_history));
    boxes.reserve(slots.size());
    for (const tracker::ScreenSlot& slot : slots) boxes.push_back(slot.bbox);
  }

  // ... and before the scene is fed.
  state.live.with_locked([&](pipeline::Live& live) {
    if (live.revision() != revision) return;
    std::unordered_map<std::string, double> heights;
    const std::size_t paired = std::min(slots.size(), blocks.size());
    for (std::size_t i = 0; i < paired; ++i)
      heights[translate::normalize_text(slots[i].text)] = blocks[i].median_size;
    live.update(std::move(slots), std::move(boxes), W, H, pass_start);
    live.set_zone(single.to_pixels(W, H));
    live.set_line_heights(std::move(heights));
  });

  const std::size_t line_count = m_recognised_lines.size();
  state.status.with_locked([&](Status& s) {
    s.running = true;
    s.message = std::string(kRunningMessage);
    s.lines = line_count;
    // The times are those of the last pass that read the picture: a pass
    // that read nothing leaves the status as it was, and the control window
    // is not sent the same status again on every frame while nothing
    // changes.
    if (read) {
      s.ocr_ms = ocr_ms;
      s.end_to_end_ms = ms_between(pass_start, clock.now());
    }
  });

  // A frame that changed nothing on the overlay sends no view, and a status
  // only when it changed.
  publish_live(m_app, Publish::when_changed);
  dispatch(m_app);
  QV_TRY(sync_visibility(m_app));

  m_app.log(timing_line(capture_ms, ocr_ms, ms_between(pass_start, clock.now()), line_count, !read));
  return {};
}

void worker(const App& app, const RecognizerFactory& make_recognizer, WorkerOptions options,
            const std::stop_token& stop) {
  common::Result<std::unique_ptr<ocr::Ocr>> recognizer = make_recognizer();
  if (!recognizer.ok()) {
    // No frame is processed for the rest of the process.
    fail(app, recognizer.error());
    return;
  }
  CaptureWorker capture_worker(app, std::move(*recognizer), std::move(options));
  while (!stop.stop_requested()) {
    const common::Duration pause = capture_worker.pass();
    app.worker_pace->resting_until(app.clock.now() + pause);
    const bool go_on = sleep_unless_stopped(app.clock, pause, stop);
    app.worker_pace->passing();
    if (!go_on) return;
  }
}

BackgroundThread start_worker(const App& app, RecognizerFactory make_recognizer, WorkerOptions options) {
  return BackgroundThread("capture worker", [&app, make = std::move(make_recognizer),
                                             options = std::move(options)](std::stop_token stop) mutable {
    worker(app, make, std::move(options), stop);
  });
}

}  // namespace app
