/*
 * Checks the rings both through the store directly and through a HistorySampler fed from store
 * values. The cases cover untracked and empty keys, non-positive counts, re-tracking and
 * wraparound. They also cover skipped non-numbers and the tick on which each network batch first
 * appears.
 */
#include "data/history.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantorel::data {
namespace {

using std::chrono::seconds;

TEST(History, Rings) {
  base::FakeClock clock;
  Store store(clock);
  store.TrackHistory({"a", "", "b"});
  EXPECT_TRUE(store.History("never", 60).empty());
  EXPECT_TRUE(store.History("a", 60).empty());  // tracked, no reading yet
  EXPECT_EQ(store.trackedKeys().size(), 2u);    // the empty key is skipped

  store.recordSamples({{"a", 1}, {"a", 2}, {"a", 3}});
  EXPECT_EQ(store.History("a", 60), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(store.History("a", 2), (std::vector<double>{2, 3}));
  EXPECT_TRUE(store.History("a", 0).empty());
  EXPECT_TRUE(store.History("a", -5).empty());

  store.TrackHistory({"a"});  // tracking again keeps the samples
  EXPECT_EQ(store.History("a", 60).size(), 3u);

  // 601 writes into 600 slots overwrite the first, so the oldest reading kept is 2 and any larger
  // n still gives 600.
  for (int i = 1; i <= 601; ++i) store.recordSamples({{"b", double(i)}});
  auto all = store.History("b", 600);
  ASSERT_EQ(all.size(), 600u);
  EXPECT_EQ(all.front(), 2);
  EXPECT_EQ(all.back(), 601);
  EXPECT_EQ(store.History("b", 10000).size(), 600u);
}

TEST(HistorySampler, SamplesOnlyNumbersAndPublishesGraphs) {
  base::FakeClock clock(base::WallTime(seconds(1'700'000'000)));
  Store store(clock);
  HistorySampler sampler(store);
  EXPECT_EQ(store.trackedKeys().size(), HistoryKeys().size());

  // gpu.load is text, so the tick records nothing for it.
  store.SetMany("system", {{"cpu.load", 10.0}, {"net.down", 1000.0}, {"gpu.load", "n/a"}});
  sampler.tick(clock.Now());
  EXPECT_EQ(store.History("cpu.load", 60), (std::vector<double>{10}));
  EXPECT_TRUE(store.History("gpu.load", 60).empty());
  // Graph segments from the first tick, statistics from the second.
  EXPECT_TRUE(store.Get("net.seg.0").has_value());
  EXPECT_EQ(store.Snapshot().at("net.seg.top").source, "netseg");
  // After one tick ticks_ is 1, which is odd, so netstats is not yet published.
  EXPECT_FALSE(store.Get("net.avg_down").has_value());

  store.DeletePrefix("cpu.");  // missing for a while: no gap, no zero
  clock.Advance(seconds(1));
  sampler.tick(clock.Now());
  // The second tick publishes netstats, computed from two net.down readings of 1000.
  EXPECT_EQ(store.Snapshot().at("net.avg_down").source, "netstats");
  EXPECT_DOUBLE_EQ(*store.Number("net.avg_down"), 1000);

  store.SetMany("system", {{"cpu.load", 30.0}});
  clock.Advance(seconds(1));
  sampler.tick(clock.Now());
  EXPECT_EQ(store.History("cpu.load", 60), (std::vector<double>{10, 30}));
  // Deleting the cpu. keys left net.down at 1000, so net.down was sampled on all three ticks while
  // cpu.load skipped one.
  EXPECT_EQ(store.History("net.down", 60), (std::vector<double>{1000, 1000, 1000}));
}

}  // namespace
}  // namespace vantorel::data
