#pragma once
// Settling what the recogniser reads. Over a busy, moving picture it reads
// the same text differently from frame to frame: one subtitle read on four
// frames gave four different texts, some of them with a confidence of 0.98.
// A line's text counts as settled once two readings of its unchanged
// picture agree (the very same text, but for white space); at once when its
// picture is still (nothing moves behind it, so another reading would read
// the same pixels the same way); never from a picture caught while it
// changed (text still being typed out or scrolled). The recogniser's own
// confidence settles nothing: it gave 1.00 to a line read without its last
// mark. While the picture of a line stays as it was, its settled text stays
// too, whatever later readings say, and over a moving picture so it does
// while the readings there are like its text; when the picture changes (the
// line goes, or other text takes its place), the next reading there starts
// afresh.
//
// The capture worker feeds it every fresh reading, with what the picture
// says of each line (capture::Motion), and uses only settled lines. Used on
// the capture worker's thread only.

#include <cstddef>
#include <string>
#include <vector>

#include "ocr/line.h"

namespace tracker {

// What the picture says of one line of a fresh reading.
struct LineEvidence {
  // Its box shows what it showed at the reading before: the text there did
  // not change, whatever the recogniser reads now.
  bool unchanged = false;
  // Its picture had stopped changing when it was captured.
  bool steady = true;
  // Something moved in its box (the picture behind it), so that another
  // capture would give the recogniser other pixels to read.
  bool moving = false;
  // The picture as a whole keeps moving (a playing video), where the still
  // content of a line's place can seem to change while its text stays.
  bool over_moving_picture = false;
};

struct HeldLine {
  // The recognised line with its settled text, or with its latest reading
  // while it is not settled.
  ocr::Line line;
  bool settled = false;
};

class Settler {
 public:
  // A line waits for at most this many readings of its unchanged picture;
  // then it no longer asks for more and stays unsettled until it changes.
  static constexpr std::size_t kMostReadings = 4;

  // A fresh reading: its lines (blank ones are passed over) and one
  // evidence per line. Returns the held lines in input order. With `areas`,
  // only those parts of the picture were read: the lines held before whose
  // centre lies outside all of them stay as they were (neither read again
  // nor dropped), and the held lines then come top to bottom, then left to
  // right.
  const std::vector<HeldLine>& read(const std::vector<ocr::Line>& lines, const std::vector<LineEvidence>& evidence,
                                    const std::vector<ocr::BoundingBox>& areas = {});

  // The held lines of the latest reading.
  const std::vector<HeldLine>& lines() const { return m_lines; }

  // Whether a line waits for another reading of its unchanged picture.
  bool wants_reading() const;

 private:
  struct Reading {
    std::string text;
    float confidence = 0;
  };
  struct Entry {
    ocr::BoundingBox box;
    std::string text;
    bool settled = false;
    std::vector<Reading> readings;
  };
  std::vector<Entry> m_entries;  // parallel to m_lines
  std::vector<HeldLine> m_lines;
};

}  // namespace tracker
