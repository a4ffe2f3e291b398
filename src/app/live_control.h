#pragma once
// Starting and stopping live translation, the one-shot scan, and the source
// follower: the thread that keeps the overlay (and the zone editor) over the
// captured window while it moves, hides the overlay while that window is
// hidden, and stops live translation when no translator is ready.
//
// Locks: the toggle holds `config` while it asks the service client, the
// screen-recording permission and the source's geometry (so that nothing
// changes the selection meanwhile), and releases it before `status`. The
// follower takes `config`, `status` and `live` one at a time.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/background.h"
#include "app/handle.h"
#include "common/clock.h"
#include "common/result.h"

namespace app {

inline constexpr std::string_view kSelectRegionFirst = "Select a region first";
inline constexpr std::string_view kSelectSourceFirst = "Select a screen or window first";
inline constexpr std::string_view kStartTranslatingFirst = "Start translating first";
inline constexpr std::string_view kZoneEditorWindow = "zone-editor";
inline constexpr std::string_view kTranslationStarted = "translation-started";

// How long a scan recognises the whole frame once and keeps its lines shown.
inline constexpr std::chrono::seconds kScanLength{8};
// The follower's pace: a pass every 200 ms, every 100 ms while the source
// window is hidden. While live translation runs over a window, a pass that
// finds the capture worker sleeping between its passes leaves the source to
// the worker (see WorkerPace): the worker looks at it again within its own
// shorter interval, so the follower's looks matter only while a worker pass
// takes long (a recognition) or no worker runs.
inline constexpr common::Duration kFollowInterval = std::chrono::milliseconds(200);
inline constexpr common::Duration kFollowHiddenInterval = std::chrono::milliseconds(100);

// Starts live translation when it is stopped, after checking in this order:
// a translator is ready ("translation_paused"), screen recording is allowed
// (asked for when not), a region is selected in region mode, a source is
// selected in screen mode and its window can still be found. Stops it
// otherwise, needing none of these. Refused while an update installs. Every
// start or stop raises the revision by 1. Returns the new running state;
// a refusal changes nothing. The one error after a change: the overlay
// could not be hidden on stop (the stop stands). The caller reports errors.
common::Result<bool> toggle(const App& app);

// While translation runs: a scan of the whole frame for the next 8 s (a scan
// under way starts again), raising the revision. Otherwise "Start
// translating first", changing nothing and reporting nothing.
common::Status scan_screen(const App& app);

// When no translator is ready and translation runs: clears `running`, raises
// the revision, clears the status's `running` (its message stays), sends the
// status and syncs the overlay (whose error is ignored). Nothing otherwise.
void stop_when_unready(const App& app);

// The follower's state between passes and the pass itself. One thread.
class SourceFollower {
 public:
  explicit SourceFollower(const App& app) : m_app(app) {}

  // One pass; returns how long to sleep before the next one.
  common::Duration pass();

  // The text of the placement error last reported, if any.
  const std::optional<std::string>& reported_error() const { return m_reported_error; }

 private:
  const App& m_app;
  std::optional<std::string> m_reported_error;
};

// The follower's thread body: passes until a stop is requested.
void follow_source(const App& app, const std::stop_token& stop);

// Starts the follower on its own thread. `app` must outlive the handle.
BackgroundThread start_follower(const App& app);

}  // namespace app
