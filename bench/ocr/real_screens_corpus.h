#pragma once
// The real-screen corpus: frames that real programs draw at bench time
// (xterm on a private X server, headless Chromium on pages of our own), and
// what each frame truly shows: its group, the languages drawn and its lines
// in reading order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

namespace real_screens {

// The script a drawn line is written in; it decides how spaces in the line
// are scored (Japanese and Chinese put none between words).
enum class Script { Latin, Japanese, Korean, Chinese };

std::string_view name(Script script);
std::optional<Script> script_named(std::string_view name);

struct TruthLine {
  Script script = Script::Latin;
  std::string text;
};

// What one frame shows. Lines are in reading order: top to bottom, left to
// right within a row; vertical columns from right to left, each column's
// text from top to bottom.
struct Truth {
  std::string name;  // the file stem in a saved folder, e.g. "07-xterm-noto-jp"
  std::string group;
  std::vector<std::string> languages;  // Tesseract's names: eng, jpn, jpn_vert, ...
  std::vector<TruthLine> lines;
  std::string drawn_with;  // how the frame was drawn, for whoever reads a saved folder
};

// The truth file of a saved frame: one "key value" line per field and one
// "line SCRIPT TEXT" line per drawn line.
std::string write_truth(const Truth& truth);
common::Result<Truth> read_truth(std::string_view text);

enum class Theme { Light, Dark, Green };
std::string_view name(Theme theme);

// An xterm showing the truth's lines. With `prompt` the last line is a shell
// prompt that the cursor stands after; otherwise the cursor stands on the
// empty line under the last one.
struct TerminalFrame {
  std::string font;  // xterm's -fa
  int size_pt = 12;  // xterm's -fs
  Theme theme = Theme::Dark;
  bool prompt = false;
  // The whole X screen with openbox's title bar around the terminal, not only
  // the terminal's own window.
  bool whole_screen = false;
};

// A page of bench/ocr/real_screens/ drawn by headless Chromium at that size;
// `data` is the JSON object the page lays out (its lines, fonts, seed).
struct PageFrame {
  std::string page;  // "subtitles" for subtitles.html
  int width_px = 960;
  int height_px = 540;
  std::string data;
};

struct FrameSpec {
  Truth truth;
  std::variant<TerminalFrame, PageFrame> drawing;
};

// Every frame of the tuning set, or of the held-out set (other sentences,
// seeds, sizes and themes, never looked at while tuning).
std::vector<FrameSpec> frame_specs(bool held_out);

// The text an xterm frame prints: its lines, the prompt last and unfinished.
std::string terminal_text(const FrameSpec& spec);

}  // namespace real_screens
