#pragma once
// Zones: rectangles of the captured picture in fractions 0..1 of its width and
// height. Manual zones are drawn by the user and kept per source key in
// "zones.json"; learned text areas use the same record.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "ocr/line.h"
#include "zone/group.h"

namespace zone {

struct Zone {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // All fields finite, origin at or after 0, a positive size, and right and
  // bottom edges at most 1.000001: editors round to a few decimals, so an edge
  // a hair beyond 1 still counts as the picture's edge.
  bool valid() const;
  // The exact pixel rectangle on a picture of `width_px` × `height_px`.
  ocr::BoundingBox to_pixels(double width_px, double height_px) const;

  static Zone whole() { return {0, 0, 1, 1}; }
  friend bool operator==(const Zone&, const Zone&) = default;
};

// Source key → manual zone, in byte order of the keys.
using ZoneMap = std::map<std::string, Zone>;

// Moves the lines recognised in a crop (boxes in the crop's pixels; only the
// crop's x and y are used) to frame pixels and keeps, in order, those whose
// box centre lies in `zone_px` (bounds included). Kept lines keep their
// whole box, also where it reaches outside the zone.
std::vector<ocr::Line> restore(std::vector<ocr::Line> lines, const ocr::BoundingBox& crop_px,
                               const ocr::BoundingBox& zone_px);

// Reading: an object with "x", "y", "width", "height" (numbers; other keys
// skipped; a key given twice refused) or the positional array of four.
// No range test: that is Zone::valid's business.
common::Status decode(const common::json::Value& v, Zone& out);
// Compact {"x":..,"y":..,"width":..,"height":..} (or indented, by the writer).
void write(common::json::Writer& w, const Zone& zone);

// The zones map as compact JSON; an empty map is {}.
std::string zones_to_json(const ZoneMap& zones);
// The zones map as indented JSON (two spaces per level, no final line break).
std::string zones_to_pretty_json(const ZoneMap& zones);
// The crops of one frame as a compact JSON array.
std::string crops_to_json(const std::vector<Zone>& crops);

}  // namespace zone
