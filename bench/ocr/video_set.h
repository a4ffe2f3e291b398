#pragma once
// The video set of the real-screen bench: moving pictures from ffmpeg's own
// sources (fractals, cellular automata, test patterns, gradients) with
// subtitles of our own in every source language burnt in by ffmpeg's
// `subtitles` filter (libass, what mpv draws subtitles with) in several
// looks, and frames taken at several moments of each subtitle, so that the
// same text stands over different pictures.

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "real_screens_corpus.h"
#include "real_screens_draw.h"

namespace real_screens {

// One subtitle: its lines (one or two) and when it shows.
struct Cue {
  std::vector<std::string> lines;
  double start_s = 0;
  double end_s = 0;
};

// One burnt-in clip: a source, a look and three subtitles in one language;
// each frame of it is one Truth (the cue shown at that moment).
struct VideoClip {
  std::string name;      // "video-ja-1"
  std::string group;     // "video-ja"
  std::string language;  // Tesseract's name: jpn, kor, eng, chi_sim, chi_tra
  Script script = Script::Latin;
  std::string source;    // an ffmpeg lavfi source graph, 960 x 540 at kVideoRate
  std::string source_name;
  std::string look;      // the `force_style` of the subtitles filter
  std::string look_name;
  std::vector<Cue> cues;
  // Moments (seconds) at which a frame is taken, each inside one cue.
  std::vector<double> moments;
};

inline constexpr int kVideoRate = 10;

// The clips of the tuning set, or of the held-out set (other sentences,
// sources and looks, never looked at while tuning).
std::vector<VideoClip> video_clips(bool held_out);

// The SRT file of a clip's cues.
std::string srt_of(const std::vector<Cue>& cues);

// The truth of the frame taken at `moment` of the clip.
Truth video_truth(const VideoClip& clip, std::size_t moment);

// Burns the clip's subtitles in with ffmpeg and takes its frames, in the
// order of its moments; the pictures go to `work`.
common::Result<std::vector<DrawnFrame>> draw_video_clip(const VideoClip& clip, const std::filesystem::path& work);

}  // namespace real_screens
