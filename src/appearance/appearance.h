#pragma once
// How a translation is laid over its source. The overlay page does the
// drawing; the native side stores the choice and forwards it in each view.

#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace appearance {

enum class DisplayStyle {
  cover,     // drawn over the source text
  subtitle,  // stacked as a subtitle bar
  below,     // drawn under the source text
};

// "cover", "subtitle" or "below".
std::string_view to_string(DisplayStyle style);

// The name as a string, or a one-key object of the name with null; any other
// name is an error naming the three accepted ones.
common::Status decode(const common::json::Value& v, DisplayStyle& out);
void write(common::json::Writer& w, DisplayStyle style);

}  // namespace appearance
