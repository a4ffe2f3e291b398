#pragma once
// Keeping the overlay window and the control window's status in step with
// the shared state: publishing the live view, showing or hiding the overlay,
// and placing it over a source or next to a selected region.
//
// Each operation takes the locks of `config`, `live` and `status` one at a
// time, in that order where it needs more than one, and makes its window
// requests and emits its events with none of them held. Window requests are
// post-and-wait (safe from any thread but the main one); events are posted.

#include <optional>
#include <string_view>
#include <vector>

#include "app/handle.h"
#include "capture/capturer.h"
#include "capture/source.h"
#include "common/result.h"
#include "pipeline/view.h"
#include "platform/shell.h"

namespace app {

inline constexpr std::string_view kOverlayUnavailable = "Overlay unavailable";
inline constexpr std::string_view kMonitorDisconnected = "Monitor disconnected";
inline constexpr std::string_view kNoRoomForOverlay = "Leave room outside the selected region for the 380x220 overlay";

// The overlay's size next to a region, each side cut to the display's.
inline constexpr double kRegionOverlayWidth = 380;
inline constexpr double kRegionOverlayHeight = 220;

// Whether a view equal to the last one sent (apart from its sequence), and a
// status equal to the last one sent, are sent again. The overlay page would
// only draw the same labels once more.
enum class Publish {
  always,        // every caller but the ones below, and the page asking
  when_changed,  // the capture worker's frames and the hidden-source pauses
};

// Sends the current view to "overlay" as "screen" (when the live scene is of
// the configuration's revision), refreshes the counters of the status and
// sends the status. Without a compositing manager the overlay is also cut to
// the view's labels. A failed emit goes through `fail`. With
// Publish::when_changed the view is not sent when it equals the last view
// sent by any caller, nor the status when it equals the last status sent;
// the counters are refreshed either way.
void publish_live(const App& app, Publish mode = Publish::always);

// Shows the overlay when live translation runs, the zone editor is closed,
// the user wants it, and either a region is captured or the window source
// is visible; hides it otherwise. The request is sent every time.
common::Status sync_visibility(const App& app);

// Flips the user's overlay switch, then syncs; an error goes through `fail`.
void toggle_overlay(const App& app);

// Moves the window to (x, y), then sizes it; the size is not attempted after
// a failed move.
common::Status set_geometry(platform::Shell& shell, std::string_view label, const capture::ScreenRect& rect);

// Lays the overlay exactly over a display or window source.
common::Status place_screen_overlay(const App& app, const capture::ScreenRect& rect);

// Puts the 380 × 220 overlay next to a region of a display, on the first free
// side of: right, left, below, above.
common::Status position_region_overlay(const App& app, const capture::Region& region);

// ---- the arithmetic, apart from the windows ---------------------------------

// Where the region overlay goes, relative to the display's top-left corner in
// logical points, for a display of `width` × `height` points at `scale`
// physical pixels per point; none when every side overlaps the region.
struct RegionPlacement {
  platform::LogicalPoint position;
  platform::LogicalSize size;
};
std::optional<RegionPlacement> place_next_to_region(const capture::Region& region, double scale, double width,
                                                    double height);

// The rectangles of the overlay page (`page` is its size in logical pixels)
// that the view's labels take, by the page's own placement rules: a label
// over its source box, under it ("below"), or stacked at the bottom of the
// zone ("subtitle" and region mode), moved down past the ones before it;
// vertical labels on their source box. The page sizes a label's text from
// its line height and the preferred text size; the lines that the text
// wraps into are estimated from its length, generously, so that wrapped
// lines stay inside.
std::vector<platform::LogicalRect> label_rectangles(const pipeline::View& view, platform::LogicalSize page,
                                                    double preferred_text_size = 20);

}  // namespace app
