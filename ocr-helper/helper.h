#pragma once
// One frame through the helper: the primary reading of every language, the
// vertical-text pass, and the reply line.

#include <string>
#include <vector>

#include "ocr-helper/diagnostics.h"
#include "ocr-helper/geometry.h"
#include "ocr-helper/recognizer.h"

namespace ocr_helper {

// The final lines of one frame. `language` restricts the primary reading
// (the protocol never does; benchmarks and tests may).
std::vector<Line> recognize_frame(const Frame& frame, Recognizer& recognizer, const Diagnostics& diagnostics,
                                  std::optional<Language> language = std::nullopt);

// A picture file as an opaque RGBA frame; nothing when it cannot be read.
std::optional<Frame> load_picture(const std::string& path);

// The developer self-test over the sample pictures of `folder`; returns the
// process's exit status.
int geometry_self_test(const std::string& folder);

}  // namespace ocr_helper
