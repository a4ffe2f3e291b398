#include "capture/motion.h"

#include <algorithm>
#include <cstdlib>

namespace capture {

namespace {

// A pixel kept its colour when its channels moved by this much in all:
// video decoding leaves still areas a level or two off at times.
constexpr int kStillTolerance = 12;
// The difference of grey across a sharp edge: a glyph against its outline
// or its background (a light fill on a dark outline is 150 and more, grey
// text on a dark terminal about 100), not the soft shading of a picture.
constexpr int kEdge = 48;
// A cell's still content changed when this share of its anchors did...
constexpr double kChangedShare = 0.35;
// ... and at least this many: a few anchors come and go with the picture
// behind the text (a still patch of it by chance, an edge of the outline).
constexpr std::uint32_t kLeastChanged = 12;
// A cell stirs when this many of its pixels left a still state.
constexpr std::uint16_t kLeastStirred = 12;

int difference(const std::uint8_t* a, const std::uint8_t* b) {
  return std::abs(int{a[0]} - int{b[0]}) + std::abs(int{a[1]} - int{b[1]}) + std::abs(int{a[2]} - int{b[2]});
}

int grey(const std::uint8_t* p) { return (77 * int{p[0]} + 150 * int{p[1]} + 29 * int{p[2]}) >> 8; }

std::uint32_t cells(std::uint32_t pixels) { return (pixels + kMotionCell - 1) / kMotionCell; }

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

bool cell_inside(std::uint32_t column, std::uint32_t row, const Area& area) {
  const std::uint64_t left = std::uint64_t{column} * kMotionCell, top = std::uint64_t{row} * kMotionCell;
  return left >= area.x && top >= area.y && left + kMotionCell <= std::uint64_t{area.x} + area.width &&
         top + kMotionCell <= std::uint64_t{area.y} + area.height;
}

}  // namespace

ChangeGrid ChangeGrid::between(const StillFrame& before, const StillFrame& after) {
  ChangeGrid grid;
  const common::RgbaImage& a = before.image;
  const common::RgbaImage& b = after.image;
  grid.m_columns = cells(b.width);
  grid.m_rows = cells(b.height);
  if (a.width != b.width || a.height != b.height || !before.has_anchors() || !after.has_anchors() ||
      !a.well_formed() || !b.well_formed()) {
    grid.m_everywhere = true;
    return grid;
  }
  const std::size_t n = std::size_t{grid.m_columns} * grid.m_rows;
  grid.m_changed.assign(n, 0);
  grid.m_anchored.assign(n, 0);

  std::vector<std::uint32_t> anchors_before(n, 0), anchors_after(n, 0), kept(n, 0);
  const std::uint8_t* ab = before.anchors->data();
  const std::uint8_t* aa = after.anchors->data();
  for (std::uint32_t y = 0; y < b.height; ++y) {
    const std::size_t row = std::size_t{y} * b.width;
    const std::size_t cell_row = std::size_t{y / kMotionCell} * grid.m_columns;
    for (std::uint32_t x = 0; x < b.width; ++x) {
      const std::uint8_t was = ab[row + x], is = aa[row + x];
      if ((was | is) == 0) continue;
      const std::size_t c = cell_row + x / kMotionCell;
      anchors_before[c] += was;
      anchors_after[c] += is;
      if (was && is && difference(a.pixel(x, y), b.pixel(x, y)) <= kStillTolerance) ++kept[c];
    }
  }
  for (std::size_t c = 0; c < n; ++c) {
    const std::uint32_t changed = (anchors_before[c] - kept[c]) + (anchors_after[c] - kept[c]);
    const double bound = std::max<double>(kLeastChanged, kChangedShare * std::max(anchors_before[c], anchors_after[c]));
    grid.m_changed[c] = changed >= bound ? 1 : 0;
    grid.m_anchored[c] = anchors_before[c] >= kLeastChanged && anchors_after[c] >= kLeastChanged ? 1 : 0;
  }
  return grid;
}

bool ChangeGrid::changed(const Area& area, const std::vector<Area>& except) const {
  const CellRange r = cells_of(area, m_columns, m_rows);
  for (std::uint32_t row = r.row_first; row < r.row_last; ++row) {
    for (std::uint32_t column = r.column_first; column < r.column_last; ++column) {
      if (!m_everywhere && m_changed[std::size_t{row} * m_columns + column] == 0) continue;
      const bool excepted =
          std::any_of(except.begin(), except.end(), [&](const Area& e) { return cell_inside(column, row, e); });
      if (!excepted) return true;
    }
  }
  return false;
}

bool ChangeGrid::shows_same(const Area& area) const {
  if (m_everywhere) return false;
  const CellRange r = cells_of(area, m_columns, m_rows);
  bool anchored = false;
  for (std::uint32_t row = r.row_first; row < r.row_last; ++row) {
    for (std::uint32_t column = r.column_first; column < r.column_last; ++column) {
      const std::size_t c = std::size_t{row} * m_columns + column;
      if (m_changed[c] != 0) return false;
      anchored = anchored || m_anchored[c] != 0;
    }
  }
  return anchored;
}

void Motion::reset() { *this = Motion(); }

void Motion::add(const common::RgbaImage& image) {
  if (!image.well_formed() || image.width == 0 || image.height == 0) {
    reset();
    return;
  }
  const bool continues = image.width == m_width && image.height == m_height && !m_previous.pixels.empty();
  if (continues && m_settled && image.pixels.shares_with(m_previous.pixels)) return;

  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (!continues) {
    m_width = image.width;
    m_height = image.height;
    m_columns = cells(m_width);
    m_rows = cells(m_height);
    m_ages.assign(pixels, 0);
    m_previous = image;
    m_latest = StillFrame{image, nullptr};
    // A first capture has nothing to be still against, nor to have moved from.
    m_moving.assign(std::size_t{m_columns} * m_rows, 0);
    m_moved.assign(m_moving.size(), 0);
    m_stirred.assign(m_moving.size(), 0);
    m_settled = false;
    return;
  }

  // Read through a const view: the non-const pixel() would make the
  // previous capture's shared buffer a copy of its own.
  const common::RgbaImage& previous = m_previous;
  m_moved.swap(m_moving);
  std::fill(m_moving.begin(), m_moving.end(), 0);
  std::fill(m_stirred.begin(), m_stirred.end(), 0);
  bool settled = true;
  for (std::uint32_t y = 0; y < m_height; ++y) {
    const std::size_t row = std::size_t{y} * m_width;
    const std::size_t cell_row = std::size_t{y / kMotionCell} * m_columns;
    const std::uint8_t* now = image.pixel(0, y);
    const std::uint8_t* before = previous.pixel(0, y);
    for (std::uint32_t x = 0; x < m_width; ++x) {
      std::uint8_t& age = m_ages[row + x];
      if (difference(now + std::size_t{x} * 4, before + std::size_t{x} * 4) <= kStillTolerance) {
        if (age < 255) ++age;
      } else {
        const std::size_t c = cell_row + x / kMotionCell;
        ++m_moving[c];
        if (age >= 2) ++m_stirred[c];
        age = 0;
      }
      if (age < 2) settled = false;
    }
  }

  // Anchors: still pixels across a sharp edge from a still neighbour, to
  // the right or below; both sides of the edge count.
  auto anchors = std::make_shared<std::vector<std::uint8_t>>(pixels, 0);
  std::uint8_t* mark = anchors->data();
  for (std::uint32_t y = 0; y < m_height; ++y) {
    const std::size_t row = std::size_t{y} * m_width;
    const std::uint8_t* here = image.pixel(0, y);
    const std::uint8_t* below = y + 1 < m_height ? image.pixel(0, y + 1) : nullptr;
    for (std::uint32_t x = 0; x < m_width; ++x) {
      if (m_ages[row + x] == 0) continue;
      const int g = grey(here + std::size_t{x} * 4);
      if (x + 1 < m_width && m_ages[row + x + 1] != 0 && std::abs(g - grey(here + std::size_t{x + 1} * 4)) >= kEdge) {
        mark[row + x] = 1;
        mark[row + x + 1] = 1;
      }
      if (below != nullptr && m_ages[row + m_width + x] != 0 && std::abs(g - grey(below + std::size_t{x} * 4)) >= kEdge) {
        mark[row + x] = 1;
        mark[row + m_width + x] = 1;
      }
    }
  }
  m_previous = image;
  m_latest = StillFrame{image, std::move(anchors)};
  m_settled = settled;
}

template <typename F>
void Motion::for_cells(const Area& area, F&& f) const {
  const CellRange r = cells_of(area, m_columns, m_rows);
  for (std::uint32_t row = r.row_first; row < r.row_last; ++row)
    for (std::uint32_t column = r.column_first; column < r.column_last; ++column)
      f(std::size_t{row} * m_columns + column, column, row);
}

bool Motion::stirring(const Area& area) const {
  bool stirs = false;
  for_cells(area, [&](std::size_t c, std::uint32_t, std::uint32_t) { stirs = stirs || m_stirred[c] >= kLeastStirred; });
  return stirs;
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
