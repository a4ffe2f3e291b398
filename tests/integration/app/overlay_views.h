#pragma once
// What the overlay showed: the views the application sent the overlay's
// page ("screen" events to the "overlay" window), with when the shell took
// each, and how long a text stood on it.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sent_texts.h"

namespace live_world {

struct OverlayView {
  std::chrono::steady_clock::time_point at;
  // The texts of its labels, white-space runs as one space.
  std::vector<std::string> labels;

  bool shows(const std::string& text) const { return std::find(labels.begin(), labels.end(), text) != labels.end(); }
};

// The overlay's views among the application's page events (anything with a
// label, name, payload and time, in the order the shell took them).
template <typename Events>
std::vector<OverlayView> overlay_views(const Events& events) {
  std::vector<OverlayView> views;
  for (const auto& e : events) {
    if (e.label != "overlay" || e.name != "screen") continue;
    const auto* labels = e.payload.find("labels");
    if (!labels || !labels->is_array()) continue;
    OverlayView view{e.at, {}};
    for (const auto& l : labels->items())
      if (const auto* text = l.find("text"); text && text->is_string()) view.labels.push_back(one_spaced(text->as_string()));
    views.push_back(std::move(view));
  }
  return views;
}

// How a text stood on the overlay from a moment on: when it first came
// (none: never), how many times it came back after leaving, before `until`,
// and when it left last (none: it was there at the last view).
struct OverlayStay {
  std::optional<std::chrono::steady_clock::time_point> came;
  std::size_t flickers = 0;
  std::optional<std::chrono::steady_clock::time_point> left;
};

inline OverlayStay overlay_stay(const std::vector<OverlayView>& views, const std::string& text,
                                std::chrono::steady_clock::time_point from,
                                std::chrono::steady_clock::time_point until) {
  OverlayStay stay;
  bool on = false;
  for (const OverlayView& v : views) {
    if (v.at < from) continue;
    const bool now = v.shows(text);
    if (now && !on) {
      if (!stay.came) stay.came = v.at;
      else if (v.at < until) ++stay.flickers;
      stay.left.reset();
    }
    if (!now && on) stay.left = v.at;
    on = now;
  }
  return stay;
}

}  // namespace live_world
