#pragma once
// The live state of the running translation: the scene (the tracked lines of
// the last frame worth translating), the translations known for it, and the
// batches out with the translation workers.
//
// Single-threaded logic without input or output; the application keeps one
// `Live` behind its own lock and calls it only while holding that lock. Every
// per-text map is keyed by translate::normalize_text of the text. Time comes
// from the instants callers pass and, for the retry delay, from the clock
// given at construction.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "ocr/line.h"
#include "pipeline/view.h"
#include "tracker/tracker.h"
#include "translate/cache.h"

namespace pipeline {

// One text of a batch.
struct Item {
  std::string key;   // translate::normalize_text of `text`
  std::string text;  // exactly as recognised: what is translated

  friend bool operator==(const Item&, const Item&) = default;
};

// One unit of translation work: 1 to 4 items with distinct keys, in priority
// order. Ids are unique within one revision; the revision tells a batch of
// an earlier scene configuration apart.
struct Batch {
  std::vector<Item> items;
  std::uint64_t revision = 0;
  std::uint64_t id = 0;

  friend bool operator==(const Batch&, const Batch&) = default;
};

struct Counts {
  std::size_t translated = 0;  // translations that arrived since the last update
  std::size_t skipped = 0;     // boxes that gave no scene slot
  std::size_t cached = 0;      // slots that had a translation at the last update
  friend bool operator==(const Counts&, const Counts&) = default;
};

enum class DebugBoxes { omit, include };

class Live {
 public:
  static constexpr std::size_t kMaxItems = 4;
  static constexpr std::size_t kMaxInFlight = 6;
  static constexpr std::chrono::seconds kRetryDelay{2};

  // `clock` must outlive the Live; it is read by next_batch and failed.
  Live(std::uint64_t revision, std::string target, SceneMode mode, common::Clock& clock);

  // A fresh scene for a new configuration; only the translation cache stays.
  void reconfigure(std::uint64_t revision, std::string target, SceneMode mode);

  // Takes the tracked slots and recognised boxes of one frame. A scene of
  // which more than half the slots vanished is cleared first; slots whose
  // text need not be translated are dropped; texts seen before are served
  // from the cache.
  void update(std::vector<tracker::ScreenSlot> slots, std::vector<ocr::BoundingBox> boxes, std::uint32_t width,
              std::uint32_t height, common::Instant now);

  // The next batch of up to four untranslated texts, highest priority first
  // (large, low, centred lines first; then ascending slot id), or none when
  // nothing is eligible or six batches are out.
  std::optional<Batch> next_batch();

  // The batch is of this revision, still out, and one of its texts is still
  // in the scene.
  bool relevant(const Batch& batch) const;
  // Takes back translations (one per item, in item order; a shorter list
  // leaves the rest to be sent again). Ignored unless relevant.
  void complete(const Batch& batch, std::vector<std::string> translations, common::Instant now);
  // Releases the batch and keeps its texts back for two seconds.
  void failed(const Batch& batch);
  // Gives the batch back without a result; its texts are candidates again.
  void release(const Batch& batch);
  // Empties the scene; batches still out become irrelevant.
  void clear_scene();

  Counts counts() const;
  // The overlay's view of the scene (style cover; the caller sets the
  // configured style). Advances the view sequence.
  View view(DebugBoxes boxes);

  // Set by the frame step right after `update`, under the same lock.
  void set_zone(const ocr::BoundingBox& zone) { m_zone = zone; }
  void set_line_heights(std::unordered_map<std::string, double> heights) { m_line_heights = std::move(heights); }

  std::uint64_t revision() const { return m_revision; }
  const std::string& target() const { return m_target; }
  SceneMode mode() const { return m_mode; }
  std::optional<double> first_translation_ms() const { return m_first_translation_ms; }
  const std::vector<tracker::ScreenSlot>& slots() const { return m_slots; }
  std::uint32_t width() const { return m_width; }
  std::uint32_t height() const { return m_height; }
  const translate::TranslationCache& cache() const { return m_cache; }

 private:
  bool in_scene(const std::string& key) const { return m_scene_keys.count(key) != 0; }
  double priority(const tracker::ScreenSlot& slot) const;

  common::Clock* m_clock;
  std::optional<double> m_first_translation_ms;
  std::string m_target;
  std::vector<tracker::ScreenSlot> m_slots;
  std::vector<std::string> m_slot_keys;  // normalize_text of each slot's text, parallel to m_slots
  std::unordered_set<std::string> m_scene_keys;
  std::vector<ocr::BoundingBox> m_boxes;
  SceneMode m_mode;
  std::unordered_map<std::string, double> m_line_heights;
  std::unordered_map<std::string, std::string> m_translations;
  std::unordered_set<std::string> m_shown;
  translate::TranslationCache m_cache;
  std::unordered_map<std::string, std::uint64_t> m_pending;
  std::unordered_set<std::uint64_t> m_in_flight;
  std::unordered_map<std::string, common::Instant> m_first_seen;
  std::unordered_map<std::string, common::Instant> m_retry_after;
  std::uint64_t m_revision;
  ocr::BoundingBox m_zone;
  std::uint64_t m_next_batch_id = 0;
  std::uint64_t m_sequence = 0;
  std::uint32_t m_width = 1;
  std::uint32_t m_height = 1;
};

}  // namespace pipeline
