#include "capture/motion.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace capture {

namespace {

// Pixels are compared by their grey: a subtitle burnt into a video (or
// blended before the colours were subsampled) keeps its grey from frame to
// frame while the colour of its edges follows the picture behind it.
// A pixel kept still when its grey moved by this much at most: video
// decoding leaves still areas a level or two off at times...
constexpr int kStillTolerance = 8;
// ... and an anchor kept its grey between two captures far apart by this much.
constexpr int kKeptTolerance = 24;
// Captures in a row a pixel must have kept still to anchor: the picture
// behind text stands still by chance for one capture often, for two far
// less.
constexpr std::uint8_t kAnchorAge = 2;
// The difference of grey across a sharp edge: a glyph against its outline
// or its background (a light fill on a dark outline is 150 and more, grey
// text on a dark terminal about 100), not the soft shading of a picture.
constexpr int kEdge = 48;
// A cell's still content changed when this share of the pixels that
// anchor in either frame changed their grey (the picture behind text
// changes a fifth of them, at its edges; new text nearly all)...
constexpr double kChangedShare = 0.5;
// ... and at least this many: a few anchors come and go with the picture
// behind the text (a still patch of it by chance, an edge of the outline).
constexpr std::uint32_t kLeastChanged = 12;
// Text is dense with anchors: a cell of a subtitle's letters holds 100 to
// 230, one of a game's small chat font 40 and more, while the sharp edges
// of a slowly moving picture that stand still now and then make 10 to 50.
constexpr std::uint32_t kDenseCell = 40;
// ... and comes in lines: a group of changed cells counts when it holds a
// solid block this many columns wide and two rows tall (two letters of a
// subtitle, whose letters are 24 pixels tall and more)...
constexpr std::uint32_t kLeastColumns = 3;
// ... or, in one row, this many side by side (a long line of small text):
// the sharp edges of a busy picture that jumps or scrolls change in short
// runs and scattered cells (runs of 3 to 8 cells, measured over cellular
// automata and fractal patterns).
constexpr std::uint32_t kLeastRowRun = 10;
// Pixels of a line's box that changed their grey, as a share of the
// square of its height, from which its content counts as changed: a
// letter changes a fifth of such a square and more, a redraw of the same
// text a few pixels at its edges.
constexpr double kChangedLetter = 0.05;
// The share of a box's pixels that must stand still at both times for its
// content to be told the same over a moving picture (a subtitle's letters
// and outline fill a third of their box and more)...
constexpr double kLeastStillShare = 0.1;
// ... and the share of what stood still at either time that must have
// stood still at both: the moving picture behind text stands still by
// chance in a few places, not in a fifth of them.
constexpr double kKeptShare = 0.7;
// A picture of which less than this share moved was at rest.
constexpr double kAtRest = 0.02;

std::uint8_t grey(const std::uint8_t* p) {
  return static_cast<std::uint8_t>((77 * unsigned{p[0]} + 150 * unsigned{p[1]} + 29 * unsigned{p[2]}) >> 8);
}

std::uint8_t distance(std::uint8_t a, std::uint8_t b) { return a > b ? a - b : b - a; }

std::uint32_t cells(std::uint32_t pixels) { return (pixels + kMotionCell - 1) / kMotionCell; }

// Whether a group of changed cells (indices into a grid `columns` wide,
// `changed` marking them) is shaped like text: it holds a solid block of
// kLeastColumns cells by two rows, or a run of kLeastRowRun in one row.
bool text_shaped(const std::vector<std::size_t>& group, std::uint32_t columns, const std::vector<std::uint8_t>& changed) {
  const std::size_t total = changed.size();
  for (std::size_t c : group) {
    const std::size_t column = c % columns;
    if (column > 0 && changed[c - 1] != 0) continue;  // runs are looked at from their start
    std::uint32_t run = 0;
    while (column + run < columns && changed[c + run] != 0) ++run;
    if (run >= kLeastRowRun) return true;
    if (run < kLeastColumns || c + columns >= total) continue;
    // kLeastColumns side by side in this run with all of those below changed.
    std::uint32_t under = 0;
    for (std::uint32_t k = 0; k < run; ++k) {
      under = changed[c + columns + k] != 0 ? under + 1 : 0;
      if (under >= kLeastColumns) return true;
    }
  }
  return false;
}

// The cells an area overlaps, clipped to a grid: [first, last) columns and rows.
struct CellRange {
  std::uint32_t column_first = 0, column_last = 0, row_first = 0, row_last = 0;
};
CellRange cells_of(const Area& area, std::uint32_t columns, std::uint32_t rows) {
  CellRange r;
  if (area.width == 0 || area.height == 0) return r;
  const std::uint64_t right = std::uint64_t{area.x} + area.width, bottom = std::uint64_t{area.y} + area.height;
  r.column_first = std::min<std::uint32_t>(area.x / kMotionCell, columns);
  r.row_first = std::min<std::uint32_t>(area.y / kMotionCell, rows);
  r.column_last = static_cast<std::uint32_t>(std::min<std::uint64_t>((right + kMotionCell - 1) / kMotionCell, columns));
  r.row_last = static_cast<std::uint32_t>(std::min<std::uint64_t>((bottom + kMotionCell - 1) / kMotionCell, rows));
  return r;
}

}  // namespace

ChangeGrid ChangeGrid::between(const StillFrame& before, const StillFrame& after) {
  ChangeGrid grid;
  grid.m_columns = cells(after.width);
  grid.m_rows = cells(after.height);
  const std::size_t pixels = std::size_t{after.width} * after.height;
  if (before.width != after.width || before.height != after.height || !before.has_anchors() || !after.has_anchors() ||
      before.grey == nullptr || after.grey == nullptr || before.grey->size() != pixels ||
      after.grey->size() != pixels || before.anchors->size() != pixels || after.anchors->size() != pixels) {
    grid.m_everywhere = true;
    return grid;
  }
  // Counted in half cells (a cell's width, half its height), which make
  // up two grids of whole cells: one aligned with the picture's top and one
  // half a cell lower. A line of text 24 to 32 pixels tall can fall across
  // three rows of one grid, its middle row alone dense with its anchors;
  // it then fills two rows of the other.
  const std::uint32_t half = kMotionCell / 2;
  const std::uint32_t columns = grid.m_columns;
  const std::uint32_t half_rows = (after.height + half - 1) / half;
  const std::size_t n_half = std::size_t{columns} * half_rows;
  // Per half cell: the anchors of each frame, and of the pixels that anchor
  // in either, those whose grey differs between the two. A pixel that
  // anchors in one frame only but shows the same grey in both did not
  // change: text read before its letters stood still long enough to anchor
  // is the same text once they do.
  std::vector<std::uint32_t> anchors_before(n_half, 0), anchors_after(n_half, 0), either(n_half, 0), differ(n_half, 0);
  const std::uint8_t* ab = before.anchors->data();
  const std::uint8_t* aa = after.anchors->data();
  const std::uint8_t* gb = before.grey->data();
  const std::uint8_t* ga = after.grey->data();
  const std::uint32_t W = after.width;
  for (std::uint32_t y = 0; y < after.height; ++y) {
    const std::size_t row = std::size_t{y} * W;
    const std::size_t half_row = std::size_t{y / half} * columns;
    for (std::uint32_t x0 = 0; x0 < W; x0 += kMotionCell) {
      // One cell's part of the row: counted in registers, without branches.
      const std::uint32_t x1 = std::min(W, x0 + kMotionCell);
      std::uint32_t was = 0, is = 0, any = 0, moved = 0;
      for (std::uint32_t x = x0; x < x1; ++x) {
        const std::size_t i = row + x;
        const std::uint32_t one = ab[i], other = aa[i], either_one = one | other;
        was += one;
        is += other;
        any += either_one;
        moved += either_one & (distance(gb[i], ga[i]) > kKeptTolerance ? 1u : 0u);
      }
      const std::size_t c = half_row + x0 / kMotionCell;
      anchors_before[c] += was;
      anchors_after[c] += is;
      either[c] += any;
      differ[c] += moved;
    }
  }

  // The cells of one grid whose still content changed and that lie in
  // groups shaped like text: rows of whole cells made of half rows `first`
  // and `first` + 1 (the offset grid starts at half row 1).
  auto changed_cells = [&](std::uint32_t first) {
    const std::uint32_t rows = half_rows > first ? (half_rows - first + 1) / 2 : 0;
    const std::size_t n = std::size_t{columns} * rows;
    std::vector<std::uint8_t> changed_alone(n, 0);
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t k = 0; k < columns; ++k) {
        auto sum = [&](const std::vector<std::uint32_t>& counts) {
          const std::uint32_t h = first + 2 * r;
          std::uint32_t total = counts[std::size_t{h} * columns + k];
          if (h + 1 < half_rows) total += counts[std::size_t{h + 1} * columns + k];
          return total;
        };
        const std::uint32_t most = std::max(sum(anchors_before), sum(anchors_after));
        const double bound = std::max<double>(kLeastChanged, kChangedShare * sum(either));
        changed_alone[std::size_t{r} * columns + k] = most >= kDenseCell && sum(differ) >= bound ? 1 : 0;
      }
    }
    std::vector<std::uint8_t> text(n, 0), seen(n, 0);
    std::vector<std::size_t> group, stack;
    for (std::size_t start = 0; start < n; ++start) {
      if (changed_alone[start] == 0 || seen[start] != 0) continue;
      group.clear();
      stack.assign(1, start);
      seen[start] = 1;
      // Groups of changed cells, touching at sides or corners.
      while (!stack.empty()) {
        const std::size_t c = stack.back();
        stack.pop_back();
        group.push_back(c);
        const auto row = static_cast<std::uint32_t>(c / columns);
        const auto column = static_cast<std::uint32_t>(c % columns);
        for (std::uint32_t r = row > 0 ? row - 1 : 0; r <= row + 1 && r < rows; ++r)
          for (std::uint32_t k = column > 0 ? column - 1 : 0; k <= column + 1 && k < columns; ++k) {
            const std::size_t d = std::size_t{r} * columns + k;
            if (changed_alone[d] != 0 && seen[d] == 0) seen[d] = 1, stack.push_back(d);
          }
      }
      if (!text_shaped(group, columns, changed_alone)) continue;
      for (std::size_t c : group) text[c] = 1;
    }
    return text;
  };
  grid.m_changed = changed_cells(0);
  grid.m_changed.resize(std::size_t{columns} * grid.m_rows, 0);
  // A cell of the offset grid covers the lower half of a cell of the aligned
  // one and the upper half of the next.
  const std::vector<std::uint8_t> offset = changed_cells(1);
  for (std::size_t c = 0; c < offset.size(); ++c) {
    if (offset[c] == 0) continue;
    grid.m_changed[c] = 1;
    if (c + columns < grid.m_changed.size()) grid.m_changed[c + columns] = 1;
  }
  return grid;
}

bool ChangeGrid::changed(const Area& area) const { return changed_box(area).has_value(); }

std::optional<Area> ChangeGrid::changed_box(const Area& area) const {
  const CellRange r = cells_of(area, m_columns, m_rows);
  std::optional<CellRange> found;
  for (std::uint32_t row = r.row_first; row < r.row_last; ++row) {
    for (std::uint32_t column = r.column_first; column < r.column_last; ++column) {
      if (!m_everywhere && m_changed[std::size_t{row} * m_columns + column] == 0) continue;
      if (!found) found = CellRange{column, column + 1, row, row + 1};
      found->column_first = std::min(found->column_first, column);
      found->column_last = std::max(found->column_last, column + 1);
      found->row_last = row + 1;
    }
  }
  if (!found) return std::nullopt;
  const std::uint64_t right = std::uint64_t{area.x} + area.width, bottom = std::uint64_t{area.y} + area.height;
  const std::uint64_t left = std::max<std::uint64_t>(std::uint64_t{found->column_first} * kMotionCell, area.x);
  const std::uint64_t top = std::max<std::uint64_t>(std::uint64_t{found->row_first} * kMotionCell, area.y);
  const std::uint64_t far_x = std::min<std::uint64_t>(std::uint64_t{found->column_last} * kMotionCell, right);
  const std::uint64_t far_y = std::min<std::uint64_t>(std::uint64_t{found->row_last} * kMotionCell, bottom);
  return Area{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(far_x - left),
              static_cast<std::uint32_t>(far_y - top)};
}

bool shows_same_content(const StillFrame& before, const StillFrame& after, const Area& area) {
  const std::size_t pixels = std::size_t{after.width} * after.height;
  if (before.width != after.width || before.height != after.height || before.grey == nullptr ||
      after.grey == nullptr || before.grey->size() != pixels || after.grey->size() != pixels)
    return false;
  const auto right = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{area.x} + area.width, after.width));
  const auto bottom = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{area.y} + area.height, after.height));
  if (area.x >= right || area.y >= bottom) return false;
  const std::uint8_t* gb = before.grey->data();
  const std::uint8_t* ga = after.grey->data();
  const double height = bottom - area.y;
  const double area_pixels = double(right - area.x) * height;
  // One letter changed in a line changes a good part of a square of the
  // line's height; what differs less is the noise of a redraw.
  const double letter = kChangedLetter * height * height;

  std::uint64_t differing = 0;
  for (std::uint32_t y = area.y; y < bottom; ++y) {
    const std::size_t row = std::size_t{y} * after.width;
    for (std::uint32_t x = area.x; x < right; ++x)
      differing += distance(gb[row + x], ga[row + x]) > kStillTolerance ? 1 : 0;
  }
  if (static_cast<double>(differing) < letter) return true;
  if (before.ages == nullptr || after.ages == nullptr || before.ages->size() != pixels || after.ages->size() != pixels)
    return false;

  // What each frame shows that stands still: all of it where the picture
  // was at rest (nothing the size of a letter moved with that capture),
  // else what kept its grey for two captures (text over a moving picture;
  // the picture stands still by chance in a few places for one capture,
  // seldom for two).
  const std::uint8_t* ab = before.ages->data();
  const std::uint8_t* aa = after.ages->data();
  std::uint64_t young_before = 0, young_after = 0;
  for (std::uint32_t y = area.y; y < bottom; ++y) {
    const std::size_t row = std::size_t{y} * after.width;
    for (std::uint32_t x = area.x; x < right; ++x) {
      young_before += ab[row + x] == 0 ? 1 : 0;
      young_after += aa[row + x] == 0 ? 1 : 0;
    }
  }
  const std::uint8_t least_before = static_cast<double>(young_before) < letter ? 0 : kAnchorAge;
  const std::uint8_t least_after = static_cast<double>(young_after) < letter ? 0 : kAnchorAge;
  // Two pictures at rest compare as closely as two captures in a row; over
  // a moving picture, text keeps its grey less closely from frame to frame.
  const int tolerance = least_before == 0 && least_after == 0 ? kStillTolerance : kKeptTolerance;
  std::uint64_t still_before = 0, still_after = 0, still_both = 0, changed_while_still = 0;
  for (std::uint32_t y = area.y; y < bottom; ++y) {
    const std::size_t row = std::size_t{y} * after.width;
    for (std::uint32_t x = area.x; x < right; ++x) {
      const std::size_t i = row + x;
      const std::uint32_t one = ab[i] >= least_before ? 1 : 0, other = aa[i] >= least_after ? 1 : 0;
      const std::uint32_t both = one & other;
      still_before += one;
      still_after += other;
      still_both += both;
      changed_while_still += both & (distance(gb[i], ga[i]) > tolerance ? 1u : 0u);
    }
  }
  // What stood still at both times kept its grey (where other text took
  // the place, the pixels of both texts stand still and differ), and most
  // of what stood still in a frame over a moving picture stood still in the
  // other too (text that went leaves its place to the moving picture, text
  // that came took it from it).
  std::uint64_t moving_still = 0;
  if (least_before != 0) moving_still = std::max(moving_still, still_before);
  if (least_after != 0) moving_still = std::max(moving_still, still_after);
  const double both = static_cast<double>(still_both);
  return static_cast<double>(changed_while_still) < letter && both >= kLeastStillShare * area_pixels &&
         both >= kKeptShare * static_cast<double>(moving_still);
}

StillFrame with_areas(const StillFrame& base, const StillFrame& fresh, const std::vector<Area>& areas) {
  const std::size_t pixels = std::size_t{fresh.width} * fresh.height;
  auto whole = [pixels](const std::shared_ptr<const std::vector<std::uint8_t>>& plane) {
    return plane != nullptr && plane->size() == pixels;
  };
  if (base.width != fresh.width || base.height != fresh.height || !whole(base.grey) || !whole(base.anchors) ||
      !whole(base.ages) || !whole(fresh.grey) || !whole(fresh.anchors) || !whole(fresh.ages))
    return fresh;
  auto merged = [&](const std::vector<std::uint8_t>& from, const std::vector<std::uint8_t>& into) {
    auto out = std::make_shared<std::vector<std::uint8_t>>(into);
    for (const Area& a : areas) {
      const auto right = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a.x} + a.width, fresh.width));
      const auto bottom = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a.y} + a.height, fresh.height));
      for (std::uint32_t y = a.y; y < bottom && a.x < right; ++y) {
        const std::size_t row = std::size_t{y} * fresh.width;
        std::copy(from.begin() + static_cast<std::ptrdiff_t>(row + a.x),
                  from.begin() + static_cast<std::ptrdiff_t>(row + right), out->begin() + static_cast<std::ptrdiff_t>(row + a.x));
      }
    }
    return std::shared_ptr<const std::vector<std::uint8_t>>(std::move(out));
  };
  return StillFrame{fresh.width, fresh.height, merged(*fresh.grey, *base.grey), merged(*fresh.anchors, *base.anchors),
                    merged(*fresh.ages, *base.ages)};
}

void Motion::reset() { *this = Motion(); }

void Motion::add(const common::RgbaImage& image) {
  if (!image.well_formed() || image.width == 0 || image.height == 0) {
    reset();
    return;
  }
  const bool continues = image.width == m_width && image.height == m_height && m_latest.grey != nullptr;
  if (continues && m_settled && image.pixels.shares_with(m_previous.pixels)) {
    // The very same pixels once more, every one of them still for two
    // captures already: ages only grow, the anchors stay, nothing stirs.
    m_earlier = std::move(m_recent);
    m_recent.reset();
    return;
  }

  const std::size_t pixels = std::size_t{image.width} * image.height;
  auto grey_plane = std::make_shared<std::vector<std::uint8_t>>(pixels);
  std::uint8_t* g = grey_plane->data();
  {
    const std::uint8_t* __restrict p = image.pixels.data();
    std::uint8_t* __restrict out = g;
    for (std::size_t i = 0; i < pixels; ++i) out[i] = grey(p + 4 * i);
  }
  m_previous = image;
  if (!continues) {
    m_width = image.width;
    m_height = image.height;
    m_columns = cells(m_width);
    m_rows = cells(m_height);
    m_ages.assign(pixels, 0);
    m_latest = StillFrame{m_width, m_height, std::move(grey_plane), nullptr, nullptr};
    // A first capture has nothing to be still against, nor to have moved from.
    m_moving.assign(std::size_t{m_columns} * m_rows, 0);
    m_moved.assign(m_moving.size(), 0);
    m_recent.reset();
    m_earlier.reset();
    m_settled = false;
    return;
  }

  m_moved.swap(m_moving);
  std::fill(m_moving.begin(), m_moving.end(), 0);
  const std::uint8_t* before = m_latest.grey->data();
  std::uint8_t* ages = m_ages.data();
  // Loops of byte arithmetic without branches, row by row, which the
  // compiler turns into vector code: this runs on every capture of a
  // moving picture.
  std::vector<std::uint8_t> moved_row(m_width), old_enough(pixels), edge(m_width);
  std::uint8_t youngest = 255;
  for (std::uint32_t y = 0; y < m_height; ++y) {
    const std::size_t row = std::size_t{y} * m_width;
    // (Bytes alias everything: without restrict the compiler keeps to one
    // pixel at a time.)
    const std::uint8_t* __restrict grey_now = g + row;
    const std::uint8_t* __restrict grey_before = before + row;
    std::uint8_t* __restrict age_of = ages + row;
    std::uint8_t* __restrict moved_at = moved_row.data();
    std::uint8_t* __restrict anchors_may = old_enough.data() + row;
    for (std::uint32_t x = 0; x < m_width; ++x) {
      const std::uint8_t moved = distance(grey_now[x], grey_before[x]) > kStillTolerance ? 1 : 0;
      const std::uint8_t age = age_of[x];
      const std::uint8_t older = static_cast<std::uint8_t>(age + (age != 255 ? 1 : 0));
      const std::uint8_t now = moved ? 0 : older;
      age_of[x] = now;
      moved_at[x] = moved;
      anchors_may[x] = now >= kAnchorAge ? 1 : 0;
      youngest = std::min(youngest, now);
    }
    const std::size_t cell_row = std::size_t{y / kMotionCell} * m_columns;
    for (std::uint32_t x0 = 0; x0 < m_width; x0 += kMotionCell) {
      const std::uint32_t x1 = std::min(m_width, x0 + kMotionCell);
      std::uint32_t moving = 0;
      for (std::uint32_t x = x0; x < x1; ++x) moving += moved_row[x];
      m_moving[cell_row + x0 / kMotionCell] += static_cast<std::uint16_t>(moving);
    }
  }

  // Anchors: still pixels across a sharp edge from a still neighbour, to
  // the right or below; both sides of the edge count.
  auto anchors = std::make_shared<std::vector<std::uint8_t>>(pixels, 0);
  std::uint8_t* mark = anchors->data();
  const std::uint8_t* ok = old_enough.data();
  for (std::uint32_t y = 0; y < m_height; ++y) {
    const std::size_t row = std::size_t{y} * m_width;
    const std::uint8_t* __restrict ok_here = ok + row;
    const std::uint8_t* __restrict grey_here = g + row;
    std::uint8_t* __restrict mark_here = mark + row;
    std::uint8_t* __restrict edge_at = edge.data();
    // edge[x]: an edge between x and x + 1.
    for (std::uint32_t x = 0; x + 1 < m_width; ++x)
      edge_at[x] = ok_here[x] & ok_here[x + 1] & (distance(grey_here[x], grey_here[x + 1]) >= kEdge ? 1 : 0);
    edge_at[m_width - 1] = 0;
    mark_here[0] |= edge_at[0];
    for (std::uint32_t x = 1; x < m_width; ++x) mark_here[x] |= edge_at[x] | edge_at[x - 1];
    if (y + 1 == m_height) break;
    const std::uint8_t* __restrict ok_below = ok_here + m_width;
    const std::uint8_t* __restrict grey_below = grey_here + m_width;
    std::uint8_t* __restrict mark_below = mark_here + m_width;
    for (std::uint32_t x = 0; x < m_width; ++x) {
      const std::uint8_t below = ok_here[x] & ok_below[x] & (distance(grey_here[x], grey_below[x]) >= kEdge ? 1 : 0);
      mark_here[x] |= below;
      mark_below[x] |= below;
    }
  }
  StillFrame latest{m_width, m_height, std::move(grey_plane), std::move(anchors),
                    std::make_shared<const std::vector<std::uint8_t>>(m_ages)};
  m_earlier = std::move(m_recent);
  if (m_latest.has_anchors()) m_recent = ChangeGrid::between(m_latest, latest);
  else m_recent.reset();
  m_latest = std::move(latest);
  m_settled = youngest >= 2;
}

template <typename F>
void Motion::for_cells(const Area& area, F&& f) const {
  const CellRange r = cells_of(area, m_columns, m_rows);
  for (std::uint32_t row = r.row_first; row < r.row_last; ++row)
    for (std::uint32_t column = r.column_first; column < r.column_last; ++column)
      f(std::size_t{row} * m_columns + column, column, row);
}

bool Motion::stirring(const Area& area) const {
  if (m_recent && m_recent->changed(area)) return true;
  // On a picture that was at rest: pixels that just began to change where
  // nothing moved before, content arriving (letters typed out) that is not
  // yet still itself. (Over a moving picture, cells start and stop moving
  // all the time.)
  if (share_of(m_moved, Area{0, 0, m_width, m_height}) >= kAtRest) return false;
  bool arriving = false;
  for_cells(area, [&](std::size_t c, std::uint32_t, std::uint32_t) {
    arriving = arriving || (m_moved[c] == 0 && m_moving[c] >= kLeastChanged);
  });
  return arriving;
}

bool Motion::settling(const Area& area) const { return stirring(area) || (m_earlier && m_earlier->changed(area)); }

double Motion::anchored_share(const Area& area) const {
  if (!m_latest.has_anchors() || area.width == 0 || area.height == 0) return 0;
  const std::uint32_t right = std::min(m_width, area.x + area.width), bottom = std::min(m_height, area.y + area.height);
  if (area.x >= right || area.y >= bottom) return 0;
  const std::uint8_t* anchors = m_latest.anchors->data();
  std::uint64_t count = 0;
  for (std::uint32_t y = area.y; y < bottom; ++y) {
    const std::uint8_t* row = anchors + std::size_t{y} * m_width;
    for (std::uint32_t x = area.x; x < right; ++x) count += row[x];
  }
  return static_cast<double>(count) / (double(right - area.x) * double(bottom - area.y));
}

double Motion::share_of(const std::vector<std::uint16_t>& counts, const Area& area) const {
  std::uint64_t moving = 0, total = 0;
  for_cells(area, [&](std::size_t c, std::uint32_t column, std::uint32_t row) {
    moving += counts[c];
    const std::uint32_t w = std::min(kMotionCell, m_width - column * kMotionCell);
    const std::uint32_t h = std::min(kMotionCell, m_height - row * kMotionCell);
    total += std::uint64_t{w} * h;
  });
  return total == 0 ? 0.0 : static_cast<double>(moving) / static_cast<double>(total);
}

double Motion::moving_share(const Area& area) const { return share_of(m_moving, area); }

bool Motion::keeps_moving(const Area& area, double share) const {
  return share_of(m_moving, area) >= share && share_of(m_moved, area) >= share;
}

}  // namespace capture
