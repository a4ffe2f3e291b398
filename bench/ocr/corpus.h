#pragma once
// The accuracy corpus: 1280 x 720 frames drawn at run time with Pango and
// Noto fonts, one script, text style and background per frame, lines of game
// chat and dialogue at 12 to 40 pixels, with the text and place of each line.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ocr-helper/geometry.h"

namespace corpus {

// The last two are kinds of frame rather than scripts: lines of two scripts
// taking turns in one frame, and a terminal's lines (monospace fonts, set
// tight, English with punctuation at the line's end, Japanese and Korean).
enum class Script {
  Latin,
  Japanese,
  Korean,
  ChineseSimplified,
  ChineseTraditional,
  VerticalJapanese,
  VerticalChinese,
  Mixed,
  Terminal
};
enum class Style { DarkOnLight, LightOnDark, Outline, Shadow };
enum class Background { Flat, Gradient, Noise, Texture };

inline constexpr Script kScripts[] = {Script::Latin,           Script::Japanese,           Script::Korean,
                                      Script::ChineseSimplified, Script::ChineseTraditional, Script::VerticalJapanese,
                                      Script::VerticalChinese,   Script::Mixed,              Script::Terminal};
// The scripts a line can be in.
inline constexpr Script kLineScripts[] = {Script::Latin, Script::Japanese, Script::Korean, Script::ChineseSimplified,
                                          Script::ChineseTraditional};
inline constexpr Style kStyles[] = {Style::DarkOnLight, Style::LightOnDark, Style::Outline, Style::Shadow};
inline constexpr Background kBackgrounds[] = {Background::Flat, Background::Gradient, Background::Noise,
                                              Background::Texture};

std::string_view name(Script script);
std::string_view name(Style style);
std::string_view name(Background background);

enum class Variant { None, Simplified, Traditional };

// One drawn line (or vertical column): its text as drawn, read from top to
// bottom for columns, and the rectangle it covers in the frame.
struct Placed {
  std::string text;
  ocr_helper::Rect area;
  int size_px = 0;
  bool vertical = false;
  Variant variant = Variant::None;
  // Chinese: the same line in the other script, character for character.
  std::string counterpart;
  // The line's own script (in a mixed or terminal frame, one of several).
  Script script = Script::Latin;
};

struct Sample {
  Script script;
  Style style;
  Background background;
  ocr_helper::Frame frame;
  std::vector<Placed> lines;
};

// Another drawing of the corpus, to check that what was tuned on the usual
// one holds: `seed` other than 0 moves the lines, the backgrounds' noise
// and which sentence meets which size; `held_out` draws a second set of
// sentences, never looked at while tuning.
struct Options {
  std::uint64_t seed = 0;
  bool held_out = false;
};

// The frame of one script, style and background (the same every time for
// the same options).
Sample make_sample(Script script, Style style, Background background, const Options& options = {});

// Writes the frame as a PNG file.
bool save_png(const ocr_helper::Frame& frame, const std::filesystem::path& path);

// A line's text as its reading is compared with it: spacing is not what is
// measured, nor the width of punctuation (full-width forms count as their
// ASCII counterparts, "？" as "?").
std::u32string comparable(std::string_view text);

// The items of a comma-separated list given on the command line.
std::vector<std::string> split_list(const std::string& s);

}  // namespace corpus
