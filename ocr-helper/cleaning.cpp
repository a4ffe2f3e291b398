#include "ocr-helper/cleaning.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace ocr_helper {

namespace {

// A dot of an ellipsis is at most this share of a glyph's height across,
// the next one at most this far on, and both at about one height.
constexpr double kDotSize = 0.3;
constexpr double kDotGap = 0.8;
constexpr double kDotRow = 0.25;

// k-means runs on at most this many pixels of a crop.
constexpr int kSamples = 6000;
constexpr int kMarginPx = 10;

float distance(const cv::Vec3f& a, const cv::Vec3f& b) {
  const cv::Vec3f d = a - b;
  return std::sqrt(d.dot(d));
}

int nearest(const cv::Vec3f& p, const std::vector<cv::Vec3f>& centres) {
  int best = 0;
  float best_distance = distance(p, centres[0]);
  for (int k = 1; k < int(centres.size()); ++k) {
    const float d = distance(p, centres[k]);
    if (d < best_distance) best = k, best_distance = d;
  }
  return best;
}

// The middle rows of the line: every glyph of a script crosses them.
cv::Range middle_rows(const cv::Rect& line, double from, double to) {
  return cv::Range(line.y + int(std::floor(line.height * from)), line.y + int(std::ceil(line.height * to)));
}

}  // namespace

std::optional<TextColour> estimate_text_colour(const cv::Mat& bgr, const cv::Rect& line, int kClusters) {
  if (bgr.empty() || bgr.cols < 4 || bgr.rows < 4 || line.area() < 8) return std::nullopt;
  const int total = bgr.rows * bgr.cols;
  const int step = std::max(1, int(std::sqrt(double(total) / kSamples)));
  cv::Mat samples;
  for (int y = 0; y < bgr.rows; y += step) {
    const cv::Vec3b* row = bgr.ptr<cv::Vec3b>(y);
    for (int x = 0; x < bgr.cols; x += step) {
      samples.push_back(cv::Mat(cv::Vec3f(row[x][0], row[x][1], row[x][2])).reshape(1, 1));
    }
  }
  if (samples.rows < kClusters * 4) return std::nullopt;
  cv::Mat labels, centres_mat;
  // The same crop always gives the same clusters.
  cv::theRNG().state = 0x5eed;
  cv::kmeans(samples, kClusters, labels, cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 12, 1.0), 2,
             cv::KMEANS_PP_CENTERS, centres_mat);
  TextColour out;
  for (int k = 0; k < kClusters; ++k) {
    out.centres.emplace_back(centres_mat.at<float>(k, 0), centres_mat.at<float>(k, 1), centres_mat.at<float>(k, 2));
  }

  // Every pixel's cluster, and each cluster's share of the margin and of
  // the line's middle band.
  cv::Mat cluster(bgr.rows, bgr.cols, CV_8U);
  for (int y = 0; y < bgr.rows; ++y) {
    const cv::Vec3b* row = bgr.ptr<cv::Vec3b>(y);
    std::uint8_t* c = cluster.ptr<std::uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x) c[x] = std::uint8_t(nearest(cv::Vec3f(row[x][0], row[x][1], row[x][2]), out.centres));
  }
  const cv::Range middle = middle_rows(line, 0.3, 0.7);
  std::vector<double> margin(kClusters, 0), inside(kClusters, 0), count(kClusters, 0);
  double margin_total = 0, inside_total = 0;
  for (int y = 0; y < bgr.rows; ++y) {
    const std::uint8_t* c = cluster.ptr<std::uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      if (!line.contains(cv::Point(x, y))) {
        margin[c[x]] += 1, margin_total += 1;
      } else if (y >= middle.start && y < middle.end) {
        inside[c[x]] += 1, inside_total += 1;
      }
    }
  }
  if (inside_total == 0) return std::nullopt;
  if (margin_total == 0) margin_total = 1;
  std::vector<bool> candidate(kClusters, false);
  bool any = false;
  for (int k = 0; k < kClusters; ++k) {
    const double in = inside[k] / inside_total, out_share = margin[k] / margin_total;
    candidate[k] = in > 0.04 && in > 2.5 * out_share;
    any = any || candidate[k];
  }
  out.background = int(std::max_element(margin.begin(), margin.end()) - margin.begin());
  if (!any) return std::nullopt;
  // The background is what of the other colours reaches the margin; the
  // text is the candidate that lies deepest inside, away from it: the fill
  // inside an outline (whose anti-aliased inner edge, enclosed, does not
  // count as background), the core of a glyph inside its soft edge.
  cv::Mat other(bgr.rows, bgr.cols, CV_8U);
  for (int y = 0; y < bgr.rows; ++y) {
    const std::uint8_t* c = cluster.ptr<std::uint8_t>(y);
    std::uint8_t* o = other.ptr<std::uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x) o[x] = candidate[c[x]] ? 0 : 255;
  }
  cv::Mat regions;
  const int region_count = cv::connectedComponents(other, regions, 8, CV_32S);
  std::vector<bool> reaches(static_cast<std::size_t>(region_count), false);
  for (int y = 0; y < bgr.rows; ++y) {
    const int* r = regions.ptr<int>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      if (r[x] > 0 && !line.contains(cv::Point(x, y))) reaches[static_cast<std::size_t>(r[x])] = true;
    }
  }
  cv::Mat not_background(bgr.rows, bgr.cols, CV_8U);
  for (int y = 0; y < bgr.rows; ++y) {
    const int* r = regions.ptr<int>(y);
    std::uint8_t* n = not_background.ptr<std::uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x) n[x] = r[x] > 0 && reaches[static_cast<std::size_t>(r[x])] ? 0 : 255;
  }
  cv::Mat depth;
  cv::distanceTransform(not_background, depth, cv::DIST_L2, 3);
  std::vector<double> depth_sum(kClusters, 0);
  for (int y = 0; y < bgr.rows; ++y) {
    const std::uint8_t* c = cluster.ptr<std::uint8_t>(y);
    const float* d = depth.ptr<float>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      if (!candidate[c[x]]) continue;
      count[c[x]] += 1;
      depth_sum[c[x]] += d[x];
    }
  }
  double best = -1;
  for (int k = 0; k < kClusters; ++k) {
    if (!candidate[k] || count[k] == 0) continue;
    const double mean_depth = depth_sum[k] / count[k];
    if (mean_depth > best) best = mean_depth, out.text = k;
  }
  // An outline or shadow: another candidate colour, shallower and about as
  // large as the fill. The seam between them goes to the text.
  // Anti-aliased edges are blends of the text's and the background's
  // colours; an outline's colour lies off that line.
  const cv::Vec3f& fill_colour = out.centres[static_cast<std::size_t>(out.text)];
  const cv::Vec3f& background_colour = out.centres[static_cast<std::size_t>(out.background)];
  auto off_blend = [&](const cv::Vec3f& c) {
    const cv::Vec3f span = background_colour - fill_colour;
    const float length2 = span.dot(span);
    const float t = length2 > 0 ? std::clamp((c - fill_colour).dot(span) / length2, 0.0f, 1.0f) : 0.0f;
    return distance(c, fill_colour + t * span) > 0.25f * std::sqrt(length2);
  };
  bool outlined = false;
  for (int k = 0; k < kClusters; ++k) {
    if (candidate[k] && k != out.text && count[k] >= 0.4 * count[out.text] &&
        off_blend(out.centres[static_cast<std::size_t>(k)])) {
      outlined = true;
    }
  }
  if (outlined) {
    cv::Mat fill = cluster == out.text;
    cv::Mat grown;
    cv::dilate(fill, grown, cv::Mat::ones(3, 3, CV_8U));
    cv::Mat seam = (not_background == 255) & (other == 255);
    out.enclosed = grown & seam;
    // What the margin reaches without crossing an outline colour.
    cv::Mat passable(bgr.rows, bgr.cols, CV_8U);
    for (int y = 0; y < bgr.rows; ++y) {
      const std::uint8_t* c = cluster.ptr<std::uint8_t>(y);
      std::uint8_t* p = passable.ptr<std::uint8_t>(y);
      for (int x = 0; x < bgr.cols; ++x) p[x] = candidate[c[x]] && c[x] != out.text ? 0 : 255;
    }
    cv::Mat parts;
    const int part_count = cv::connectedComponents(passable, parts, 4, CV_32S);
    std::vector<bool> outer(static_cast<std::size_t>(part_count), false);
    for (int y = 0; y < bgr.rows; ++y) {
      const int* r = parts.ptr<int>(y);
      for (int x = 0; x < bgr.cols; ++x) {
        if (r[x] > 0 && !line.contains(cv::Point(x, y))) outer[static_cast<std::size_t>(r[x])] = true;
      }
    }
    cv::Mat outside(bgr.rows, bgr.cols, CV_8U);
    for (int y = 0; y < bgr.rows; ++y) {
      const int* r = parts.ptr<int>(y);
      std::uint8_t* o = outside.ptr<std::uint8_t>(y);
      for (int x = 0; x < bgr.cols; ++x) o[x] = r[x] > 0 && outer[static_cast<std::size_t>(r[x])] ? 255 : 0;
    }
    // Only where the outline really encloses the fill (not a drop shadow
    // on one side): most of the fill's strokes are out of the margin's
    // reach. Single pixels of the fill's colour are noise, not strokes.
    cv::Mat strokes_labels, strokes_stats, strokes_centroids;
    cv::connectedComponentsWithStats(fill, strokes_labels, strokes_stats, strokes_centroids, 8, CV_32S);
    const int least = std::max(6, line.area() / 400);
    double stroke_pixels = 0, reached_pixels = 0;
    cv::Mat specks(bgr.rows, bgr.cols, CV_8U, cv::Scalar(0));
    for (int y = 0; y < bgr.rows; ++y) {
      const int* l = strokes_labels.ptr<int>(y);
      const std::uint8_t* o = outside.ptr<std::uint8_t>(y);
      std::uint8_t* sp = specks.ptr<std::uint8_t>(y);
      for (int x = 0; x < bgr.cols; ++x) {
        if (l[x] == 0) continue;
        if (strokes_stats.at<int>(l[x], cv::CC_STAT_AREA) < least) {
          sp[x] = o[x];
          continue;
        }
        stroke_pixels += 1;
        if (o[x]) reached_pixels += 1;
      }
    }
    // Strokes themselves always stay; what goes is specks of the fill's
    // colour that the margin reaches.
    if (stroke_pixels > 0 && reached_pixels < 0.2 * stroke_pixels) out.outside = specks;
  }
  return out;
}

cv::Mat text_mask(const cv::Mat& bgr, const cv::Rect& line, const TextColour& colour, Orientation orientation) {
  cv::Mat grey(bgr.rows, bgr.cols, CV_8U);
  const cv::Vec3f& text = colour.centres[static_cast<std::size_t>(colour.text)];
  for (int y = 0; y < bgr.rows; ++y) {
    const cv::Vec3b* row = bgr.ptr<cv::Vec3b>(y);
    std::uint8_t* g = grey.ptr<std::uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3f p(row[x][0], row[x][1], row[x][2]);
      const float to_text = distance(p, text);
      float to_other = 1e9f;
      for (int k = 0; k < int(colour.centres.size()); ++k) {
        if (k != colour.text) to_other = std::min(to_other, distance(p, colour.centres[static_cast<std::size_t>(k)]));
      }
      // 1 at the text's colour, 0 at another; anti-aliased edges between.
      const float share = to_other / (to_text + to_other + 1e-3f);
      const float ink = std::clamp((share - 0.35f) / 0.3f, 0.0f, 1.0f);
      g[x] = static_cast<std::uint8_t>(255.0f * (1.0f - ink) + 0.5f);
    }
  }
  if (!colour.enclosed.empty()) grey.setTo(0, colour.enclosed);
  if (!colour.outside.empty()) grey.setTo(255, colour.outside);
  // Dark specks outside the line's middle rows belong to the background.
  cv::Mat dark = grey < 128;
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8, CV_32S);
  const bool vertical = orientation == Orientation::Vertical;
  // The band every glyph crosses: the middle rows of a line, the middle x
  // range of a column.
  const cv::Range band = vertical ? cv::Range(line.x + int(std::floor(line.width * 0.15)),
                                              line.x + int(std::ceil(line.width * 0.85)))
                                  : middle_rows(line, 0.15, 0.85);
  std::vector<bool> keep(static_cast<std::size_t>(n), false);
  for (int i = 1; i < n; ++i) {
    const int top = stats.at<int>(i, cv::CC_STAT_TOP), bottom = top + stats.at<int>(i, cv::CC_STAT_HEIGHT);
    const int left = stats.at<int>(i, cv::CC_STAT_LEFT), right = left + stats.at<int>(i, cv::CC_STAT_WIDTH);
    const bool crosses = vertical ? left < band.end && right > band.start : top < band.end && bottom > band.start;
    const bool within = vertical ? bottom > line.y && top < line.y + line.height : right > line.x && left < line.x + line.width;
    keep[static_cast<std::size_t>(i)] = crosses && within;
  }
  for (int y = 0; y < grey.rows; ++y) {
    const int* l = labels.ptr<int>(y);
    std::uint8_t* g = grey.ptr<std::uint8_t>(y);
    for (int x = 0; x < grey.cols; ++x) {
      if (l[x] > 0 && !keep[static_cast<std::size_t>(l[x])]) g[x] = 255;
      // Faint remains of the background around removed specks go too.
      const int across = vertical ? x : y;
      if (l[x] == 0 && g[x] < 255 && (across < band.start - 2 || across >= band.end + 2)) g[x] = 255;
    }
  }
  return grey;
}

namespace {

// A region counts as enclosed when at least this share of the pixels around
// it are of the other kind: an outline of one or two pixels surrounds the
// fill nearly everywhere (its seams with the background's darkest parts
// included), while a part of the picture that only touches the outline has
// the picture's other colours around the rest of it.
constexpr double kEnclosedShare = 0.8;
// Fill and edge must be this far apart in grey (of 255).
constexpr double kLightDarkContrast = 80;
// How far (in BGR) a pixel may lie from the fill's colour or a darker shade
// of it and still be of the fill.
constexpr double kShadeOfFill = 48;
// The share of a line's width that its fill's columns must cover: about
// 0.8-0.95 for a whole line of Latin or CJK text.
constexpr double kFillAlongLine = 0.6;
// Gaps between the fill's columns up to this share of the line's height
// are within the line (between words, between glyphs).
constexpr double kClosedGap = 0.6;
// An uncovered stretch of more than this share of the line's height (about
// two glyphs and their gap) is glyphs missing, not a gap between them.
constexpr double kMissingGlyph = 2.0;
// A line whose margin is this light all round stands on a light ground.
constexpr double kLightGround = 0.6;
// The widest gap (of the line's height) between a line's glyphs and a mark
// past its ends: a full-width mark's cell is about half empty.
constexpr double kMarkGap = 0.7;
// Over per-pixel noise, a region past the line's ends is taken only with
// at least this share of the area of the line's middling glyph region.
constexpr double kGlyphShareOverNoise = 0.12;

struct Regions {
  cv::Mat labels;
  cv::Mat stats;
  int count = 0;
  // Per region: the pixels around it, and those of them of the other kind.
  std::vector<int> around, other;
};

// The regions of `mask` (`connectivity` 4 or 8) and, per region, how much
// of what surrounds it is `other`.
Regions regions_of(const cv::Mat& mask, const cv::Mat& other, int connectivity) {
  Regions r;
  cv::Mat centroids;
  r.count = cv::connectedComponentsWithStats(mask, r.labels, r.stats, centroids, connectivity, CV_32S);
  r.around.assign(static_cast<std::size_t>(r.count), 0);
  r.other.assign(static_cast<std::size_t>(r.count), 0);
  const int rows = mask.rows, cols = mask.cols;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
    const std::uint8_t* o = other.ptr<std::uint8_t>(y);
    for (int x = 0; x < cols; ++x) {
      if (m[x]) continue;
      // The regions next to this pixel, each counted once.
      int seen[8];
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        const int yy = y + dy;
        if (yy < 0 || yy >= rows) continue;
        const int* l = r.labels.ptr<int>(yy);
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx;
          if ((dx == 0 && dy == 0) || xx < 0 || xx >= cols || l[xx] == 0) continue;
          if (std::find(seen, seen + n, l[xx]) != seen + n) continue;
          seen[n++] = l[xx];
        }
      }
      for (int k = 0; k < n; ++k) {
        r.around[static_cast<std::size_t>(seen[k])] += 1;
        r.other[static_cast<std::size_t>(seen[k])] += o[x] ? 1 : 0;
      }
    }
  }
  return r;
}

}  // namespace

std::optional<cv::Mat> light_fill_mask(const cv::Mat& bgr, const cv::Rect& line_in, const cv::Rect& core_in,
                                       bool close_gaps, bool* by_gaps) {
  if (by_gaps != nullptr) *by_gaps = false;
  const cv::Rect line = line_in & cv::Rect(0, 0, bgr.cols, bgr.rows);
  const cv::Rect core = core_in.empty() ? cv::Rect(0, 0, bgr.cols, bgr.rows) : core_in & cv::Rect(0, 0, bgr.cols, bgr.rows);
  if (bgr.empty() || line.width < 4 || line.height < 4) return std::nullopt;
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  // The fill's and the edge's levels, from the line's middle band, which
  // every glyph crosses.
  const cv::Range band = middle_rows(line, 0.15, 0.85);
  std::vector<std::uint8_t> levels;
  for (int y = std::max(0, band.start); y < std::min(grey.rows, band.end); ++y) {
    const std::uint8_t* g = grey.ptr<std::uint8_t>(y);
    levels.insert(levels.end(), g + line.x, g + line.x + line.width);
  }
  if (levels.size() < 16) return std::nullopt;
  auto percentile = [&](double p) {
    auto at = levels.begin() + static_cast<std::ptrdiff_t>(p * double(levels.size() - 1));
    std::nth_element(levels.begin(), at, levels.end());
    return double(*at);
  };
  const double fill = percentile(0.97), edge = percentile(0.03);
  if (fill - edge < kLightDarkContrast) return std::nullopt;
  // The fill's colour: that of the band's lightest pixels.
  cv::Vec3d fill_colour(0, 0, 0);
  double fill_pixels = 0;
  for (int y = std::max(0, band.start); y < std::min(grey.rows, band.end); ++y) {
    const std::uint8_t* g = grey.ptr<std::uint8_t>(y);
    const cv::Vec3b* p = bgr.ptr<cv::Vec3b>(y);
    for (int x = line.x; x < line.x + line.width; ++x) {
      if (g[x] + 8 < fill) continue;
      fill_colour += cv::Vec3d(p[x][0], p[x][1], p[x][2]);
      fill_pixels += 1;
    }
  }
  fill_colour /= std::max(1.0, fill_pixels);
  const double fill_length2 = fill_colour.dot(fill_colour);
  // Light: near the fill's level, so that the mid tones of a picture (a
  // green, a magenta) neither join the fill nor count as what encloses an
  // outline; and of the fill's colour or a shade of it (its anti-aliased
  // edge), so that a light picture of another colour (an orange texture
  // behind white letters) does not run into the fill where the outline is
  // thin.
  cv::Mat light = grey >= fill - 0.25 * (fill - edge);
  for (int y = 0; y < bgr.rows; ++y) {
    const cv::Vec3b* p = bgr.ptr<cv::Vec3b>(y);
    std::uint8_t* l = light.ptr<std::uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      if (!l[x] || fill_length2 <= 0) continue;
      const cv::Vec3d c(p[x][0], p[x][1], p[x][2]);
      const double t = std::clamp(c.dot(fill_colour) / fill_length2, 0.0, 1.0);
      const cv::Vec3d off = c - t * fill_colour;
      if (off.dot(off) > kShadeOfFill * kShadeOfFill) l[x] = 0;
    }
  }
  const cv::Mat dark = grey <= edge + 0.4 * (fill - edge);
  // What lies around a region is judged a few pixels out: the anti-aliased
  // seam between fill and outline (wider in an enlarged crop) is of neither
  // level, the outline is dark just past it.
  const int reach = std::max(3, (line.height / 12) | 1);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(reach, reach));
  cv::Mat darkest, lightest;
  cv::erode(grey, darkest, kernel);
  cv::dilate(grey, lightest, kernel);
  const cv::Mat dark_near = darkest <= edge + 0.4 * (fill - edge);
  const cv::Mat light_near = lightest >= fill - 0.25 * (fill - edge);
  // The fill's regions are 4-connected: an outline of a pixel or two,
  // anti-aliased, lets light through on the diagonal, and the fill would
  // run into a light picture behind it.
  // In a crop widened past the line's ends, no region runs across the
  // line's own crop's edge: inside it the line is judged as on its own.
  cv::Mat light_regions = light, dark_regions = dark;
  if (core != cv::Rect(0, 0, bgr.cols, bgr.rows)) {
    light_regions = light.clone();
    dark_regions = dark.clone();
    const cv::Rect ring(core.x - 1, core.y - 1, core.width + 2, core.height + 2);
    cv::rectangle(light_regions, ring, cv::Scalar(0), 1);
    cv::rectangle(dark_regions, ring, cv::Scalar(0), 1);
  }
  const Regions lights = regions_of(light_regions, dark_near, 4);
  const Regions darks = regions_of(dark_regions, light_near, 8);

  const int least = std::max(3, line.height * line.height / 400);
  // (A crop widened to find the marks past the line's ends is judged as the
  // line's own crop, `core`, would be.)
  // A region of the line: inside its crop (what reaches the crop's edge is
  // the picture around the line), no taller than a line, across its band.
  auto of_line = [&](const Regions& r, int i) {
    const int left = r.stats.at<int>(i, cv::CC_STAT_LEFT), top = r.stats.at<int>(i, cv::CC_STAT_TOP);
    const int right = left + r.stats.at<int>(i, cv::CC_STAT_WIDTH), bottom = top + r.stats.at<int>(i, cv::CC_STAT_HEIGHT);
    if (left <= core.x || top <= core.y || right >= core.x + core.width || bottom >= core.y + core.height) return false;
    if (bottom - top > 1.25 * line.height) return false;
    return top < band.end && bottom > band.start && right > line.x && left < line.x + line.width &&
           r.stats.at<int>(i, cv::CC_STAT_AREA) >= least;
  };
  auto enclosed = [&](const Regions& r, int i) {
    const std::size_t k = static_cast<std::size_t>(i);
    return r.around[k] > 0 && r.other[k] >= kEnclosedShare * r.around[k] && of_line(r, i);
  };
  double light_area = 0, dark_area = 0;
  std::vector<int> kept;
  for (int i = 1; i < lights.count; ++i) {
    if (!enclosed(lights, i)) continue;
    kept.push_back(i);
    light_area += lights.stats.at<int>(i, cv::CC_STAT_AREA);
  }
  for (int i = 1; i < darks.count; ++i) {
    if (enclosed(darks, i)) dark_area += darks.stats.at<int>(i, cv::CC_STAT_AREA);
  }
  // Dark letters on a light ground enclose their counters in light: there
  // the ground shows all round the line, and the dark regions that light
  // encloses (the letters) far outweigh the light ones (the counters). An
  // outline, enclosed where the picture behind it is light, weighs about as
  // much as its fill. And the fill must cover a fair part of the line's band.
  double margin = 0, light_margin = 0;
  for (int y = core.y; y < core.y + core.height; ++y) {
    const std::uint8_t* l = light.ptr<std::uint8_t>(y);
    for (int x = core.x; x < core.x + core.width; ++x) {
      if (line.contains(cv::Point(x, y))) continue;
      margin += 1;
      light_margin += l[x] ? 1 : 0;
    }
  }
  if (margin > 0 && light_margin >= kLightGround * margin) return std::nullopt;
  const double band_area = double(line.width) * double(band.size());
  if (kept.empty() || light_area < 0.5 * dark_area || light_area < 0.05 * band_area) return std::nullopt;

  // The fill's colour, over its largest regions: what the picture shows
  // through a counter or between glyphs is enclosed too, but seldom of
  // the fill's colour.
  std::vector<cv::Vec3d> sum(static_cast<std::size_t>(lights.count), cv::Vec3d(0, 0, 0));
  for (int y = 0; y < bgr.rows; ++y) {
    const int* l = lights.labels.ptr<int>(y);
    const cv::Vec3b* p = bgr.ptr<cv::Vec3b>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      if (l[x] > 0) sum[static_cast<std::size_t>(l[x])] += cv::Vec3d(p[x][0], p[x][1], p[x][2]);
    }
  }
  auto mean_of = [&](int i) { return sum[static_cast<std::size_t>(i)] / double(lights.stats.at<int>(i, cv::CC_STAT_AREA)); };
  std::vector<int> by_area = kept;
  std::sort(by_area.begin(), by_area.end(), [&](int a, int b) {
    return lights.stats.at<int>(a, cv::CC_STAT_AREA) > lights.stats.at<int>(b, cv::CC_STAT_AREA);
  });
  cv::Vec3d region_colour(0, 0, 0);
  double fill_weight = 0;
  for (std::size_t k = 0; k < by_area.size() && fill_weight < 0.5 * light_area; ++k) {
    const double area = lights.stats.at<int>(by_area[k], cv::CC_STAT_AREA);
    region_colour += mean_of(by_area[k]) * area;
    fill_weight += area;
  }
  region_colour /= fill_weight;
  std::vector<bool> keep(static_cast<std::size_t>(lights.count), false);
  auto of_fill_colour = [&](int i) {
    const cv::Vec3d d = mean_of(i) - region_colour;
    return std::sqrt(d.dot(d)) <= 60.0;
  };
  int glyphs_left = bgr.cols, glyphs_right = 0, glyphs_top = bgr.rows, glyphs_bottom = 0;
  auto left_of = [&](int i) { return lights.stats.at<int>(i, cv::CC_STAT_LEFT); };
  auto right_of = [&](int i) { return left_of(i) + lights.stats.at<int>(i, cv::CC_STAT_WIDTH); };
  auto top_of = [&](int i) { return lights.stats.at<int>(i, cv::CC_STAT_TOP); };
  auto bottom_of = [&](int i) { return top_of(i) + lights.stats.at<int>(i, cv::CC_STAT_HEIGHT); };
  for (int i : kept) {
    keep[static_cast<std::size_t>(i)] = of_fill_colour(i);
    if (!keep[static_cast<std::size_t>(i)]) continue;
    glyphs_left = std::min(glyphs_left, left_of(i)), glyphs_right = std::max(glyphs_right, right_of(i));
    glyphs_top = std::min(glyphs_top, top_of(i)), glyphs_bottom = std::max(glyphs_bottom, bottom_of(i));
  }
  // The detector's box of a subtitle stops short of a mark that stands
  // apart at its end (a full stop, "！", an ellipsis's dots) and at times of
  // its first or last glyph. Past the line's ends, regions of the fill
  // within the line's rows are its glyphs too, each no further than a
  // glyph's gap from the glyphs taken.
  // Over per-pixel noise, light specks enclosed by dark pixels lie all
  // along the line: there only regions of a glyph's size are taken.
  {
    const double gap = kMarkGap * line.height;
    double least_beyond = least;
    if (background_noise(bgr, line) > kNoisyBackground && !kept.empty()) {
      std::vector<int> areas;
      for (int i : kept) areas.push_back(lights.stats.at<int>(i, cv::CC_STAT_AREA));
      std::nth_element(areas.begin(), areas.begin() + areas.size() / 2, areas.end());
      least_beyond = std::max(least_beyond, kGlyphShareOverNoise * areas[areas.size() / 2]);
    }
    std::vector<int> beyond;
    for (int i = 1; i < lights.count; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      if (keep[k] || lights.around[k] == 0 || lights.other[k] < kEnclosedShare * lights.around[k]) continue;
      if (left_of(i) == 0 || top_of(i) == 0 || right_of(i) == bgr.cols || bottom_of(i) == bgr.rows) continue;
      // Within the rows of the glyphs taken: the light edge of a panel
      // round the line reaches above and below them.
      if (top_of(i) < glyphs_top - 0.15 * line.height || bottom_of(i) > glyphs_bottom + 0.15 * line.height) continue;
      if (lights.stats.at<int>(i, cv::CC_STAT_AREA) < least_beyond || !of_fill_colour(i)) continue;
      beyond.push_back(i);
    }
    std::vector<int> taken;
    for (bool grew = glyphs_left < glyphs_right; grew;) {
      grew = false;
      for (int i : beyond) {
        if (keep[static_cast<std::size_t>(i)]) continue;
        if (left_of(i) >= glyphs_right + gap || right_of(i) <= glyphs_left - gap) continue;
        keep[static_cast<std::size_t>(i)] = true;
        taken.push_back(i);
        glyphs_left = std::min(glyphs_left, left_of(i)), glyphs_right = std::max(glyphs_right, right_of(i));
        grew = true;
      }
    }
    // A line's marks end where its ground shows again. Regions taken past
    // its end up to the crop's edge are the ground (the light cells of a
    // speckled picture run on from glyph to glyph), and none of them stand.
    const bool ground_left = glyphs_left < line.x && glyphs_left < gap;
    const bool ground_right = glyphs_right > line.x + line.width && bgr.cols - glyphs_right < gap;
    for (int i : taken) {
      if ((ground_left && right_of(i) <= line.x) || (ground_right && left_of(i) >= line.x + line.width)) {
        keep[static_cast<std::size_t>(i)] = false;
      }
    }
  }
  cv::Mat out(bgr.rows, bgr.cols, CV_8U, cv::Scalar(255));
  std::vector<char> column(static_cast<std::size_t>(bgr.cols), 0);
  for (int y = 0; y < bgr.rows; ++y) {
    const int* l = lights.labels.ptr<int>(y);
    std::uint8_t* o = out.ptr<std::uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      if (l[x] > 0 && keep[static_cast<std::size_t>(l[x])]) o[x] = 0, column[static_cast<std::size_t>(x)] = 1;
    }
  }
  // The kept regions reach as far as their strokes are lighter than the
  // middle between fill and edge: the fill's own threshold keeps only the
  // strokes' cores, and small glyphs lost their thin strokes and marks (the
  // voicing marks of kana) to it, which the reading then missed.
  {
    const double middle = 0.5 * (fill + edge);
    cv::Mat strokes = out == 0;
    for (int step = 0; step < std::max(1, reach / 3); ++step) {
      cv::Mat near;
      cv::dilate(strokes, near, cv::Mat());
      for (int y = 0; y < bgr.rows; ++y) {
        const std::uint8_t* g = grey.ptr<std::uint8_t>(y);
        const std::uint8_t* n = near.ptr<std::uint8_t>(y);
        std::uint8_t* s = strokes.ptr<std::uint8_t>(y);
        for (int x = 0; x < bgr.cols; ++x) {
          if (n[x] && g[x] >= middle) s[x] = 255;
        }
      }
    }
    out.setTo(0, strokes);
  }
  // The fill must run along the line: where an edge encloses only some of
  // the glyphs (a drop shadow that the dark half of a gradient completes),
  // the rest would be missing from the reading, which can still come out
  // sure of the few words left.
  // The gaps between words and glyphs count as covered (a line of Hangul
  // with its word spaces covered less than the share at times, one glyph
  // cut off by the crop's edge short of it); a glyph missing is wider.
  const auto own_cover = std::count(column.begin() + line.x, column.begin() + line.x + line.width, 1);
  const int closed = close_gaps ? static_cast<int>(kClosedGap * line.height) : 0;
  for (int x = line.x, last = -1; x < line.x + line.width; ++x) {
    if (!column[static_cast<std::size_t>(x)]) continue;
    if (last >= 0 && x - last - 1 <= closed) std::fill(column.begin() + last + 1, column.begin() + x, 1);
    last = x;
  }
  const auto covered = std::count(column.begin() + line.x, column.begin() + line.x + line.width, 1);
  if (double(covered) < kFillAlongLine * line.width) return std::nullopt;
  // A line that passes only by its gaps is none where a stretch of it wider
  // than glyphs and their gaps stays uncovered: glyphs of other colours (a
  // chat line's time and name in grey and pink beside its white words) or
  // strokes that the mask lost (soft-shadowed letters) are missing from the
  // fill, which Tesseract still reads surely without them.
  const bool needs_gaps = double(own_cover) < kFillAlongLine * line.width;
  if (needs_gaps) {
    int longest = 0;
    for (int x = line.x, run = 0; x < line.x + line.width; ++x) {
      run = column[static_cast<std::size_t>(x)] ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    if (longest > kMissingGlyph * line.height) return std::nullopt;
  }
  if (by_gaps != nullptr) *by_gaps = needs_gaps;
  return out;
}

double background_noise(const cv::Mat& bgr, const cv::Rect& line) {
  if (bgr.rows < 3 || bgr.cols < 3) return 0;
  cv::Mat median, difference;
  cv::medianBlur(bgr, median, 3);
  cv::absdiff(bgr, median, difference);
  cv::Mat margin(bgr.rows, bgr.cols, CV_8U, cv::Scalar(255));
  margin(line & cv::Rect(0, 0, bgr.cols, bgr.rows)) = 0;
  if (cv::countNonZero(margin) == 0) return 0;
  const cv::Scalar mean = cv::mean(difference, margin);
  return (mean[0] + mean[1] + mean[2]) / 3;
}

namespace {

cv::Mat scaled_with_margin(const cv::Mat& grey, double scale) {
  cv::Mat scaled;
  if (std::abs(scale - 1.0) < 0.05) {
    scaled = grey;
  } else {
    cv::resize(grey, scaled, cv::Size(), scale, scale, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
  }
  cv::Mat out;
  cv::copyMakeBorder(scaled, out, kMarginPx, kMarginPx, kMarginPx, kMarginPx, cv::BORDER_CONSTANT, cv::Scalar(255));
  return out;
}

}  // namespace

cv::Mat dark_on_light_grey(const cv::Mat& bgr, const cv::Rect& line) {
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  const cv::Rect inside = line & cv::Rect(0, 0, grey.cols, grey.rows);
  const double all = cv::mean(grey)[0];
  if (inside.area() > 0 && (all < cv::mean(grey(inside))[0] || all < 100)) grey = 255 - grey;
  return grey;
}

cv::Mat plain_line(const cv::Mat& bgr, const cv::Rect& line) {
  if (bgr.empty()) return {};
  return scaled_with_margin(dark_on_light_grey(bgr, line), kCleanTextHeight / std::max(1.0, kTextShare * line.height));
}

namespace {

// A crop made ready for telling its colours apart: small text enlarged, a
// noisy background smoothed; and the scale still to apply after that.
struct Prepared {
  cv::Mat source;
  cv::Rect line;
  double scale = 1;
};

// `smooth`: whether a noisy background is smoothed. Not for a light fill:
// the median wears away the thin strokes that an outline encloses, and the
// noise, never enclosed, goes anyway.
Prepared prepared(const cv::Mat& bgr, const cv::Rect& line, bool smooth, double enlarge_from = 1.5) {
  Prepared p{bgr, line, kCleanTextHeight / std::max(1.0, kTextShare * line.height)};
  const bool noisy = smooth && background_noise(bgr, line) > kNoisyBackground;
  // Small text is enlarged before its colours are told apart, so that the
  // mask follows the strokes' anti-aliased edges rather than blocky pixels.
  if (p.scale > enlarge_from) {
    const double first = std::min(p.scale, 3.0);
    cv::resize(bgr, p.source, cv::Size(), first, first, cv::INTER_CUBIC);
    p.line = cv::Rect(int(line.x * first), int(line.y * first), int(line.width * first), int(line.height * first)) &
             cv::Rect(0, 0, p.source.cols, p.source.rows);
    p.scale /= first;
  }
  // Per-pixel noise has every colour, the text's too; its median is
  // grey-ish, while strokes (enlarged above when small) keep their colour.
  // (Into a matrix of its own: `source` may share the caller's pixels.)
  if (noisy) {
    cv::Mat smoothed;
    cv::medianBlur(p.source, smoothed, 3);
    p.source = smoothed;
  }
  return p;
}

// Tesseract binarises what it gets; a threshold of our own at the middle
// keeps the strokes as the mask drew them.
cv::Mat finished(const cv::Mat& grey, double scale) {
  cv::Mat out = scaled_with_margin(grey, scale);
  cv::threshold(out, out, 127, 255, cv::THRESH_BINARY);
  return out;
}

}  // namespace

bool flat_ground(const cv::Mat& bgr, const cv::Rect& line) {
  if (bgr.empty()) return true;
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::Mat margin(bgr.rows, bgr.cols, CV_8U, cv::Scalar(255));
  margin(line & cv::Rect(0, 0, bgr.cols, bgr.rows)) = 0;
  if (cv::countNonZero(margin) == 0) return true;
  cv::Scalar mean, deviation;
  cv::meanStdDev(grey, mean, deviation, margin);
  return deviation[0] <= kFlatGround;
}

std::optional<cv::Mat> clean_light_fill(const cv::Mat& bgr, const cv::Rect& line, cv::Range* glyph_columns,
                                        const cv::Rect& core_in, cv::Mat* fill_mask, bool* by_gaps) {
  if (by_gaps != nullptr) *by_gaps = false;
  if (bgr.empty()) return std::nullopt;
  const cv::Rect whole(0, 0, bgr.cols, bgr.rows);
  const cv::Rect core = core_in.empty() ? whole : core_in & whole;
  if (core.empty()) return std::nullopt;
  // Over a flat ground the colours tell the text apart, its anti-aliased
  // edges kept; only a busy picture behind it needs the fill's enclosure.
  const cv::Mat own = bgr(core);
  const cv::Rect own_line = (line - core.tl()) & cv::Rect(0, 0, own.cols, own.rows);
  if (flat_ground(own, own_line)) return std::nullopt;
  // Enlarged first whenever it is to be enlarged at all: the fill's
  // threshold on blocky pixels wore away the thin strokes of small glyphs.
  // Whether it is such text, and its fill, come of the line's own crop.
  const Prepared p = prepared(own, own_line, false, 1.1);
  // The gaps between glyphs count only over a picture of fine detail: over
  // a smooth one a line that needs them to pass reads better from its plain
  // grey than from its fill. (The ground is measured before the crop is
  // enlarged, which smooths it.)
  const bool close_gaps = background_noise(own, own_line) > kDetailedGround;
  std::optional<cv::Mat> fill = light_fill_mask(p.source, p.line, {}, close_gaps, by_gaps);
  if (!fill) return std::nullopt;
  const double first = double(p.source.cols) / own.cols;
  auto columns_of = [](const cv::Mat& mask) {
    cv::Mat ink;
    cv::reduce(mask, ink, 0, cv::REDUCE_MIN);
    int from = -1, to = -1;
    for (int x = 0; x < ink.cols; ++x) {
      if (ink.at<std::uint8_t>(0, x) != 0) continue;
      if (from < 0) from = x;
      to = x;
    }
    return std::pair{from, to + 1};
  };
  if (core != whole) {
    // The widened crop's fill, for the marks past the line's ends: its
    // regions beyond the columns of the line's own fill join it.
    const Prepared w = prepared(bgr, line, false, 1.1);
    const cv::Rect at(int(std::lround(core.x * first)), int(std::lround(core.y * first)), fill->cols, fill->rows);
    cv::Mat joined(w.source.rows, w.source.cols, CV_8U, cv::Scalar(255));
    const cv::Rect into = at & cv::Rect(0, 0, joined.cols, joined.rows);
    (*fill)(cv::Rect(into.x - at.x, into.y - at.y, into.width, into.height)).copyTo(joined(into));
    if (std::optional<cv::Mat> wide = light_fill_mask(w.source, w.line, at, close_gaps)) {
      const auto [from, to] = columns_of(*fill);
      if (from >= 0) {
        const int left = at.x + from, right = at.x + to;
        for (const cv::Range& past : {cv::Range(0, std::max(0, left)), cv::Range(std::min(right, joined.cols), joined.cols)}) {
          if (past.empty() || past.end > wide->cols) continue;
          cv::Mat part = joined.colRange(past);
          cv::min(part, wide->colRange(past), part);
        }
      }
    }
    fill = std::move(joined);
  }
  if (fill_mask != nullptr) {
    cv::Mat glyphs = *fill < 128, shrunk;
    cv::resize(glyphs, shrunk, bgr.size(), 0, 0, cv::INTER_AREA);
    *fill_mask = shrunk >= 64;
  }
  if (glyph_columns != nullptr) {
    const double scale = double(fill->cols) / bgr.cols;
    const auto [from, to] = columns_of(*fill);
    *glyph_columns = from < 0 ? cv::Range(line.x, line.x + line.width)
                              : cv::Range(int(std::floor(from / scale)), int(std::ceil(to / scale)));
  }
  return finished(*fill, p.scale);
}

int trailing_dots(const cv::Mat& fill_mask, const cv::Rect& line) {
  if (fill_mask.empty() || line.height <= 0) return 0;
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(fill_mask, labels, stats, centroids, 8, CV_32S);
  const double glyph = kTextShare * line.height;
  struct Region {
    int left, right;
    double middle;
    bool dot;
  };
  std::vector<Region> regions;
  for (int i = 1; i < count; ++i) {
    const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    const int left = stats.at<int>(i, cv::CC_STAT_LEFT), top = stats.at<int>(i, cv::CC_STAT_TOP);
    // Specks above or below the line are none of its glyphs.
    if (top + h <= line.y || top >= line.y + line.height) continue;
    const bool dot = std::max(w, h) <= kDotSize * glyph && std::max(w, h) <= 2 * std::min(w, h);
    regions.push_back({left, left + w, top + 0.5 * h, dot});
  }
  // Right to left, from the line's last region: a dot that belongs to a
  // glyph ("！", "？") lies beside that glyph's stroke and ends the run.
  std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.right > b.right; });
  int dots = 0;
  for (std::size_t k = 0; k < regions.size(); ++k) {
    const Region& r = regions[k];
    if (!r.dot) break;
    if (dots > 0) {
      const Region& before = regions[k - 1];
      if (before.left - r.right > kDotGap * glyph || std::abs(before.middle - r.middle) > kDotRow * glyph) break;
    }
    ++dots;
  }
  return dots >= 2 ? dots : 0;
}

double fill_colour_around(const cv::Mat& bgr, const cv::Mat& fill_mask, const cv::Rect& line_in) {
  const cv::Rect line = line_in & cv::Rect(0, 0, bgr.cols, bgr.rows);
  if (line.empty() || fill_mask.size() != bgr.size()) return 0;
  const int fill_pixels = cv::countNonZero(fill_mask(line));
  if (fill_pixels == 0) return 0;
  // The fill's own colour: that of its cores, off its anti-aliased edges.
  cv::Mat cores;
  cv::erode(fill_mask, cores, cv::Mat());
  if (cv::countNonZero(cores(line)) == 0) cores = fill_mask;
  const cv::Scalar colour = cv::mean(bgr(line), cores(line));
  cv::Mat near;
  cv::dilate(fill_mask, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
  int around = 0;
  for (int y = line.y; y < line.y + line.height; ++y) {
    const cv::Vec3b* p = bgr.ptr<cv::Vec3b>(y);
    const std::uint8_t* n = near.ptr<std::uint8_t>(y);
    for (int x = line.x; x < line.x + line.width; ++x) {
      if (n[x]) continue;
      const double d0 = p[x][0] - colour[0], d1 = p[x][1] - colour[1], d2 = p[x][2] - colour[2];
      if (d0 * d0 + d1 * d1 + d2 * d2 <= kShadeOfFill * kShadeOfFill) ++around;
    }
  }
  return double(around) / fill_pixels;
}

cv::Mat fill_over_black(const cv::Mat& bgr, const cv::Mat& fill_mask, int reach_px) {
  cv::Mat near;
  const int side = 2 * std::max(0, reach_px) + 1;
  cv::dilate(fill_mask, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(side, side)));
  cv::Mat out(bgr.size(), bgr.type(), cv::Scalar::all(0));
  bgr.copyTo(out, near);
  return out;
}

cv::Mat clean_line(const cv::Mat& bgr, const cv::Rect& line) {
  if (std::optional<cv::Mat> fill = clean_light_fill(bgr, line)) return std::move(*fill);
  return clean_by_colour(bgr, line);
}

cv::Mat clean_by_colour(const cv::Mat& bgr, const cv::Rect& line) {
  const Prepared p = prepared(bgr, line, true);
  cv::Mat grey;
  std::optional<TextColour> colour = estimate_text_colour(p.source, p.line);
  if (colour && colour->enclosed.empty()) {
    // Four colours can merge a white fill with a light part of a busy
    // background, and the outline then passes for the text; with a fifth
    // the fill stands apart.
    if (auto finer = estimate_text_colour(p.source, p.line, 5); finer && !finer->enclosed.empty()) colour = finer;
  }
  if (colour) {
    grey = text_mask(p.source, p.line, *colour);
  } else {
    grey = dark_on_light_grey(p.source, p.line);
  }
  return finished(grey, p.scale);
}

}  // namespace ocr_helper
