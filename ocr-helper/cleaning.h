#pragma once
// Cleaning a line's crop of its background for Tesseract: the text colour
// is estimated inside the box, and the crop becomes dark text on white at
// the size Tesseract reads best. Outlines, drop shadows, gradients and
// textures otherwise break Tesseract's own binarisation.

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

#include "ocr-helper/geometry.h"

namespace ocr_helper {

// The text's height (in pixels of the cleaned crop) that Tesseract's LSTM
// models read best.
inline constexpr int kCleanTextHeight = 36;

// The colours of a crop, as clusters, and which of them is the text's.
struct TextColour {
  std::vector<cv::Vec3f> centres;  // BGR
  int text = 0;                    // index of the text's colour
  int background = 0;              // the colour most common along the crop's edges
  // Pixels enclosed by the text's outline or shadow that belong to the
  // text: the anti-aliased seam between fill and outline, which by colour
  // alone looks like background. Empty when the text has no outline.
  cv::Mat enclosed;
  // Specks of the fill's colour that reach the crop's margin without
  // crossing the outline: noise that happens to match the fill, not text.
  // Empty unless an outline encloses the text.
  cv::Mat outside;
};

// Estimates the colour of the text of a BGR crop; `line` is the detected
// line inside it (the rest is margin). The text is the colour cluster that
// fills the line's middle band and stays off the margin, and of those the
// one least in touch with the other colours: the fill of outlined or
// shadowed text rather than its outline, the core of a glyph rather than
// its anti-aliased edge. Nothing for a crop without such a cluster.
std::optional<TextColour> estimate_text_colour(const cv::Mat& bgr, const cv::Rect& line, int clusters = 4);

enum class Orientation { Horizontal, Vertical };

// Grey, dark text on white: each pixel's closeness to the text colour
// against the crop's other colours. Dark specks that miss the line's
// middle (its middle rows, or a column's middle x range) are removed.
cv::Mat text_mask(const cv::Mat& bgr, const cv::Rect& line, const TextColour& colour,
                  Orientation orientation = Orientation::Horizontal);

// The crop cleaned, then scaled so that the line is about
// kCleanTextHeight / kTextShare high, with a white margin: 8-bit grey.
// Over a background of per-pixel noise the crop is smoothed first (see
// background_noise), so that the noise does not pass for the text's colour.
// Light text enclosed by a dark edge is cleaned by light_fill_mask, the rest
// by its colours (estimate_text_colour, text_mask).
cv::Mat clean_line(const cv::Mat& bgr, const cv::Rect& line);

// clean_line's picture by the crop's colours alone (estimate_text_colour,
// text_mask), whatever the text's edge.
cv::Mat clean_by_colour(const cv::Mat& bgr, const cv::Rect& line);

// clean_line's picture of light text enclosed by a dark edge over a picture
// that is not flat (flat_ground); nothing for other text. Such text reads
// right only so: its plain grey keeps the picture behind it. The columns of
// the crop that its glyphs take go to `glyph_columns` when given: past the
// line's ends where marks stand apart beyond them (light_fill_mask). A crop
// widened for those marks is judged as the line's own crop, `core` within
// it, would be (empty: the whole crop).
// `fill_mask`, when given, gets the fill at the crop's own size (255 on the
// glyphs, 0 elsewhere); `by_gaps` whether the fill covers the line only
// with the gaps between its glyphs counted (light_fill_mask).
std::optional<cv::Mat> clean_light_fill(const cv::Mat& bgr, const cv::Rect& line,
                                        cv::Range* glyph_columns = nullptr, const cv::Rect& core = {},
                                        cv::Mat* fill_mask = nullptr, bool* by_gaps = nullptr);

// How many dots end the line of a fill mask (clean_light_fill's), `line`
// its box within the mask: the small round regions in a row at its right
// end, a glyph's gap apart at most. 0 for fewer than two.
int trailing_dots(const cv::Mat& fill_mask, const cv::Rect& line);

// How much of the picture round a fill (`fill_mask` as clean_light_fill
// gives it) within the line's box is of the fill's colour, against the
// fill itself: about 0 where an outline sets the glyphs apart from every
// part of the picture, 1 or more where the picture behind has the fill's
// colour (yellow glyphs over yellow), so that where their thin outline
// breaks, the fill runs into it and the mask lost those parts.
double fill_colour_around(const cv::Mat& bgr, const cv::Mat& fill_mask, const cv::Rect& line);

// The colour crop with everything further than `reach_px` from the fill
// (`fill_mask` as clean_light_fill gives it) black: the glyphs with their
// anti-aliased edges and the start of their outline, over no picture.
cv::Mat fill_over_black(const cv::Mat& bgr, const cv::Mat& fill_mask, int reach_px);

// The crop's grey, turned over when the crop as a whole is darker than the
// line (or dark): dark on light for text whose colour cannot be told.
cv::Mat dark_on_light_grey(const cv::Mat& bgr, const cv::Rect& line);

// The crop's grey as it is, dark on light (turned over when its margin is
// darker than the line), scaled and bordered as clean_line does, with its
// anti-aliased edges kept. Text of one colour over a background that its
// grey tells apart (dark on light, light on dark) reads better so than
// through the mask, which thins small strokes; outlined or shadowed text
// does not.
cv::Mat plain_line(const cv::Mat& bgr, const cv::Rect& line);

// Light glyphs set off by a dark edge all round them (the outline or drop
// shadow of a subtitle or a game's caption, or simply a dark background):
// as dark text on white (8-bit grey, the crop's size), keeping only the light
// parts that the dark edge encloses. Nothing when the line is not such text:
// when the light regions enclosed by dark do not outweigh the dark regions
// enclosed by light (dark text on a light ground, whose letters' counters are
// enclosed too), or cover too little of the line. Whatever of the picture
// behind is as light as the fill but not enclosed by the edge (a white
// wall, a yellow bar touching the outline) goes, which colour clusters over
// a busy picture cannot tell apart. Past the line's ends, within its rows,
// regions of the fill no further from its glyphs than a glyph's gap are its
// glyphs too (the marks that the detector's box stops short of). Whether
// the line is such text at all is judged within `core` (empty: the whole
// crop), the line's own crop inside a crop widened for those marks.
// With `close_gaps` the gaps between its words and glyphs count as covered
// by the fill; without, its own columns must cover the line. `by_gaps`,
// when given, tells whether the line passed only with its gaps counted.
std::optional<cv::Mat> light_fill_mask(const cv::Mat& bgr, const cv::Rect& line, const cv::Rect& core = {},
                                       bool close_gaps = true, bool* by_gaps = nullptr);

// Whether the crop's margin (outside `line`) is of about one grey: its
// standard deviation at most kFlatGround.
bool flat_ground(const cv::Mat& bgr, const cv::Rect& line);
inline constexpr double kFlatGround = 16;

// How far the crop's margin (outside `line`) lies from its own 3 x 3
// median, in grey levels per channel: about 0 for flat colour, gradients
// and smooth textures, above kNoisyBackground for per-pixel noise.
double background_noise(const cv::Mat& bgr, const cv::Rect& line);
inline constexpr double kNoisyBackground = 8;
// A margin whose pixels stand this far off their neighbours' median is of
// fine detail; a smooth picture (a gradient, soft art behind a chat window)
// is about 0 to 1.
inline constexpr double kDetailedGround = 2.5;
// Over a picture this noisy (per-pixel noise, film grain) a fill's mask
// keeps specks of it and loses parts of strokes.
inline constexpr double kGrainyGround = 30;

// The share of a detected line box that its glyphs fill, top to bottom.
inline constexpr double kTextShare = 0.8;

}  // namespace ocr_helper
