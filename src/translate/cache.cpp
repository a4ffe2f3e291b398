#include "translate/cache.h"

#include <functional>

#include "translate/text_key.h"

namespace translate {

std::size_t TranslationCache::KeyHash::operator()(const Key& key) const {
  const std::size_t a = std::hash<std::string>{}(key.text);
  const std::size_t b = std::hash<std::string>{}(key.target);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

std::optional<std::string> TranslationCache::get(std::string_view text, std::string_view target) {
  ++m_tick;
  const auto it = m_entries.find(Key{normalize_text(text), std::string(target)});
  if (it == m_entries.end()) return std::nullopt;
  it->second.last_use = m_tick;
  return it->second.translation;
}

void TranslationCache::insert(std::string_view text, std::string_view target, std::string translation) {
  ++m_tick;
  m_entries.insert_or_assign(Key{normalize_text(text), std::string(target)}, Entry{std::move(translation), m_tick});
  if (m_entries.size() <= kCapacity) return;
  // A linear scan on the rare insertion that grows past the bound; uses are
  // distinct, so the oldest is unique and is never the entry just stored.
  auto oldest = m_entries.begin();
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
    if (it->second.last_use < oldest->second.last_use) oldest = it;
  m_entries.erase(oldest);
}

}  // namespace translate
