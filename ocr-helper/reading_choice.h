#pragma once
// Which readers a line needs and which of their readings wins: the DB
// recogniser's reading tells what the line may be, Tesseract's models read
// it where that reading falls short, and the reading whose characters fit
// its model's script wins on confidence.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ocr-helper/chinese_variant.h"
#include "ocr-helper/db_recognizer.h"
#include "ocr-helper/recognizer.h"
#include "ocr-helper/scripts.h"

namespace ocr_helper {

// Which engines have read one line.
enum class Reader { Db, Japanese, Korean, Traditional };

struct Candidate {
  Reader reader = Reader::Db;
  std::string text;
  float confidence = 0;
  // A Tesseract reading's share of the line's ink read (Line::ink_read).
  float ink_read = 1;
};

// What the DB recogniser's reading of a line says about the line, and so
// which Tesseract models must read it too.
struct Needs {
  bool japanese = false;
  bool korean = false;
  bool traditional = false;
  bool any() const { return japanese || korean || traditional; }
};

// The Chinese script of a DB reading by its characters of one script:
// Traditional-only ones and Simplified-only ones it was unsure of (a
// Traditional glyph missing from its list comes out as its Simplified form,
// less surely) against the Simplified-only ones it was sure of. Where
// `db_writes` tells which characters its list has, a Simplified form whose
// Traditional form the list lacks counts for neither (别 for 別) beside a
// Traditional-only character.
ChineseVariant db_variant(const LineReading& db, const std::function<bool(char32_t)>& db_writes = {});

// `coverage`: the DB reading's characters against the glyphs the line's box
// holds (about 1 for a complete CJK reading, 2 or more for Latin); `frame`:
// what else is known of the line's Chinese script (Unknown: nothing).
// `column`: a vertical column laid out as a row, which the DB recogniser
// reads less surely (an unsure Han reading of one stays Chinese).
// `db_writes` as db_variant takes it.
Needs needs_of(const LineReading& db, double coverage, ChineseVariant frame, bool column = false,
               const std::function<bool(char32_t)>& db_writes = {});

// The DB reading with a Tesseract reading of the same line folded in. The
// two are aligned character by character; where the DB recogniser read
// nothing (kana, or Han missing from its list) Tesseract's characters are
// taken, where they differ the DB's stand unless it was unsure of its own
// (below 0.9) or wrote a Simplified form in a Traditional line, or in a
// Japanese one (Tesseract's reading has kana) where Tesseract read that
// form's Traditional counterpart (键 against 鍵), or a kanji that the DB
// recogniser's list does not have (`db_writes`, when given: 抜, which it
// reads as 拔).
std::string merge_readings(const LineReading& db, std::string_view tesseract, ChineseVariant variant,
                           const std::function<bool(char32_t)>& db_writes = {});

// `reading` with the word spaces of `spaced`, another reading of the same
// line: where the two read about the same characters (white space and the
// width of Latin letters apart), a space goes before each character of
// `reading` that matches one after a space in `spaced`. Otherwise, or
// where `reading` has more than half the spaces of `spaced`, `reading` as
// it is. The DB recogniser
// reads letters set apart (a terminal's wide cells) right but without the
// gaps between words, which Tesseract's Latin model keeps.
std::string with_word_spaces(std::string_view reading, std::string_view spaced);

// The reading that wins: among the DB reading and the Tesseract readings,
// those whose script fits their model (Hangul for Korean, kana or Han for
// Japanese, Han for Traditional Chinese) compete on confidence; the DB
// reading counts with its confidence scaled down where it read fewer
// characters than the box holds, and so do Hangul and kana readings
// against each other (`glyphs`: the glyphs the line holds, 0 when not
// known). Japanese and Traditional readings compete merged with the DB
// reading (merge_readings).
// `db_writes` as merge_readings takes it.
Candidate choose_reading(const LineReading& db, double coverage, double glyphs, const std::vector<Candidate>& tesseract,
                         const std::function<bool(char32_t)>& db_writes = {});

// A Chinese reading (Han without kana or Hangul) in one script: the script
// with more characters of its own in the line (or the given language's);
// characters of the other script take this one's form. The DB recogniser's
// list lacks many Traditional characters and reads them as their
// Simplified forms. A line with as many of each, or none, stays as read.
// Where `db_writes` tells which characters its list has, a Simplified form
// whose Traditional form the list lacks (没 for 沒, 别 for 別) tells
// nothing: it is what the recogniser writes for either glyph.
std::string settled_chinese_variant(std::string_view text, std::optional<Language> language,
                                    const std::function<bool(char32_t)>& db_writes = {});

// A Chinese or Japanese reading with the dots that end its line (`dots`,
// counted on its picture: trailing_dots) written as those scripts'
// ellipsis, one "…" for every three dots ("……" for six): the readers make
// a dot, a pair or three of each "…" alike, or miss some. The marks the
// reading ends in that stand for dots go; a reading without them gets the
// ellipsis. A reading with Hangul gets three full stops for each "…" (the
// readers made commas of them); readings without Han, kana or Hangul, and
// fewer than three dots, stay as they are.
std::string with_counted_ellipsis(std::string_view text, int dots);

// `reading` with the mark that ends `other`'s sentence ("。", "！", "？",
// "." and the like) where it ends in none of its own, or in a dot or a comma
// (which a full stop's thin ring comes out as): of two DB readings of one
// line, each picture loses small marks the other keeps.
LineReading with_end_mark_of(LineReading reading, const LineReading& other);

// Below this confidence a reading is no text: the DB recogniser's mean over
// its characters, or any model's over a picture (a speck or a piece of it).
inline constexpr float kNoTextConfidence = 0.3f;

// A line a frame's answer would hold, as far as telling text from the
// picture behind it goes.
struct WrittenLine {
  float confidence = 0;
  bool busy_ground = false;  // over a picture of fine detail
  bool light_fill = false;   // a light fill set off by a dark edge
  std::string text;          // as written
};

// Which of a frame's lines are the picture itself, not text.
// - Text meant to be read over a picture is set off from it (an outline or
//   shadow round a light fill) or reads surely. In a frame that holds such
//   text, a line over a picture that does neither is the picture (stripes,
//   a checkerboard of noise, the speckled edge of a fractal), which every
//   model reads as a few unsure characters of its own script, or as a few
//   kana over and over (つついうがうつつ). A long reading of varied
//   letters at 0.5 or more is text that lost its edge
//   to the picture (a shadowed caption beside a subtitle), and stays.
// - In a frame that holds lines read as text, a line over a picture read
//   below kNoTextConfidence is the picture, light fill or not.
// A frame of nothing but unsure text over a picture (a game's caption with
// a drop shadow over a noisy scene) keeps it.
std::vector<bool> picture_lines(const std::vector<WrittenLine>& lines);

}  // namespace ocr_helper
