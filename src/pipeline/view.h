#pragma once
// What the overlay draws: one self-contained snapshot of the live scene, sent
// as the payload of the event "screen".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "appearance/appearance.h"
#include "common/json.h"
#include "ocr/line.h"

namespace pipeline {

using appearance::DisplayStyle;

// The capture mode of a scene, as the view names it.
enum class SceneMode { screen, region };

// "screen" or "region".
std::string_view to_string(SceneMode mode);

// One translated line placed on the overlay.
struct Label {
  bool vertical = false;
  std::string text;  // the translation
  ocr::BoundingBox bbox;  // the source line's box, in frame pixels
  double line_height = 0;  // the block's median line size, or the box height
  std::array<std::uint8_t, 3> background{0, 0, 0};
  std::string foreground = "#ffffff";

  friend bool operator==(const Label&, const Label&) = default;
};

struct View {
  std::uint64_t revision = 0;
  std::uint64_t sequence = 0;  // 1 for the first view of a scene configuration
  DisplayStyle style = DisplayStyle::cover;
  SceneMode mode = SceneMode::screen;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  ocr::BoundingBox zone;
  std::vector<Label> labels;
  std::vector<ocr::BoundingBox> boxes;  // empty unless debug boxes were asked for

  friend bool operator==(const View&, const View&) = default;
};

// Compact JSON, keys in field order: revision, sequence, style, mode, width,
// height, zone, labels, boxes; a label's keys vertical, text, bbox,
// line_height, background ([0,0,0]), foreground.
void write(common::json::Writer& w, const Label& label);
void write(common::json::Writer& w, const View& view);

}  // namespace pipeline
