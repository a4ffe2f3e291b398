#include "app/overlay.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/unicode.h"

namespace app {

namespace {

using platform::LogicalRect;

// What the overlay's publishing reads of the configuration.
struct ViewSettings {
  std::uint64_t revision = 0;
  bool debug_boxes = false;
  appearance::DisplayStyle style = appearance::DisplayStyle::cover;
};

// Cuts the overlay to the labels of the view just sent, where no compositing
// manager makes its transparent parts see-through.
void shape_overlay(const App& app, const pipeline::View& view) {
  const double text_size = app.state.preferences.with_locked([](const preferences::Preferences& p) { return p.font_size; });
  auto page = app.shell.inner_size(kOverlayWindow);
  common::Status shaped = page.ok() ? app.shell.set_shape(kOverlayWindow, label_rectangles(view, *page, text_size))
                                    : common::Status(page.error());
  if (!shaped.ok()) app.log("Could not shape the overlay: " + shaped.error().message());
}

// ---- the page's label placement ---------------------------------------------

// The page's own numbers (its placement rules and its label style sheet).
constexpr double kLabelPaddingX = 16;   // each side
constexpr double kLabelPaddingY = 10;   // top and bottom
constexpr double kLineSpacing = 1.3;    // line height per text size
constexpr double kSubtitleStep = 48;    // height given to each stacked label
constexpr double kSubtitleBottom = 16;  // room under the stack
constexpr double kSpreadGap = 4;
constexpr double kDefaultTextSize = 20;  // the preferred size the page scales by

bool wide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

// Lines the text takes in a column `width` wide at `size`: wide characters
// one text size each, others 0.6 (generous for proportional Latin faces),
// every line break starting a line.
double estimated_lines(std::string_view text, double width, double size) {
  const double room = std::max(width, size);
  double lines = 0;
  double run = 0;
  for (char32_t cp : common::unicode::decode_utf8(text)) {
    if (cp == '\n') {
      lines += std::max(1.0, std::ceil(run / room));
      run = 0;
      continue;
    }
    run += (wide(cp) ? 1.0 : 0.6) * size;
  }
  return lines + std::max(1.0, std::ceil(run / room));
}

bool overlapping(const LogicalRect& box, const LogicalRect& other, double gap) {
  return box.x < other.x + other.width && box.x + box.width > other.x && box.y < other.y + other.height + gap &&
         box.y + box.height > other.y;
}

// Moves boxes down, in order, until none overlaps one placed before it, as
// the page spreads its labels.
void spread(std::vector<LogicalRect>& boxes) {
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    bool moved = true;
    while (moved) {
      moved = false;
      for (std::size_t j = 0; j < i; ++j) {
        if (overlapping(boxes[i], boxes[j], kSpreadGap)) {
          boxes[i].y = boxes[j].y + boxes[j].height + kSpreadGap;
          moved = true;
        }
      }
    }
  }
}

std::optional<LogicalRect> clipped(LogicalRect r, platform::LogicalSize page) {
  const double left = std::max(0.0, r.x), top = std::max(0.0, r.y);
  const double right = std::min(page.width, r.x + r.width), bottom = std::min(page.height, r.y + r.height);
  if (!(right > left && bottom > top)) return std::nullopt;
  return LogicalRect{left, top, right - left, bottom - top};
}

}  // namespace

std::vector<LogicalRect> label_rectangles(const pipeline::View& view, platform::LogicalSize page,
                                          double preferred_text_size) {
  std::vector<LogicalRect> out;
  if (view.width == 0 || view.height == 0 || !(page.width > 0 && page.height > 0)) return out;
  const double W = page.width, H = page.height;
  const double a = W / view.width, u = H / view.height;

  std::vector<const pipeline::Label*> ordered;
  for (const auto& label : view.labels) ordered.push_back(&label);
  std::stable_sort(ordered.begin(), ordered.end(), [](const pipeline::Label* p, const pipeline::Label* q) {
    if (p->bbox.y != q->bbox.y) return p->bbox.y < q->bbox.y;
    return p->bbox.x < q->bbox.x;
  });

  const bool stacked = view.style == appearance::DisplayStyle::subtitle || view.mode == pipeline::SceneMode::region;
  const double count = static_cast<double>(ordered.size());
  std::vector<LogicalRect> spreading;
  std::vector<LogicalRect> vertical;
  for (std::size_t index = 0; index < ordered.size(); ++index) {
    const pipeline::Label& label = *ordered[index];
    const auto& b = label.bbox;
    if (label.vertical) {
      vertical.push_back({b.x * a, b.y * u, std::max(1.0, std::min(b.width * a, W - b.x * a)),
                          std::max(1.0, std::min(b.height * u, H - b.y * u))});
      continue;
    }
    const double size = std::clamp(label.line_height * u * 0.8 * (preferred_text_size / kDefaultTextSize), 12.0, 36.0);
    LogicalRect r;
    double min_height = 0;
    if (stacked) {
      r.x = view.zone.x * a;
      r.y = std::max(0.0, (view.zone.y + view.zone.height) * u - (count - static_cast<double>(index)) * kSubtitleStep -
                              kSubtitleBottom);
      r.width = std::max(40.0, std::min(W - r.x, view.zone.width * a));
      if (view.style == appearance::DisplayStyle::cover) min_height = b.height * u + 2 * kLabelPaddingY;
    } else {
      r.x = std::max(0.0, b.x * a - kLabelPaddingX);
      r.width = std::max(40.0, std::min(W - r.x, b.width * a + 2 * kLabelPaddingX));
      if (view.style == appearance::DisplayStyle::below) {
        r.y = (b.y + b.height) * u + 8;
      } else {
        r.y = std::max(0.0, b.y * u - kLabelPaddingY);
        min_height = b.height * u + 2 * kLabelPaddingY;
      }
    }
    const double text = estimated_lines(label.text, r.width - 2 * kLabelPaddingX, size) * size * kLineSpacing;
    r.height = std::max(min_height, text + 2 * kLabelPaddingY);
    spreading.push_back(r);
  }
  spread(spreading);
  for (LogicalRect& r : spreading) {
    r.y = std::max(0.0, std::min(r.y, H - r.height));
    if (auto c = clipped(r, page)) out.push_back(*c);
  }
  for (const LogicalRect& r : vertical)
    if (auto c = clipped(r, page)) out.push_back(*c);
  return out;
}

void publish_live(const App& app, Publish mode) {
  const ViewSettings settings = app.state.config.with_locked([](const Config& c) {
    return ViewSettings{c.revision, c.debug_boxes, c.display_style};
  });

  struct Snapshot {
    pipeline::View view;
    pipeline::Counts counts;
    std::optional<double> first_translation_ms;
    bool send = true;
  };
  std::optional<Snapshot> snapshot = app.state.live.with_locked([&](pipeline::Live& live) -> std::optional<Snapshot> {
    // A view of an older configuration is never sent.
    if (live.revision() != settings.revision) return std::nullopt;
    Snapshot s{live.view(settings.debug_boxes ? pipeline::DebugBoxes::include : pipeline::DebugBoxes::omit),
               live.counts(), live.first_translation_ms()};
    s.view.style = settings.style;
    // Views are remembered in the order their sequence numbers were given,
    // under the same lock, so the last one remembered is the newest the page
    // gets: an unchanged view is only left out when the page has its equal.
    pipeline::View content = s.view;
    content.sequence = 0;
    std::lock_guard lock(app.published->mutex);
    if (mode == Publish::when_changed && app.published->view == content) s.send = false;
    else app.published->view = std::move(content);
    return s;
  });
  if (!snapshot) return;

  app.state.status.with_locked([&](Status& s) {
    s.translated = snapshot->counts.translated;
    s.skipped = snapshot->counts.skipped;
    s.cached = snapshot->counts.cached;
    s.first_translation_ms = snapshot->first_translation_ms;
  });

  // Without an overlay window the view reaches no window; that is no failure.
  if (snapshot->send && app.shell.has_window(kOverlayWindow)) {
    common::Status sent = app.shell.emit_to(kOverlayWindow, "screen", common::json::to_json(snapshot->view));
    if (!sent.ok()) {
      // Not delivered: the next call sends it whatever its mode.
      {
        std::lock_guard lock(app.published->mutex);
        app.published->view.reset();
      }
      fail(app, sent.error());
    } else if (!app.shell.composited()) {
      shape_overlay(app, snapshot->view);
    }
  }
  // A frame that changed nothing sends no status either.
  if (mode == Publish::when_changed) publish_changed_status(app);
  else publish_status(app);
}

common::Status sync_visibility(const App& app) {
  // The decision is taken on a copy of the configuration, and a stop (or
  // the user's switch) may come and hide the overlay before the window is
  // shown: shown on the old copy it would then stay over the source with
  // translation off. So after showing, the configuration is looked at again
  // and the decision taken anew when it changed meanwhile. Every change that
  // hides the overlay raises the revision or flips the switch.
  constexpr int kLooks = 4;
  common::Status result;
  for (int look = 0; look < kLooks; ++look) {
    const Config config = app.state.config.copy();
    if (!app.shell.has_window(kOverlayWindow)) return common::Error(std::string(kOverlayUnavailable));
    bool show = config.running && !config.zone_editing && config.overlay_visible;
    if (show && config.capture_mode == CaptureMode::screen)
      show = config.source && app.visibility.source_visible(app.screen, *config.source);
    if (!show) return app.shell.hide(kOverlayWindow);
    result = app.shell.show(kOverlayWindow);
    if (!result.ok()) return result;
    const bool unchanged = app.state.config.with_locked(
        [&](const Config& c) { return c.revision == config.revision && c.overlay_visible == config.overlay_visible; });
    if (unchanged) return result;
  }
  return result;
}

void toggle_overlay(const App& app) {
  app.state.config.with_locked([](Config& c) { c.overlay_visible = !c.overlay_visible; });
  common::Status synced = sync_visibility(app);
  if (!synced.ok()) fail(app, synced.error());
}

common::Status set_geometry(platform::Shell& shell, std::string_view label, const capture::ScreenRect& rect) {
  QV_TRY(shell.set_position(label, {static_cast<double>(rect.x), static_cast<double>(rect.y)}));
  return shell.set_size(label, {static_cast<double>(rect.width), static_cast<double>(rect.height)});
}

common::Status place_screen_overlay(const App& app, const capture::ScreenRect& rect) {
  if (!app.shell.has_window(kOverlayWindow)) return common::Error(std::string(kOverlayUnavailable));
  return set_geometry(app.shell, kOverlayWindow, rect);
}

std::optional<RegionPlacement> place_next_to_region(const capture::Region& region, double s, double W, double H) {
  const double w = std::min(W, kRegionOverlayWidth), h = std::min(H, kRegionOverlayHeight);
  const double X = std::max(0.0, W - w), Y = std::max(0.0, H - h);
  const double L = region.x / s, T = region.y / s;
  const double R = L + region.width / s, B = T + region.height / s;
  auto clamp = [](double v, double room) { return std::max(0.0, std::min(v, room)); };
  auto overlaps = [&](double px, double py) { return px < R && py < B && px + w > L && py + h > T; };

  const double right_x = clamp(R, X), right_y = clamp(T, Y);
  const double below_x = clamp(L, X), below_y = clamp(B, Y);
  const platform::LogicalPoint places[] = {
      {right_x, right_y},           // right of the region, tops aligned
      {clamp(L - w, X), right_y},   // left of it, at the same height
      {below_x, below_y},           // below it, left edges aligned
      {below_x, clamp(T - h, Y)},   // above it, at the same x
  };
  for (const auto& p : places)
    if (!overlaps(p.x, p.y)) return RegionPlacement{p, {w, h}};
  return std::nullopt;
}

common::Status position_region_overlay(const App& app, const capture::Region& region) {
  QV_ASSIGN(std::vector<platform::DisplayInfo> displays, app.screen.displays());
  auto display = std::find_if(displays.begin(), displays.end(),
                              [&](const platform::DisplayInfo& d) { return d.id == region.monitor; });
  if (display == displays.end()) return common::Error(std::string(kMonitorDisconnected));
  if (!app.shell.has_window(kOverlayWindow)) return common::Error(std::string(kOverlayUnavailable));
  QV_ASSIGN(double scale, display->scale_factor);
  QV_ASSIGN(std::uint32_t width, display->width);
  QV_ASSIGN(std::uint32_t height, display->height);
  auto placement = place_next_to_region(region, scale, width, height);
  if (!placement) return common::Error(std::string(kNoRoomForOverlay));
  QV_ASSIGN(std::int32_t dx, display->x);
  QV_ASSIGN(std::int32_t dy, display->y);
  QV_TRY(app.shell.set_position(kOverlayWindow, {dx + placement->position.x, dy + placement->position.y}));
  return app.shell.set_size(kOverlayWindow, placement->size);
}

}  // namespace app
