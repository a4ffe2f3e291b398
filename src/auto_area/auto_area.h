#pragma once
// Learned text areas: where new or changed text keeps appearing in a source,
// so that recognition can be limited to those areas between whole-frame
// passes, and static text (menus, labels, counters) can be left out.
// Learned areas are kept per source key in "auto-areas.json".

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "ocr/line.h"
#include "zone/zone.h"

namespace auto_area {

// One learned area. A region whose `changes` exceed 4 is confirmed: it
// becomes a recognition crop and protects the lines in it.
struct Region {
  zone::Zone zone;
  std::uint64_t changes = 0;  // sightings of new or changed text; the learner stops at 5

  bool confirmed() const { return changes > 4; }
  friend bool operator==(const Region&, const Region&) = default;
};

// Source key → learned regions, in byte order of the keys.
using RegionMap = std::map<std::string, std::vector<Region>>;

// {"zone":{...},"changes":n}; both keys required, others skipped.
common::Status decode(const common::json::Value& v, Region& out);
void write(common::json::Writer& w, const Region& region);

// The compact JSON of a list of regions: the form the file stores and the
// frame step compares to notice a change.
std::string regions_to_json(const std::vector<Region>& regions);
// The compact JSON of the whole map, as "auto-areas.json" holds it.
std::string areas_to_json(const RegionMap& areas);

// Whether a line's text is worth learning from: not a counter (a number with
// a word such as "hp" or "cooldown"), and at least 2 letters for kana and
// ideographs, 4 otherwise.
bool candidate(std::string_view text);

class Learner {
 public:
  static constexpr std::size_t kMaxRegions = 3;
  static constexpr std::size_t kMaxRecords = 512;

  explicit Learner(std::vector<Region> regions = {});

  // Learns from one frame's lines (frame pixels, on a frame of `width` ×
  // `height`) and returns the lines to use, in input order: non-candidates
  // never; lines in a confirmed region, and lines that are new or changed
  // after the first update, always; text already there at the start only
  // for its first 3 seconds.
  std::vector<ocr::Line> update(const std::vector<ocr::Line>& lines, std::uint32_t width, std::uint32_t height,
                                common::Instant now);

  // The zones of the confirmed regions, in region order.
  std::vector<zone::Zone> crops() const;
  const std::vector<Region>& regions() const { return m_regions; }
  bool started() const { return m_started; }
  std::size_t record_count() const { return m_recent.size(); }

 private:
  struct Record {
    ocr::Line line;
    common::Instant since;  // from when the text has been seen at this place
    bool after_start = false;  // new or changed after the learner's first update
  };

  void learn(const ocr::BoundingBox& box, double width, double height);

  std::vector<Region> m_regions;
  std::vector<Record> m_recent;
  bool m_started = false;
};

// Parses the text of "auto-areas.json". An entry that does not read, holds
// more than 3 regions or a region whose zone is not valid is dropped on its
// own; text that is not one JSON object is an error.
common::Result<RegionMap> parse_areas(std::string_view text);

// Reads the file; a missing, unreadable or malformed file is an empty map.
RegionMap load(const std::filesystem::path& path);

// Writes the map through the sibling "<stem>.tmp" and a rename, after
// creating the folder. A file there that does not read as JSON is first kept
// as "<name>.bad" (a copy: the file itself stays until the new one replaces
// it), so that learned areas we could not read are never silently erased.
// On failure the old file stays as it was.
common::Status save(const std::filesystem::path& path, const RegionMap& areas);

}  // namespace auto_area
