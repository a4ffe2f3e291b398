#include "pipeline/live.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_clock.h"

namespace {

using namespace std::chrono_literals;
using ocr::BoundingBox;
using pipeline::Batch;
using pipeline::Counts;
using pipeline::DebugBoxes;
using pipeline::Live;
using pipeline::SceneMode;
using tracker::ScreenSlot;

// Frames of 1000 × 1000; by default slots sit centred at mid height, 20 tall.
ScreenSlot slot(std::uint64_t id, std::string text, double y = 490, double height = 20, double x = 400, double width = 200) {
  return ScreenSlot{std::move(text), id, {x, y, width, height}, false};
}

std::vector<std::string> keys(const Batch& batch) {
  std::vector<std::string> out;
  for (const auto& item : batch.items) out.push_back(item.key);
  return out;
}

class LiveTest : public ::testing::Test {
 protected:
  void update(std::vector<ScreenSlot> slots, std::vector<BoundingBox> boxes = {}) {
    live.update(std::move(slots), std::move(boxes), 1000, 1000, clock.now());
  }
  std::vector<Batch> drain() {
    std::vector<Batch> out;
    while (auto batch = live.next_batch()) out.push_back(std::move(*batch));
    return out;
  }

  fakes::FakeClock clock;
  Live live{7, "ja", SceneMode::screen, clock};
};

TEST_F(LiveTest, BatchesHoldUpToFourDistinctKeys) {
  update({slot(1, "Hello  World"), slot(2, "hello world"), slot(3, "Open the door"), slot(4, "Close the door"),
          slot(5, "Talk to him"), slot(6, "Walk away now")});
  const auto batches = drain();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(keys(batches[0]), (std::vector<std::string>{"hello world", "open the door", "close the door", "talk to him"}));
  EXPECT_EQ(batches[0].items[0].text, "Hello  World");  // the text as recognised, from the first slot
  EXPECT_EQ(keys(batches[1]), (std::vector<std::string>{"walk away now"}));
  EXPECT_EQ(batches[0].revision, 7u);
  EXPECT_EQ(batches[0].id, 1u);
  EXPECT_EQ(batches[1].id, 2u);
  EXPECT_FALSE(live.next_batch());  // everything is pending
}

TEST_F(LiveTest, PriorityOrderAndTies) {
  update({
      slot(1, "top centred line", 0, 20),
      slot(2, "bottom centred line", 960, 20),
      slot(3, "middle left line", 490, 20, 0, 100),
      slot(5, "middle centred line", 490, 20),
      slot(4, "middle centred again", 490, 20),  // same priority, lower id: goes first
      slot(6, "tall top line", 0, 40),
  });
  const auto batches = drain();
  ASSERT_EQ(batches.size(), 2u);
  // Priorities: tall top (0.35·0.02 + 1.35)·40 = 54.28, bottom 33.79, the two middle
  // centred ones 30.5 each (ascending id), top 27.07, middle left 24.2.
  EXPECT_EQ(keys(batches[0]),
            (std::vector<std::string>{"tall top line", "bottom centred line", "middle centred again", "middle centred line"}));
  EXPECT_EQ(keys(batches[1]), (std::vector<std::string>{"top centred line", "middle left line"}));
}

TEST_F(LiveTest, AtMostSixBatchesInFlight) {
  std::vector<ScreenSlot> slots;
  for (int i = 1; i <= 30; ++i) slots.push_back(slot(i, "line number " + std::string(static_cast<std::size_t>(i), 'x')));
  update(slots);
  const auto batches = drain();
  ASSERT_EQ(batches.size(), 6u);
  EXPECT_FALSE(live.next_batch());
  live.release(batches[2]);
  const auto again = live.next_batch();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, 7u);
  EXPECT_EQ(keys(*again), keys(batches[2]));  // equal priorities: the released, lower ids come first
  EXPECT_FALSE(live.next_batch());
}

TEST_F(LiveTest, ReleaseKeepsAnotherBatchesPendingEntry) {
  update({slot(1, "first text here"), slot(2, "second text here")});
  auto first = *live.next_batch();
  // A forged older copy of the batch with the same key but another id leaves the pending entry alone.
  Batch other = first;
  other.id = 99;
  live.release(other);
  EXPECT_FALSE(live.next_batch());
  live.release(first);
  EXPECT_TRUE(live.next_batch());
}

TEST_F(LiveTest, CompleteStoresCachesAndCounts) {
  update({slot(1, "Open the door"), slot(2, "Close the door"), slot(3, "Walk away"), slot(4, "Open the door")});
  EXPECT_EQ(live.counts(), (Counts{0, 0, 0}));
  const auto batch = *live.next_batch();
  ASSERT_EQ(batch.items.size(), 3u);
  clock.advance(100ms);
  // Seeing the texts again keeps their first sighting.
  update({slot(1, "Open the door"), slot(2, "Close the door"), slot(3, "Walk away"), slot(4, "Open the door")});
  clock.advance(150ms);
  // Two translations for three items: the third is released and sent again.
  live.complete(batch, {"ドアを開ける", "ドアを閉める"}, clock.now());
  EXPECT_EQ(live.first_translation_ms(), 250.0);
  EXPECT_EQ(live.counts(), (Counts{3, 0, 0}));  // two slots share "open the door"
  const auto rest = live.next_batch();
  ASSERT_TRUE(rest);
  EXPECT_EQ(keys(*rest), std::vector<std::string>{"walk away"});
  EXPECT_EQ(rest->id, 2u);
  clock.advance(100ms);
  live.complete(*rest, {"立ち去る"}, clock.now());
  EXPECT_EQ(live.first_translation_ms(), 250.0);  // only the first arrival is measured
  EXPECT_EQ(live.counts(), (Counts{4, 0, 0}));

  update({slot(1, "Open the door"), slot(2, "Close the door"), slot(3, "Walk away"), slot(4, "Open the door")});
  EXPECT_EQ(live.counts(), (Counts{0, 0, 4}));
  EXPECT_EQ(live.first_translation_ms(), 0.0);
  EXPECT_EQ(live.cache().size(), 3u);
}

TEST_F(LiveTest, CompleteIgnoresStaleAndDepartedTexts) {
  update({slot(1, "Open the door"), slot(2, "Close the door"), slot(3, "Walk away"), slot(4, "Talk to her")});
  const auto batch = *live.next_batch();
  // Two of four slots leave (exactly half: the scene stays).
  update({slot(1, "Open the door"), slot(2, "Close the door")});
  ASSERT_TRUE(live.relevant(batch));
  live.complete(batch, {"開ける", "閉める", "去る", "話す"}, clock.now());
  EXPECT_EQ(live.cache().size(), 2u);  // the departed texts were neither stored nor cached
  EXPECT_FALSE(live.relevant(batch));  // completed batches are no longer out

  // A batch that is no longer out (completed once) changes nothing.
  live.complete(batch, {"x", "y", "z", "w"}, clock.now());
  EXPECT_EQ(live.view(DebugBoxes::omit).labels[0].text, "開ける");

  // A batch of an older revision changes nothing.
  update({slot(1, "Open the door"), slot(2, "Close the door"), slot(5, "Brand new line")});
  auto fresh = *live.next_batch();
  Batch old = fresh;
  old.revision = 6;
  EXPECT_FALSE(live.relevant(old));
  live.complete(old, {"古い"}, clock.now());
  live.failed(old);
  live.release(old);
  EXPECT_FALSE(live.next_batch());  // the real batch is still pending
  EXPECT_TRUE(live.relevant(fresh));
}

TEST_F(LiveTest, ABatchWhoseTextsAllLeftIsNotRelevant) {
  update({slot(1, "Open the door"), slot(2, "Close the door")});
  const auto first = *live.next_batch();
  update({slot(1, "Open the door"), slot(3, "Walk away now")});  // half gone: the scene stays
  EXPECT_TRUE(live.relevant(first));  // "open the door" is still on screen
  const auto second = *live.next_batch();
  EXPECT_EQ(keys(second), std::vector<std::string>{"walk away now"});
  update({slot(1, "Open the door"), slot(4, "Talk to her")});
  EXPECT_FALSE(live.relevant(second));  // still out, but nothing of it is on screen
  EXPECT_TRUE(live.relevant(first));
}

TEST_F(LiveTest, FailedTextsWaitTwoSeconds) {
  update({slot(1, "Open the door")});
  const auto first = *live.next_batch();
  // A failure reported for an older revision holds nothing back.
  Batch stale = first;
  stale.revision = 6;
  live.failed(stale);
  live.release(first);
  const auto batch = *live.next_batch();
  live.failed(batch);
  EXPECT_FALSE(live.next_batch());
  clock.advance(1999ms);
  EXPECT_FALSE(live.next_batch());
  clock.advance(1ms);
  const auto retry = live.next_batch();
  ASSERT_TRUE(retry);
  EXPECT_EQ(keys(*retry), std::vector<std::string>{"open the door"});
  EXPECT_EQ(retry->id, 3u);
}

TEST_F(LiveTest, AFailedTextThatLeftAndCameBackIsSentAgainAtOnce) {
  update({slot(1, "Open the door"), slot(2, "Close the door")});
  live.failed(*live.next_batch());
  update({slot(2, "Close the door"), slot(3, "Walk away now")});  // half gone: the scene stays
  update({slot(4, "Open the door"), slot(2, "Close the door")});
  const auto batch = live.next_batch();
  ASSERT_TRUE(batch);
  EXPECT_EQ(keys(*batch), std::vector<std::string>{"open the door"});  // "close the door" still waits
}

TEST_F(LiveTest, SceneChangeClearsWhenMoreThanHalfIsGone) {
  update({slot(1, "Open the door")});
  live.complete(*live.next_batch(), {"開ける"}, clock.now());
  ASSERT_EQ(live.view(DebugBoxes::omit).labels.size(), 1u);
  update({});
  EXPECT_TRUE(live.slots().empty());
  EXPECT_EQ(live.first_translation_ms(), std::nullopt);

  // Four slots of which exactly two get new ids: the scene stays.
  update({slot(1, "Line number one"), slot(2, "Line number two"), slot(3, "Line number three"), slot(4, "Line number four")});
  const auto batch = *live.next_batch();
  update({slot(1, "Line number one"), slot(2, "Line number two"), slot(5, "Line number three"), slot(6, "Line number four")});
  EXPECT_TRUE(live.relevant(batch));
  // Three of four gone: the scene is cleared and the batch is out no more.
  update({slot(1, "Line number one"), slot(7, "Line number two"), slot(8, "Line number three"), slot(9, "Line number four")});
  EXPECT_FALSE(live.relevant(batch));
  EXPECT_EQ(drain().size(), 1u);  // all four texts are candidates again
}

TEST_F(LiveTest, FilteredSlotsAreSkippedAndCounted) {
  // Into "ja": a clock time and a Japanese line need no translation.
  update({slot(1, "Open the door"), slot(2, "3:45 PM"), slot(3, "今日はいい天気")},
         {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}});
  ASSERT_EQ(live.slots().size(), 1u);
  EXPECT_EQ(live.counts().skipped, 3u);
  EXPECT_EQ(drain().size(), 1u);
}

TEST_F(LiveTest, TheCacheServesTextsThatComeBack) {
  update({slot(1, "Open the door")});
  live.complete(*live.next_batch(), {"開ける"}, clock.now());
  update({slot(2, "Something else entirely")});  // the scene changes
  update({slot(3, "OPEN  the door")});
  EXPECT_FALSE(live.next_batch());
  EXPECT_EQ(live.counts(), (Counts{0, 0, 1}));
  EXPECT_EQ(live.first_translation_ms(), 0.0);
  EXPECT_EQ(live.view(DebugBoxes::omit).labels.at(0).text, "開ける");
}

TEST_F(LiveTest, ReconfigureKeepsOnlyTheCache) {
  update({slot(1, "Open the door"), slot(2, "Close the door")});
  const auto batch = *live.next_batch();
  live.complete(batch, {"開ける", "閉める"}, clock.now());
  live.view(DebugBoxes::omit);

  live.reconfigure(8, "ja", SceneMode::region);
  EXPECT_EQ(live.revision(), 8u);
  EXPECT_EQ(live.mode(), SceneMode::region);
  EXPECT_EQ(live.view(DebugBoxes::omit).sequence, 1u);
  update({slot(1, "Open the door"), slot(3, "Talk to her")});
  EXPECT_EQ(live.counts().cached, 1u);
  const auto next = *live.next_batch();
  EXPECT_EQ(next.id, 1u);  // numbering restarts with the revision
  EXPECT_EQ(next.revision, 8u);
  EXPECT_EQ(keys(next), std::vector<std::string>{"talk to her"});

  live.reconfigure(9, "ko", SceneMode::screen);
  update({slot(1, "Open the door")});
  EXPECT_EQ(live.counts().cached, 0u);  // another target: the old entries do not match
  EXPECT_TRUE(live.next_batch());
}

TEST(LiveSize, UpdateStoresAtLeastOnePixel) {
  fakes::FakeClock clock;
  Live live(1, "en", SceneMode::screen, clock);
  live.update({}, {}, 0, 0, clock.now());
  EXPECT_EQ(live.width(), 1u);
  EXPECT_EQ(live.height(), 1u);
}

}  // namespace
