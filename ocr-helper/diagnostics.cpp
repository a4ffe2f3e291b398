/*
 * Turns rectangles into one JSON object per call, ended by a newline, on the descriptor given at
 * construction; the overload for lines passes their boxes to the one for rectangles.
 */
#include "ocr-helper/diagnostics.h"

#include "common/json.h"
#include "common/process.h"

namespace ocr_helper {

void Diagnostics::write(std::string_view stage, const std::vector<Rect>& rects) const {
  if (!enabled()) return;
  common::json::Writer w;
  w.begin_object().field("frame", m_frame).field("stage", stage).field("count", rects.size()).key("boxes");
  w.begin_array();
  // The count above is the full number, so 200 rectangles give a count of 200 and 128 boxes.
  for (std::size_t i = 0; i < rects.size() && i < kDiagnosticBoxCap; ++i) {
    w.begin_object()
        .field("x", rects[i].x)
        .field("y", rects[i].y)
        .field("width", rects[i].width)
        .field("height", rects[i].height);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  std::string text = w.take();
  text += '\n';
  (void)common::write_all(m_fd, text.data(), text.size());
}

void Diagnostics::write(std::string_view stage, const std::vector<Line>& lines) const {
  if (!enabled()) return;
  std::vector<Rect> rects;
  rects.reserve(lines.size());
  for (const Line& line : lines) rects.push_back(line.bbox);
  write(stage, rects);
}

}  // namespace ocr_helper
