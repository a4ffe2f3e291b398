#include "zone/store.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/files.h"

namespace zone {

namespace {
bool is_json_object(std::string_view text) {
  auto parsed = common::json::parse(text);
  return parsed.ok() && parsed->is_object();
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += std::string(suffix);
  return out;
}
}  // namespace

common::Result<ZoneMap> parse_zones(std::string_view text) {
  QV_ASSIGN(auto document, common::json::parse(text));
  if (!document.is_object()) return common::json::type_error(document, "a map of zones");
  ZoneMap zones;
  for (const auto& [key, value] : document.members()) {
    Zone zone;
    if (!decode(value, zone).ok() || !zone.valid()) {
      // The later member of a repeated key stands for that key, even when it is broken.
      zones.erase(key);
      continue;
    }
    zones.insert_or_assign(key, zone);
  }
  return zones;
}

common::Result<ZoneMap> load_zones(const std::filesystem::path& path) {
  QV_ASSIGN(auto content, common::read_file(path));
  if (!content) return ZoneMap{};
  auto zones = parse_zones(*content);
  if (!zones.ok()) return zones.error().wrap("cannot read " + path.string());
  return zones;
}

common::Status save_zones(const std::filesystem::path& path, const ZoneMap& zones, ZonesLayout layout) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return common::Error("cannot create " + path.parent_path().string() + ": " + ec.message());
  }
  QV_TRY(keep_unreadable(path));
  const std::string text = layout == ZonesLayout::Indented ? zones_to_pretty_json(zones) : zones_to_json(zones);
  return common::write_file_atomic(path, with_suffix(path, ".tmp"), text);
}

common::Status keep_unreadable(const std::filesystem::path& target) {
  auto content = common::read_file(target);
  if (content.ok() && (!*content || is_json_object(**content))) return {};
  const std::filesystem::path kept = with_suffix(target, ".bad");
  const std::string what = "cannot keep " + target.string() + " as " + kept.string();
  // A copy rather than a rename: until the new file is renamed over it, the
  // old one is where it was, so a write that fails meanwhile loses nothing.
  if (content.ok()) {
    common::Status copied = common::write_file_atomic(kept, with_suffix(kept, ".tmp"), **content);
    if (!copied.ok()) return common::Error(what + ": " + copied.error().message());
    return {};
  }
  // Its bytes cannot be read (no permission, say), but the file can still be
  // given a second name, which keeps them through the rename over the first.
  const std::filesystem::path link = with_suffix(kept, ".tmp");
  ::unlink(link.c_str());
  if (::link(target.c_str(), link.c_str()) != 0) {
    // Why it could not be read tells more than why it could not be linked
    // (a folder, a file system without links).
    return common::Error(what + ": " + content.error().message());
  }
  const int renamed = std::rename(link.c_str(), kept.c_str());
  const int err = errno;
  // Where ".bad" already is this very file (kept so by an earlier save that
  // failed), the rename does nothing and the second name stays behind.
  ::unlink(link.c_str());
  if (renamed != 0) return common::Error(what + ": " + std::error_code(err, std::generic_category()).message());
  return {};
}

}  // namespace zone
