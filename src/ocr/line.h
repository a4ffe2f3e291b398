#pragma once
// The records that carry recognised text: a box in pixels of the captured
// picture and one recognised line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace ocr {

// A rectangle in pixels, origin at the picture's top-left corner, y down.
// Values are taken as they come: nothing is checked on reading.
struct BoundingBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double right() const { return x + width; }
  double bottom() const { return y + height; }
  double centre_x() const { return x + width / 2; }
  double centre_y() const { return y + height / 2; }

  friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

struct Line {
  // Set only on merged blocks of vertical writing; the recogniser never sends it.
  bool vertical = false;
  // As recognised: it may carry leading or trailing white space.
  std::string text;
  BoundingBox bbox;
  std::optional<float> confidence;

  friend bool operator==(const Line&, const Line&) = default;
};

// Reading from JSON: objects (unlisted keys skipped, a listed key given twice
// refused) or the positional array form.
common::Status decode(const common::json::Value& v, BoundingBox& out);
common::Status decode(const common::json::Value& v, Line& out);

// One reply of the recognition helper: a JSON array of lines. One bad element
// fails the whole reply.
common::Result<std::vector<Line>> read_reply(std::string_view text);

// Compact {"x":..,"y":..,"width":..,"height":..}; lines have no writer.
void write(common::json::Writer& w, const BoundingBox& box);

}  // namespace ocr
