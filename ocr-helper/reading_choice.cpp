#include "ocr-helper/reading_choice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/unicode.h"

namespace ocr_helper {

namespace {

// A DB reading with at least this share of the glyphs a box holds is whole.
constexpr double kWholeCoverage = 0.8;
// Below this share the DB recogniser read next to nothing: Hangul or kana.
constexpr double kSparseCoverage = 0.35;
// A Latin reading this confident needs no other reader.
constexpr float kLatinConfidence = 0.7f;
// The DB recogniser reads 95 % of Chinese lines at 0.95 or above; a Han
// reading below this is as likely Hangul or katakana that it made Han
// lookalikes of (ク as 夕, エ as 工; 가방이 as 7水号), and the Japanese
// and Korean models read the line too.
constexpr float kSureHan = 0.88f;
// A Han reading of the whole line at or above this counts against the
// Korean model's reading as it stands, not as the reading that would fill
// it (see choose_reading).
constexpr float kNearlySureHan = 0.8f;

// Simplified-only characters the DB recogniser read in Simplified lines
// came out at 0.95 or above (all but one of 280 in the corpus); where its
// list lacks a Traditional character, it reads the glyph as the Simplified
// form, mostly below 0.92 (帶 as 带 at 0.6).
constexpr float kSureSimplified = 0.93f;

char32_t traditional_form_of(char32_t cp) {
  const std::u32string converted =
      common::unicode::decode_utf8(to_variant(common::unicode::encode_utf8(std::u32string(1, cp)), ChineseVariant::Traditional));
  return converted.size() == 1 ? converted[0] : cp;
}

// A Simplified form whose Traditional form the DB recogniser's list lacks:
// what it writes for either glyph.
bool ambiguous_form(char32_t cp, const std::function<bool(char32_t)>& db_writes) {
  const char32_t traditional = traditional_form_of(cp);
  return traditional != cp && !db_writes(traditional);
}

}  // namespace

ChineseVariant db_variant(const LineReading& db, const std::function<bool(char32_t)>& db_writes) {
  const std::u32string cps = common::unicode::decode_utf8(db.text);
  // Simplified forms that tell nothing are set aside only beside a
  // Traditional character read as such: otherwise the unsure Simplified
  // forms of a Simplified line over a busy picture would outweigh it.
  const bool any_traditional = std::any_of(cps.begin(), cps.end(), [](char32_t cp) { return traditional_only(cp); });
  std::size_t traditional = 0, simplified = 0;
  for (std::size_t k = 0; k < cps.size(); ++k) {
    const float c = k < db.character_confidences.size() ? db.character_confidences[k] : db.confidence;
    if (traditional_only(cps[k]) || (simplified_only(cps[k]) && c < kSureSimplified)) ++traditional;
    const bool tells_nothing = any_traditional && db_writes && ambiguous_form(cps[k], db_writes);
    if (simplified_only(cps[k]) && c >= kSureSimplified && !tells_nothing) ++simplified;
  }
  return variant_of(VariantCount{simplified, traditional});
}

Needs needs_of(const LineReading& db, double coverage, ChineseVariant frame, bool column,
               const std::function<bool(char32_t)>& db_writes) {
  Needs out;
  const ScriptCounts s = count_scripts(db.text);
  const std::size_t letters = s.total();
  // Latin: the DB recogniser reads it best. (Mostly digits, with no more
  // Latin letters than half of them, is what it makes of Hangul it cannot
  // read: "号422 24号 67149", "对44.." for 지도는 여기서 끝나는구나...)
  if (letters > 0 && s.latin + s.digits >= 0.6 * letters && 2 * s.latin >= s.digits && db.confidence >= kLatinConfidence &&
      coverage >= kWholeCoverage) {
    return out;
  }
  const bool hangul_as_digits = letters > 0 && 2 * s.digits >= letters && 2 * s.latin < s.digits;
  if (coverage < kSparseCoverage) {
    // Next to nothing read: Hangul, or a line mostly of kana.
    out.korean = true;
    out.japanese = true;
  } else if (s.kana > 0 || (s.han > 0 && coverage < kWholeCoverage)) {
    // Han read, with gaps where its list has no kana.
    out.japanese = true;
  } else if (s.han == 0 && (db.confidence < kLatinConfidence || coverage < kWholeCoverage)) {
    // Unsure, or sure of a part only: a chat line's time stamp read, the
    // Hangul or kana after it not.
    out.korean = true;
    out.japanese = true;
  } else if (s.han > 0 && db.confidence < kSureHan && !column) {
    out.korean = true;
    out.japanese = true;
  }
  if (hangul_as_digits && !column) out.korean = true;
  if (s.han > 0) {
    const ChineseVariant line = db_variant(db, db_writes);
    // Traditional characters missing from the DB recogniser's list show as
    // gaps or as their Simplified forms.
    if (line == ChineseVariant::Traditional || (line == ChineseVariant::Unknown && frame == ChineseVariant::Traditional) ||
        (frame == ChineseVariant::Traditional && coverage < kWholeCoverage)) {
      out.traditional = true;
    }
    // A Chinese line read surely but for glyphs passed over (誰 and 訴
    // in 是誰告訴你的): characters that the list lacks.
    // (A column's kana are passed over alike; an unsure line has gaps
    // and misreads of its own.)
    if (s.kana == 0 && !column && db.confidence >= kSureHan && line != ChineseVariant::Simplified &&
        skipped_glyphs(db) > 0) {
      out.traditional = true;
    }
  }
  return out;
}

namespace {

// The marks that end a sentence, as the readers write them.
bool ends_sentence(char32_t cp) {
  return cp == U'.' || cp == U'!' || cp == U'?' || cp == U'\u3002' || cp == U'\uFF0E' || cp == U'\uFF01' ||
         cp == U'\uFF1F' || cp == U'\uFF61';
}

// What Tesseract may add to a Chinese or Japanese reading: kana, Han, CJK
// punctuation and full-width forms, not Latin letters or digits; and the
// ellipsis, whose small dots the DB recogniser seldom reads.
bool cjk_character(char32_t cp) { return common::unicode::is_written_unspaced(cp) || cp == U'\u2026' || cp == U'\u2025'; }

// A reading's characters, white space apart.
std::u32string unspaced(std::string_view text) {
  std::u32string out;
  for (char32_t cp : common::unicode::decode_utf8(text)) {
    if (!common::unicode::is_white_space(cp)) out.push_back(cp);
  }
  return out;
}


// The costs of aligning every start of `a` with every start of `b` (edit
// distance, gaps 1, substitutions as `substitution` says); the last entry
// is the distance of the two.
template <typename Substitution>
std::vector<std::vector<std::uint32_t>> alignment_costs(const std::u32string& a, const std::u32string& b,
                                                        Substitution substitution) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::uint32_t>> cost(n + 1, std::vector<std::uint32_t>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) cost[i][0] = std::uint32_t(i);
  for (std::size_t j = 0; j <= m; ++j) cost[0][j] = std::uint32_t(j);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1, cost[i - 1][j - 1] + substitution(a[i - 1], b[j - 1])});
    }
  }
  return cost;
}

// Aligning a Han character with anything but Han costs as much as a gap on
// each side: the DB recogniser's Han belongs with Tesseract's Han (a
// misread of the same glyph), not with kana or punctuation it never reads.
// A sentence's end mark and a letter are never one glyph misread (unlike
// "<" and "く"): aligning them costs more than the two gaps, so that a final
// "。" stays beside the kana Tesseract read before it, which the DB
// recogniser did not.
std::uint32_t substitution(char32_t a, char32_t b) {
  if (a == b) return 0;
  if ((ends_sentence(a) && common::unicode::is_alphanumeric(b)) ||
      (ends_sentence(b) && common::unicode::is_alphanumeric(a))) {
    return 3;
  }
  if (is_han(a) != is_han(b)) return 2;
  return 1;
}

}  // namespace

std::string merge_readings(const LineReading& db, std::string_view tesseract, ChineseVariant variant,
                           const std::function<bool(char32_t)>& db_writes) {
  // The DB reading's characters with their confidences, white space apart.
  std::u32string a;
  std::vector<float> confidence;
  {
    const std::u32string all = common::unicode::decode_utf8(db.text);
    // Each emitted character has one confidence; a character of several
    // code points is rare in the list (none of its entries are).
    std::size_t k = 0;
    for (char32_t cp : all) {
      const float c = k < db.character_confidences.size() ? db.character_confidences[k] : db.confidence;
      ++k;
      if (common::unicode::is_white_space(cp)) continue;
      a.push_back(cp);
      confidence.push_back(c);
    }
  }
  const std::u32string b = unspaced(tesseract);
  const bool japanese = std::any_of(b.begin(), b.end(), is_kana);
  const std::size_t n = a.size(), m = b.size();
  const auto cost = alignment_costs(a, b, substitution);
  std::u32string out;
  std::size_t i = n, j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && cost[i][j] == cost[i - 1][j - 1] + substitution(a[i - 1], b[j - 1])) {
      const char32_t d = a[i - 1], t = b[j - 1];
      // A Simplified form where the line is Traditional, or Japanese (its
      // Tesseract reading has kana) and Tesseract read the Traditional form
      // (键 for 鍵): the DB recogniser reads such characters as the form
      // its list has.
      const bool traditional_form =
          simplified_only(d) && (variant == ChineseVariant::Traditional || (japanese && traditional_form_of(d) == t));
      // A kanji of a Japanese line that the DB recogniser cannot write is
      // one it read as a lookalike of its list.
      const bool unwritable = japanese && is_han(t) && db_writes && !db_writes(t);
      const bool take_tesseract =
          d != t && cjk_character(t) && (confidence[i - 1] < 0.9f || traditional_form || unwritable);
      out.push_back(take_tesseract ? t : d);
      --i, --j;
    } else if (j > 0 && (i == 0 || cost[i][j] == cost[i][j - 1] + 1) &&
               // An end mark only the DB recogniser read comes after the
               // letters only Tesseract read before it.
               !(i > 0 && ends_sentence(a[i - 1]) && cost[i][j] == cost[i - 1][j] + 1)) {
      // Only Tesseract read something here. Its half-width "!" in a Chinese
      // or Japanese line is the line's full-width mark, and so is its "?"
      // at the line's end (inside one, a "?" was the grain).
      if (cjk_character(b[j - 1])) {
        out.push_back(b[j - 1]);
      } else if (b[j - 1] == U'!' || (b[j - 1] == U'?' && j == m)) {
        out.push_back(b[j - 1] + 0xFEE0);
      }
      --j;
    } else {
      out.push_back(a[i - 1]);
      --i;
    }
  }
  std::reverse(out.begin(), out.end());
  return common::unicode::encode_utf8(out);
}

namespace {

// Two readings of a line read "the same characters" when at most this
// share of them differ.
constexpr double kSameCharacters = 0.3;

// Letters compared whatever their case and width.
char32_t folded(char32_t cp) {
  if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
  if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
  return cp;
}

}  // namespace

std::string with_word_spaces(std::string_view reading, std::string_view spaced) {
  std::u32string a, b;
  std::vector<bool> space_before;
  std::size_t reading_spaces = 0, spaced_spaces = 0;
  for (char32_t cp : common::unicode::decode_utf8(reading)) {
    if (common::unicode::is_white_space(cp)) {
      ++reading_spaces;
    } else {
      a.push_back(cp);
    }
  }
  bool pending = false;
  for (char32_t cp : common::unicode::decode_utf8(spaced)) {
    if (common::unicode::is_white_space(cp)) {
      pending = !b.empty();
      continue;
    }
    spaced_spaces += pending ? 1 : 0;
    b.push_back(cp);
    space_before.push_back(pending);
    pending = false;
  }
  // A reading with more than half the spaces keeps its own: the DB
  // recogniser drops the gaps of letters set apart, or reads them right,
  // where Tesseract splits words of letters set apart ("Cha pter").
  if (2 * reading_spaces > spaced_spaces || a.empty() || b.empty()) return std::string(reading);
  const std::size_t n = a.size(), m = b.size();
  const auto cost = alignment_costs(a, b, [](char32_t x, char32_t y) { return folded(x) == folded(y) ? 0u : 1u; });
  if (double(cost[n][m]) > kSameCharacters * double(std::max(n, m))) return std::string(reading);
  // The alignment, first to last: each character of `reading` takes the
  // space before the character of `spaced` it stands for, or before one
  // that only `spaced` read just ahead of it.
  enum class Step { Both, OnlySpaced, OnlyReading };
  std::vector<std::pair<Step, std::size_t>> path;  // with the index into `spaced`
  for (std::size_t i = n, j = m; i > 0 || j > 0;) {
    if (i > 0 && j > 0 && cost[i][j] == cost[i - 1][j - 1] + (folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1)) {
      path.emplace_back(Step::Both, --j);
      --i;
    } else if (j > 0 && (i == 0 || cost[i][j] == cost[i][j - 1] + 1)) {
      path.emplace_back(Step::OnlySpaced, --j);
    } else {
      path.emplace_back(Step::OnlyReading, 0);
      --i;
    }
  }
  std::reverse(path.begin(), path.end());
  std::vector<bool> space(n, false);
  bool carried = false;
  std::size_t k = 0;
  for (const auto& [step, at] : path) {
    if (step == Step::OnlySpaced) {
      carried = carried || space_before[at];
      continue;
    }
    space[k++] = carried || (step == Step::Both && space_before[at]);
    carried = false;
  }
  std::u32string out;
  for (std::size_t k = 0; k < n; ++k) {
    // No space inside writing that puts none between words.
    const bool unspaced = k > 0 && common::unicode::is_written_unspaced(a[k - 1]) &&
                          common::unicode::is_written_unspaced(a[k]);
    if (space[k] && !out.empty() && !unspaced) out.push_back(U' ');
    out.push_back(a[k]);
  }
  return common::unicode::encode_utf8(out);
}

namespace {

// A reading of fewer characters than this share of the glyphs the line
// holds left part of it unread: kana that the Korean model read as a few
// Hangul syllables ("스레 2푸년" for an eleven-glyph line of kana), Hangul
// that the Japanese model read as a few kanji.
constexpr double kExplainedShare = 0.6;

// How much of the line's glyphs the reading's characters (white space
// apart) account for.
double share_of(const Candidate& c, double glyphs) {
  std::size_t characters = 0;
  for (char32_t cp : common::unicode::decode_utf8(c.text)) characters += common::unicode::is_white_space(cp) ? 0 : 1;
  return double(characters) / glyphs;
}

// The share of a reading's letters that are of its model's own script:
// Hangul for Korean, kana and Han for Japanese. A model made of glyphs it
// does not know a jumble of its script with Latin letters and digits
// ("中垂下言き9!人1G呈言0レト" for a Korean line).
double own_script_share(const Candidate& c) {
  const ScriptCounts s = count_scripts(c.text);
  if (s.total() == 0) return 0;
  const std::size_t own = c.reader == Reader::Korean ? s.hangul : c.reader == Reader::Japanese ? s.kana + s.han : s.han;
  return double(own) / double(s.total());
}

bool explains(const Candidate* c, double glyphs) { return c && glyphs > 0 && share_of(*c, glyphs) >= kExplainedShare; }

// The reading's confidence, scaled down where it explains only part of
// the line's glyphs (none known: as it is).
float explaining(const Candidate* c, double glyphs) {
  if (c == nullptr) return -1.0f;
  if (glyphs <= 0) return c->confidence;
  return c->confidence * static_cast<float>(std::min(1.0, share_of(*c, glyphs) / kExplainedShare));
}

// A Traditional reading below kNoTextConfidence that differs from a whole
// DB reading in more than this share of their characters read something
// else than the line (the grain round a shadowed Simplified line:
// 犯刺下的寺水與給首人金水下 at 0.22 for the DB's 把利F的药水天台炼金术士).
constexpr double kOtherLineShare = 0.5;

bool reads_another_line(const LineReading& db, const Candidate& other) {
  const std::u32string a = unspaced(db.text), b = unspaced(other.text);
  if (a.empty() || b.empty()) return true;
  const auto cost = alignment_costs(a, b, [](char32_t x, char32_t y) { return folded(x) == folded(y) ? 0u : 1u; });
  return double(cost[a.size()][b.size()]) > kOtherLineShare * double(std::max(a.size(), b.size()));
}

}  // namespace

Candidate choose_reading(const LineReading& db, double coverage, double glyphs,
                         const std::vector<Candidate>& tesseract, const std::function<bool(char32_t)>& db_writes) {
  const Candidate plain{Reader::Db, db.text, db.confidence};
  const ScriptCounts db_scripts = count_scripts(db.text);
  // Tesseract's line confidence is that of its least sure word, so a
  // reading that fits its script is kept even when it is low.
  const Candidate* korean = nullptr;
  const Candidate* kana = nullptr;     // Japanese with kana
  const Candidate* kanji = nullptr;    // Japanese of Han alone
  const Candidate* traditional = nullptr;
  for (const Candidate& c : tesseract) {
    const ScriptCounts s = count_scripts(c.text);
    const double letters = double(s.total());
    if (letters == 0) continue;
    switch (c.reader) {
      case Reader::Korean:
        if (s.hangul >= 0.5 * letters) korean = &c;
        break;
      case Reader::Japanese:
        if (s.kana >= 0.15 * letters && s.kana + s.han >= 0.6 * letters) {
          kana = &c;
        } else if (s.han >= 0.8 * letters) {
          kanji = &c;
        }
        break;
      case Reader::Traditional:
        if (s.han >= 0.6 * letters && s.kana == 0) traditional = &c;
        break;
      case Reader::Db: break;
    }
  }
  auto confidence = [](const Candidate* c) { return c ? c->confidence : -1.0f; };

  // The DB recogniser read Han: Tesseract fills in what it could not read
  // (kana, Traditional characters missing from its list).
  if (db_scripts.han > 0) {
    const Candidate* fill = nullptr;
    if (kana && confidence(kana) >= confidence(traditional)) {
      fill = kana;
    } else if (traditional && !(coverage >= kWholeCoverage && traditional->confidence < kNoTextConfidence &&
                                  reads_another_line(db, *traditional))) {
      fill = traditional;
    } else if (kanji && coverage < kWholeCoverage) {
      fill = kanji;
    }
    // Hangul where the DB recogniser read next to nothing, or read Han it
    // was unsure of: the Korean reading wins where it explains more of
    // the line than what would fill the DB reading (or the DB reading).
    // A whole DB reading nearly sure of its Han is a rival as it stands,
    // however unsure the reading that would fill it (a letter-spaced
    // Chinese title over noise, read 第三章，沉人中的港口 at 0.87, beside
    // Korean Tesseract's "루드루 ㆍ 등머89※디" at 0.33 and Traditional's 0.00).
    if (korean && (coverage < kSparseCoverage || db.confidence < kSureHan)) {
      const float db_rival = db.confidence * static_cast<float>(std::min(1.0, coverage / kExplainedShare));
      float rival = fill ? explaining(fill, glyphs) : db_rival;
      if (coverage >= kWholeCoverage && db.confidence >= kNearlySureHan) rival = std::max(rival, db_rival);
      if (explaining(korean, glyphs) > rival) return *korean;
    }
    if (!fill) return plain;
    Candidate merged = *fill;
    // The Traditional model's forms replace the DB recogniser's Simplified
    // ones unless the DB reading is surely Simplified.
    const bool traditional_line =
        fill->reader == Reader::Traditional && db_variant(db, db_writes) != ChineseVariant::Simplified;
    merged.text = merge_readings(db, fill->text, traditional_line ? ChineseVariant::Traditional : ChineseVariant::Unknown,
                                 db_writes);
    merged.confidence = 0.5f * (db.confidence + fill->confidence);
    return merged;
  }

  // Next to nothing read by the DB recogniser, or not Han: the best
  // reading that fits its script, if any beats the DB reading. Hangul and
  // kana, which only their own model has, come before Han, which Tesseract
  // makes of many glyphs it does not know.
  // Between Hangul and kana the reading that explains the line's glyphs
  // wins: each model makes a few characters of its own script out of the
  // other's glyphs, but never the whole line.
  // Each counts as much as its letters are of its own script.
  auto fitting = [&](const Candidate* c) { return explaining(c, glyphs) * static_cast<float>(own_script_share(*c)); };
  const Candidate* best = nullptr;
  for (const Candidate* c : {korean, kana}) {
    if (c && (!best || fitting(c) > fitting(best))) best = c;
  }
  for (const Candidate* c : {traditional, kanji}) {
    if (!best && c && (!best || c->confidence > best->confidence)) best = c;
  }
  if (!best) return plain;
  // A reading of its own script that explains the line beats a DB reading
  // of next to nothing whatever their confidences: Tesseract's line
  // confidence is its least sure word's, 0 for a whole Korean line with
  // one unsure word, beside the DB recogniser's sure "！" of its last glyph.
  if (coverage < kSparseCoverage && explains(best, glyphs)) return *best;
  const float db_score = db.confidence * static_cast<float>(std::min(1.0, coverage / kWholeCoverage));
  if (std::max(best->confidence, 0.05f) > db_score) return *best;
  return plain;
}


std::string settled_chinese_variant(std::string_view text, std::optional<Language> language,
                                    const std::function<bool(char32_t)>& db_writes) {
  const ScriptCounts s = count_scripts(text);
  if (s.han == 0 || s.kana > 0 || s.hangul > 0) return std::string(text);
  VariantCount count = count_variant_characters(text);
  if (db_writes) {
    for (char32_t cp : common::unicode::decode_utf8(text)) {
      if (simplified_only(cp) && ambiguous_form(cp, db_writes) && count.simplified > 0) --count.simplified;
    }
  }
  ChineseVariant target = variant_of(count);
  if (language == Language::ChineseSimplified) target = ChineseVariant::Simplified;
  if (language == Language::ChineseTraditional) target = ChineseVariant::Traditional;
  if (language == Language::Japanese || language == Language::Korean) target = ChineseVariant::Unknown;
  return to_variant(text, target);
}

std::string with_counted_ellipsis(std::string_view text, int dots) {
  if (dots < 3) return std::string(text);
  const ScriptCounts scripts = count_scripts(text);
  const bool hangul = scripts.hangul > 0;
  if (!hangul && scripts.han + scripts.kana == 0) return std::string(text);
  std::u32string cps = common::unicode::decode_utf8(text);
  auto dot_like = [](char32_t cp) {
    return cp == U'.' || cp == U',' || cp == U'\u00B7' || cp == U'\u2026' || cp == U'\u2025' || cp == U'\u30FB' ||
           cp == U'\u3001' || cp == U'\uFF0E' || cp == U'\uFF65';
  };
  while (!cps.empty() && (dot_like(cps.back()) || cps.back() == U' ')) cps.pop_back();
  const auto ellipses = static_cast<std::size_t>(std::max(1L, std::lround(dots / 3.0)));
  // Hangul's ellipsis is three full stops.
  if (hangul) {
    cps.append(3 * ellipses, U'.');
  } else {
    cps.append(ellipses, U'\u2026');
  }
  return common::unicode::encode_utf8(cps);
}

LineReading with_end_mark_of(LineReading reading, const LineReading& other) {
  const std::u32string theirs = common::unicode::decode_utf8(other.text);
  if (theirs.empty() || !ends_sentence(theirs.back())) return reading;
  std::u32string ours = common::unicode::decode_utf8(reading.text);
  if (ours.empty() || ends_sentence(ours.back())) return reading;
  // A full stop's thin ring, which one picture keeps, comes out of the
  // other as a dot or a comma: the stop stands in its place.
  const bool speck = ours.back() == U',' || ours.back() == U'\uFF0C' || ours.back() == U'\u00B7' ||
                     ours.back() == U'\u30FB' || ours.back() == U'\uFF65';
  if (!speck && !common::unicode::is_alphanumeric(ours.back())) return reading;
  const bool per_character = reading.character_confidences.size() == ours.size() &&
                             other.character_confidences.size() == theirs.size();
  const bool per_step = reading.character_steps.size() == ours.size() && other.character_steps.size() == theirs.size();
  if (speck) {
    ours.pop_back();
    if (per_character) reading.character_confidences.pop_back();
    if (per_step) reading.character_steps.pop_back();
  }
  reading.text = common::unicode::encode_utf8(ours + theirs.back());
  // (One confidence and one step per character, as the recogniser gives.)
  if (per_character) reading.character_confidences.push_back(other.character_confidences.back());
  if (per_step) reading.character_steps.push_back(other.character_steps.back());
  return reading;
}

namespace {
// See picture_lines.
constexpr float kSurePictureReading = 0.6f;
constexpr float kSureText = 0.9f;
constexpr float kVariedTextConfidence = 0.5f;
// A varied reading: this many letters at least, most of them each once.
constexpr std::size_t kVariedLetters = 8;
constexpr double kVariedShare = 0.6;

bool varied_reading(std::string_view text) {
  std::vector<char32_t> letters;
  for (char32_t cp : common::unicode::decode_utf8(text)) {
    if (common::unicode::is_alphanumeric(cp)) letters.push_back(cp);
  }
  if (letters.size() < kVariedLetters) return false;
  const std::size_t all = letters.size();
  std::sort(letters.begin(), letters.end());
  const auto distinct = std::size_t(std::unique(letters.begin(), letters.end()) - letters.begin());
  return distinct >= kVariedShare * double(all);
}
}  // namespace

std::vector<bool> picture_lines(const std::vector<WrittenLine>& lines) {
  const bool sure_text = std::any_of(lines.begin(), lines.end(), [](const WrittenLine& l) { return l.confidence >= kSureText; });
  const bool set_off = std::any_of(lines.begin(), lines.end(), [](const WrittenLine& l) { return l.light_fill; });
  const bool read_text =
      std::any_of(lines.begin(), lines.end(), [](const WrittenLine& l) { return l.confidence >= kSurePictureReading; });
  std::vector<bool> picture;
  picture.reserve(lines.size());
  for (const WrittenLine& l : lines) {
    const bool unsure = l.busy_ground && !l.light_fill && l.confidence < kSurePictureReading &&
                        !(l.confidence >= kVariedTextConfidence && varied_reading(l.text));
    const bool no_text = l.busy_ground && l.confidence < kNoTextConfidence;
    picture.push_back(((sure_text || set_off) && unsure) || (read_text && no_text));
  }
  return picture;
}

}  // namespace ocr_helper
