#pragma once
// The file "zones.json": source key → manual zone.
//
// Reading never loses more than what is broken: an entry that does not read
// as a zone, or whose zone is not valid, is dropped on its own. Writing
// replaces the file by a rename of a temporary sibling, and a file that we
// could not read at all is kept beside the new one as "<name>.bad" instead of
// being overwritten, so that zones saved earlier can still be recovered. The
// file itself stays in place until the new one is renamed over it, so a
// write that fails leaves it as it was.

#include <filesystem>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "zone/zone.h"

namespace zone {

// Parses the text of "zones.json" (compact or indented). Fails only when the
// text is not one JSON object; entries that are no valid zone are dropped,
// and a source key given twice takes the later member.
common::Result<ZoneMap> parse_zones(std::string_view text);

// Reads the file: a missing file is an empty map; an unreadable file or text
// that is not a JSON object is an error (the caller then has no zones).
common::Result<ZoneMap> load_zones(const std::filesystem::path& path);

enum class ZonesLayout { Compact, Indented };

// Writes the map to `path` + ".tmp" ("zones.json.tmp") and renames it over
// `path`, after creating the folder and keeping a copy of an unreadable old
// file. On failure the old file is left as it was.
common::Status save_zones(const std::filesystem::path& path, const ZoneMap& zones, ZonesLayout layout);

// Before `target` is replaced: when it exists and does not read as one JSON
// object, keeps what it holds as `target` + ".bad" (replacing an older one)
// and leaves `target` itself in place, for the caller's rename over it. Its
// bytes are copied; a file whose bytes cannot be read at all is given the
// second name as a hard link. Nothing when the file is missing or reads fine.
// Fails, with `target` untouched, when neither can be done.
common::Status keep_unreadable(const std::filesystem::path& target);

}  // namespace zone
