#include "data/store.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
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

// Keys of n bytes under "custom.".
std::string keyOf(size_t n, char c = 'k') { return "custom." + std::string(n - 7, c); }

// A batch from outside is refused whole when one key or value is too long; what is stored
// stays as it was.
TEST_F(StoreTest, OutsideKeysAndValuesHaveLimits) {
  const std::string big(Store::kMaxValue, 'v');
  json::Array list;
  for (size_t i = 0; i < Store::kMaxValue / 2 - 1; ++i) list.push_back(0);  // 65,535 bytes
  struct Case {
    const char* name;
    Batch batch;
    std::string error;  // empty: stored
  };
  const Case cases[] = {
      {"key at the limit", {{keyOf(Store::kMaxKey), 1.0}}, ""},
      {"key one byte over",
       {{"custom.a", 1.0}, {keyOf(Store::kMaxKey + 1), 1.0}},
       "the key " + keyOf(40) + "… is over 256 bytes"},
      {"text at the limit", {{"custom.t", big}}, ""},
      {"text one byte over",
       {{"custom.a", 1.0}, {"custom.t", big + "v"}},
       "the value custom.t is over 64 KiB"},
      {"a list's JSON at the limit", {{"custom.l", json::Value(list)}}, ""},
      {"a list's JSON over it",
       {{"custom.l",
         [&] {
           auto more = list;
           more.push_back(0);
           return json::Value(std::move(more));
         }()}},
       "the value custom.l is over 64 KiB"},
  };
  for (const auto& c : cases) {
    const auto before = store.Snapshot();
    auto st = store.SetFromOutside("api", c.batch);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().What();
      EXPECT_EQ(store.Snapshot().size(), before.size() + 1) << c.name;
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().What(), c.error) << c.name;
    EXPECT_TRUE(st.error().Is(base::ErrorKind::TooLarge)) << c.name;
    EXPECT_EQ(store.Snapshot().size(), before.size()) << c.name;
  }
  // The program's own sources are not held to them (their values are cut, below).
  store.SetMany("system", {{std::string(1000, 'k'), big + big}});
  EXPECT_TRUE(store.Get(std::string(1000, 'k')));
}

// Whatever a source of the program derives from outside, no value it writes is over the bound:
// a text is cut at a character, a list or an object after the last member that fits whole;
// values within the bound are kept as they are.
TEST_F(StoreTest, TheProgramsOwnValuesAreCutToTheBound) {
  const std::string nine = std::string(9u << 20, 'x');
  // "é" is two bytes: the bound falls inside one at an odd offset.
  std::string accents = "a";
  while (accents.size() <= Store::kMaxValue) accents += "\xc3\xa9";
  json::Array list, small;
  for (int i = 0; i < 40'000; ++i) list.push_back("<item>");
  for (int i = 0; i < 10; ++i) small.push_back(std::string(1000, 'y'));
  // Members of "k00000":"zzzzzzzzzz" and a comma, 22 bytes: 2,978 fit.
  json::Object obj, objCut;
  for (int i = 0; i < 10'000; ++i) {
    obj.Set(fmt::format("k{:05}", i), std::string(10, 'z'));
    if (i < 2978) objCut.Set(fmt::format("k{:05}", i), std::string(10, 'z'));
  }
  struct Case {
    const char* name;
    json::Value value;
    std::string want;  // the stored value's text; empty: unchanged
  };
  const Case cases[] = {
      {"a 9 MiB text", nine, std::string(Store::kMaxValue, 'x')},
      {"a text of two-byte characters", accents, accents.substr(0, Store::kMaxValue - 1)},
      {"a text at the bound", std::string(Store::kMaxValue, 'x'), ""},
      {"a list of 360 KB", json::Value(list),
       // "<item>" and a comma are 9 bytes: 7,281 whole items fit.
       json::Encode(json::Value(json::Array(list.begin(), list.begin() + 7281)),
                    {.escape_html = false})},
      {"a list within the bound", json::Value(small), ""},
      {"an object of 220 KB", json::Value(obj),
       json::Encode(json::Value(objCut), {.escape_html = false})},
      {"a number", 3.5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.SetMany("media", {{"media.title", c.value}});
    const auto got = store.Get("media.title");
    ASSERT_TRUE(got);
    const std::string text = toString(*got);
    EXPECT_LE(text.size(), Store::kMaxValue);
    if (c.want.empty()) {
      EXPECT_TRUE(valuesEqual(*got, normalise(c.value)));
    } else if (c.value.IsString()) {
      EXPECT_EQ(text.size(), c.want.size());
      EXPECT_TRUE(text == c.want);
    } else {
      EXPECT_EQ(json::Encode(*got, {.escape_html = false}), c.want);
    }
  }
}

// All values from outside together are bounded in number and bytes (keys and texts); values
// the program's own sources write do not count, and a key counts until it is deleted or one of
// those sources takes it over.
TEST_F(StoreTest, OutsideValuesShareOneBound) {
  Batch full;
  for (size_t i = 0; i < Store::kMaxOutsideKeys; ++i) full["custom.v" + std::to_string(i)] = 1.0;
  auto st = store.SetFromOutside("api", full);
  ASSERT_TRUE(st) << st.error().What();
  const std::string countErr =
      "the store holds at most 1000 values from the API, plug-ins and web sources";
  st = store.SetFromOutside("plugin:1", {{"p.one", 1.0}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), countErr);
  EXPECT_FALSE(store.Get("p.one"));
  // Full: rewriting keys that count already is fine, from any outside source.
  EXPECT_TRUE(store.SetFromOutside("plugin:1", {{"custom.v0", 2.0}, {"custom.v1", 1.0}}));
  store.SetMany("system", {{"cpu.load", 3.0}});  // not counted
  EXPECT_TRUE(store.Get("cpu.load"));
  // Every way out of the store frees room.
  const std::function<void()> frees[] = {
      [&] { store.DeletePrefix("custom.v2"); },  // v2, v20-v29, v200-v299
      [&] { store.DeleteSource("plugin:1"); },   // v0 and v1
      [&] {
        store.DeletePrefixes({"custom.v3", "custom.v4"});
      },
      [&] {
        store.SetMany("system", {{"custom.v5", 1.0}});
      },  // taken over
  };
  size_t fill = 0;
  for (const auto& free : frees) {
    ASSERT_FALSE(store.SetFromOutside("api", {{"custom.new", 1.0}}));
    free();
    ASSERT_TRUE(store.SetFromOutside("api", {{"custom.new", 1.0}}));
    store.DeletePrefix("custom.new");
    // Up to the limit again, one new key at a time.
    while (store.SetFromOutside("api", {{"custom.w" + std::to_string(fill++), 1.0}})) {
    }
  }
  store.DeletePrefix("");

  // Bytes: 63 texts of 64 KiB and their keys fit in 4 MiB, a 64th does not.
  const std::string big(Store::kMaxValue, 'v');
  Batch texts;
  for (int i = 0; i < 63; ++i) texts["custom.t" + std::to_string(i)] = big;
  ASSERT_TRUE(store.SetFromOutside("http:s", texts));
  st = store.SetFromOutside("api", {{"custom.t63", big}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(),
            "the store holds at most 4 MiB of values from the API, plug-ins and web sources");
  // A smaller text in place of a large one makes room.
  ASSERT_TRUE(store.SetFromOutside("http:s", {{"custom.t0", "short"}}));
  EXPECT_TRUE(store.SetFromOutside("api", {{"custom.t63", big}}));
}

// The bytes bound counts what keys and values take in the values event: escaped characters
// count as their escapes, so texts of any characters fit in about as many encoded bytes.
TEST_F(StoreTest, OutsideBytesCountTheirEncoding) {
  struct Case {
    const char* name;
    std::string unit;  // one character of the texts
    size_t escaped;    // its bytes in the values event
  };
  const Case cases[] = {
      {"letters", "x", 1}, {"U+0001", std::string(1, '\x01'), 6}, {"less-than signs", "<", 6},
      {"quotes", "\"", 2}, {"two-byte letters", "\xC3\xA9", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.DeletePrefix("");
    // Texts of 32 KiB characters: as many as 4 MiB holds once escaped, then one more.
    const std::string text = [&] {
      std::string t;
      for (int i = 0; i < (32 << 10); ++i) t += c.unit;
      return t;
    }();
    const size_t each = Store::encodedBytes("custom.t000", text);
    EXPECT_EQ(each, 13 + 1 + (32u << 10) * c.escaped + 2 + 1);  // "key":"text",
    const size_t fit = Store::kMaxOutsideBytes / each;
    Batch batch;
    for (size_t i = 0; i < fit; ++i) batch[fmt::format("custom.t{:03}", i)] = text;
    auto st = store.SetFromOutside("api", batch);
    ASSERT_TRUE(st) << st.error().What();
    st = store.SetFromOutside("api", {{fmt::format("custom.t{:03}", fit), text}});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().What(),
              "the store holds at most 4 MiB of values from the API, plug-ins and web sources");
    // What the values event would carry of them stays within the bound.
    std::string event;
    for (const auto& [k, e] : store.Snapshot()) {
      base::json::EncodeString(event, k, true);
      event += ':';
      base::json::EncodeTo(event, e.value);
      event += ',';
    }
    EXPECT_LE(event.size(), Store::kMaxOutsideBytes);
    EXPECT_GT(event.size() + each, Store::kMaxOutsideBytes);
  }
  // A list counts its JSON as the event writes it, the HTML characters escaped.
  EXPECT_EQ(Store::encodedBytes("k", json::Value(json::Array{"<", 1})), 3u + 2 + 12);
}

// The values of a writer that has gone stay until a write from outside needs their room: then
// they go, the oldest first, and only as many as that write needs; when even all of them
// would not make enough room, nothing goes.
TEST_F(StoreTest, ReleasedValuesMakeRoomFirst) {
  Batch old, young, api;
  for (int i = 0; i < 300; ++i) old[fmt::format("p.old{}", i)] = 1.0;
  for (int i = 0; i < 300; ++i) young[fmt::format("p.young{}", i)] = 1.0;
  for (int i = 0; i < 400; ++i) api[fmt::format("custom.a{}", i)] = 1.0;
  ASSERT_TRUE(store.SetFromOutside("plugin:old", old));
  clock.Advance(milliseconds(10));
  ASSERT_TRUE(store.SetFromOutside("plugin:young", young));
  ASSERT_TRUE(store.SetFromOutside("api", api));
  store.Release("plugin:young");
  store.Release("plugin:old");
  store.Release("plugin:none");
  EXPECT_EQ(store.Keys().size(), 1000u);  // released values stay while there is room
  // Full: 10 new values take the room of the 10 oldest released ones.
  Batch more;
  for (int i = 0; i < 10; ++i) more[fmt::format("custom.b{}", i)] = 1.0;
  const uint64_t v = store.Version();
  ASSERT_TRUE(store.SetFromOutside("api", more));
  EXPECT_EQ(store.Version(), v + 1);
  auto keys = store.Keys();
  EXPECT_EQ(keys.size(), 1000u);
  size_t olds = 0, youngs = 0;
  for (const auto& k : keys) {
    olds += k.starts_with("p.old");
    youngs += k.starts_with("p.young");
  }
  EXPECT_EQ(olds, 290u);
  EXPECT_EQ(youngs, 300u);
  // A released value written again counts as its new writer's.
  ASSERT_TRUE(store.SetFromOutside("api", {{"p.young0", 2.0}}));
  // More than all released values together: refused, and every one of them stays.
  Batch tooMany;
  for (int i = 0; i < 600; ++i) tooMany[fmt::format("custom.c{}", i)] = 1.0;
  auto st = store.SetFromOutside("api", tooMany);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(),
            "the store holds at most 1000 values from the API, plug-ins and web sources");
  EXPECT_EQ(store.Keys().size(), 1000u);
  // Exactly as many: all released ones go, the rest stays.
  tooMany.clear();
  for (int i = 0; i < 589; ++i) tooMany[fmt::format("custom.c{}", i)] = 1.0;
  ASSERT_TRUE(store.SetFromOutside("api", tooMany));
  EXPECT_EQ(store.Get("p.young0")->AsDouble(), 2.0);
  EXPECT_FALSE(store.Get("p.young1"));
  EXPECT_TRUE(store.Get("custom.a0"));
  // Released bytes make room the same way.
  store.DeletePrefix("");
  const std::string big(Store::kMaxValue, 'v');
  Batch texts;
  for (int i = 0; i < 63; ++i) texts[fmt::format("p.t{}", i)] = big;
  ASSERT_TRUE(store.SetFromOutside("plugin:x", texts));
  ASSERT_FALSE(store.SetFromOutside("api", {{"custom.t", big}}));
  store.Release("plugin:x");
  ASSERT_TRUE(store.SetFromOutside("api", {{"custom.t", big}}));
  EXPECT_EQ(store.Keys().size(), 63u);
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
