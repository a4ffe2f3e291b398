/*
 * Makes stills of subtitled video whose text is known beforehand. video_clips() plans the clips as
 * plain data: a generated ffmpeg source, a subtitle look, timed cues and the moments to capture.
 * draw_video_clip() writes the cues as an SRT file, has ffmpeg burn them in and keep just the
 * frames at those moments, then loads the PNGs. Picture and truth meet by index alone: moment m is
 * the file numbered m + 1 and the text of video_truth(clip, m), so the moments must stay in rising
 * order.
 */
#include "video_set.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "common/process.h"
#include "ocr-helper/helper.h"

namespace real_screens {

namespace {

namespace fs = std::filesystem;

// One row drives a language's clips: the code finds its sentences and names the clips, the
// tesseract name goes into the truth, and the font leads the subtitle style.
struct Language {
  std::string code;  // the group's suffix
  std::string tesseract;
  Script script;
  std::string font;
};

// The order counts: video_clips() deals out sources and looks by a running number, so a row put in
// the middle changes the pictures of the languages after it.
const std::vector<Language>& languages() {
  static const std::vector<Language> all = {
      {"en", "eng", Script::Latin, "DejaVu Sans"},
      {"ja", "jpn", Script::Japanese, "Noto Sans CJK JP"},
      {"ko", "kor", Script::Korean, "Noto Sans CJK KR"},
      {"zh", "chi_sim", Script::Chinese, "Noto Sans CJK SC"},
      {"zh-TW", "chi_tra", Script::Chinese, "Noto Sans CJK TC"},
  };
  return all;
}

// Nine subtitles per language and set; "|" parts a two-line subtitle.
using Lines = std::vector<std::string>;

// The set's sentences for a language, or an empty list for an unknown code. A language needs a row
// in both tables, since video_clips() takes its index modulo the number of lines.
const Lines& sentences(const std::string& code, bool held_out) {
  static const std::vector<std::pair<std::string, Lines>> tuning = {
      {"en",
       {"Hold the rope and don't look down!", "The ferry leaves at dawn.|Be on it, or stay behind.",
        "Quiet, the guard is asleep.", "I never said it would be easy.",
        "Where did you find this map?|It belonged to my father.", "Turn off the lights and wait.",
        "Three more miles to the border.", "You have until sunrise.", "Nobody leaves this room."}},
      {"ja",
       {"夜明け前に港へ出発する。", "静かにして、|見張りが寝ている。", "この地図をどこで見つけたの？",
        "ロープを握って、下を見ないで！", "簡単だとは言っていない。", "明かりを消して、ここで待とう。",
        "国境まであと五キロだ。|急がないと間に合わない。", "日の出までに戻ってきて。", "誰もこの部屋から出るな。"}},
      {"ko",
       {"밧줄을 꽉 잡고 아래를 보지 마!", "새벽에 배가 떠난다.|늦으면 두고 간다.", "조용히 해, 경비가 자고 있어.",
        "쉬울 거라고 말한 적 없어.", "이 지도를 어디서 찾았어?", "불을 끄고 여기서 기다리자.",
        "국경까지 오 킬로미터 남았어.|서둘러야 해.", "해가 뜨기 전에 돌아와.", "아무도 이 방에서 나가지 마."}},
      {"zh",
       {"天亮之前我们就出发。", "安静点，|守卫正在睡觉。", "你在哪里找到这张地图的？", "抓紧绳子，别往下看！",
        "我从没说过这会很容易。", "把灯关掉，在这里等着。", "离边境还有五公里。|我们得快点。", "日出之前一定要回来。",
        "谁也不许离开这个房间。"}},
      {"zh-TW",
       {"天亮之前我們就出發。", "安靜點，|守衛正在睡覺。", "你在哪裡找到這張地圖的？", "抓緊繩子，別往下看！",
        "我從沒說過這會很容易。", "把燈關掉，在這裡等著。", "離邊境還有五公里。|我們得快點。", "日出之前一定要回來。",
        "誰也不許離開這個房間。"}},
  };
  static const std::vector<std::pair<std::string, Lines>> held = {
      {"en",
       {"The storm will reach the valley tonight.", "Give me the key.|I will open it myself.",
        "Run to the bridge and don't stop.", "Someone has been reading my letters.", "We should have stayed home.",
        "Is that smoke over the hill?|Go and warn the others.", "Keep your voice down.", "The train is late again.",
        "I can see the lighthouse from here."}},
      {"ja",
       {"今夜、嵐が谷に来るらしい。", "鍵を渡して。|自分で開けるから。", "橋まで走って、止まるな。",
        "誰かが私の手紙を読んでいる。", "家にいればよかった。", "丘の上の煙が見える？|みんなに知らせて。",
        "声を小さくして。", "電車がまた遅れている。", "ここから灯台が見えるよ。"}},
      {"ko",
       {"오늘 밤 폭풍이 계곡에 온대.", "열쇠를 줘.|내가 직접 열게.", "다리까지 뛰어, 멈추지 마.",
        "누군가 내 편지를 읽고 있어.", "집에 있을 걸 그랬어.", "언덕 위에 연기 보여?|다른 사람들에게 알려.",
        "목소리 좀 낮춰.", "기차가 또 늦어.", "여기서 등대가 보여."}},
      {"zh",
       {"今晚暴风雨会来到山谷。", "把钥匙给我。|我自己来开。", "跑到桥那边，不要停下。", "有人一直在看我的信。",
        "我们应该待在家里的。", "山上那是烟吗？|快去告诉其他人。", "小声一点。", "火车又晚点了。",
        "从这里能看到灯塔。"}},
      {"zh-TW",
       {"今晚暴風雨會來到山谷。", "把鑰匙給我。|我自己來開。", "跑到橋那邊，不要停下。", "有人一直在看我的信。",
        "我們應該待在家裡的。", "山上那是煙嗎？|快去告訴其他人。", "小聲一點。", "火車又誤點了。",
        "從這裡能看到燈塔。"}},
  };
  // Both tables have the same type, so the choice between them is a reference, not a copy, and the
  // lines returned outlive the call.
  for (const auto& [c, lines] : held_out ? held : tuning) {
    if (c == code) return lines;
  }
  static const Lines none;
  return none;
}

// The style is a comma-separated list of ASS fields that ends up inside single quotes in the
// filter, so it must hold no quote itself.
struct Look {
  std::string name;
  std::string style;  // without the font
};

// libass sizes an SRT's text on a 288-line script: Fontsize 13 is about 24 px
// of em on 540 lines, 26 about 48. Colours are &HAABBGGRR.
std::vector<Look> looks(bool held_out) {
  if (!held_out) {
    return {
        {"player (white, outline)", "Fontsize=22,Outline=1.3,Shadow=0"},
        {"ffmpeg default (small, thin outline)", "Fontsize=16,Outline=1,Shadow=0"},
        {"large with shadow", "Fontsize=25,Outline=1,Shadow=2"},
        {"yellow, outline and shadow", "Fontsize=18,PrimaryColour=&H0000FFFF,Outline=1.5,Shadow=1"},
        {"small", "Fontsize=14,Outline=1,Shadow=0.5"},
    };
  }
  return {
      {"yellow, large outline", "Fontsize=24,PrimaryColour=&H0000F0FF,Outline=2,Shadow=0"},
      {"thin outline, long shadow", "Fontsize=19,Outline=0.8,Shadow=1.5"},
      {"ffmpeg default (small, thin outline)", "Fontsize=16,Outline=1,Shadow=0"},
      {"player (white, outline)", "Fontsize=21,Outline=1.4,Shadow=0"},
      {"pale yellow, shadow", "Fontsize=15,PrimaryColour=&H0080FFFF,Outline=1,Shadow=1"},
  };
}

struct Source {
  std::string name;
  std::string graph;
};

// Busy, colourful and moving; each kind its own. (mandelbrot at its default
// depth takes seconds a frame.)
std::vector<Source> sources(bool held_out) {
  // Frames are later picked by number, as time times kVideoRate; a source running at another rate
  // would show the wrong moment.
  const std::string size = "s=960x540:rate=" + std::to_string(kVideoRate);
  if (!held_out) {
    // Each graph ends at 960x540. testsrc2 is drawn at 1120x630 and loses its left 160 columns and
    // top 90 rows (160 + 960 = 1120, 90 + 540 = 630). The fixed seeds repeat the same start on the
    // next run.
    return {
        {"mandelbrot zoom", "mandelbrot=" + size + ":maxiter=200:start_scale=2:end_scale=0.3"},
        // Cropped past its clock, which is text of its own.
        {"testsrc2", "testsrc2=s=1120x630:rate=" + std::to_string(kVideoRate) + ",crop=960:540:160:90"},
        {"life, coloured", "life=" + size + ":mold=10:ratio=0.3:seed=7:life_color=#ffd040:death_color=#203070:mold_color=#a02060"},
        {"gradients with noise", "gradients=" + size + ":speed=0.05:seed=3,noise=alls=24:allf=t"},
        {"cellauto, tinted", "cellauto=" + size + ":rule=30:seed=5,format=rgb24,lutrgb=r=val*0.95:g=val*0.7:b=val*0.35"},
    };
  }
  // The turning hue goes once round in 5 s, so the six moments of a clip, from 0.35 to 6.25 s,
  // meet six different tints.
  return {
      {"sierpinski", "sierpinski=" + size + ":seed=11:jump=40,format=rgb24,hue=h=120:s=2"},
      {"life, coloured", "life=" + size + ":mold=20:ratio=0.5:seed=21:life_color=#f0f0f0:death_color=#301010:mold_color=#30a030"},
      {"mandelbrot zoom", "mandelbrot=" + size + ":maxiter=160:start_x=-0.75:start_y=0.1:start_scale=1.5:end_scale=0.2"},
      {"testsrc2, hue turning",
       "testsrc2=s=1120x630:rate=" + std::to_string(kVideoRate) + ",crop=960:540:160:90,hue=H=2*PI*t/5"},
      {"gradients with noise", "gradients=" + size + ":speed=0.08:seed=9:c0=ff8000:c1=0040ff:c2=ffffff,noise=alls=30:allf=t"},
  };
}

// Subtitle i of a clip shows from 0.2 + 2.2 i s for 1.8 s.
constexpr double kCueEvery = 2.2, kCueFor = 1.8, kFirstCue = 0.2;

// Rounds to whole milliseconds before splitting, so that a carry reaches the seconds: 1.9996 s
// becomes 2000 ms and "00:00:02,000".
std::string srt_time(double s) {
  const int ms = int(std::lround(s * 1000));
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d,%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return text;
}

// Text without a bar comes back as one line, and "a|b" as two. An empty part would stay as an
// empty line, which ends a cue early in an SRT file.
Lines split_lines(const std::string& text) {
  Lines out;
  std::size_t from = 0;
  for (std::size_t bar; (bar = text.find('|', from)) != std::string::npos; from = bar + 1) {
    out.push_back(text.substr(from, bar - from));
  }
  out.push_back(text.substr(from));
  return out;
}

}  // namespace

// The plan holds no chance: the same set gives the same 15 clips in the same order, three per
// language.
std::vector<VideoClip> video_clips(bool held_out) {
  std::vector<VideoClip> out;
  const auto all_looks = looks(held_out);
  const auto all_sources = sources(held_out);
  std::size_t turn = 0;
  for (const Language& language : languages()) {
    const Lines& lines = sentences(language.code, held_out);
    // Three clips of three subtitles each; every clip has its own source
    // and look, and the looks and sources turn over between languages.
    for (std::size_t c = 0; c < 3; ++c, ++turn) {
      VideoClip clip;
      clip.name = "video-" + language.code + "-" + std::to_string(c + 1);
      clip.group = "video-" + language.code;
      clip.language = language.tesseract;
      clip.script = language.script;
      // Sources go round by turn and looks by turn * 2 + c, so they drift apart. The first
      // language gets looks 0, 3, 1 on sources 0, 1, 2; the second gets 1, 4, 2 on 3, 4, 0. With
      // five of each, no pairing comes twice in the 15 clips.
      const Source& source = all_sources[turn % all_sources.size()];
      const Look& look = all_looks[(turn * 2 + c) % all_looks.size()];
      clip.source = source.graph;
      clip.source_name = source.name;
      clip.look = "FontName=" + language.font + "," + look.style;
      clip.look_name = look.name;
      for (std::size_t k = 0; k < 3; ++k) {
        Cue cue;
        // c * 3 + k runs from 0 to 8, so the nine sentences are used once each; the modulo would
        // only matter for a shorter list.
        cue.lines = split_lines(lines[(c * 3 + k) % lines.size()]);
        // The cues run 0.2-2.0, 2.4-4.2 and 4.6-6.4 s. The gaps of 0.4 s keep two subtitles from
        // sharing a picture.
        cue.start_s = kFirstCue + kCueEvery * double(k);
        cue.end_s = cue.start_s + kCueFor;
        // Soon after it appears and just before it goes: the picture under
        // it has moved on by then.
        clip.moments.push_back(cue.start_s + 0.15);
        // Pushed after the early moment of the same cue, which keeps the list rising: 0.35, 1.85,
        // 2.55, 4.05, 4.75, 6.25.
        clip.moments.push_back(cue.end_s - 0.15);
        clip.cues.push_back(std::move(cue));
      }
      out.push_back(std::move(clip));
    }
  }
  return out;
}

std::string srt_of(const std::vector<Cue>& cues) {
  std::string out;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    // SRT counts cues from 1, and the blank line after the text closes the cue.
    out += std::to_string(i + 1) + "\n" + srt_time(cues[i].start_s) + " --> " + srt_time(cues[i].end_s) + "\n";
    for (const std::string& line : cues[i].lines) out += line + "\n";
    out += "\n";
  }
  return out;
}

// `moment` is an index into clip.moments and must be in range. The name counts from 1 like the
// PNG: moment 2 of "video-en-1" is "video-en-1-03".
Truth video_truth(const VideoClip& clip, std::size_t moment) {
  Truth truth;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%02zu", moment + 1);
  truth.name = clip.name + suffix;
  truth.group = clip.group;
  truth.languages = {clip.language};
  const double at = clip.moments[moment];
  for (const Cue& cue : clip.cues) {
    // Goes by the moment asked for, though the frame drawn may lie up to half a frame away; the
    // 0.15 s margins cover that while frames are less than 0.3 s apart.
    if (at < cue.start_s || at >= cue.end_s) continue;
    for (const std::string& line : cue.lines) truth.lines.push_back({clip.script, line});
  }
  truth.drawn_with = "ffmpeg " + clip.source_name + ", subtitles " + clip.look_name + " (" + clip.look + "), at " +
                     std::to_string(at) + " s";
  return truth;
}

// `work` must exist already. File names come from the clip's name, so drawing a clip again in the
// same folder overwrites its files.
common::Result<std::vector<DrawnFrame>> draw_video_clip(const VideoClip& clip, const fs::path& work) {
  const fs::path srt = work / (clip.name + ".srt");
  {
    // The inner block closes the stream, so the text has left its buffer before ffmpeg opens the
    // file.
    std::ofstream out(srt, std::ios::binary);
    out << srt_of(clip.cues);
    if (!out) return common::Error("cannot write " + srt.string());
  }
  // The frames of the moments, by number; the source is endless, so the
  // output stops after the last of them.
  std::string select;
  for (double at : clip.moments) {
    // Frame n counts from 0, and the sum acts as "or": at 20 frames a second, 2.55 s would add
    // eq(n,51). Two moments must not round to one frame: it would be kept once, and ffmpeg would
    // run on for a picture that never comes.
    select += (select.empty() ? "" : "+") + std::string("eq(n,") + std::to_string(int(std::lround(at * kVideoRate))) + ")";
  }
  // The single quotes keep the commas in the style and in eq(n,...) from being read as the end of
  // a filter.
  const std::string filters = "subtitles=filename=" + srt.string() + ":force_style='" + clip.look + "',select='" +
                              select + "'";
  const std::string pattern = (work / (clip.name + "-%02d.png")).string();
  common::SpawnOptions options;
  // Passthrough writes the chosen frames as they come. A constant output rate would fill the time
  // between them with repeats, which would use up the count given to -frames:v.
  options.argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", clip.source, "-vf", filters,
                  "-fps_mode", "passthrough", "-frames:v", std::to_string(clip.moments.size()), "-pix_fmt", "rgb24",
                  pattern};
  QV_ASSIGN(common::Process ffmpeg, common::Process::spawn(options));
  if (const int rc = ffmpeg.wait(); rc != 0) {
    return common::Error("ffmpeg failed (" + std::to_string(rc) + ") on " + clip.name + " (the ffmpeg package)");
  }
  std::vector<DrawnFrame> out;
  for (std::size_t m = 0; m < clip.moments.size(); ++m) {
    DrawnFrame frame;
    frame.truth = video_truth(clip, m);
    char file[512];
    // The pattern ffmpeg numbered its files with, filled in from 1 as ffmpeg does.
    std::snprintf(file, sizeof file, pattern.c_str(), int(m + 1));
    frame.png = file;
    auto picture = ocr_helper::load_picture(frame.png.string());
    // One picture that cannot be loaded fails the whole clip, so a list that is returned has a
    // frame for each moment, in order.
    if (!picture) return common::Error("ffmpeg wrote no frame " + frame.png.string());
    frame.picture = std::move(*picture);
    out.push_back(std::move(frame));
  }
  return out;
}

}  // namespace real_screens
