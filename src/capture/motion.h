#pragma once
// What of a source's picture stands still while the rest of it moves.
//
// Text drawn over a playing video (subtitles, a game's chat over its scene)
// keeps its pixels from one capture to the next while the picture behind it
// changes, so the fingerprint of the whole picture never finds it unchanged
// and every frame would be read again. `Motion` follows the captures of one
// source pixel by pixel: how many captures in a row each pixel kept its
// colour, and which still pixels are anchors, those on a sharp edge to
// another still pixel (a glyph's fill against its outline, a stroke against
// a flat background). Anchors appear, vanish or change colour when text
// does; the moving picture behind text has none. `ChangeGrid` compares the
// anchors of two captures cell by cell (16 × 16 pixels), which tells
// whether the still content changed between them whatever moved.
//
// Used on one thread (the capture worker's); frames are cheap to copy, as
// they share their pixels and anchors.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/image.h"

namespace capture {

// A rectangle of pixels, origin at the picture's top-left corner.
struct Area {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Area&, const Area&) = default;
};

// The side of the cells the grids count in, in pixels.
inline constexpr std::uint32_t kMotionCell = 16;

// A captured picture, as its grey, with the anchors of its still content.
struct StillFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // One byte per pixel, row by row.
  std::shared_ptr<const std::vector<std::uint8_t>> grey;
  // One byte per pixel, 1 for an anchor; empty for a first capture, which
  // has no capture before it to tell still pixels by.
  std::shared_ptr<const std::vector<std::uint8_t>> anchors;
  // One byte per pixel: the captures in a row it kept its grey, at most
  // 255; empty for a first capture.
  std::shared_ptr<const std::vector<std::uint8_t>> ages;

  bool has_anchors() const { return anchors != nullptr; }
};

// Which cells' still content differs between two frames of one source.
class ChangeGrid {
 public:
  // Compares `before` with `after`. Frames of different sizes, or one
  // without anchors, differ everywhere.
  static ChangeGrid between(const StillFrame& before, const StillFrame& after);

  // Whether a cell that the area overlaps changed.
  bool changed(const Area& area) const;

  // The smallest rectangle, within the area, that holds the cells that
  // changed there (whole cells, clipped to the area); none when none did.
  std::optional<Area> changed_box(const Area& area) const;


  std::uint32_t columns() const { return m_columns; }
  std::uint32_t rows() const { return m_rows; }

 private:
  bool m_everywhere = false;
  std::uint32_t m_columns = 0;
  std::uint32_t m_rows = 0;
  std::vector<std::uint8_t> m_changed;  // per cell, row by row
};

// Whether the area shows the same content in `before` and `after`, two
// captures of one source taken apart: nearly every pixel kept its grey, or
// what stands still there (text over a picture that moves behind it) stood
// still at both times and kept its grey. Text that changed in place, went
// or came is not the same; frames of different sizes never are.
bool shows_same_content(const StillFrame& before, const StillFrame& after, const Area& area);

// `base` with the areas as `fresh` shows them: its grey, anchors and ages
// there. Frames of different sizes, or a base without anchors, give `fresh`.
StillFrame with_areas(const StillFrame& base, const StillFrame& fresh, const std::vector<Area>& areas);

class Motion {
 public:
  // Takes the next capture of the source. A capture of another size than
  // the last starts the history afresh.
  void add(const common::RgbaImage& image);
  // Forgets every capture.
  void reset();

  // The latest capture with its anchors (no anchors before a second capture).
  const StillFrame& latest() const { return m_latest; }

  // Whether the still content of a cell that the area overlaps changed
  // with the latest capture: a change under way (text being typed out,
  // scrolled, drawn or taken away), which a reading would catch half done.
  // Text that appears stirs for one capture more, as its letters become
  // still. A picture that moves behind its text does not stir: it has no
  // still content. On a picture that was at rest, content that just began
  // to arrive stirs too. False while the capture before had nothing still
  // to compare.
  bool stirring(const Area& area) const;
  // Whether it stirred with the latest capture or the one before: the new
  // content of a change over a moving picture stands still long enough to
  // anchor two captures after the change.
  bool settling(const Area& area) const;
  // The share (0..1) of the area's pixels that anchor in the latest capture.
  double anchored_share(const Area& area) const;

  // The share (0..1) of the area's pixels that changed with the latest capture.
  double moving_share(const Area& area) const;
  // Whether at least `share` of the area's pixels changed with each of the
  // last two captures: a picture that plays, not one that changed once.
  bool keeps_moving(const Area& area, double share) const;

 private:
  template <typename F>
  void for_cells(const Area& area, F&& f) const;
  double share_of(const std::vector<std::uint16_t>& counts, const Area& area) const;

  common::RgbaImage m_previous;  // the latest capture, to tell the very same pixels again
  StillFrame m_latest;
  std::uint32_t m_width = 0;
  std::uint32_t m_height = 0;
  std::vector<std::uint8_t> m_ages;  // captures in a row each pixel kept its colour, at most 255
  std::uint32_t m_columns = 0;
  std::uint32_t m_rows = 0;
  std::vector<std::uint16_t> m_moving;   // per cell: pixels that changed with the latest capture
  std::vector<std::uint16_t> m_moved;    // per cell: pixels that changed with the capture before
  // The still content of the capture before against the latest's, and the
  // same one capture earlier.
  std::optional<ChangeGrid> m_recent;
  std::optional<ChangeGrid> m_earlier;
  // No pixel is younger than two captures: a further capture of the very
  // same pixels changes nothing.
  bool m_settled = false;
};

}  // namespace capture
