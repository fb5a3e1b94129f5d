#include "data/store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace vantorel::data {
namespace {

namespace json = base::json;
using std::chrono::milliseconds;

class StoreTest : public ::testing::Test {
 protected:
  int64_t nowMs() const {
    return std::chrono::duration_cast<milliseconds>(clock.Now().time_since_epoch()).count();
  }
  base::FakeClock clock;
  Store store{clock};
};

TEST_F(StoreTest, UnchangedBatchOnlyRefreshesTimes) {
  store.SetMany("system", {{"cpu.load", 42.0}, {"mem.used", "3 GB"}});
  auto sub = store.Subscribe();
  const uint64_t v = store.Version();
  clock.Advance(milliseconds(1500));
  store.SetMany("system", {{"cpu.load", 42}, {"mem.used", "3 GB"}});  // the int 42 equals 42.0
  EXPECT_EQ(store.Version(), v);
  EXPECT_FALSE(sub.wake->TryReceive());
  for (const auto& [k, e] : store.Snapshot()) EXPECT_EQ(e.updated, nowMs()) << k;
}

TEST_F(StoreTest, ForEachSortedWalksWhatSnapshotHolds) {
  // Byte order, as the snapshot's map has it: upper case before lower, "a.b" before "a.b.c".
  store.SetMany("s", {{"zeta", 1.0}, {"a.b.c", "x"}, {"Alpha", true}, {"a.b", 2.0}, {"a", 3.0}});
  store.SetMany("t", {{"mid", "y"}});
  std::vector<std::pair<std::string, std::string>> seen, want;
  store.ForEachSorted(
      [&](const std::string& k, const Entry& e) { seen.emplace_back(k, e.source); });
  for (const auto& [k, e] : store.Snapshot()) want.emplace_back(k, e.source);
  EXPECT_EQ(seen, want);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen.front().first, "Alpha");
  EXPECT_EQ(seen.back().first, "zeta");
}

TEST_F(StoreTest, OtherSourceTakesOver) {
  store.SetMany("system", {{"cpu.temp", 55.0}});
  auto sub = store.Subscribe();
  const uint64_t v = store.Version();
  store.SetMany("hwmon", {{"cpu.temp", 55.0}});
  EXPECT_EQ(store.Version(), v + 1);
  EXPECT_TRUE(sub.wake->TryReceive());
  EXPECT_FALSE(sub.wake->TryReceive());
  EXPECT_EQ(store.Snapshot().at("cpu.temp").source, "hwmon");
}

TEST_F(StoreTest, ChangeDetectionByKind) {
  json::Object o1, o2;
  o1.Set("a", json::Value(json::Array{1.0, "x"}));
  o2.Set("a", json::Value(json::Array{1.0, "y"}));
  struct Case {
    const char* name;
    json::Value first, second;
    bool changes;
  };
  const Case cases[] = {
      {"same array", json::Array{1.0, 2.0}, json::Array{1.0, 2.0}, false},
      {"other array", json::Array{1.0, 2.0}, json::Array{2.0, 1.0}, true},
      {"same object", o1, o1, false},
      {"other object", o1, o2, true},
      {"nan", std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
       true},
      {"text vs number", "5", 5.0, true},
      {"null", nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.SetMany("s", {{c.name, c.first}});
    const uint64_t v = store.Version();
    store.SetMany("s", {{c.name, c.second}});
    EXPECT_EQ(store.Version(), v + (c.changes ? 1 : 0));
  }
  // NaN is a change every time.
  const uint64_t v = store.Version();
  store.SetMany("s", {{"nan", std::numeric_limits<double>::quiet_NaN()}});
  EXPECT_EQ(store.Version(), v + 1);
}

TEST_F(StoreTest, IntegersAreStoredAsDoubles) {
  store.SetMany("s", {{"n", 5}, {"arr", json::Array{1, 2}}});
  auto n = store.Get("n");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->type(), json::Type::Double);
  EXPECT_EQ(n->AsDouble(), 5.0);
}

TEST_F(StoreTest, ManyChangesOneVersionOneToken) {
  auto a = store.Subscribe();
  auto b = store.Subscribe();
  Batch batch;
  for (int i = 0; i < 10; ++i) batch.emplace("k" + std::to_string(i), double(i));
  store.SetMany("s", batch);
  EXPECT_EQ(store.Version(), 1u);
  store.SetMany("s", {{"k0", 100.0}});  // a second change before anyone looked
  EXPECT_EQ(store.Version(), 2u);
  for (auto* s : {&a, &b}) {
    EXPECT_TRUE(s->wake->TryReceive());
    EXPECT_FALSE(s->wake->TryReceive());
  }
}

TEST_F(StoreTest, EmptyBatchDoesNothing) {
  auto sub = store.Subscribe();
  store.SetMany("s", {});
  EXPECT_EQ(store.Version(), 0u);
  EXPECT_FALSE(sub.wake->TryReceive());
}

TEST_F(StoreTest, DescribeBeforeAndAfterWrite) {
  store.Describe("cpu.load", "CPU load", "%");
  store.SetMany("system", {{"cpu.load", 10.0}, {"cpu.other", 1.0}});
  auto e = store.Snapshot().at("cpu.load");
  EXPECT_EQ(e.label, "CPU load");
  EXPECT_EQ(e.unit, "%");
  EXPECT_EQ(store.Snapshot().at("cpu.other").label, "");

  auto sub = store.Subscribe();
  const uint64_t v = store.Version();
  store.Describe("cpu.other", "Other", "x");
  EXPECT_EQ(store.Version(), v);
  EXPECT_FALSE(sub.wake->TryReceive());
  e = store.Snapshot().at("cpu.other");
  EXPECT_EQ(e.label, "Other");
  EXPECT_EQ(e.value.AsDouble(), 1.0);

  // Descriptions outlive deleted entries.
  store.DeletePrefix("cpu.");
  store.SetMany("x", {{"cpu.load", 3.0}});
  EXPECT_EQ(store.Snapshot().at("cpu.load").label, "CPU load");
}

TEST_F(StoreTest, DeletePrefixAndSource) {
  store.SetMany("plugin:1", {{"email.a.unread", 1.0}, {"email.ab.unread", 2.0}});
  store.SetMany("api", {{"custom.x", 1.0}});
  auto sub = store.Subscribe();
  uint64_t v = store.Version();

  store.DeletePrefix("nothing.");
  store.DeleteSource("plugin:9");
  EXPECT_EQ(store.Version(), v);
  EXPECT_FALSE(sub.wake->TryReceive());

  store.DeletePrefix("email.a.");
  EXPECT_EQ(store.Keys(), (std::vector<std::string>{"custom.x", "email.ab.unread"}));
  EXPECT_EQ(store.Version(), v + 1);
  EXPECT_TRUE(sub.wake->TryReceive());

  store.DeleteSource("plugin:1");
  EXPECT_EQ(store.Keys(), (std::vector<std::string>{"custom.x"}));
  EXPECT_EQ(store.Version(), v + 2);

  store.DeletePrefix("");
  EXPECT_TRUE(store.Keys().empty());
  EXPECT_EQ(store.Version(), v + 3);
}

TEST_F(StoreTest, CancelStopsTokensAndIsIdempotent) {
  auto sub = store.Subscribe();
  sub.cancel();
  sub.cancel();
  store.SetMany("s", {{"a", 1.0}});
  EXPECT_FALSE(sub.wake->TryReceive());
  sub.wake->Send();  // the queue stays usable
  EXPECT_TRUE(sub.wake->TryReceive());
}

TEST_F(StoreTest, ReadersAndNumber) {
  store.SetMany("s", {{"t", "42.5"}, {"w", "abc"}, {"b", true}, {"", "empty key"}, {"B", 2.0}});
  EXPECT_EQ(store.Number("t"), 42.5);
  EXPECT_FALSE(store.Number("w"));
  EXPECT_EQ(store.Number("b"), 1.0);
  EXPECT_FALSE(store.Number("missing"));
  EXPECT_FALSE(store.Get("missing"));
  EXPECT_EQ(store.Lookup("")->AsString(), "empty key");
  EXPECT_EQ(store.Keys(), (std::vector<std::string>{"", "B", "b", "t", "w"}));
}

TEST_F(StoreTest, ConcurrentWritersReadersAndSubscribers) {
  base::CancelSource cs;
  auto sub = store.Subscribe();
  std::thread waiter([&] {
    while (sub.wake->Wait(cs.Ctx())) (void)store.Snapshot();
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 500; ++i) {
        store.SetMany("w" + std::to_string(w), {{"k" + std::to_string(i % 50), double(i)}});
        (void)store.Number("k1");
      }
    });
  }
  for (auto& t : writers) t.join();
  cs.Cancel();
  waiter.join();
  EXPECT_EQ(store.Keys().size(), 50u);
}

}  // namespace
}  // namespace vantorel::data
