/*
 * Turns dark-pixel components into column candidates, adds the detector's tall boxes that touch
 * none of them, and has each candidate that passes the cheap checks read in two forms: the upright
 * crop, and its glyph rows laid side by side. Readings compete per language by length times
 * confidence. A winning reflow reading displaces the rotated one, and the outcome replaces the
 * lines of the result whose centres lie in the region. The checks look at the primary lines and
 * not at the growing result, so an accepted column does not block a later one. Boxes pass through
 * three spaces: frame, crop and turned canvas.
 */
#include "ocr-helper/vertical.h"

#include <algorithm>
#include <cmath>

#include "common/unicode.h"

namespace ocr_helper {

namespace {

// The order is a contract: runs are matched to languages by index, and on an equal score the
// earlier language wins.
constexpr Language kColumnLanguages[] = {Language::ChineseSimplified, Language::ChineseTraditional,
                                         Language::Japanese};
// A share of the narrower rectangle's width, to be exceeded: widths 20 and 30 join only when they
// overlap by more than 4 pixels.
constexpr double kColumnOverlap = 0.2;
constexpr double kMinColumnWidth = 8;
constexpr std::size_t kMinGlyphRows = 3;
constexpr double kRowGap = 3.0;
constexpr double kRegionGrowth = 2;
constexpr double kWideRatio = 1.8;
constexpr float kConfidentHorizontal = 0.5f;
constexpr double kNativeColumnShare = 0.8;
constexpr int kCellGap = 4;
constexpr int kCanvasMargin = 8;
// A candidate that the text detector's boxes cover less than this share of
// is no text: over busy pictures the dark pixels form tall groups by
// chance, and their readings were junk at every confidence.
constexpr double kDetectedShare = 0.5;

// A line without a confidence counts as 0, so it adds nothing to a score and pulls a joined line
// down to 0.
float confidence_or_zero(const Line& line) { return line.confidence.value_or(0.0f); }

std::string stage_name(std::string_view stage, Language language, bool failed) {
  std::string name(stage);
  name += '-';
  name += language_code(language);
  if (failed) name += "-error";
  return name;
}

// The canvas of the reflow attempt: the glyph rows side by side, each centred
// in a square cell.
GrayImage reflow_canvas(const GrayImage& gray, const std::vector<Rect>& rows, const Rect& candidate) {
  double widest = 0;
  for (const Rect& row : rows) widest = std::max(widest, row.width);
  // Taking the widest row into account keeps the horizontal centring offset from going negative.
  // Three rows with a cell of 30 give a canvas of 3 × 34 + 16 = 118 by 46 pixels.
  const int cell = static_cast<int>(std::ceil(std::max(candidate.width, widest)));
  GrayImage canvas;
  canvas.width = static_cast<int>(rows.size()) * (cell + kCellGap) + 2 * kCanvasMargin;
  canvas.height = cell + 2 * kCanvasMargin;
  canvas.pixels.assign(static_cast<std::size_t>(canvas.width) * canvas.height, 255);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto piece = crop(gray, integral(rows[i]));
    // A row that cannot be cropped leaves its cell blank; the later rows keep their places.
    if (!piece) continue;
    const int left = static_cast<int>(i) * (cell + kCellGap) + kCanvasMargin +
                     static_cast<int>((cell - rows[i].width) / 2);
    // This offset is negative for a row taller than the cell. With a cell of 20, a row 50 high
    // starts at 8 - 15 = -7, so the bounds checks below cut it at the canvas edges.
    const int top = kCanvasMargin + static_cast<int>((cell - rows[i].height) / 2);
    for (int y = 0; y < piece->height; ++y) {
      const int cy = top + y;
      if (cy < 0 || cy >= canvas.height) continue;
      for (int x = 0; x < piece->width; ++x) {
        const int cx = left + x;
        if (cx < 0 || cx >= canvas.width) continue;
        canvas.pixels[static_cast<std::size_t>(cy) * canvas.width + cx] = piece->at(x, y);
      }
    }
  }
  return canvas;
}

}  // namespace

std::vector<Rect> ink_components(const Frame& frame) {
  const std::uint64_t w = frame.width;
  const std::uint64_t h = frame.height;
  // Both sides were widened to 64 bits, so the product cannot overflow. Past the cap no ink
  // columns arise, but the detector's tall boxes can still become candidates.
  if (w * h > kInkPixelCap || w == 0 || h == 0) return {};
  std::vector<std::uint8_t> ink = ink_mask(frame);  // 1 = ink; becomes 2 once visited
  std::vector<Rect> out;
  std::vector<std::uint64_t> stack;
  const std::uint64_t max_width = w / 2;
  const std::uint64_t max_height = h * 7 / 10;
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      if (ink[y * w + x] != 1) continue;
      // Pixels are marked when pushed, not when popped, so each enters the stack at most once
      // however many neighbours reach it.
      ink[y * w + x] = 2;
      stack.assign(1, y * w + x);
      std::uint64_t count = 0, x0 = x, x1 = x, y0 = y, y1 = y;
      while (!stack.empty()) {
        const std::uint64_t p = stack.back();
        stack.pop_back();
        ++count;
        const std::uint64_t px = p % w, py = p / w;
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const std::int64_t nx = static_cast<std::int64_t>(px) + dx;
            const std::int64_t ny = static_cast<std::int64_t>(py) + dy;
            if (nx < 0 || ny < 0 || nx >= static_cast<std::int64_t>(w) || ny >= static_cast<std::int64_t>(h)) continue;
            const std::uint64_t q = static_cast<std::uint64_t>(ny) * w + static_cast<std::uint64_t>(nx);
            if (ink[q] == 1) {
              ink[q] = 2;
              stack.push_back(q);
            }
          }
        }
      }
      const std::uint64_t cw = x1 - x0 + 1, ch = y1 - y0 + 1;
      // Drops specks and strokes one pixel thin, and shapes too large for a glyph: in a 1000 by
      // 500 frame a component must be narrower than 500 and lower than 350.
      if (count >= 3 && cw >= 2 && cw < max_width && ch >= 2 && ch < max_height) {
        out.push_back(Rect{double(x0), double(y0), double(cw), double(ch)});
      }
    }
  }
  return out;
}

std::vector<Rect> row_bands(std::vector<Rect> rects) {
  // With the tops in ascending order, only the last row can still take a rectangle, so one
  // comparison each is enough. A row with its bottom at 20 takes a top at 23, and one at 24 opens
  // the next row. The bottom moves down as members join.
  std::stable_sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) { return a.min_y() < b.min_y(); });
  std::vector<Rect> rows;
  for (const Rect& r : rects) {
    if (rows.empty() || r.min_y() > rows.back().max_y() + kRowGap) {
      rows.push_back(r);
    } else {
      rows.back() = rect_union(rows.back(), r);
    }
  }
  return rows;
}

std::vector<std::vector<Rect>> columns_from_components(const std::vector<Rect>& components) {
  // A group is the component that opened it followed by the members of the
  // groups it took in, in the order it took them. Taking a group in only
  // links it, and the member lists are laid out once at the end: copying
  // them on every merge made a frame of fine dots under a wide bar (230,000
  // components joining one group) take 20 s.
  struct Node {
    Rect component;
    std::vector<std::size_t> taken;  // nodes of the groups taken in, in order
  };
  struct Group {
    std::size_t node;
    Rect rect;
  };
  std::vector<Node> nodes;
  nodes.reserve(components.size());
  std::vector<Group> groups;
  for (const Rect& c : components) {
    nodes.push_back({c, {}});
    Group fresh{nodes.size() - 1, c};
    // Keeps the groups pairwise below the overlap limit: the new group absorbs whatever it
    // overlaps and is added only once a full sweep finds nothing more.
    for (std::size_t i = 0; i < groups.size();) {
      const Rect& u = groups[i].rect;
      const double overlap = std::min(fresh.rect.max_x(), u.max_x()) - std::max(fresh.rect.min_x(), u.min_x());
      if (overlap <= kColumnOverlap * std::min(fresh.rect.width, u.width)) {
        ++i;
        continue;
      }
      nodes[fresh.node].taken.push_back(groups[i].node);
      // `u` refers into `groups`, so the union has to be taken before the erase.
      fresh.rect = rect_union(u, fresh.rect);
      groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i));
      // The group may have grown wider, so groups already passed over can overlap it now; the
      // sweep starts again.
      i = 0;
    }
    groups.push_back(fresh);
  }
  // Walks the links with its own stack, so a long chain of merges cannot exhaust the call stack.
  // Pushing the taken groups in reverse makes the first one taken come out first: a node that took
  // 2 and then 4 yields itself, all of 2, then all of 4.
  auto members_of = [&](std::size_t root) {
    std::vector<Rect> out;
    std::vector<std::size_t> pending{root};
    while (!pending.empty()) {
      const Node& node = nodes[pending.back()];
      pending.pop_back();
      out.push_back(node.component);
      pending.insert(pending.end(), node.taken.rbegin(), node.taken.rend());
    }
    return out;
  };
  std::vector<std::vector<Rect>> kept;
  for (const Group& g : groups) {
    // The shape test comes first, so member lists are built only for tall groups. A group 10 wide
    // must be at least 24 high.
    if (g.rect.width < kMinColumnWidth || g.rect.height < kTallRatio * g.rect.width) continue;
    std::vector<Rect> members = members_of(g.node);
    if (row_bands(members).size() >= kMinGlyphRows) kept.push_back(std::move(members));
  }
  // The key is the left edge of the component that opened the group, not the left edge of the
  // whole group.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.front().min_x() > b.front().min_x(); });
  return kept;
}

bool protected_horizontal(const Rect& r, const std::vector<Line>& lines) {
  return std::any_of(lines.begin(), lines.end(), [&](const Line& line) {
    return line.bbox.width >= kWideRatio * line.bbox.height && line.confidence &&
           *line.confidence >= kConfidentHorizontal && intersects(line.bbox, r);
  });
}

bool cjk(std::string_view text) { return common::unicode::contains(text, common::unicode::is_kana_or_ideograph); }

// Works on code points, not graphemes, so a combining mark ends up before its base until a second
// reversal restores the order.
std::string reverse_code_points(std::string_view text) {
  std::u32string cps = common::unicode::decode_utf8(text);
  std::reverse(cps.begin(), cps.end());
  return common::unicode::encode_utf8(cps);
}

// The top of the crop lands at the right of the turned canvas, so the text is reversed to run left
// to right. In a crop 100 high, a box at (5, 10) sized 20 by 60 becomes one at (30, 5) sized 60 by
// 20.
Line upright_to_turned(const Line& upright, double crop_height) {
  // A crop point (cx, cy) lands at (crop height - cy, cx) on the turned canvas.
  const Rect& b = upright.bbox;
  return Line{reverse_code_points(upright.text), Rect{crop_height - b.y - b.height, b.x, b.height, b.width},
              upright.confidence};
}

// Undoes upright_to_turned and adds the region's origin: the box at (30, 5) sized 60 by 20 returns
// to (5, 10) sized 20 by 60 within the region. The second reversal restores the text as it was
// read.
Line turned_to_frame(const Line& turned, const Rect& region, double crop_height) {
  const Rect& b = turned.bbox;
  return Line{reverse_code_points(turned.text),
              Rect{region.x + b.y, region.y + crop_height - b.x - b.width, b.height, b.width}, turned.confidence};
}

std::vector<Line> best_column_reading(const std::vector<common::Result<std::vector<Line>>>& runs,
                                      std::string_view stage, const Diagnostics& diagnostics) {
  std::vector<Line> best;
  float best_score = 0;
  for (std::size_t i = 0; i < runs.size() && i < std::size(kColumnLanguages); ++i) {
    const Language language = kColumnLanguages[i];
    if (!runs[i].ok()) {
      diagnostics.write(stage_name(stage, language, true), std::vector<Rect>{});
      continue;
    }
    diagnostics.write(stage_name(stage, language, false), *runs[i]);
    std::vector<Line> kept;
    for (const Line& line : *runs[i]) {
      if (cjk(line.text)) kept.push_back(line);
    }
    // On the reflow canvas, left to right is the column's top to bottom, the order in which the
    // caller joins the texts.
    std::stable_sort(kept.begin(), kept.end(), [](const Line& a, const Line& b) { return a.bbox.x < b.bbox.x; });
    std::size_t characters = 0;
    float score = 0;
    for (const Line& line : kept) {
      const std::size_t n = common::unicode::grapheme_count(line.text);
      characters += n;
      score += static_cast<float>(n) * confidence_or_zero(line);
    }
    // The comparison is strict and starts from 0, so a reading with no confidence at all cannot
    // win. A single character is not accepted as a column.
    if (characters >= 2 && score > best_score) {
      best = std::move(kept);
      best_score = score;
    }
  }
  return best;
}

std::vector<Line> vertical_fallback(const Frame& frame, const GrayImage& gray, const std::vector<Line>& primary,
                                    const std::vector<Rect>& detector, Recognizer& recognizer,
                                    const Diagnostics& diagnostics) {
  const Rect bounds{0, 0, double(frame.width), double(frame.height)};
  std::vector<Line> result = primary;

  diagnostics.write("vision-regions", detector);
  std::vector<Rect> tall;
  for (const Rect& r : detector) {
    if (r.height >= kTallRatio * r.width) tall.push_back(r);
  }
  diagnostics.write("vision-tall", tall);

  const std::vector<Rect> components = ink_components(frame);
  diagnostics.write("ink-components", components);
  std::vector<Rect> candidates;
  for (const auto& column : columns_from_components(components)) {
    Rect u = Rect::make_null();
    for (const Rect& r : column) u = rect_union(u, r);
    candidates.push_back(u);
  }
  // Tall boxes are also tested against those added just before them, so of two that intersect only
  // the first is taken. Such a candidate may hold too few components for a reflow and then gets
  // the rotated reading alone.
  for (const Rect& r : tall) {
    if (std::none_of(candidates.begin(), candidates.end(), [&](const Rect& c) { return intersects(c, r); })) {
      candidates.push_back(r);
    }
  }
  diagnostics.write("vertical-candidates", candidates);

  // The cap counts skipped candidates too. Ink columns come before the detector's boxes, so the
  // latter are the first to fall beyond it.
  for (std::size_t k = 0; k < candidates.size() && k < kCandidateCap; ++k) {
    const Rect& candidate = candidates[k];
    // The grown region is rounded to whole pixels and clipped to the frame; its origin is what
    // later maps the crop's lines back.
    const Rect region = intersection(integral(inset(candidate, -kRegionGrowth, -kRegionGrowth)), bounds);
    // Measured on the candidate before it grew, so the added border does not lower the share. This
    // and the next check come before any recognition is paid for.
    if (covered_share(candidate, detector) < kDetectedShare) {
      diagnostics.write("undetected", std::vector<Rect>{region});
      continue;
    }
    if (protected_horizontal(region, primary)) {
      diagnostics.write("protected-horizontal", std::vector<Rect>{region});
      continue;
    }
    diagnostics.write("retry-region", std::vector<Rect>{region});
    const auto upright = crop(gray, region);
    if (!upright) continue;

    // Glyph rows for the reflow attempt.
    std::vector<Rect> inside;
    // Chosen by centre from all components, so marks inside the column that were grouped
    // elsewhere, or not kept as a column, still join its rows.
    for (const Rect& c : components) {
      if (contains(candidate, c.mid_x(), c.mid_y())) inside.push_back(c);
    }
    const std::vector<Rect> rows = row_bands(inside);
    std::optional<GrayImage> canvas;
    if (rows.size() >= kMinGlyphRows) canvas = reflow_canvas(gray, rows, candidate);

    // The rotated and reflowed readings of all three languages at once.
    std::vector<ReadJob> jobs;
    for (Language language : kColumnLanguages) jobs.push_back({&*upright, language, Direction::Vertical});
    if (canvas) {
      for (Language language : kColumnLanguages) jobs.push_back({&*canvas, language, Direction::Horizontal});
    }
    std::vector<common::Result<std::vector<Line>>> runs = recognizer.read(jobs);

    // The vertical models read the upright crop; their lines are turned into
    // what reading the crop on its side would have given, then mapped back.
    const double crop_height = upright->height;
    std::vector<common::Result<std::vector<Line>>> rotated_runs;
    for (std::size_t i = 0; i < std::size(kColumnLanguages); ++i) {
      if (!runs[i].ok()) {
        // The error keeps its slot, since dropping it would shift the later runs onto the wrong
        // languages.
        rotated_runs.push_back(runs[i].error());
        continue;
      }
      std::vector<Line> turned;
      for (const Line& line : *runs[i]) turned.push_back(upright_to_turned(line, crop_height));
      rotated_runs.push_back(std::move(turned));
    }
    std::vector<Line> fallback;
    for (const Line& line : best_column_reading(rotated_runs, "rotated", diagnostics)) {
      fallback.push_back(turned_to_frame(line, region, crop_height));
    }

    diagnostics.write("glyph-bands", rows);
    if (canvas) {
      std::vector<common::Result<std::vector<Line>>> reflow_runs(runs.begin() + std::size(kColumnLanguages), runs.end());
      const std::vector<Line> reflowed = best_column_reading(reflow_runs, "reflow", diagnostics);
      if (!reflowed.empty()) {
        // The infinite start is only the neutral value for the minimum and is always replaced, as
        // there is at least one line. Lines at 0.9 and 0.6 give one line at 0.6, with the whole
        // candidate as its box.
        Line joined{"", candidate, std::numeric_limits<float>::infinity()};
        for (const Line& line : reflowed) {
          joined.text += line.text;
          joined.confidence = std::min(*joined.confidence, confidence_or_zero(line));
        }
        // Any reflow reading that qualified displaces the rotated one; their scores are not
        // compared.
        fallback.assign(1, std::move(joined));
      }
    }
    if (fallback.empty()) {
      diagnostics.write("retry-empty", std::vector<Rect>{region});
      continue;
    }

    float fallback_peak = 0;
    for (const Line& line : fallback) fallback_peak = std::max(fallback_peak, confidence_or_zero(line));
    const bool native_column = std::any_of(primary.begin(), primary.end(), [&](const Line& line) {
      return line.bbox.height >= kWideRatio * line.bbox.width && intersects(line.bbox, region) &&
             line.bbox.height >= kNativeColumnShare * region.height && !(fallback_peak > confidence_or_zero(line));
    });
    if (native_column) {
      diagnostics.write("protected-native-column", std::vector<Rect>{region});
      continue;
    }

    // Goes by centres, so a line that merely reaches into the region stays. It acts on the result,
    // so lines accepted for an earlier candidate can be replaced as well.
    std::erase_if(result, [&](const Line& line) { return contains(region, line.bbox.mid_x(), line.bbox.mid_y()); });
    result.insert(result.end(), fallback.begin(), fallback.end());
    diagnostics.write("accepted", fallback);
  }
  return result;
}

}  // namespace ocr_helper
