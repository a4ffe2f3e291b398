/*
 * Draws 1280 x 720 test frames of game text in a chosen script, style and background, and records
 * for each line its text, size and the rectangle it covers, so that a reader's output can be
 * scored. make_sample leads the work: it paints the background into a cairo surface, lets Pango
 * draw the lines over it, then copies the pixels into an RGBA frame. One random generator, seeded
 * from the arguments, serves the background first and the line indents after it, so adding or
 * moving a random draw changes the frames that follow from a given seed. The sentence tables are
 * tied together by position, and comparable brings truth and reading to a common form before they
 * are compared.
 */
#include "corpus.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <sstream>

#include "common/unicode.h"

namespace corpus {

namespace {

// The pixel loops and buffers below take their size from these two, and the start positions in
// make_sample are plain numbers chosen for this size, so a smaller frame would need a new layout.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Game chat and dialogue of our own. The Chinese lines of both scripts say
// the same and each holds characters that only its script uses.
const std::vector<std::string> kLatin = {
    "Anyone want to run the dungeon tonight?",
    "The bridge to the north has collapsed.",
    "Bring me five wolf pelts and I will pay you.",
    "Need a healer for the raid, whisper me!",
    "You found a rusty key (3 left).",
    "Don't trust the merchant in the harbour.",
    "Level 42 reached! New skill unlocked.",
    "Meet at the east gate in ten minutes.",
    "Quest updated: return to the old mill.",
    "Your inventory is full.",
};
const std::vector<std::string> kJapanese = {
    "今夜ダンジョンに行く人いますか？",
    "北の橋が崩れてしまった。",
    "狼の毛皮を五枚持ってきてくれ。",
    "レイドのヒーラーを募集中です！",
    "錆びた鍵を手に入れた。",
    "港の商人を信用するな。",
    "レベルが上がった！新しいスキルを覚えた。",
    "十分後に東の門で会おう。",
    "クエスト更新：古い水車小屋に戻れ。",
    "持ち物がいっぱいです。",
};
const std::vector<std::string> kKorean = {
    "오늘 밤 던전 갈 사람 있나요?",
    "북쪽 다리가 무너졌습니다.",
    "늑대 가죽 다섯 장을 가져오면 보상을 주겠다.",
    "레이드 힐러 구합니다, 귓속말 주세요!",
    "녹슨 열쇠를 얻었습니다.",
    "항구의 상인을 믿지 마라.",
    "레벨이 올랐습니다! 새 기술을 배웠습니다.",
    "십 분 뒤에 동쪽 문에서 만나요.",
    "퀘스트 갱신: 낡은 물방앗간으로 돌아가라.",
    "가방이 가득 찼습니다.",
};
// Entry i here and entry i of kTraditional are the same sentence, and counterpart_of relies on
// that: a line added, removed or moved in one list needs the same change in the other.
const std::vector<std::string> kSimplified = {
    "今晚有人一起去打副本吗？",
    "北边的桥已经塌了。",
    "带五张狼皮来，我会付钱给你。",
    "团队副本缺治疗，请私聊我！",
    "你获得了一把生锈的钥匙。",
    "别相信港口那个商人。",
    "等级提升！学会了新技能。",
    "十分钟后在东门见面。",
    "任务更新：返回旧磨坊。",
    "你的背包已经满了。",
};
const std::vector<std::string> kTraditional = {
    "今晚有人一起去打副本嗎？",
    "北邊的橋已經塌了。",
    "帶五張狼皮來，我會付錢給你。",
    "團隊副本缺治療，請私聊我！",
    "你獲得了一把生鏽的鑰匙。",
    "別相信港口那個商人。",
    "等級提升！學會了新技能。",
    "十分鐘後在東門見面。",
    "任務更新：返回舊磨坊。",
    "你的背包已經滿了。",
};
// make_sample takes the index modulo a literal 8 for the vertical lists, so this list and its
// held-out twin must hold at least eight entries, and entries beyond the eighth would not be
// drawn. One frame has eight columns and so shows each of the eight once.
const std::vector<std::string> kVerticalJapanese = {
    "北の橋が崩れた", "港の商人を信じるな", "東の門で会おう", "錆びた鍵を拾った",
    "今夜は月が綺麗だ", "狼の群れが来る", "宝箱を開けた", "村へ帰ろう",
};
// The held-out sentences: the same kinds of line, written after the
// helper's rules were tuned on the ones above and kept out of tuning.
const std::vector<std::string> kLatinHeldOut = {
    "The castle gates open at sunrise.",
    "Sell your extra potions to the alchemist.",
    "Watch out, the boss enrages at half health!",
    "Looking for two more players for the arena.",
    "You received 120 gold and a silver ring.",
    "The ferry leaves the island every hour.",
    "Press the lever twice to lower the bridge.",
    "Our guild meets on Friday at nine.",
    "The blacksmith can repair your shield.",
    "A storm is coming from the western sea.",
};
const std::vector<std::string> kJapaneseHeldOut = {
    "城の門は日の出に開く。",
    "余った薬を錬金術師に売ろう。",
    "気をつけて、ボスが怒り出した！",
    "アリーナのメンバーをあと二人探しています。",
    "金貨百二十枚と銀の指輪を受け取った。",
    "島の船は一時間ごとに出ます。",
    "橋を下ろすにはレバーを二回引け。",
    "ギルドの集まりは金曜の夜九時です。",
    "鍛冶屋が盾を直してくれる。",
    "西の海から嵐が近づいている。",
};
const std::vector<std::string> kKoreanHeldOut = {
    "성문은 해가 뜨면 열립니다.",
    "남은 물약은 연금술사에게 파세요.",
    "조심해, 보스가 화가 났어!",
    "투기장에 같이 갈 두 명 구해요.",
    "금화 백이십 개와 은반지를 받았습니다.",
    "섬으로 가는 배는 매시간 떠납니다.",
    "다리를 내리려면 레버를 두 번 당기세요.",
    "길드 모임은 금요일 밤 아홉 시입니다.",
    "대장장이가 방패를 고쳐 줄 수 있다.",
    "서쪽 바다에서 폭풍이 다가온다.",
};
// Paired by position with kTraditionalHeldOut, as the two tuning lists are with each other.
const std::vector<std::string> kSimplifiedHeldOut = {
    "城门在日出时打开。",
    "把剩下的药水卖给炼金术士。",
    "小心，首领发怒了！",
    "竞技场还差两个人。",
    "你收到了一百二十金币和银戒指。",
    "去岛上的船每小时一班。",
    "拉两次把手放下吊桥。",
    "公会聚会在星期五晚上。",
    "铁匠可以修理你的盾牌。",
    "暴风雨从西边的海上过来。",
};
const std::vector<std::string> kTraditionalHeldOut = {
    "城門在日出時打開。",
    "把剩下的藥水賣給煉金術士。",
    "小心，首領發怒了！",
    "競技場還差兩個人。",
    "你收到了一百二十金幣和銀戒指。",
    "去島上的船每小時一班。",
    "拉兩次把手放下吊橋。",
    "公會聚會在星期五晚上。",
    "鐵匠可以修理你的盾牌。",
    "暴風雨從西邊的海上過來。",
};
const std::vector<std::string> kVerticalJapaneseHeldOut = {
    "城の門が開いた", "薬を売りに行く", "嵐が近づいている", "銀の指輪を得た",
    "船は一時間ごと", "鍛冶屋へ急げ", "西の海は荒れる", "仲間を探そう",
};
// A terminal's English lines, each ending in punctuation (a full stop at the
// end of a monospace line once came back as a comma).
const std::vector<std::string> kTerminal = {
    "Build finished in 4.2 seconds.",
    "Warning: the cache folder is full.",
    "Are you sure you want to continue?",
    "Connection to the server was lost!",
    "All tests passed.",
    "Press any key to return to the menu.",
    "Saved 3 files to the project folder.",
    "Error: cannot open the save file.",
};
const std::vector<std::string> kTerminalHeldOut = {
    "The backup was written to disk.",
    "Type help to list the commands.",
    "Do you want to overwrite the file?",
    "Server restarted at 10:42.",
    "Your session will expire soon!",
    "Two players joined the lobby.",
    "Checking for new messages.",
    "Loading the world map, please wait.",
};
// Simplified and Traditional columns take turns; each with its counterpart
// in the other script.
struct ChineseColumn {
  const char* text;
  const char* counterpart;
  Variant variant;
};
// Eight entries for the same modulo 8 as the Japanese columns. As the two scripts alternate, the
// two columns of a pair are in different scripts.
const ChineseColumn kVerticalChinese[] = {
    {"北边的桥塌了", "北邊的橋塌了", Variant::Simplified},  {"別相信那個商人", "别相信那个商人", Variant::Traditional},
    {"十分钟后见面", "十分鐘後見面", Variant::Simplified},  {"你獲得了鑰匙", "你获得了钥匙", Variant::Traditional},
    {"等级提升了", "等級提升了", Variant::Simplified},      {"團隊缺治療", "团队缺治疗", Variant::Traditional},
    {"背包已经满了", "背包已經滿了", Variant::Simplified},  {"帶五張狼皮來", "带五张狼皮来", Variant::Traditional},
};
const ChineseColumn kVerticalChineseHeldOut[] = {
    {"城门已经打开", "城門已經打開", Variant::Simplified},  {"鐵匠修好了盾", "铁匠修好了盾", Variant::Traditional},
    {"暴风雨来了", "暴風雨來了", Variant::Simplified},      {"競技場還差兩人", "竞技场还差两人", Variant::Traditional},
    {"药水卖完了", "藥水賣完了", Variant::Simplified},      {"你收到銀戒指", "你收到银戒指", Variant::Traditional},
    {"船每小时一班", "船每小時一班", Variant::Simplified},  {"公會聚會取消", "公会聚会取消", Variant::Traditional},
};

struct Colour {
  double r, g, b;
};

// Gives each combination a start of its own. The weights lie far enough apart that small indices
// cannot collide: four backgrounds add at most 4 * 131 = 524, less than one style step of 7919,
// and the styles stay far below one script step.
std::uint64_t seed_of(Script script, Style style, Background background) {
  return 1000003u * (static_cast<unsigned>(script) + 1) + 7919u * (static_cast<unsigned>(style) + 1) +
         131u * (static_cast<unsigned>(background) + 1);
}

// Smooth random field in [0, 1]: value noise over several octaves, the kind
// of blotches and detail a photo behind the text has.
std::vector<float> fractal_noise(std::mt19937_64& rng, int octaves, int coarse_px) {
  std::vector<float> out(static_cast<std::size_t>(kWidth) * kHeight, 0.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  float weight = 1.0f, total = 0.0f;
  int cell = coarse_px;
  for (int o = 0; o < octaves && cell >= 2; ++o, cell /= 2, weight *= 0.55f) {
    // The blend reads the grid point after the pixel's own, hence the 2 extra. For 720 rows and
    // 256 px cells, 720 / 256 = 2 gives 4 grid rows; row 719 lies in cell 2 and reads rows 2 and
    // 3.
    const int gw = kWidth / cell + 2, gh = kHeight / cell + 2;
    std::vector<float> grid(static_cast<std::size_t>(gw) * gh);
    for (float& v : grid) v = unit(rng);
    for (int y = 0; y < kHeight; ++y) {
      const float fy = float(y) / cell;
      const int y0 = int(fy);
      // Eases the blend so that its slope is zero at the cell borders; a straight blend would show
      // the grid as creases. A quarter of the way in, 0.25 becomes 0.0625 * 2.5 = 0.156.
      const float ty = fy - y0, sy = ty * ty * (3 - 2 * ty);
      for (int x = 0; x < kWidth; ++x) {
        const float fx = float(x) / cell;
        const int x0 = int(fx);
        const float tx = fx - x0, sx = tx * tx * (3 - 2 * tx);
        const float a = grid[y0 * gw + x0], b = grid[y0 * gw + x0 + 1];
        const float c = grid[(y0 + 1) * gw + x0], d = grid[(y0 + 1) * gw + x0 + 1];
        out[static_cast<std::size_t>(y) * kWidth + x] += weight * ((a * (1 - sx) + b * sx) * (1 - sy) + (c * (1 - sx) + d * sx) * sy);
      }
    }
    total += weight;
  }
  // Dividing by the sum of the weights keeps the result in [0, 1] however many octaves ran.
  for (float& v : out) v /= total;
  return out;
}

// The tone range of a background that suits the text style: light behind
// dark text, dark behind light text, full colour behind outlined and
// shadowed text.
struct Tone {
  double low, high;
  bool colourful;
};

// The bounds are fractions of full brightness. For dark text the darkest background byte is 255 *
// 0.72 = 183, while the text itself is drawn at about 26.
Tone tone_of(Style style) {
  switch (style) {
    case Style::DarkOnLight: return {0.72, 1.0, false};
    case Style::LightOnDark: return {0.0, 0.32, false};
    case Style::Outline:
    case Style::Shadow: return {0.1, 0.95, true};
  }
  return {0, 1, false};
}

// Writes straight into the surface's memory, so cairo is flushed before and told of the change
// after; otherwise it might work from stale pixels. How many random numbers are used depends on
// the background, which also shifts the indents drawn later from the same generator.
void paint_background(cairo_surface_t* surface, Style style, Background background, std::mt19937_64& rng) {
  const Tone tone = tone_of(style);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  // The row length comes from cairo, which may pad rows beyond width * 4.
  const int stride = cairo_image_surface_get_stride(surface);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Filled for the texture background alone; the other cases must not read it.
  std::vector<float> field[3];
  if (background == Background::Texture) {
    for (auto& f : field) f = fractal_noise(rng, 7, 256);
  }
  // Not the final colours, as they too pass through to_range: 0.95 on a light frame becomes 0.72 +
  // 0.28 * 0.95 = 0.986, or byte 251.
  const Colour flat = style == Style::DarkOnLight   ? Colour{0.95, 0.93, 0.88}
                      : style == Style::LightOnDark ? Colour{0.12, 0.14, 0.19}
                                                    : Colour{0.5, 0.5, 0.5};
  // Only the gradient uses this value, but it is drawn for all backgrounds, so removing it would
  // change the noise frames and the indents as well.
  const double hue_shift = unit(rng);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      Colour c = flat;
      const double u = double(x) / kWidth, v = double(y) / kHeight;
      switch (background) {
        case Background::Flat: break;
        case Background::Gradient: {
          // Both waves are shifted from [-1, 1] to [0, 1], the range to_range expects; the random
          // phase moves the bands from seed to seed.
          const double t = 0.5 + 0.5 * std::sin(6.0 * u + 3.0 * v + 6.28 * hue_shift);
          const double s = 0.5 + 0.5 * std::cos(4.0 * v - 2.0 * u);
          if (tone.colourful) {
            c = {t, s, 1 - t * s};
          } else {
            c = {t, 0.5 * (t + s), s};
          }
          break;
        }
        case Background::Noise: {
          if (tone.colourful) {
            // The order of evaluation inside braces is fixed from left to right, so the same seed
            // gives red, green and blue the same numbers everywhere; arguments of a function call
            // would not promise that.
            c = {unit(rng), unit(rng), unit(rng)};
          } else {
            const double n = unit(rng);
            // The two weights add up to 1, so green stays in range and departs only slightly from
            // the grey.
            c = {n, n * 0.9 + 0.1 * unit(rng), n};
          }
          break;
        }
        case Background::Texture: {
          const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
          // Stretch the fields' middle tones to the whole range.
          auto stretch = [](float f) { return std::clamp((f - 0.5) * 2.6 + 0.5, 0.0, 1.0); };
          if (tone.colourful) {
            c = {stretch(field[0][i]), stretch(field[1][i]), stretch(field[2][i])};
          } else {
            const double n = stretch(field[0][i]);
            c = {n, 0.85 * n + 0.15 * stretch(field[1][i]), n};
          }
          break;
        }
      }
      // Expects a value in [0, 1]; anything outside could leave the range of a byte in the casts
      // below.
      auto to_range = [&](double value) { return tone.low + (tone.high - tone.low) * value; };
      unsigned char* p = data + y * stride + x * 4;
      // ARGB32 is a 32-bit word in the machine's byte order, which on a little-endian machine puts
      // blue first. With full alpha, cairo's premultiplied colours equal the plain ones.
      p[0] = static_cast<unsigned char>(255 * to_range(c.b));
      p[1] = static_cast<unsigned char>(255 * to_range(c.g));
      p[2] = static_cast<unsigned char>(255 * to_range(c.r));
      p[3] = 255;
    }
  }
  cairo_surface_mark_dirty(surface);
}

// The regional faces matter because the same Han code point may be drawn differently in Japan,
// Korea, China and Taiwan. make_sample settles mixed lines and vertical Chinese columns to a
// concrete script before it asks here.
std::string font_family(Script script, std::size_t index) {
  // Every third line in the serif face.
  const bool serif = index % 3 == 2;
  std::string face = serif ? "Noto Serif CJK " : "Noto Sans CJK ";
  switch (script) {
    case Script::Latin:
    case Script::Japanese:
    case Script::VerticalJapanese: return face + "JP";
    case Script::Korean: return face + "KR";
    case Script::ChineseSimplified: return face + "SC";
    case Script::ChineseTraditional: return face + "TC";
    case Script::VerticalChinese:
    case Script::Mixed:
    case Script::Terminal: return face + "SC";
  }
  return face + "JP";
}

// One character a line: a column read from top to bottom.
std::string stacked(std::string_view text) {
  std::string out;
  for (char32_t cp : common::unicode::decode_utf8(text)) {
    // The break goes before each character but the first, as a trailing one would add an empty
    // line to the layout.
    if (!out.empty()) out += '\n';
    common::unicode::append_utf8(out, cp);
  }
  return out;
}

// Draws `text` with its top-left at (x, y) in the sample's style; returns
// the rectangle its glyphs cover.
ocr_helper::Rect draw_text(cairo_t* cr, const std::string& text, const std::string& family, int size_px, bool vertical,
                           Style style, double x, double y) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(family.c_str());
  // The absolute size is in pixels, in Pango's scaled units; a normal size would be in points and
  // depend on the resolution setting.
  pango_font_description_set_absolute_size(font, size_px * PANGO_SCALE);
  if (size_px <= 16 && !vertical) pango_font_description_set_weight(font, PANGO_WEIGHT_MEDIUM);
  pango_layout_set_font_description(layout, font);
  // The layout keeps its own copy of the description, so this one can be freed at once.
  pango_font_description_free(font);
  if (vertical) {
    // Glyphs about 1.1 em apart, as vertical text is set (the fonts' own
    // line height would leave half a glyph between them).
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    // The factor applies to the font's line height: 1.1 em / 0.76 means a height of about 1.45 em.
    pango_layout_set_line_spacing(layout, 0.76f);
  }
  const std::string drawn = vertical ? stacked(text) : text;
  pango_layout_set_text(layout, drawn.c_str(), -1);
  PangoRectangle ink, logical;
  // The ink rectangle is measured from the layout's origin and may start away from it, so its
  // offset is added to x and y in the result.
  pango_layout_get_pixel_extents(layout, &ink, &logical);

  // The lower bounds keep the effects visible on small text: at 12 px the outline would be 1.33
  // and becomes 1.5, while at 40 px it is 4.4.
  const double outline = std::max(1.5, size_px / 9.0);
  const double shadow = std::max(1.0, size_px / 14.0);
  // Begins a new path each time, so that nothing left from earlier drawing is stroked or filled
  // along with the glyphs.
  auto path_at = [&](double dx, double dy) {
    cairo_new_path(cr);
    cairo_move_to(cr, x + dx, y + dy);
    pango_cairo_layout_path(cr, layout);
  };
  switch (style) {
    case Style::DarkOnLight:
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
      cairo_move_to(cr, x, y);
      pango_cairo_show_layout(cr, layout);
      break;
    case Style::LightOnDark:
      cairo_set_source_rgb(cr, 0.94, 0.92, 0.85);
      cairo_move_to(cr, x, y);
      pango_cairo_show_layout(cr, layout);
      break;
    case Style::Outline:
      path_at(0, 0);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      // A stroke lies half inside and half outside the path, so twice the width leaves `outline`
      // pixels around the glyph. The white fill has to come after it to cover the inner half,
      // which would otherwise thin the strokes.
      cairo_set_line_width(cr, 2 * outline);
      cairo_set_source_rgb(cr, 0.02, 0.02, 0.02);
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      // cairo_stroke clears the path and the current point, so the position is set again before
      // the layout is shown.
      cairo_move_to(cr, x, y);
      pango_cairo_show_layout(cr, layout);
      break;
    case Style::Shadow:
      // A soft shadow: the text a few times, fainter as it spreads.
      for (int k = 3; k >= 1; --k) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
        path_at(shadow + 0.4 * k, shadow + 0.4 * k);
        cairo_fill(cr);
      }
      cairo_set_source_rgb(cr, 1.0, 0.86, 0.2);
      cairo_move_to(cr, x, y);
      pango_cairo_show_layout(cr, layout);
      break;
  }
  g_object_unref(layout);
  // Widens the ink rectangle by what the style adds around the glyphs. The 1.2 is the farthest
  // shadow step, 0.4 * 3, and has to follow that loop if it changes.
  const double grow = style == Style::Outline ? outline : style == Style::Shadow ? shadow + 1.2 : 0;
  return ocr_helper::Rect{x + ink.x - grow, y + ink.y - grow, ink.width + 2 * grow + (style == Style::Shadow ? grow : 0),
                          ink.height + 2 * grow + (style == Style::Shadow ? grow : 0)};
}

// Copies the finished drawing, so the surface may be destroyed afterwards. It must be kWidth by
// kHeight, as the size is not read from it; the flush brings pending drawing into memory first.
ocr_helper::Frame to_frame(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  ocr_helper::Frame frame;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.rgba.resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const unsigned char* p = data + y * stride + x * 4;
      std::uint8_t* q = &frame.rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
    }
  }
  return frame;
}

// Returns a reference to a table that lives as long as the program, so callers may hold on to it.
// Scripts without a case get the terminal lines; the vertical columns come from their own tables,
// and mixed frames ask with the script of each line.
const std::vector<std::string>& sentences_of(Script script, bool held_out) {
  switch (script) {
    case Script::Latin: return held_out ? kLatinHeldOut : kLatin;
    case Script::Japanese: return held_out ? kJapaneseHeldOut : kJapanese;
    case Script::Korean: return held_out ? kKoreanHeldOut : kKorean;
    case Script::ChineseSimplified: return held_out ? kSimplifiedHeldOut : kSimplified;
    case Script::ChineseTraditional: return held_out ? kTraditionalHeldOut : kTraditional;
    default: break;
  }
  return held_out ? kTerminalHeldOut : kTerminal;
}

Variant variant_of(Script script) {
  return script == Script::ChineseSimplified    ? Variant::Simplified
         : script == Script::ChineseTraditional ? Variant::Traditional
                                                : Variant::None;
}

// Looks up the same index in the other Chinese list without checking it, which holds as long as
// both lists have equal length. Other scripts have no counterpart and give an empty string.
std::string counterpart_of(Script script, bool held_out, std::size_t index) {
  if (script == Script::ChineseSimplified) return sentences_of(Script::ChineseTraditional, held_out)[index];
  if (script == Script::ChineseTraditional) return sentences_of(Script::ChineseSimplified, held_out)[index];
  return {};
}

// The two scripts of the mixed frames, taking turns line by line.
constexpr std::pair<Script, Script> kMixedPairs[] = {
    {Script::Japanese, Script::Korean},           {Script::Korean, Script::Japanese},
    {Script::Latin, Script::Japanese},            {Script::Korean, Script::Latin},
    {Script::ChineseSimplified, Script::Japanese}, {Script::ChineseTraditional, Script::Korean},
    {Script::Japanese, Script::ChineseTraditional}, {Script::Korean, Script::ChineseSimplified},
};

// The monospace face a terminal shows a line of `script` in.
std::string terminal_family(Script script) {
  switch (script) {
    case Script::Japanese: return "Noto Sans Mono CJK JP";
    case Script::Korean: return "Noto Sans Mono CJK KR";
    default: break;
  }
  return "DejaVu Sans Mono";
}

}  // namespace

// These strings are more than labels: the column bench selects scripts by the beginning of the
// name and builds file names from it, so a change here alters what its --script option accepts.
std::string_view name(Script script) {
  switch (script) {
    case Script::Latin: return "Latin";
    case Script::Japanese: return "Japanese";
    case Script::Korean: return "Korean";
    case Script::ChineseSimplified: return "Chinese (Simplified)";
    case Script::ChineseTraditional: return "Chinese (Traditional)";
    case Script::VerticalJapanese: return "vertical Japanese";
    case Script::VerticalChinese: return "vertical Chinese";
    case Script::Mixed: return "mixed";
    case Script::Terminal: return "terminal";
  }
  return "";
}

std::string_view name(Style style) {
  switch (style) {
    case Style::DarkOnLight: return "dark on light";
    case Style::LightOnDark: return "light on dark";
    case Style::Outline: return "outline";
    case Style::Shadow: return "drop shadow";
  }
  return "";
}

std::string_view name(Background background) {
  switch (background) {
    case Background::Flat: return "flat";
    case Background::Gradient: return "gradient";
    case Background::Noise: return "noise";
    case Background::Texture: return "texture";
  }
  return "";
}

// The same arguments give the same text and layout, as nothing random comes from outside `rng`.
// The lines are recorded in the order they are drawn, each with the rectangle draw_text reports.
Sample make_sample(Script script, Style style, Background background, const Options& options) {
  // With seed 0 only the combination decides. The multiplication wraps around in unsigned 64-bit
  // arithmetic, which is well defined, and the large factor spreads neighbouring seeds far apart.
  std::mt19937_64 rng(seed_of(script, style, background) + options.seed * 0x9E3779B97F4A7C15ull);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  paint_background(surface, style, background, rng);

  Sample sample{script, style, background, {}, {}};
  // Each frame starts at another sentence, so every sentence meets every size.
  const std::size_t first =
      static_cast<std::size_t>(style) * 3 + static_cast<std::size_t>(background) * 5 + static_cast<std::size_t>(options.seed % 10);
  const bool vertical = script == Script::VerticalJapanese || script == Script::VerticalChinese;
  const bool h = options.held_out;
  // Numbers the frames of one script with four backgrounds to a style; the 4 has to match the
  // number of backgrounds for the numbers to stay distinct.
  const std::size_t frame_index = static_cast<std::size_t>(style) * 4 + static_cast<std::size_t>(background);
  if (script == Script::Terminal) {
    // One size per frame, lines set tight at the left margin: mostly
    // English, with Japanese and Korean lines between them.
    const int sizes[] = {14, 16, 20, 24};
    // As a style step is 4 and there are four sizes, the size follows the background alone for a
    // given seed; four successive seeds show each background at each size.
    const int size = sizes[(frame_index + options.seed) % std::size(sizes)];
    const Script order[] = {Script::Latin, Script::Latin, Script::Japanese, Script::Korean,
                            Script::Latin, Script::Korean, Script::Japanese, Script::Latin};
    double y = 20;
    for (std::size_t k = 0; k < std::size(order); ++k) {
      const Script line_script = order[k];
      // A Latin line takes the terminal's own sentences instead of the chat ones, yet it is
      // recorded as Latin below.
      const std::vector<std::string>& sentences =
          line_script == Script::Latin ? sentences_of(Script::Terminal, h) : sentences_of(line_script, h);
      const std::size_t index = (first + k) % sentences.size();
      const ocr_helper::Rect area =
          draw_text(cr, sentences[index], terminal_family(line_script), size, false, style, 12, y);
      Placed placed{sentences[index], area, size, false, Variant::None, {}, line_script};
      sample.lines.push_back(std::move(placed));
      // A tight pitch of 24.9 px at size 14 and 38.4 px at size 24, where the last of the eight
      // lines starts at 20 + 7 * 38.4 = 288.8.
      y += size * 1.35 + 6;
    }
  } else if (!vertical) {
    const int sizes[] = {12, 16, 20, 26, 32, 40};
    std::uniform_int_distribution<int> indent(20, 260);
    const auto pair = kMixedPairs[(frame_index + options.seed) % std::size(kMixedPairs)];
    double y = 28;
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
      // In a mixed frame the even lines take the pair's first script and the odd ones its second;
      // from here on the line is treated as one of that script.
      const Script line_script = script != Script::Mixed ? script : k % 2 == 0 ? pair.first : pair.second;
      const std::vector<std::string>& sentences = sentences_of(line_script, h);
      const std::size_t index = (first + k) % sentences.size();
      const double x = indent(rng);
      const ocr_helper::Rect area =
          draw_text(cr, sentences[index], font_family(line_script, k), sizes[k], false, style, x, y);
      sample.lines.push_back({sentences[index], area, sizes[k], false, variant_of(line_script),
                              counterpart_of(line_script, h, index), line_script});
      // The gap grows with the size: 12 px text advances by 71.2, and the last line, at 40 px,
      // starts at 457.6, which leaves it room above the frame's lower edge.
      y += sizes[k] * 1.6 + 52;
    }
  } else {
    // Pairs of columns side by side, as vertical dialogue sets them, each
    // pair at its own size; columns of a pair half a character apart.
    const int sizes[] = {14, 20, 28, 40};
    // The right edge still free. Columns are placed from right to left, the order in which
    // vertical writing is read, so sample.lines is in reading order too.
    double right = kWidth - 40;
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
      for (int column = 0; column < 2; ++column) {
        const std::size_t index = (first + 2 * k + column) % 8;
        std::string text, counterpart;
        Variant variant = Variant::None;
        if (script == Script::VerticalJapanese) {
          text = (options.held_out ? kVerticalJapaneseHeldOut : kVerticalJapanese)[index];
        } else {
          const ChineseColumn& c = (options.held_out ? kVerticalChineseHeldOut : kVerticalChinese)[index];
          text = c.text;
          counterpart = c.counterpart;
          variant = c.variant;
        }
        // Chosen for each column by its own variant, since one vertical Chinese frame mixes both
        // scripts.
        const std::string family = script == Script::VerticalJapanese ? font_family(script, k)
                                   : variant == Variant::Traditional  ? font_family(Script::ChineseTraditional, k)
                                                                      : font_family(Script::ChineseSimplified, k);
        // A column takes 1.2 em: the first, at 14 px, starts at 1240 - 16.8 = 1223.2, and the half
        // character of space then leaves 1216.2 as the next right edge.
        const double x = right - sizes[k] * 1.2;
        // Each pair starts 30 px lower than the one before, at 40, 70, 100 and 130.
        const ocr_helper::Rect area = draw_text(cr, text, family, sizes[k], true, style, x, 40 + 30 * k);
        sample.lines.push_back({text, area, sizes[k], true, variant, counterpart, script});
        right = x - sizes[k] * 0.5;
      }
      // The extra gap keeps neighbouring pairs well apart, compared with the half character inside
      // a pair.
      right -= 90;
    }
  }
  // The context goes first, but the surface must live until to_frame has copied its pixels.
  cairo_destroy(cr);
  sample.frame = to_frame(surface);
  cairo_surface_destroy(surface);
  return sample;
}

// Goes through a cairo surface, the reverse of to_frame, but with the frame's own size. The
// frame's alpha is ignored and written as opaque. Returns false when cairo cannot write the file,
// for instance into a folder that does not exist.
bool save_png(const ocr_helper::Frame& frame, const std::filesystem::path& path) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(frame.width), static_cast<int>(frame.height));
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      const std::uint8_t* q = &frame.rgba[(static_cast<std::size_t>(y) * frame.width + x) * 4];
      unsigned char* p = data + y * stride + x * 4;
      p[0] = q[2], p[1] = q[1], p[2] = q[0], p[3] = 255;
    }
  }
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

// Both the truth and the reading have to pass through this, so that spacing and character width do
// not count as errors. It returns code points, so one wrong character is one error and not several
// bytes.
std::u32string comparable(std::string_view text) {
  std::u32string out;
  for (char32_t cp : common::unicode::decode_utf8(text)) {
    if (common::unicode::is_white_space(cp)) continue;
    // The full-width forms lie at a fixed distance from ASCII: U+FF01 minus 0xFEE0 is U+0021, so
    // "！" equals "!". The ideographic full stop lies outside this range and stays as it is.
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    out.push_back(cp);
  }
  return out;
}

std::vector<std::string> split_list(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  // Empty input gives an empty list and a trailing comma adds nothing, but an empty item between
  // two commas is kept as an empty string.
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

}  // namespace corpus
