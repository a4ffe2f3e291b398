#include "tracker/settler.h"

#include <algorithm>

#include "common/unicode.h"
#include "tracker/tracker.h"

namespace tracker {

namespace {

// Two readings of one line's unchanged picture cover the same place, give
// or take the recogniser's jitter: most of each box is the other's.
constexpr double kSamePlace = 0.5;

double overlap(const ocr::BoundingBox& a, const ocr::BoundingBox& b) {
  const double w = std::min(a.right(), b.right()) - std::max(a.x, b.x);
  const double h = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
  if (!(w > 0 && h > 0)) return 0;
  const double both = w * h;
  const double either = a.width * a.height + b.width * b.height - both;
  return either > 0 ? both / either : 0;
}

// The text with its white-space runs as one space, trimmed.
std::string one_spaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = common::unicode::next_code_point(text, i);
    if (common::unicode::is_white_space(cp)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

const std::vector<HeldLine>& Settler::read(const std::vector<ocr::Line>& lines,
                                           const std::vector<LineEvidence>& evidence,
                                           const std::vector<ocr::BoundingBox>& areas) {
  std::vector<Entry> previous = std::move(m_entries);
  std::vector<HeldLine> previous_lines = std::move(m_lines);
  std::vector<bool> taken(previous.size(), false);
  m_entries.clear();
  m_lines.clear();
  if (!areas.empty()) {
    // What was not looked at stays as it was.
    auto inside = [&](const ocr::BoundingBox& box) {
      return std::any_of(areas.begin(), areas.end(), [&](const ocr::BoundingBox& a) {
        return box.centre_x() >= a.x && box.centre_x() <= a.right() && box.centre_y() >= a.y &&
               box.centre_y() <= a.bottom();
      });
    };
    for (std::size_t k = 0; k < previous.size(); ++k) {
      if (inside(previous[k].box)) continue;
      taken[k] = true;
      m_entries.push_back(previous[k]);
      m_lines.push_back(previous_lines[k]);
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ocr::Line& line = lines[i];
    if (common::unicode::trim(line.text).empty()) continue;
    const LineEvidence seen = i < evidence.size() ? evidence[i] : LineEvidence{};
    const Reading reading{line.text, line.confidence.value_or(0.0f)};
    // A steady picture with nothing moving behind it reads the same again:
    // its reading stands. Over a moving picture no single reading does,
    // however sure the recogniser says it is (it gave 1.00 to a line read
    // without its last mark).
    const bool sure = seen.steady && !seen.moving;

    // The same picture as before in the same place: the line it was. Over
    // a moving picture the still content of a line's place can seem to
    // change when the picture behind stands still in jumps: a settled line
    // there that reads like its text is still the line it was.
    std::size_t best = previous.size();
    double best_overlap = kSamePlace;
    for (std::size_t k = 0; k < previous.size(); ++k) {
      if (taken[k]) continue;
      const bool same = seen.unchanged || (seen.over_moving_picture && previous[k].settled &&
                                            similar(previous[k].text, reading.text));
      if (!same) continue;
      const double o = overlap(previous[k].box, line.bbox);
      if (o >= best_overlap) best = k, best_overlap = o;
    }
    Entry entry;
    if (best < previous.size()) {
      taken[best] = true;
      entry = std::move(previous[best]);
    }
    entry.box = line.bbox;
    if (!entry.settled) {
      // Agreeing is reading the very same text, but for how much white
      // space lies between its words: the trackers' looser comparison lets
      // a misread letter or two pass, and a comparison of letters alone a
      // comma read for a full stop, either of which would send the
      // misreading.
      const std::string form = one_spaced(reading.text);
      const auto agreeing = std::find_if(entry.readings.begin(), entry.readings.end(),
                                         [&](const Reading& r) { return one_spaced(r.text) == form; });
      if (agreeing != entry.readings.end()) {
        entry.text = form;
        entry.settled = true;
      } else if (sure) {
        entry.text = reading.text;
        entry.settled = true;
      } else {
        entry.text = reading.text;
      }
      if (!entry.settled) entry.readings.push_back(reading);
    }
    ocr::Line held = line;
    held.text = entry.text;
    m_lines.push_back(HeldLine{std::move(held), entry.settled});
    m_entries.push_back(std::move(entry));
  }
  if (!areas.empty()) {
    std::vector<std::size_t> order(m_lines.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const ocr::BoundingBox &p = m_lines[a].line.bbox, &q = m_lines[b].line.bbox;
      return p.y != q.y ? p.y < q.y : p.x < q.x;
    });
    std::vector<Entry> entries;
    std::vector<HeldLine> held;
    for (std::size_t i : order) {
      entries.push_back(std::move(m_entries[i]));
      held.push_back(std::move(m_lines[i]));
    }
    m_entries = std::move(entries);
    m_lines = std::move(held);
  }
  return m_lines;
}

bool Settler::wants_reading() const {
  return std::any_of(m_entries.begin(), m_entries.end(),
                     [](const Entry& e) { return !e.settled && e.readings.size() < kMostReadings; });
}

}  // namespace tracker
