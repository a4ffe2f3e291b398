#pragma once
// How a reading of a real-screen frame is scored against its truth: the same
// for the recognition helper and for the stock tesseract command.
//
// A reading is its non-empty lines in the order given; the truth is its
// lines in reading order.
// - CER without white space: all white space removed on both sides.
// - Space-aware CER: runs of white space become one space; Japanese and
//   Chinese truth lines lose their spaces, and a reading loses a space that
//   stands between two characters of unspaced writing; Latin and Korean keep
//   theirs; the lines are joined by "\n", which counts as a character.
// Neither folds full-width forms into ASCII: "ｅ" read where "e" is drawn is
// an error.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "real_screens_corpus.h"

namespace real_screens {

// U+FF10-FF19, U+FF21-FF3A, U+FF41-FF5A.
constexpr bool is_fullwidth_alphanumeric(char32_t cp) {
  return (cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xFF41 && cp <= 0xFF5A);
}

// The line as the space-aware rate compares it.
std::u32string spaced_truth_line(const TruthLine& line);
std::u32string spaced_reading_line(std::string_view line);

// The lines of a reading that hold more than white space.
std::vector<std::string> non_empty_lines(const std::vector<std::string>& lines);

// Where a reading line stands in the truth: the truth line and the offset
// (in code points, white space removed) of the substring most like it, and
// how alike they are (1 - edit distance / the reading line's length, white
// space removed on both sides, full-width forms as ASCII so that a line read
// in the wrong width still counts as found).
struct LinePlace {
  std::size_t truth_line = 0;
  std::size_t offset = 0;
  double similarity = 0;
  bool phantom = false;  // similarity below kPhantomBelow
};
inline constexpr double kPhantomBelow = 0.5;

struct FrameScore {
  std::size_t nows_errors = 0, nows_characters = 0;
  std::size_t space_errors = 0, space_characters = 0;
  std::size_t fullwidth = 0;              // full-width letters and digits the truth does not have
  std::vector<LinePlace> places;          // one per reading line
  std::vector<std::size_t> phantoms;      // indices of reading lines
  std::vector<std::size_t> out_of_order;  // indices of reading lines outside the longest run in order
};

// `reading`: the non-empty lines, in the order the reader gave them.
FrameScore score_frame(const std::vector<TruthLine>& truth, const std::vector<std::string>& reading);

}  // namespace real_screens
