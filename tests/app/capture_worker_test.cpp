// The capture worker: the crop rectangle, the unchanged-picture test, the
// timing line, and passes over a fake screen and recognizer (new revisions,
// the learner's reload, learned crops and full passes, zones and scans, the
// region history, hidden windows, stale frames, errors and their reports,
// and the reading each crop list keeps across switches).

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "live_support.h"
#include "support/moving_picture.h"
#include "support/temp_dir.h"

namespace {

using app::PixelRect;
using live_test::line;
using live_test::LiveFixture;
using live_test::picture;
using namespace std::chrono_literals;

TEST(CropRectangle, EdgesRoundOutwardsStayInsideAndKeepOnePixel) {
  struct Case {
    zone::Zone crop;
    std::uint32_t width, height;
    PixelRect expected;
  };
  const Case cases[] = {
      {zone::Zone::whole(), 1280, 720, {0, 0, 1280, 720}},
      {{0.25, 0.5, 0.5, 0.25}, 1280, 720, {320, 360, 640, 180}},
      // 1.5 → 1 on the left and top, 3.0 stays 3 on the right and bottom.
      {{0.1, 0.1, 0.1, 0.1}, 15, 15, {1, 1, 2, 2}},
      // Edges that fall inside a pixel take the whole pixel.
      {{0.11, 0.21, 0.3, 0.3}, 10, 10, {1, 2, 4, 4}},
      // An empty crop still takes one pixel.
      {{0.5, 0.5, 0.0, 0.0}, 100, 100, {50, 50, 1, 1}},
      // At the right and bottom edges: moved back inside, one pixel.
      {{1.0, 1.0, 0.000001, 0.000001}, 100, 100, {99, 99, 1, 1}},
      // Reaching past the edges: cut at them.
      {{0.9, 0.9, 0.5, 0.5}, 10, 10, {9, 9, 1, 1}},
      {{-0.5, -0.5, 1.0, 1.0}, 10, 10, {0, 0, 5, 5}},
      // No pixels: a one-pixel rectangle that the image's clipping empties.
      {zone::Zone::whole(), 0, 0, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    const PixelRect r = app::crop_rectangle(c.crop, c.width, c.height);
    EXPECT_EQ(r, c.expected) << c.crop.x << "," << c.crop.y << " " << c.crop.width << "x" << c.crop.height << " on "
                             << c.width << "x" << c.height << " gave " << r.left << "," << r.top << " " << r.width
                             << "x" << r.height;
  }
  EXPECT_TRUE(common::RgbaImage{}.crop(0, 0, 1, 1).empty());
}

TEST(CutLines, APartIsWidenedToTakeInWholeTheLinesItsInnerEdgesCut) {
  const std::vector<PixelRect> crop = {{0, 0, 960, 540}};
  // A subtitle's band: from 200 to 600 across, 460 to 520 down.
  const PixelRect band{200, 460, 400, 60};
  struct Case {
    const char* what;
    ocr::BoundingBox later, earlier;  // an empty box: no line
    std::optional<PixelRect> expected;
  };
  const Case cases[] = {
      {"a line with room around it", {216, 476, 368, 28}, {}, std::nullopt},
      {"cut at its right", {216, 476, 380, 28}, {}, PixelRect{200, 460, 760, 60}},
      {"cut at its left in the earlier capture only", {216, 476, 368, 28}, {203, 476, 381, 28}, PixelRect{0, 460, 600, 60}},
      {"cut at its top", {216, 462, 368, 28}, {}, PixelRect{200, 416, 400, 104}},
      {"cut at its bottom, grown as far as the crop", {216, 500, 368, 18}, {}, PixelRect{200, 460, 400, 80}},
  };
  for (const Case& c : cases) {
    std::vector<ocr::Line> later = {line("A line", c.later.x, c.later.y, c.later.width, c.later.height)};
    std::vector<ocr::Line> earlier;
    if (c.earlier.width > 0) earlier.push_back(line("A line", c.earlier.x, c.earlier.y, c.earlier.width, c.earlier.height));
    EXPECT_EQ(app::widened_over_cut_lines(band, crop, later, earlier), c.expected) << c.what;
  }
  // At the crop's own edges nothing is cut: the part that is the crop, and
  // a band at the crop's bottom and sides.
  const std::vector<ocr::Line> edge_to_edge = {line("A line", 0, 500, 960, 40)};
  EXPECT_EQ(app::widened_over_cut_lines(crop[0], crop, edge_to_edge, {}), std::nullopt);
  EXPECT_EQ(app::widened_over_cut_lines({0, 460, 960, 80}, crop, edge_to_edge, {}), std::nullopt);
}

TEST(RecognisedFrame, UnchangedNeedsTheSameCropsAndSizeAndADifferenceBelowOnePercent) {
  const std::string whole = zone::crops_to_json({zone::Zone::whole()});
  const std::vector<std::uint8_t> zeros(57'600, 0);
  auto with_ones = [&](std::size_t n) {
    std::vector<std::uint8_t> v = zeros;
    for (std::size_t i = 0; i < n; ++i) v[i] = 1;
    return v;
  };
  auto with_one_big = [&](std::uint8_t value) {
    std::vector<std::uint8_t> v = zeros;
    v[100] = value;
    return v;
  };
  const app::RecognisedFrame last{zeros, 640, 360, whole};

  struct Case {
    const char* what;
    app::RecognisedFrame memory;
    std::vector<std::uint8_t> fresh;
    std::uint32_t width, height;
    std::string signature;
    bool unchanged;
  };
  const Case cases[] = {
      {"identical", last, zeros, 640, 360, whole, true},
      {"sum 575 of a limit of 576", last, with_ones(575), 640, 360, whole, true},
      {"sum 576 reaches the limit", last, with_ones(576), 640, 360, whole, false},
      {"one byte 255 away", last, with_one_big(255), 640, 360, whole, true},
      {"nothing remembered", app::RecognisedFrame{}, {}, 0, 0, "", false},
      {"other size", last, zeros, 640, 361, whole, false},
      {"other crops", last, zeros, 640, 360, zone::crops_to_json({{0, 0, 0.5, 0.5}}), false},
      {"other fingerprint length", last, std::vector<std::uint8_t>(2 * 57'600, 0), 640, 360, whole, false},
      // Below 100 bytes the limit is 0: never unchanged.
      {"tiny fingerprints", app::RecognisedFrame{{7, 7}, 1, 1, whole}, {7, 7}, 1, 1, whole, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.memory.same_picture(c.fresh, c.width, c.height, c.signature), c.unchanged) << c.what;
}

TEST(TimingLine, TimesWithOneDigitAfterThePoint) {
  EXPECT_EQ(app::timing_line(2.34, 0.0, 135.66, 12, true),
            "frame capture_ms=2.3 ocr_ms=0.0 capture_ocr_ms=135.7 lines=12 ocr_skipped=true");
  EXPECT_EQ(app::timing_line(1000.0, 99.96, 1100.04, 0, false),
            "frame capture_ms=1000.0 ocr_ms=100.0 capture_ocr_ms=1100.0 lines=0 ocr_skipped=false");
}

const std::regex kTimingLine(
    R"(^frame capture_ms=\d+\.\d ocr_ms=\d+\.\d capture_ocr_ms=\d+\.\d lines=\d+ ocr_skipped=(true|false)$)");

class Worker : public LiveFixture {
 protected:
  explicit Worker(app::ProviderKeys keys = live_test::groq_key()) : LiveFixture(std::move(keys)) {
    state.jobs.with_locked([&](std::optional<app::JobSender>& jobs) { jobs = queue.sender; });
  }

  std::filesystem::path areas_path() const { return home.path() / "auto-areas.json"; }
  void write_areas(const auto_area::RegionMap& areas) { ASSERT_TRUE(auto_area::save(areas_path(), areas).ok()); }
  static auto_area::Region confirmed(zone::Zone zone) { return auto_area::Region{zone, 5}; }
  std::size_t hides() const {
    std::size_t n = 0;
    for (const auto& op : shell.operations()) n += op == "hide overlay" ? 1 : 0;
    return n;
  }
  std::optional<std::string> last_error() const { return state.status.copy().last_error; }
  std::vector<zone::Zone> learned() const {
    std::vector<zone::Zone> out;
    for (const auto& r : worker->learner().regions()) out.push_back(r.zone);
    return out;
  }

  support::TempDir home;
  app::JobQueue queue = app::JobQueue::open();
  std::unique_ptr<app::CaptureWorker> worker = make_worker(home.path());
};

TEST_F(Worker, TheFirstFrameIsRecognisedAndAnUnchangedOneOnlyReusesItsLines) {
  run_on_game();
  on_recognition([&] { clock.advance(25ms); });
  worker->pass();
  on_recognition(nullptr);
  EXPECT_EQ(recognitions(), 1u);
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"Meet at the north gate", "Bring three potions"}));
  const app::Status status = state.status.copy();
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.message, "Running");
  EXPECT_EQ(status.lines, 2u);
  EXPECT_EQ(status.ocr_ms, 25.0);
  // The overlay lies over the window and shows; the texts went out as a job.
  EXPECT_EQ(shell.window("overlay")->position.x, 50);
  EXPECT_EQ(shell.window("overlay")->size.width, 640);
  EXPECT_TRUE(overlay_visible());
  ASSERT_EQ(queue.receiver->size(), 1u);
  EXPECT_EQ(queue.receiver->try_recv()->batch.items.size(), 2u);

  const std::size_t records = worker->learner().record_count();
  const std::size_t screens = events_named("screen").size(), statuses = events_named("status").size();
  worker->pass();
  EXPECT_EQ(recognitions(), 1u);
  // The overlay already has this view and the control window this status:
  // a pass that read nothing keeps the times of the last reading.
  EXPECT_EQ(events_named("screen").size(), screens);
  EXPECT_EQ(events_named("status").size(), statuses);
  EXPECT_EQ(state.status.copy().ocr_ms, 25.0);
  // The overlay's view goes out at once; the status may wait to go with the next ones.
  for (const auto& e : events_named("screen")) EXPECT_EQ(e.delivery, platform::Delivery::immediate);
  for (const auto& e : events_named("status")) EXPECT_EQ(e.delivery, platform::Delivery::grouped);
  EXPECT_EQ(scene_texts().size(), 2u);
  EXPECT_EQ(worker->recognised_lines().size(), 2u);
  EXPECT_GE(worker->learner().record_count(), records);  // the learner still saw the frame

  const auto lines = timing_lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, kTimingLine)) << l;
  EXPECT_NE(lines[0].find("ocr_ms=25.0 capture_ocr_ms=25.0 lines=2 ocr_skipped=false"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("ocr_ms=0.0 capture_ocr_ms=0.0 lines=2 ocr_skipped=true"), std::string::npos) << lines[1];
}

TEST_F(Worker, ASlowDriftIsRecognisedOnceItAddsUpAgainstTheLastRecognisedFrame) {
  // 320 × 180 pixels: each pixel is one byte of the fingerprint.
  platform::WindowInfo small = game_window();
  small.width = 320u;
  small.height = 180u;
  set_game(small);
  run_on_game();
  auto frame_with = [&](std::uint32_t changed) {
    common::RgbaImage image = picture(320, 180, 100);
    for (std::uint32_t i = 0; i < changed; ++i) {
      std::uint8_t* p = image.pixel(i % 320, i / 320);
      p[0] = p[1] = p[2] = 101;
    }
    screen.set_window_image(kGame, image);
  };
  // Each frame differs from the one before by 300 (below 576); the third
  // differs from the recognised first by 600.
  const std::pair<std::uint32_t, std::size_t> steps[] = {{0, 1}, {300, 1}, {600, 2}, {600, 2}, {900, 2}, {1200, 3}};
  for (const auto& [changed, expected] : steps) {
    frame_with(changed);
    worker->pass();
    EXPECT_EQ(recognitions(), expected) << changed << " pixels changed";
  }
}

TEST_F(Worker, ARecognitionErrorKeepsTheOldFingerprintSoTheChangeIsRecognisedNextTime) {
  run_on_game();
  worker->pass();
  screen.set_window_image(kGame, picture(kWidth, kHeight, 30));
  set_recognition_failure("OCR helper exited");
  worker->pass();  // the change under way is put off
  ASSERT_EQ(recognitions(), 1u);
  worker->pass();
  EXPECT_EQ(recognitions(), 2u);
  EXPECT_EQ(last_error(), "OCR helper exited");
  EXPECT_FALSE(overlay_visible());
  EXPECT_EQ(timing_lines().size(), 2u);  // no timing line for the failed step

  set_recognition_failure(std::nullopt);
  set_lines({line("A new quest begins", 40, 120)});
  worker->pass();
  EXPECT_EQ(recognitions(), 3u);
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"A new quest begins"}));
}

TEST_F(Worker, ALastingFrameErrorIsReportedOnceThenAgainWhenItChangesAfterASuccessWithANewConfigurationOrOnceTheStatusLostIt) {
  run_on_game();
  platform::WindowInfo tiny = game_window();
  tiny.width = 50u;  // too small to capture
  struct Step {
    const char* what;
    std::function<void()> setup;
    int passes;
    bool failing;
    int reports;  // failure lines so far
    std::optional<std::string> last_error;
  };
  const std::string small = std::string(capture::WINDOW_UNUSABLE);
  const Step steps[] = {
      {"a window that stays too small", [&] { set_game(tiny); }, 5, true, 1, small},
      {"the message changes",
       [&] {
         set_game(game_window());
         set_recognition_failure("OCR helper exited");
       },
       3, true, 2, "OCR helper exited"},
      {"back to the first message",
       [&] {
         set_recognition_failure(std::nullopt);
         set_game(tiny);
       },
       2, true, 3, small},
      {"a frame succeeds", [&] { set_game(game_window()); }, 1, false, 3, small},
      {"the same error after the success", [&] { set_game(tiny); }, 3, true, 4, small},
      {"a new configuration", [&] { change_config([](app::Config& c) { c.revision += 1; }); }, 2, true, 5, small},
      // The status no longer shows the lasting error: it is shown again.
      {"a late successful batch clears the status",
       [&] { state.status.with_locked([](app::Status& s) { s.last_error.reset(); }); }, 3, true, 6, small},
      {"another failure takes its place", [&] { app::fail(app, "Translation failed"); }, 3, true, 8, small},
  };
  for (const Step& step : steps) {
    step.setup();
    const std::size_t hides_before = hides();
    for (int i = 0; i < step.passes; ++i) worker->pass();
    EXPECT_EQ(failure_lines(), step.reports) << step.what;
    EXPECT_EQ(last_error(), step.last_error) << step.what;
    // Only the report is held back: the overlay is hidden on every failing pass.
    if (step.failing) {
      EXPECT_EQ(hides() - hides_before, static_cast<std::size_t>(step.passes)) << step.what;
    }
  }
  // Translation keeps running through all of it.
  EXPECT_TRUE(state.config.copy().running);
}

TEST_F(Worker, AnErrorOfAnOlderRevisionIsDroppedSilently) {
  run_on_game();
  set_recognition_failure("OCR helper exited");
  on_recognition([&] { change_config([](app::Config& c) { c.revision += 1; }); });
  worker->pass();
  EXPECT_EQ(failure_lines(), 0);
  EXPECT_EQ(last_error(), std::nullopt);
}

TEST_F(Worker, ARevisionChangeDuringRecognitionLeavesTheSceneTheFileAndTheStatusAlone) {
  run_on_game();
  on_recognition([&] { change_config([](app::Config& c) { c.revision += 1; }); });
  worker->pass();
  EXPECT_EQ(recognitions(), 1u);
  EXPECT_TRUE(scene_texts().empty());
  EXPECT_FALSE(std::filesystem::exists(areas_path()));
  EXPECT_TRUE(timing_lines().empty());
  EXPECT_FALSE(state.status.copy().running);
  EXPECT_EQ(failure_lines(), 0);

  // The next pass takes up the new revision and recognises afresh.
  on_recognition(nullptr);
  worker->pass();
  EXPECT_EQ(worker->applied_revision(), revision());
  EXPECT_EQ(recognitions(), 2u);
  EXPECT_EQ(scene_texts().size(), 2u);
}

TEST_F(Worker, LearnedAreasAreReloadedUnlessOnlyAScanStartsOrEndsOnTheSameSource) {
  const zone::Zone a{0.5, 0.5, 0.25, 0.25}, b{0.0, 0.0, 0.3, 0.2}, c{0.1, 0.6, 0.4, 0.2};
  write_areas({{"Game", {confirmed(a)}}, {"Other", {confirmed(b)}}});
  set_lines({});  // nothing to learn from: the regions are the ones read
  run_on_game();
  worker->pass();
  EXPECT_EQ(learned(), std::vector<zone::Zone>{a});
  // With learned crops the 3 s until the next full pass start now.
  EXPECT_EQ(worker->last_full_pass(), clock.now());

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<zone::Zone> learned;
  };
  const Step steps[] = {
      {"a scan starts on the same source",
       [&] {
         write_areas({{"Game", {confirmed(c)}}, {"Other", {confirmed(b)}}});
         ASSERT_TRUE(app::scan_screen(app).ok());
       },
       {a}},
      {"the scan ends on the same source (the worker notices the deadline)", [&] { clock.advance(8s); }, {a}},
      {"a plain new revision", [&] { change_config([](app::Config& c) { c.revision += 1; }); }, {c}},
      {"a scan on another source",
       [&] {
         ASSERT_TRUE(app::scan_screen(app).ok());
         change_config([](app::Config& c) { c.source_key = "Other"; });
       },
       {b}},
  };
  for (const Step& step : steps) {
    const std::uint64_t before = revision();
    step.change();
    worker->pass();
    EXPECT_GT(revision(), before) << step.what;
    EXPECT_EQ(worker->applied_revision(), revision()) << step.what;
    EXPECT_EQ(learned(), step.learned) << step.what;
  }
}

TEST_F(Worker, AReloadWithoutLearnedCropsMakesTheFirstFrameAFullPass) {
  run_on_game();
  worker->pass();
  EXPECT_TRUE(worker->learner().crops().empty());
  EXPECT_EQ(worker->last_full_pass(), clock.now());  // the full pass of that frame restarted the clock
  EXPECT_EQ(recognised_sizes().back(), std::make_pair(kWidth, kHeight));
}

TEST_F(Worker, LearnedCropsAreUsedBetweenFullPassesEveryThreeSeconds) {
  write_areas({{"Game", {confirmed({0.5, 0.5, 0.25, 0.25})}}});
  set_lines({line("Meet at the north gate", 10, 10, 100, 20)});
  run_on_game();
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  const Size crop{160, 90}, whole{kWidth, kHeight};
  // Every step shows a new picture, so it reads the list it uses: the
  // pass that sees the change under way puts it off, the next one reads.
  std::uint8_t grey = 10;
  auto pass_at = [&](common::Duration later) {
    clock.advance(later);
    screen.set_window_image(kGame, picture(kWidth, kHeight, grey += 20));
    const std::size_t before = recognitions();
    worker->pass();
    EXPECT_EQ(recognitions(), before);
    worker->pass();
    EXPECT_EQ(recognitions(), before + 1);
    return recognised_sizes().back();
  };
  struct Step {
    common::Duration later;
    Size read;
  };
  const Step steps[] = {
      {0s, crop},       // right after the reload: the learned crop
      {1s, crop},       // 1 s after it
      {2s, whole},      // 3 s after the reload: the whole frame
      {100ms, crop},    // the clock restarted with that full pass
      {2700ms, crop},   // whole seconds count: 2.8 s is still within the 3
      {200ms, whole},   // 3 s
  };
  worker->pass();  // the first frame is read at once
  for (std::size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(pass_at(steps[i].later), steps[i].read) << "step " << i;
  EXPECT_EQ(recognised_sizes().size(), std::size(steps) + 1);
  // The lines of a crop are placed in frame pixels.
  pass_at(100ms);
  ASSERT_EQ(worker->recognised_lines().size(), 1u);
  EXPECT_EQ(worker->recognised_lines()[0].bbox.x, 330);
  EXPECT_EQ(worker->recognised_lines()[0].bbox.y, 190);
}

TEST_F(Worker, EachCropListReusesItsOwnReadingAcrossSwitchesUntilItsPictureChanges) {
  // The learned crop is 160 × 90 at (320, 180); a line found at (10, 10) of
  // a picture lies at (330, 190) of the frame when the crop was read, at
  // (10, 10) when the whole frame was. At rest the lines are those of the
  // newest reading that still holds, whichever list the pass uses.
  write_areas({{"Game", {confirmed({0.5, 0.5, 0.25, 0.25})}}});
  set_lines({line("Meet at the north gate", 10, 10, 100, 20)});
  run_on_game();
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  const Size crop{160, 90}, whole{kWidth, kHeight};
  common::RgbaImage image = picture(kWidth, kHeight);
  struct Step {
    const char* what;
    common::Duration later;
    std::function<void()> change;
    std::optional<Size> read;  // what was recognised, nothing when the reading was reused
    double line_x;             // where the line used lies: which reading it comes from
  };
  auto paint_at = [&](std::uint32_t x, std::uint32_t y, std::uint8_t grey) {
    return [&, x, y, grey] {
      live_test::paint(image, x, y, 60, 40, grey);
      screen.set_window_image(kGame, image);
    };
  };
  const Step steps[] = {
      {"the learned crop, first read", 0s, nullptr, crop, 330},
      {"unchanged, same list", 1s, nullptr, std::nullopt, 330},
      {"the whole frame, first read", 2s, nullptr, whole, 10},
      {"back to the crop over the same picture: the newer whole frame's lines", 100ms, nullptr, std::nullopt, 10},
      {"the whole frame over the same picture", 3s, nullptr, std::nullopt, 10},
      {"the crop again", 100ms, nullptr, std::nullopt, 10},
      {"a change outside the crop: the crop's own reading", 100ms, paint_at(20, 20, 40), std::nullopt, 330},
      {"... which the whole frame reads", 3s, nullptr, whole, 10},
      {"a change inside the crop", 100ms, paint_at(340, 200, 90), crop, 330},
      {"... which the whole frame reads too", 3s, nullptr, whole, 10},
      {"and then both lists are at rest", 100ms, nullptr, std::nullopt, 10},
      {"", 3s, nullptr, std::nullopt, 10},
  };
  std::size_t recognised = 0;
  for (const Step& step : steps) {
    clock.advance(step.later);
    if (step.change) {
      step.change();
      // The pass that sees a change under way in its crops puts it off.
      worker->pass();
    }
    worker->pass();
    if (step.read) {
      ++recognised;
      ASSERT_EQ(recognitions(), recognised) << step.what;
      EXPECT_EQ(recognised_sizes().back(), *step.read) << step.what;
    } else {
      EXPECT_EQ(recognitions(), recognised) << step.what;
    }
    ASSERT_EQ(worker->recognised_lines().size(), 1u) << step.what;
    EXPECT_EQ(worker->recognised_lines()[0].bbox.x, step.line_x) << step.what;
    // The timing line tells whether the pass read the picture.
    const std::string expected = step.read ? "ocr_skipped=false" : "ocr_skipped=true";
    EXPECT_NE(timing_lines().back().find(expected), std::string::npos) << step.what << ": " << timing_lines().back();
  }
}

TEST_F(Worker, TheCropFollowsTheManualZoneTheScanTheWholeWindowSwitchAndTheMode) {
  const zone::Zone manual{0.0, 0.0, 0.5, 0.5};
  screen.set_display_image(1, picture(800, 600));
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  struct Case {
    const char* what;
    bool learned, manual_zone, scan, whole_window, region;
    Size recognised;
  };
  const Size whole{kWidth, kHeight};
  const Case cases[] = {
      {"nothing set", false, false, false, false, false, whole},
      {"a manual zone", false, true, false, false, false, {320, 180}},
      {"a manual zone during a scan", false, true, true, false, false, whole},
      {"a manual zone with the whole window", false, true, false, true, false, whole},
      {"learned areas", true, false, false, false, false, {160, 90}},
      {"learned areas and a manual zone", true, true, false, false, false, {320, 180}},
      {"learned areas during a scan", true, false, true, false, false, whole},
      {"learned areas with the whole window", true, false, false, true, false, whole},
      {"learned areas in region mode", true, false, false, false, true, {400, 200}},
  };
  for (const Case& c : cases) {
    support::TempDir folder;
    if (c.learned) {
      ASSERT_TRUE(auto_area::save(folder.path() / "auto-areas.json", {{"Game", {confirmed({0.5, 0.5, 0.25, 0.25})}}}).ok());
    }
    worker = make_worker(folder.path());
    run_on_game([&](app::Config& config) {
      config.zones.clear();
      if (c.manual_zone) config.zones["Game"] = manual;
      config.whole_window = c.whole_window;
      config.scan_deadline.reset();
      if (c.scan) config.scan_deadline = clock.now() + 8s;
      config.capture_mode = c.region ? app::CaptureMode::region : app::CaptureMode::screen;
      config.region = capture::Region{1, 100, 100, 400, 200};
    });
    worker->pass();
    ASSERT_FALSE(recognised_sizes().empty()) << c.what;
    EXPECT_EQ(recognised_sizes().back(), c.recognised) << c.what;
    // Learning runs only where learned areas would be used.
    const bool learning = !c.manual_zone && !c.scan && !c.whole_window && !c.region;
    EXPECT_EQ(worker->learner().started(), learning) << c.what;
    // The scene's zone is the manual zone where it is used, else the whole image.
    auto view = state.live.with_locked([](pipeline::Live& live) { return live.view(pipeline::DebugBoxes::omit); });
    const bool zoned = c.manual_zone && !c.scan && !c.whole_window && !c.region;
    const double zone_width = c.region ? 400 : zoned ? 320 : kWidth;
    EXPECT_EQ(view.zone.width, zone_width) << c.what;
  }
}

TEST_F(Worker, ARegionKeepsItsNewestEightTextsOneUnderTheOther) {
  screen.set_display_image(1, picture(800, 600));
  run_on_game([](app::Config& c) {
    c.capture_mode = app::CaptureMode::region;
    c.region = capture::Region{1, 100, 100, 400, 200};
  });
  const char* texts[] = {"alpha wolves gather", "bright lanterns", "copper keys", "distant thunder",
                         "emerald river",        "frozen orchard",  "golden banner", "hollow mountain",
                         "ivory tower opens"};
  for (std::uint8_t i = 0; i < 9; ++i) {
    set_lines({line(texts[i], 10, 10)});
    screen.set_display_image(1, picture(800, 600, static_cast<std::uint8_t>(20 + 20 * i)));
    worker->pass();
    worker->pass();  // the picture stays for a pass: no moving picture
  }
  EXPECT_EQ(recognitions(), 9u);
  const std::vector<std::string> expected(std::begin(texts) + 1, std::end(texts));
  EXPECT_EQ(worker->region_history(), expected);
  const auto slots = state.live.with_locked([](const pipeline::Live& live) { return live.slots(); });
  ASSERT_EQ(slots.size(), 8u);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(slots[i].text, expected[i]);
    EXPECT_EQ(slots[i].bbox, (ocr::BoundingBox{0, 25.0 * static_cast<double>(i), 380, 24}));
  }
  // The overlay sits next to the region, not over a window.
  EXPECT_EQ(shell.window("overlay")->size.width, 380);
}

TEST_F(Worker, AScanRecognisesTheWholeFrameOnceThenEndsWithANewRevision) {
  run_on_game([](app::Config& c) { c.zones["Game"] = zone::Zone{0, 0, 0.5, 0.5}; });
  worker->pass();
  ASSERT_EQ(recognised_sizes().back(), std::make_pair(320u, 180u));
  ASSERT_TRUE(app::scan_screen(app).ok());
  worker->pass();
  EXPECT_EQ(recognised_sizes().back(), std::make_pair(kWidth, kHeight));
  const std::size_t after_scan = recognitions();
  screen.set_window_image(kGame, picture(kWidth, kHeight, 40));
  clock.advance(7s);
  worker->pass();
  EXPECT_EQ(recognitions(), after_scan);  // one recognition per scan
  EXPECT_EQ(scene_texts().size(), 2u);    // its lines stay on the overlay

  const std::uint64_t before = revision();
  clock.advance(1s);
  worker->pass();
  EXPECT_EQ(revision(), before + 1);
  EXPECT_FALSE(state.config.copy().scan_deadline.has_value());
  EXPECT_EQ(recognised_sizes().back(), std::make_pair(320u, 180u));
}

TEST_F(Worker, AHiddenWindowClearsTheSceneAndIsRecognisedAfreshWhenItReturns) {
  run_on_game();
  worker->pass();
  ASSERT_EQ(scene_texts().size(), 2u);
  // Translated and shown, as a translation worker would.
  while (auto job = queue.receiver->try_recv()) {
    state.live.with_locked([&](pipeline::Live& live) {
      live.complete(job->batch, translate::Lines(job->batch.items.size(), "번역"), clock.now());
    });
  }
  app::publish_live(app);
  ASSERT_FALSE(common::json::parse(events_named("screen").back().payload)->find("labels")->items().empty());
  platform::WindowInfo minimised = game_window();
  minimised.minimized = true;
  set_game(minimised);
  clock.advance(300ms);  // past the visibility answer's short memory
  const std::size_t screens = events_named("screen").size();
  EXPECT_EQ(worker->pass(), app::kHiddenPause);
  EXPECT_TRUE(scene_texts().empty());
  EXPECT_FALSE(overlay_visible());
  EXPECT_EQ(events_named("screen").size(), screens + 1);
  // Hidden still: the empty view is not sent again.
  EXPECT_EQ(worker->pass(), app::kHiddenPause);
  EXPECT_EQ(events_named("screen").size(), screens + 1);
  auto view = common::json::parse(events_named("screen").back().payload);
  ASSERT_TRUE(view.ok());
  EXPECT_TRUE(view->find("labels")->items().empty());
  EXPECT_EQ(recognitions(), 1u);

  set_game(game_window());
  clock.advance(300ms);
  worker->pass();
  EXPECT_EQ(recognitions(), 2u);  // the same picture, recognised afresh
  EXPECT_EQ(scene_texts().size(), 2u);
  EXPECT_TRUE(overlay_visible());
}

TEST_F(Worker, NothingIsCapturedWhileStoppedOrWhileTheZoneEditorIsOpen) {
  worker->pass();
  run_on_game([](app::Config& c) { c.zone_editing = true; });
  worker->pass();
  EXPECT_EQ(recognitions(), 0u);
  EXPECT_EQ(screen.calls().capture_window, 0);
  EXPECT_TRUE(timing_lines().empty());
}

TEST_F(Worker, LearnedAreasAreWrittenOnTheFirstEligibleFrameAfterAReloadAndThenOnlyWhenTheyChange) {
  set_lines({line("ok", 40, 40)});  // too short to learn from
  run_on_game();
  worker->pass();
  auto areas = auto_area::load(areas_path());
  ASSERT_EQ(areas.count("Game"), 1u);  // an empty list for a key that had none
  EXPECT_TRUE(areas["Game"].empty());

  std::filesystem::remove(areas_path());
  screen.set_window_image(kGame, picture(kWidth, kHeight, 10));
  worker->pass();
  worker->pass();
  EXPECT_FALSE(std::filesystem::exists(areas_path()));  // same regions: not written again

  change_config([](app::Config& c) { c.revision += 1; });
  worker->pass();
  EXPECT_TRUE(std::filesystem::exists(areas_path()));

  // A text that appears is learned, and the changed regions are written.
  std::filesystem::remove(areas_path());
  set_lines({line("ok", 40, 40), line("The gate opens at dawn", 40, 200)});
  screen.set_window_image(kGame, picture(kWidth, kHeight, 90));
  worker->pass();  // the change under way is put off
  worker->pass();
  areas = auto_area::load(areas_path());
  ASSERT_EQ(areas["Game"].size(), 1u);
  EXPECT_EQ(areas["Game"][0].zone, worker->learner().regions()[0].zone);
}

TEST_F(Worker, ALearnedAreaFileThatCannotBeWrittenIsAFrameErrorAndIsTriedAgain) {
  support::TempDir folder;
  const std::filesystem::path blocked = folder.path() / "not-a-folder";
  std::ofstream(blocked) << "x";
  worker = make_worker(blocked);
  run_on_game();
  worker->pass();
  ASSERT_TRUE(last_error().has_value());
  EXPECT_EQ(failure_lines(), 1);
  EXPECT_TRUE(timing_lines().empty());
  std::filesystem::remove(blocked);
  worker->pass();
  EXPECT_TRUE(std::filesystem::exists(blocked / "auto-areas.json"));
  EXPECT_EQ(timing_lines().size(), 1u);
}

TEST_F(Worker, APassTakesAtLeastSixtyMilliseconds) {
  run_on_game();
  struct Case {
    common::Duration recognition;
    common::Duration pause;
  };
  const Case cases[] = {{25ms, 35ms}, {60ms, 0ms}, {130ms, 0ms}};
  std::uint8_t grey = 10;
  worker->pass();  // the first frame
  for (const Case& c : cases) {
    screen.set_window_image(kGame, picture(kWidth, kHeight, grey += 50));
    EXPECT_EQ(worker->pass(), 60ms);  // the change under way is put off: nothing read, no time passed
    on_recognition([&] { clock.advance(c.recognition); });
    EXPECT_EQ(worker->pass(), c.pause);
    on_recognition(nullptr);
  }
  on_recognition(nullptr);
  EXPECT_EQ(worker->pass(), 60ms);  // skipped recognition, no time passed
}

TEST_F(Worker, APictureUnchangedForASecondIsLookedAtEvery120MillisecondsUntilItChanges) {
  run_on_game();
  auto pass = [&] {
    const common::Duration pause = worker->pass();
    clock.advance(pause);
    return pause;
  };
  EXPECT_EQ(pass(), 60ms);  // read
  // At rest from the next pass on, 60 ms apart: the pass 1 s after that one
  // is the first that waits longer.
  for (int i = 1; i <= 17; ++i) EXPECT_EQ(pass(), 60ms) << "pass " << i << " at rest";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pass(), 120ms);
  EXPECT_EQ(recognitions(), 1u);

  // A change is read once it is done (the pass that sees it under way puts
  // it off), and passes come every 60 ms again.
  screen.set_window_image(kGame, picture(kWidth, kHeight, 30));
  EXPECT_EQ(pass(), 60ms);
  EXPECT_EQ(recognitions(), 1u);
  EXPECT_EQ(pass(), 60ms);
  EXPECT_EQ(recognitions(), 2u);
  EXPECT_EQ(pass(), 60ms);
  // So do they after a new configuration.
  for (int i = 0; i < 20; ++i) pass();
  ASSERT_EQ(pass(), 120ms);
  change_config([](app::Config& c) { c.revision += 1; });
  EXPECT_EQ(pass(), 60ms);
  EXPECT_EQ(pass(), 60ms);
}

// Text over a moving picture (subtitles over a playing video), drawn as the
// tests of capture::Motion draw it: the game window shows a new frame of a
// busy picture on every pass, with letters where a subtitle would be. The
// recogniser reads the letters it finds in the picture it is given (the
// whole frame, a crop, or the rows of one), each run of them as one line at
// its place, with the texts the test gives those letters.
class MovingWorker : public Worker {
 protected:
  MovingWorker() {
    std::lock_guard lock(recognition->mutex);
    recognition->reader = [this](const ocr::ImageView& image) { return read_letters(image); };
  }

  // Letters at a place of the frame.
  struct Text {
    const std::vector<std::uint32_t>* letters = nullptr;  // none: no text
    std::uint32_t x = 100;
    std::uint32_t y = 300;
  };
  // Passes over new frames with these texts; returns how many read the picture.
  std::size_t passes(int count, std::vector<Text> texts) {
    const std::size_t before = recognitions();
    for (int i = 0; i < count; ++i) {
      common::RgbaImage image = m_picture.next();
      for (const Text& t : texts)
        if (t.letters != nullptr) support::draw_letters(image, t.x, t.y, *t.letters);
      screen.set_window_image(kGame, image);
      worker->pass();
    }
    return recognitions() - before;
  }
  std::size_t passes(int count, const std::vector<std::uint32_t>* letters) { return passes(count, {Text{letters}}); }

  // What the recogniser reads for these letters: the readings in turn, one
  // a time it finds them, the last one from then on; an empty text: it
  // misses them that time.
  struct Reading {
    std::string text;
    float confidence = 0.95f;
  };
  void reads(const std::vector<std::uint32_t>* letters, std::vector<Reading> readings) {
    std::lock_guard lock(m_mutex);
    m_readings[letters->front()] = {std::move(readings), 0};
  }
  // Besides, the recogniser reads this in any part as tall as the frame,
  // at this place: a piece of the picture that looks like letters.
  void reads_phantom(ocr::Line line) {
    std::lock_guard lock(m_mutex);
    m_phantom = std::move(line);
  }

  // The texts of every batch sent to translation so far, in order.
  std::vector<std::string> sent() {
    while (auto job = queue.receiver->try_recv())
      for (const auto& item : job->batch.items) m_sent.push_back(item.text);
    return m_sent;
  }

  // One part the worker read: its size, and whether it was read from two
  // captures at once (one above the other, a band of flat grey between).
  struct Part {
    std::uint32_t width = 0, height = 0;
    bool twice = false;
  };
  std::vector<Part> parts_read() {
    std::lock_guard lock(m_mutex);
    return m_parts;
  }
  std::vector<Part> parts_read_since(std::size_t from) {
    const std::vector<Part> all = parts_read();
    return std::vector<Part>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }

  support::MovingPicture m_picture{kWidth, kHeight};
  std::vector<std::string> m_sent;

 private:
  // The first row of flat grey (128), and how many follow, of a picture of
  // two captures; none for one capture (the moving picture is never flat).
  static std::optional<std::pair<std::uint32_t, std::uint32_t>> gap_of(const ocr::ImageView& image) {
    auto flat = [&](std::uint32_t y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const std::size_t i = (std::size_t{y} * image.width + x) * 4;
        if (image.rgba[i] != 128 || image.rgba[i + 1] != 128 || image.rgba[i + 2] != 128) return false;
      }
      return true;
    };
    for (std::uint32_t y = 0; y < image.height; ++y) {
      if (!flat(y)) continue;
      std::uint32_t rows = 0;
      while (y + rows < image.height && flat(y + rows)) ++rows;
      return std::pair{y, rows};
    }
    return std::nullopt;
  }

  std::vector<ocr::Line> read_letters(const ocr::ImageView& image) {
    std::lock_guard lock(m_mutex);
    const auto gap = gap_of(image);
    const std::uint32_t part_height = gap ? gap->first : image.height;
    m_parts.push_back({image.width, part_height, gap.has_value()});
    std::vector<ocr::Line> lines;
    for (const support::FoundLetters& found : support::find_letters(image.width, image.height, image.rgba)) {
      auto it = m_readings.find(found.first_height);
      if (it == m_readings.end() || it->second.first.empty()) continue;
      auto& [readings, next] = it->second;
      const Reading& r = readings[std::min(next++, readings.size() - 1)];
      if (r.text.empty()) continue;  // missed this time
      ocr::Line l;
      l.text = r.text;
      l.bbox = {double(found.x), double(found.y), double(found.width), double(found.height)};
      l.confidence = r.confidence;
      lines.push_back(std::move(l));
    }
    if (m_phantom && part_height == kHeight) {
      lines.push_back(*m_phantom);
      if (gap) {
        lines.push_back(*m_phantom);
        lines.back().bbox.y += gap->first + gap->second;
      }
    }
    return lines;
  }

  std::mutex m_mutex;
  std::vector<Part> m_parts;
  std::optional<ocr::Line> m_phantom;
  // By the height of the letters' first letter: the readings and the next one.
  std::map<std::uint32_t, std::pair<std::vector<Reading>, std::size_t>> m_readings;
};

const std::vector<std::uint32_t>* const kNoText = nullptr;
const std::vector<std::uint32_t>* const kText = &support::kSomeLetters;
const std::vector<std::uint32_t>* const kOtherText = &support::kOtherLetters;

TEST_F(MovingWorker, TextIsReadWhenItAppearsNotAgainWhileItStaysAndAgainWhenItChangesOrGoes) {
  run_on_game();
  EXPECT_EQ(passes(3, kNoText), 2u) << "the first frame, and the first that can tell what stands still";
  EXPECT_EQ(passes(10, kNoText), 0u) << "a moving picture without text";

  // Read now, it would read otherwise: it is not read again once settled,
  // and the scene keeps its text while the picture behind it moves.
  reads(kText, {{"The storm is coming."}, {"The storm is coming."}, {"The storm is cominq"}});
  EXPECT_EQ(passes(2, kText), 0u) << "text that appeared is read once it stood still for two captures";
  EXPECT_EQ(passes(1, kText), 1u);
  EXPECT_TRUE(parts_read().back().twice) << "read from this capture and the one before at once";
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"The storm is coming."})) << "the two readings agree";
  EXPECT_EQ(passes(20, kText), 0u);
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"The storm is coming."}));
  EXPECT_NE(timing_lines().back().find("ocr_skipped=true"), std::string::npos);

  reads(kOtherText, {{"Hold on to the rope!"}});
  EXPECT_EQ(passes(1, kOtherText), 0u) << "the change under way is put off";
  EXPECT_EQ(passes(3, kOtherText), 1u) << "other text in the same place";
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"Hold on to the rope!"}));

  EXPECT_EQ(passes(3, kNoText), 1u) << "the text went";
  EXPECT_TRUE(scene_texts().empty());
  EXPECT_EQ(sent(), (std::vector<std::string>{"The storm is coming.", "Hold on to the rope!"}));
}

TEST_F(MovingWorker, WhatIsReadWhereNothingStandsStillIsNoText) {
  run_on_game();
  passes(5, kNoText);
  ocr::Line phantom = line("トト中", 400, 60, 90, 30);
  phantom.confidence = 0.96f;
  reads_phantom(phantom);
  reads(kText, {{"The storm is coming.", 0.995f}});
  reads(kOtherText, {{"A sign on the wall", 0.995f}});
  // Text at opposite corners: the whole frame is read, phantom and all,
  // from the latest capture alone (two frames one above the other would
  // be scaled down); the lines are read again on the next pass to settle.
  const std::vector<Text> both = {{kOtherText, 100, 10}, {kText, 480, 300}};
  EXPECT_EQ(passes(3, both), 1u);
  EXPECT_EQ(parts_read().back().width, kWidth);
  EXPECT_EQ(parts_read().back().height, kHeight);
  EXPECT_FALSE(parts_read().back().twice);
  EXPECT_TRUE(scene_texts().empty()) << "one reading over a moving picture settles nothing";
  EXPECT_EQ(passes(1, both), 1u);
  EXPECT_EQ(passes(3, both), 0u);
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"A sign on the wall", "The storm is coming."}));
  EXPECT_EQ(sent(), (std::vector<std::string>{"The storm is coming.", "A sign on the wall"}));
  // On a picture that has stood still for a while the same reading is text.
  common::RgbaImage still = picture(kWidth, kHeight, 60);
  screen.set_window_image(kGame, still);
  worker->pass();
  clock.advance(app::kMovingPictureMemory);
  for (int i = 0; i < 4; ++i) worker->pass();
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"トト中"}));
}

TEST_F(MovingWorker, OnlyWhereTextChangedIsRead) {
  run_on_game();
  passes(5, kNoText);
  reads(kText, {{"The storm is coming.", 0.995f}});
  reads(kOtherText, {{"A sign on the wall", 0.995f}});
  // Both appear at once, one above the other (letters 100 to 238 across,
  // rows 104 to 132 and 304 to 332): the part read holds both, with room
  // around them, and little else.
  EXPECT_EQ(passes(3, {{kOtherText, 100, 100}, {kText, 100, 300}}), 1u);
  const Part both = parts_read().back();
  EXPECT_GE(both.width, 138u + 2 * 16);
  EXPECT_LE(both.width, 138u + 2 * 16 + 2 * capture::kMotionCell);
  EXPECT_GE(both.height, 228u + 2 * 16);
  EXPECT_LE(both.height, 228u + 2 * 16 + 2 * capture::kMotionCell);
  EXPECT_FALSE(both.twice) << "two of it would be taller than the frame";
  EXPECT_EQ(passes(1, {{kOtherText, 100, 100}, {kText, 100, 300}}), 1u) << "read again to settle";
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"A sign on the wall", "The storm is coming."}));

  // The subtitle changes (its letters move along): only around it is read,
  // as far as where it was read before and where it is now, and the sign's
  // line stays as it was read.
  reads(kText, {{"Hold on to the rope!", 0.995f}});
  EXPECT_EQ(passes(4, {{kOtherText, 100, 100}, {kText, 160, 300}}), 1u);
  const Part subtitle = parts_read().back();
  EXPECT_GE(subtitle.width, 198u + 2 * 16) << "from 100 to 298 across";
  EXPECT_LE(subtitle.width, 198u + 2 * 16 + 2 * capture::kMotionCell);
  EXPECT_LE(subtitle.height, 28u + 2 * 16 + 2 * capture::kMotionCell);
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"A sign on the wall", "Hold on to the rope!"}));
  // The sign changes: around it.
  reads(kOtherText, {{"Beware of the dog", 0.995f}});
  EXPECT_EQ(passes(4, {{kOtherText, 160, 100}, {kText, 160, 300}}), 1u);
  EXPECT_LT(parts_read().back().width, kWidth / 2);
  EXPECT_LT(parts_read().back().height, 100u);
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"Beware of the dog", "Hold on to the rope!"}));
}

TEST_F(MovingWorker, TextThatAppearsWhileAnotherPartIsReadIsReadInTurn) {
  run_on_game();
  passes(5, kNoText);
  reads(kOtherText, {{"A sign on the wall", 0.995f}});
  reads(kText, {{"The storm is coming.", 0.995f}});
  const Text sign{kOtherText, 100, 100}, subtitle{kText, 100, 300};
  // The sign appears, and the subtitle a capture later.
  passes(2, {sign});
  std::size_t reads_before = recognitions();
  for (int i = 0; i < 8 && recognitions() == reads_before; ++i) passes(1, {sign, subtitle});
  ASSERT_EQ(recognitions(), reads_before + 1);
  EXPECT_LT(parts_read().back().height, 100u) << "the sign alone: the subtitle was not still yet";
  // What the subtitle's place showed at that reading was not read: it is
  // read once it stands.
  passes(8, {sign, subtitle});
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"A sign on the wall", "The storm is coming."}));
}

TEST_F(MovingWorker, ALineAReadingMissesWhileItsPictureStaysKeepsItsPlace) {
  run_on_game();
  passes(5, kNoText);
  reads(kText, {{"Hold on to the rope!"}, {"Hold on to the rope!"}, {""}});
  const Text subtitle{kText, 100, 300};
  passes(4, {subtitle});
  ASSERT_EQ(scene_texts(), (std::vector<std::string>{"Hold on to the rope!"}));
  // A line appears right above it: what is read reaches the subtitle's
  // line, which the recogniser misses from now on.
  reads(kOtherText, {{"The storm is coming,"}});
  const std::size_t before = recognitions();
  passes(4, {{kOtherText, 100, 262}, subtitle});
  ASSERT_EQ(recognitions(), before + 1);
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"The storm is coming, Hold on to the rope!"}));
  EXPECT_EQ(sent(), (std::vector<std::string>{"Hold on to the rope!", "The storm is coming, Hold on to the rope!"}));
}

TEST_F(MovingWorker, AnUnsureReadingIsReadAgainAndUsedOnceTwoReadingsAgree) {
  run_on_game();
  passes(5, kNoText);
  reads(kText, {{"Tbe st0rm is comng", 0.5f}, {"The storm is coming.", 0.6f}, {"The storm is coming!", 0.7f}});
  EXPECT_EQ(passes(3, kText), 1u);
  const Part first = parts_read().back();
  EXPECT_TRUE(scene_texts().empty()) << "two readings that disagree";
  EXPECT_EQ(passes(1, kText), 1u) << "the unchanged picture is read again";
  // The same part again: a picture of the size the recogniser just read.
  EXPECT_EQ(parts_read().back().width, first.width);
  EXPECT_EQ(parts_read().back().height, first.height);
  EXPECT_TRUE(parts_read().back().twice);
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"The storm is coming!"}))
      << "the two readings that differ only in their last mark agreed with none; the last two agree";
  EXPECT_EQ(passes(10, kText), 0u) << "settled: nothing more to read";
  EXPECT_EQ(sent(), (std::vector<std::string>{"The storm is coming!"}));

  // Readings that never agree: the picture is read four times in all, and
  // its text is never used.
  reads(kOtherText, {{"Hold on to", 0.4f}, {"old on the rope", 0.4f}, {"Hald an ta tha", 0.4f}, {"H0ld 0n", 0.4f},
                     {"Hold on to the rope!", 0.4f}});
  EXPECT_EQ(passes(12, kOtherText), 2u) << "two at a time";
  EXPECT_TRUE(scene_texts().empty());
  EXPECT_EQ(sent(), (std::vector<std::string>{"The storm is coming!"}));
}

TEST_F(MovingWorker, ASubtitleOfTwoLinesGoesOutWholeOnceBothLinesSettled) {
  run_on_game();
  passes(5, kNoText);
  reads(kOtherText, {{"The storm is coming,", 0.9f}});
  reads(kText, {{"hold on to tbe rope!", 0.6f}, {"hold on to the rope!", 0.6f}});
  const std::vector<Text> two_lines = {{kOtherText, 100, 260}, {kText, 100, 300}};
  EXPECT_EQ(passes(3, two_lines), 1u);
  EXPECT_TRUE(scene_texts().empty()) << "its first line, which settled, is not used alone";
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(passes(5, two_lines), 1u);
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"The storm is coming, hold on to the rope!"}));
  EXPECT_EQ(sent(), (std::vector<std::string>{"The storm is coming, hold on to the rope!"}));
}

TEST_F(Worker, AChangeUnderWayIsReadOnceDoneOrAtMostThreePassesLater) {
  set_lines({line("Meet at the north gate", 40, 40)});
  run_on_game();
  common::RgbaImage page = picture(kWidth, kHeight, 40);
  screen.set_window_image(kGame, page);
  for (int i = 0; i < 3; ++i) worker->pass();
  ASSERT_EQ(recognitions(), 1u);

  // Text typed out, one large letter a pass: read on the fourth pass.
  for (std::uint32_t letter = 0; letter < 4; ++letter) {
    live_test::paint(page, 40 + letter * 50, 40, 40, 60, 230);
    screen.set_window_image(kGame, page);
    worker->pass();
    EXPECT_EQ(recognitions(), letter < 3 ? 1u : 2u) << "letter " << letter + 1;
    if (letter < 3) {
      EXPECT_NE(timing_lines().back().find("ocr_skipped=true"), std::string::npos);
    }
  }
  // Then it stops. The line read while the letters were drawn is read once
  // more (its reading then was no sure one); a later letter is put off for
  // a pass, and read.
  worker->pass();
  EXPECT_EQ(recognitions(), 3u);
  worker->pass();
  EXPECT_EQ(recognitions(), 3u);
  live_test::paint(page, 240, 40, 40, 60, 230);
  screen.set_window_image(kGame, page);
  worker->pass();
  EXPECT_EQ(recognitions(), 3u);
  worker->pass();
  EXPECT_EQ(recognitions(), 4u);
}

TEST_F(MovingWorker, OverAMovingPictureWhereTextChangedIsReadInPlaceOfLearnedCropsAndFullPasses) {
  // The learned area holds the subtitle: (0.1, 0.75) to (0.9, 1.0), 512 × 90
  // at (64, 270).
  write_areas({{"Game", {confirmed({0.1, 0.75, 0.8, 0.25})}}});
  run_on_game();
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  const Size whole{kWidth, kHeight};
  // What the passes from now on read.
  auto read_since = [&](std::size_t from) {
    std::vector<Size> sizes;
    for (const Part& p : parts_read_since(from)) sizes.push_back({p.width, p.height});
    return sizes;
  };
  passes(6, kNoText);
  const auto first = read_since(0);
  EXPECT_EQ(std::count(first.begin(), first.end(), whole), 1) << "once the picture moves, the whole frame is read once";
  clock.advance(10s);
  EXPECT_EQ(passes(10, kNoText), 0u) << "nothing changed: no full pass every 3 s";

  reads(kText, {{"The storm is coming.", 0.995f}});
  std::size_t mark = recognitions();
  clock.advance(1s);
  passes(4, kText);
  ASSERT_EQ(read_since(mark).size(), 1u) << "the subtitle appeared in the learned area";
  EXPECT_LT(read_since(mark)[0].first, 512u) << "around the letters, narrower than the learned crop";
  clock.advance(5s);
  EXPECT_EQ(passes(4, kText), 0u) << "nothing changed";

  // Text outside the learned area (the first line of a subtitle of two) is
  // read where it appeared, whatever the clock.
  reads(kOtherText, {{"A sign on the wall", 0.995f}});
  mark = recognitions();
  clock.advance(1s);
  const std::vector<Text> both = {{kOtherText, 100, 100}, {kText, 100, 300}};
  passes(4, both);
  ASSERT_EQ(read_since(mark).size(), 1u);
  EXPECT_LT(read_since(mark)[0].second, 100u) << "around the new letters";
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"A sign on the wall", "The storm is coming."}));
  EXPECT_EQ(passes(4, both), 0u);
  EXPECT_EQ(scene_texts(), (std::vector<std::string>{"A sign on the wall", "The storm is coming."}));
}

TEST_F(Worker, ARecognizerThatCannotBeMadeIsReportedAndTheWorkerEnds) {
  run_on_game();
  std::stop_source stop;
  app::worker(app, [] { return common::Result<std::unique_ptr<ocr::Ocr>>(common::Error("HOME")); }, {},
              stop.get_token());
  EXPECT_EQ(last_error(), "HOME");
  EXPECT_EQ(failure_lines(), 1);
  EXPECT_EQ(screen.calls().capture_window, 0);
}

class UnreadyWorker : public Worker {
 protected:
  // No provider keys and no service client: no translator is ready.
  UnreadyWorker() : Worker(app::ProviderKeys{}) {}
};

TEST_F(UnreadyWorker, StopsTranslationWithoutAnErrorAndCapturesNothing) {
  run_on_game();
  state.status.with_locked([](app::Status& s) {
    s.running = true;
    s.message = "Running";
  });
  ASSERT_TRUE(shell.show("overlay").ok());
  const std::uint64_t before = revision();
  worker->pass();
  EXPECT_FALSE(state.config.copy().running);
  EXPECT_EQ(revision(), before + 1);
  const app::Status status = state.status.copy();
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.message, "Running");  // the message is left as it was
  EXPECT_EQ(status.last_error, std::nullopt);
  ASSERT_FALSE(events_named("status").empty());
  EXPECT_EQ(events_named("status").back().payload, common::json::to_json(status));
  EXPECT_FALSE(overlay_visible());
  EXPECT_EQ(recognitions(), 0u);
  EXPECT_EQ(failure_lines(), 0);

  // Already stopped: nothing more changes.
  worker->pass();
  EXPECT_EQ(revision(), before + 1);
}

}  // namespace
