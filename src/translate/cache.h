#pragma once
// Translations by text key and target language, at most 2,000 entries; the
// least recently used entry goes first. No locking of its own: each cache has
// one owner (the live pipeline under its lock, or one translator's thread).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace translate {

class TranslationCache {
 public:
  static constexpr std::size_t kCapacity = 2000;

  // The translation stored for the text's key and `target`. Every lookup,
  // hit or miss, takes the next use tick; a hit marks the entry as just used.
  std::optional<std::string> get(std::string_view text, std::string_view target);
  // Stores (or replaces) the translation; when that grows the cache past its
  // capacity, removes the least recently used entry, never the one just stored.
  void insert(std::string_view text, std::string_view target, std::string translation);

  std::size_t size() const { return m_entries.size(); }
  std::uint64_t tick() const { return m_tick; }

 private:
  struct Key {
    std::string text;    // translate::normalize_text of the text
    std::string target;  // stored as given
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Entry {
    std::string translation;
    std::uint64_t last_use = 0;
  };

  std::unordered_map<Key, Entry, KeyHash> m_entries;
  std::uint64_t m_tick = 0;
};

}  // namespace translate
