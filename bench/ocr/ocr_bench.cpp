// Recognition times of the helper's pipeline (the detector, the DB and
// Tesseract readings, and the vertical-text pass) on pictures rendered from
// known text, and the time from starting the helper process to its first
// reply.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

#include "integration/ocr/support.h"
#include "ocr-helper/helper.h"
#include "ocr-helper/tesseract_recognizer.h"

namespace {

using ocr_helper::Language;
using ocr_test::Picture;

struct Fixture {
  ocr_test::TempDir folder;
  ocr_helper::Readers readers = ocr_helper::make_readers(ocr_helper::embedded_models());
  Picture crop;       // 600 x 150, English
  Picture frame;      // 1280 x 720, English
  Picture japanese;   // 1280 x 720, Japanese
  Picture column;     // a vertical Japanese column
  Picture blank;
  // Frames of three lines in one place that change to three other lines,
  // the rest of the frame staying as it is: the reading of a new chat
  // message or dialogue text.
  Picture english_before, english_after;    // 1280 x 720, English
  Picture cjk_before, cjk_after;            // 1280 x 720, Japanese and Korean

  Fixture() {
    if (!readers.tesseract->wait_ready().ok() || !readers.primary) std::abort();
    auto render = [&](const char* text, const char* font) {
      auto p = ocr_test::render_text(folder.path(), text, font, 10);
      if (!p.ok()) std::abort();
      return std::move(p).value();
    };
    const Picture line = render("Press the button to open the gate.", "Noto Sans 26");
    crop = ocr_test::compose(600, 150, {{&line, 40, 50}});
    const Picture dialogue = render(
        "The old captain looked out over the harbour.\n"
        "\"We sail at dawn,\" he said, \"whatever the weather.\"\n"
        "Nobody on the quay dared to answer him.", "Noto Sans 24");
    const Picture quest = render("Quest: Find the lost map\nReward: 250 gold\nTime left: 12 minutes", "Noto Sans 20");
    const Picture chat = render("[Guild] Mira: anyone up for the raid?\n[Guild] Tor: in ten minutes\n[Party] You joined the party.",
                                "Noto Sans 18");
    frame = ocr_test::compose(1280, 720, {{&quest, 900, 30}, {&chat, 30, 420}, {&dialogue, 180, 580}});
    const Picture ja_dialogue = render(
        "船長は港を見渡した。\n「夜明けに出航する」と彼は言った。\n誰も彼に答えようとはしなかった。", "Noto Sans CJK JP 24");
    const Picture ja_quest = render("クエスト：失われた地図を探せ\n報酬：金貨二百五十枚\n残り時間：十二分", "Noto Sans CJK JP 20");
    const Picture ja_chat = render("［ギルド］ミラ：レイドに行く人いる？\n［ギルド］トール：十分後に\n［パーティ］パーティに参加しました。",
                                   "Noto Sans CJK JP 18");
    japanese = ocr_test::compose(1280, 720, {{&ja_quest, 900, 30}, {&ja_chat, 30, 420}, {&ja_dialogue, 180, 580}});
    column = render("縦\n書\nき\nの\n日\n本\n語\nで\nす", "Noto Sans CJK JP 28");
    blank = ocr_test::compose(64, 32, {});
    const Picture chat_after = render("[Guild] Mira: the gate is open\n[Guild] Tor: wait for the healer\n[Party] Ana joined the party.",
                                      "Noto Sans 18");
    english_before = frame;
    english_after = ocr_test::compose(1280, 720, {{&quest, 900, 30}, {&chat_after, 30, 420}, {&dialogue, 180, 580}});
    const Picture ko_chat = render("오늘 밤 던전 갈 사람 있나요?\n북쪽 다리가 무너졌습니다.\n녹슨 열쇠를 얻었습니다.", "Noto Sans CJK KR 20");
    const Picture ko_chat_after = render("가방이 가득 찼습니다.\n항구의 상인을 믿지 마라.\n십 분 뒤에 동쪽 문에서 만나요.",
                                         "Noto Sans CJK KR 20");
    cjk_before = ocr_test::compose(1280, 720, {{&ja_quest, 900, 30}, {&ko_chat, 30, 420}, {&ja_dialogue, 180, 580}});
    cjk_after = ocr_test::compose(1280, 720, {{&ja_quest, 900, 30}, {&ko_chat_after, 30, 420}, {&ja_dialogue, 180, 580}});
  }
};

// Before the benchmark library's main: the process restarts itself with
// OMP_THREAD_LIMIT=1, as the client starts the helper.
[[maybe_unused]] const bool g_single_thread = (ocr_helper::ensure_single_openmp_thread(), true);

Fixture& fixture() {
  static Fixture f;
  return f;
}

// CPU time of the whole process (every thread), in milliseconds: on a
// shared, loaded machine the work a frame costs varies far less than the
// time it takes.
double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3 +
         (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
}

void run(benchmark::State& state, const Picture& picture, std::optional<Language> language) {
  auto& f = fixture();
  const ocr_helper::Diagnostics off;
  std::size_t lines = 0;
  // Models load when first needed: not in the time measured.
  (void)ocr_helper::recognize_frame(picture, f.readers, off, language);
  const double cpu_start = process_cpu_ms();
  for (auto _ : state) {
    auto result = ocr_helper::recognize_frame(picture, f.readers, off, language);
    lines = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["process_cpu_ms"] =
      state.iterations() == 0 ? 0.0 : (process_cpu_ms() - cpu_start) / static_cast<double>(state.iterations());
}

// Frames that alternate, three lines changed and the others as the frame
// before showed them: every frame is read whole.
void run_changes(benchmark::State& state, const Picture& before, const Picture& after) {
  auto& f = fixture();
  const ocr_helper::Diagnostics off;
  // The first reading loads the models it needs.
  (void)ocr_helper::recognize_frame(before, f.readers, off);
  bool flip = false;
  const double cpu_start = process_cpu_ms();
  for (auto _ : state) {
    flip = !flip;
    auto result = ocr_helper::recognize_frame(flip ? after : before, f.readers, off);
    benchmark::DoNotOptimize(result);
  }
  const double n = state.iterations() == 0 ? 1.0 : static_cast<double>(state.iterations());
  state.counters["process_cpu_ms"] = (process_cpu_ms() - cpu_start) / n;
}

void BM_ThreeChangedLines_English(benchmark::State& state) {
  run_changes(state, fixture().english_before, fixture().english_after);
}
void BM_ThreeChangedLines_JapaneseKorean(benchmark::State& state) {
  run_changes(state, fixture().cjk_before, fixture().cjk_after);
}
void BM_Frame1280x720_JapaneseKorean_NoLanguage(benchmark::State& state) { run(state, fixture().cjk_before, std::nullopt); }

void BM_Crop600x150(benchmark::State& state) { run(state, fixture().crop, std::nullopt); }
void BM_Frame1280x720_English(benchmark::State& state) { run(state, fixture().frame, Language::English); }
void BM_Frame1280x720_NoLanguage(benchmark::State& state) { run(state, fixture().frame, std::nullopt); }
void BM_Frame1280x720_Japanese(benchmark::State& state) { run(state, fixture().japanese, Language::Japanese); }
void BM_Frame1280x720_Japanese_NoLanguage(benchmark::State& state) { run(state, fixture().japanese, std::nullopt); }
void BM_VerticalColumn(benchmark::State& state) { run(state, fixture().column, std::nullopt); }

// Process start, model loading and the warm-up frame of the client.
void BM_HelperStartToFirstReply(benchmark::State& state) {
  const Picture& blank = fixture().blank;
  for (auto _ : state) {
    auto helper = ocr_test::HelperProcess::start({QV_HELPER_PATH});
    if (!helper.ok() || !helper->send(blank).ok()) {
      state.SkipWithError("cannot start the helper");
      return;
    }
    auto reply = helper->read_line();
    if (!reply.ok() || !reply->has_value()) {
      state.SkipWithError("no reply");
      return;
    }
    state.PauseTiming();
    helper->close_input();
    helper->wait();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_Crop600x150)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Frame1280x720_English)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Frame1280x720_NoLanguage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Frame1280x720_Japanese)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Frame1280x720_Japanese_NoLanguage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Frame1280x720_JapaneseKorean_NoLanguage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ThreeChangedLines_English)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ThreeChangedLines_JapaneseKorean)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_VerticalColumn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_HelperStartToFirstReply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
