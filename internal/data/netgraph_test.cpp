#include "data/netgraph.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantorel::data {
namespace {

using std::chrono::seconds;

// 12:00:07 UTC on some day: the newest 15-second bucket started 7 s ago.
const base::WallTime kAt = base::WallTime(seconds(1'700'006'400 + 7));

std::string seg(const NetSegments& s, int j) {
  return s.values.at("net.seg." + std::to_string(j)).AsString();
}

TEST(NetStats, AverageAndPeak) {
  std::vector<double> fifty;
  for (int i = 1; i <= 50; ++i) fifty.push_back(i);
  std::vector<double> many(130, 1.0);
  many[0] = 1000;  // older than the last 120: left out
  struct Case {
    std::vector<double> in;
    double avg, peak;
  };
  const Case cases[] = {{{}, 0, 0}, {fifty, 25.5, 50}, {many, 1, 1}, {{-5, -3}, -4, 0}};
  for (const auto& c : cases) {
    auto [avg, peak] = stats(c.in);
    EXPECT_DOUBLE_EQ(avg, c.avg);
    EXPECT_DOUBLE_EQ(peak, c.peak);
  }
  Batch b = netStats(fifty, {});
  EXPECT_DOUBLE_EQ(b.at("net.avg_down").AsDouble(), 25.5);
  EXPECT_DOUBLE_EQ(b.at("net.peak_down").AsDouble(), 50);
  EXPECT_DOUBLE_EQ(b.at("net.avg_up").AsDouble(), 0);
  EXPECT_DOUBLE_EQ(b.at("net.peak_up").AsDouble(), 0);
}

TEST(NetSeries, BucketsFollowTheClock) {
  // 200 samples, the newest at 12:00:07, each holding its age in seconds.
  std::vector<double> h;
  for (int age = 199; age >= 0; --age) h.push_back(age);
  auto s = netSeries(h, kAt, 9, 15);
  ASSERT_EQ(s.size(), 9u);
  // Ages 0 … 7 fall into the newest bucket, which the last 4 samples then replace.
  EXPECT_DOUBLE_EQ(s[8], (3 + 2 + 1 + 0) / 4.0);
  // Bucket 7 holds ages 8 … 22 (11:59:45 … 11:59:59).
  EXPECT_DOUBLE_EQ(s[7], 15.0);
  // The oldest bucket starts at 11:58:00: ages 113 … 127.
  EXPECT_DOUBLE_EQ(s[0], 120.0);

  auto empty = netSeries({}, kAt, 9, 15);
  EXPECT_EQ(empty, std::vector<double>(9, 0.0));
  auto two = netSeries({10, 20}, kAt, 3, 15);
  EXPECT_EQ(two, (std::vector<double>{0, 0, 15}));
}

TEST(NiceRate, Steps) {
  const std::pair<double, double> cases[] = {
      {102400, 102400},  {102400.1, 204800}, {1100000, 2097152},
      {880000, 1048576}, {1, 1024},          {600.0 * 1073741824, 600.0 * 1073741824},
  };
  for (const auto& [need, want] : cases) EXPECT_DOUBLE_EQ(niceRate(need), want) << need;
}

TEST(NetSegmentsAt, Cases) {
  struct Case {
    const char* name;
    double rate;  // every sample of the last 135 s
    double previous_top;
    double top;
    const char* seg7;  // the two newest levels
  };
  const Case cases[] = {
      {"empty", -1, 0, 102400, "0,0"},
      {"one megabyte", 1000000, 0, 2097152, "6,6"},
      {"keeps the higher top", 800000, 2097152, 2097152, "6,6"},
      {"falls below 40 percent", 700000, 2097152, 1048576, "7,7"},
      {"small peak", 93091, 0, 204800, "6,6"},
      {"beyond the steps", 600.0 * 1073741824, 0, 600.0 * 1073741824 * 1.1, "9,9"},
      {"above the previous top", 5000000, 2097152, 10485760, "6,6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> h;
    if (c.rate >= 0) h.assign(135, c.rate);
    NetSegments s = NetSegmentsAt(h, kAt, 10, c.previous_top);
    EXPECT_DOUBLE_EQ(s.top, c.top);
    EXPECT_DOUBLE_EQ(s.values.at("net.seg.top").AsDouble(), c.top);
    EXPECT_EQ(seg(s, 7), c.seg7);
    EXPECT_EQ(s.values.size(), 9u);
  }
  // A bucket at exactly a quarter of the top: 9 × 0.5 = 4.5 rounds away from zero.
  std::vector<double> h(135, 524288);
  for (size_t i = h.size() - 4; i < h.size(); ++i) h[i] = 1000000;
  NetSegments s = NetSegmentsAt(h, kAt, 10, 0);
  EXPECT_DOUBLE_EQ(s.top, 2097152);
  EXPECT_EQ(seg(s, 6), "5,5");
  EXPECT_EQ(seg(s, 7), "5,6");
}

}  // namespace
}  // namespace vantorel::data
