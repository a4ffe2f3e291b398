#pragma once
// Trackers that turn the jittery per-frame recognition into stable text:
// ScreenTracker gives positioned lines lasting ids and texts; LineTracker
// reports the texts of a chat log or dialogue box that are new. Both rest on
// one tolerant comparison, `similar`. Used only on the capture worker's thread.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "ocr/line.h"

namespace tracker {

// How a selected region is read.
enum class Mode {
  chat,      // every line is a message; each line not seen before is new
  dialogue,  // the whole region is one text, new once it stood still for two frames
};

// "chat" or "dialogue" (or a one-key object of the name with null).
common::Status decode(const common::json::Value& v, Mode& out);

// The comparison form of a text: its alphabetic and numeric characters, each
// fully lower-cased, concatenated; white space, punctuation and symbols go.
std::string normalized(std::string_view text);

// Equal comparison forms, or (when both have at least 10 code points) a
// normalised Levenshtein similarity of at least 0.9.
bool similar(std::string_view a, std::string_view b);

class LineTracker {
 public:
  // The texts that are new with this frame, in order.
  std::vector<std::string> update(const std::vector<ocr::Line>& lines, Mode mode);

 private:
  std::vector<std::string> update_chat(const std::vector<ocr::Line>& lines);
  std::vector<std::string> update_dialogue(const std::vector<ocr::Line>& lines);

  static constexpr std::size_t kHistoryLimit = 256;
  // Chat: texts already reported, oldest first, with their comparison forms.
  std::deque<std::string> m_history;
  std::deque<std::u32string> m_history_normalized;
  // Dialogue: the whole text of the previous call, and the one last reported.
  std::string m_last;
  std::string m_emitted;
};

// One tracked line of the current frame.
struct ScreenSlot {
  std::string text;  // as first seen (untrimmed); later frames do not change it
  std::uint64_t id = 0;  // unique for the life of the tracker, never reused
  ocr::BoundingBox bbox;  // the box in the latest frame
  bool vertical = false;  // the flag of the line in the latest frame

  friend bool operator==(const ScreenSlot&, const ScreenSlot&) = default;
};

class ScreenTracker {
 public:
  // One slot per non-blank line, in input order: a line takes over the
  // nearest similar slot of the previous frame within a tolerance of
  // 0.6 × its height (8 to 30 pixels), greedily in input order, or gets a new
  // id. The view stays valid until the next update.
  const std::vector<ScreenSlot>& update(const std::vector<ocr::Line>& lines);

  const std::vector<ScreenSlot>& slots() const { return m_slots; }
  std::uint64_t next_id() const { return m_next_id; }

 private:
  std::vector<ScreenSlot> m_slots;
  // The comparison form of each slot's text, parallel to m_slots; a slot's
  // text never changes, so this is computed once per slot.
  std::vector<std::u32string> m_normalized;
  std::uint64_t m_next_id = 0;
};

}  // namespace tracker
