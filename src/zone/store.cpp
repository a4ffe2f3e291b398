#include "zone/store.h"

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
  QV_TRY(set_aside_unreadable(path));
  const std::string text = layout == ZonesLayout::Indented ? zones_to_pretty_json(zones) : zones_to_json(zones);
  return common::write_file_atomic(path, with_suffix(path, ".tmp"), text);
}

common::Status set_aside_unreadable(const std::filesystem::path& target) {
  auto content = common::read_file(target);
  if (content.ok() && (!*content || is_json_object(**content))) return {};
  const std::filesystem::path kept = with_suffix(target, ".bad");
  if (std::rename(target.c_str(), kept.c_str()) != 0) {
    std::error_code ec(errno, std::generic_category());
    return common::Error("cannot keep " + target.string() + " as " + kept.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace zone
