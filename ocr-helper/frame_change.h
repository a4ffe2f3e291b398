#pragma once
// Where a frame differs from the one before it, so that the detector looks
// again only there: a new chat line changes a strip of the frame, and the
// detector's pass over the whole of a 1280 x 720 frame cost more than
// reading the new line itself.

#include <optional>
#include <vector>

#include "ocr-helper/geometry.h"

namespace ocr_helper {

// The smallest rectangle that holds every pixel in which the frames
// differ: the null rectangle when they are the same, nothing when their
// sizes differ.
std::optional<Rect> changed_area(const Frame& before, const Frame& after);

// What the detector looks at again: the changed area grown by `margin_px`,
// and then by every box of the frame before that it touches (a line partly
// inside it is found whole or not at all), clipped to the frame. Nothing
// when that is most of the frame: the detector then looks at all of it.
std::optional<Rect> area_to_detect(const Rect& changed, const std::vector<Rect>& previous_boxes, std::uint32_t width,
                                   std::uint32_t height, double margin_px);

// The part of a frame inside `area` (integral, inside the frame) as a frame.
Frame sub_frame(const Frame& frame, const Rect& area);

// The boxes of the frame before outside `area`, and the boxes found in it
// (frame coordinates), in reading order.
std::vector<Rect> boxes_with_area(const std::vector<Rect>& previous_boxes, const Rect& area,
                                  const std::vector<Rect>& found);

}  // namespace ocr_helper
