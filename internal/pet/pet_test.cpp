/*
 * Tests the pet through its public methods and the values it publishes in the store. Each test
 * uses a fake clock starting at noon UTC, a temporary pet.json and a fixed seed of 7, so random
 * poses and quips repeat. Rig wires idle and music to fields the test sets. tick advances the
 * clock and idle together, so a test that wants the user present resets idle to zero between
 * ticks.
 */
#include "pet/pet.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "testutil/local_time.h"
#include "testutil/temp_dir.h"

namespace vantorel::pet {
namespace {

using namespace std::chrono_literals;
using testutil::TempDir;

// 2023-11-14 12:00:00 UTC.
constexpr int64_t kNoon = 1'699'963'200;

struct Rig {
  TempDir dir;
  base::FakeClock clock{base::WallTime(std::chrono::seconds(kNoon))};
  data::Store store{clock};
  Duration idle{0};
  bool music = false;
  std::unique_ptr<Pet> pet;
  // Local time is forced to UTC so night and the hour-based quips follow the UTC times used here.
  Rig() { testutil::UseUTC(); }
  // Writes pet.json first when a state is given.
  void make(std::optional<State> s = std::nullopt) {
    if (s) {
      base::json::EncodeOptions o;
      o.indent = " ";
      ASSERT_TRUE(base::WriteFileAtomic(dir.File("pet.json"), base::json::Encode(s->ToJSON(), o)));
    }
    // Seed 7 fixes the random draws, so pose and quip sequences repeat from run to run.
    pet =
        std::make_unique<Pet>(store, dir.File("pet.json"),
                              Inputs{[this] { return idle; }, [this] { return music; }}, clock, 7);
  }
  State fresh() {
    State s;
    // Setting Born, LastPet and Updated to now leaves nothing to catch up on load.
    s.Born = s.LastPet = s.Updated = clock.Now();
    return s;
  }
  void tick(Duration d = 1s) {
    clock.Advance(d);
    // idle grows with the clock, as if the user did nothing.
    idle += d;
    pet->Tick(clock.Now());
  }
  std::string text(const std::string& k) { return store.Get(k)->AsString(); }
};

TEST(Pet, CatchUpIsCapped) {
  Rig r;
  State s = r.fresh();
  // 100 h exceeds the 72 h cap: hunger 25 + 216 clamps to 100, happy 75 - 144 clamps to 0, energy
  // reaches 100, and Starving outranks Lonely.
  s.Updated = r.clock.Now() - 100h;
  r.make(s);
  auto st = r.pet->Snapshot().state;
  EXPECT_EQ(st.Hunger, 100);
  EXPECT_EQ(st.Energy, 100);
  EXPECT_EQ(st.Happy, 0);
  EXPECT_EQ(r.text("pet.mood"), "Starving");
  EXPECT_EQ(r.text("pet.say"), "So hungry... a banana please?");
}

TEST(Pet, ActionsAndRefusals) {
  struct Case {
    std::string name;
    double hunger, energy;
    std::string action, answer, pose;
  };
  // The cases sit on the refusal thresholds, below hunger 8 for feeding and below energy 15 for
  // playing; the full act shows as scratch.
  std::vector<Case> cases = {
      {"feed at 8", 8, 80, "feed", "Yum! Thank you!", "eat"},
      {"feed at 7.9", 7.9, 80, "feed", "I'm full! Maybe later", "scratch"},
      {"play at 15", 30, 15, "play", "Woohoo! Let's dance!", "dance"},
      {"play at 14.9", 30, 14.9, "play", "Too sleepy to play...", "yawn"},
      {"cuddle", 30, 80, "cuddle", "I love you too!", "love"},
  };
  for (const auto& c : cases) {
    Rig r;
    State s = r.fresh();
    s.Hunger = c.hunger;
    s.Energy = c.energy;
    r.make(s);
    base::Result<std::string> got = c.action == "feed"   ? r.pet->Feed()
                                    : c.action == "play" ? r.pet->Play()
                                                         : r.pet->Cuddle();
    EXPECT_EQ(got.value(), c.answer) << c.name;
    // One tick applies the act's pose, which has no minimum.
    r.tick();
    EXPECT_EQ(r.text("pet.pose"), c.pose) << c.name;
  }
  Rig r;
  State s = r.fresh();
  s.Hunger = 8;
  r.make(s);
  // Hunger 8 fed 35 clamps to 0, and happy goes 75 + 8 = 83.
  r.pet->Feed();
  auto st = r.pet->Snapshot().state;
  EXPECT_EQ(st.Hunger, 0);
  EXPECT_EQ(st.Happy, 83);
  EXPECT_EQ(st.Fed, 1);
  EXPECT_EQ(r.text("pet.info"), "Day 1 together   1 banana");
  // Eating shows "eat", then "love" for its last 2.5 s.
  std::vector<std::string> poses;
  // Eat lasts 7 s, and the ticks at 5 and 6 s pass 7 s once 2.5 s is added, so they show love.
  for (int i = 0; i < 6; ++i) {
    r.tick();
    poses.push_back(r.text("pet.pose"));
  }
  EXPECT_EQ(poses, (std::vector<std::string>{"eat", "eat", "eat", "eat", "love", "love"}));
}

TEST(Pet, Rename) {
  Rig r;
  r.make();
  // Trimmed, then cut to 14 runes.
  r.pet->Rename("  Abcdefghijklmnopqrst ");
  EXPECT_EQ(r.pet->Snapshot().state.Name, "Abcdefghijklmn");
  EXPECT_EQ(r.text("pet.name"), "ABCDEFGHIJKLMN");
  r.pet->Rename("   ");
  EXPECT_EQ(r.pet->Snapshot().state.Name, "Abcdefghijklmn");
  r.pet->Rename("Bönobo <&>");
  EXPECT_EQ(*base::ReadFile(r.dir.File("pet.json")),
            "{\n \"name\": \"Bönobo \\u003c\\u0026\\u003e\",\n"
            " \"born\": \"2023-11-14T12:00:00Z\",\n \"hunger\": 25,\n \"happy\": 75,\n"
            " \"energy\": 80,\n \"fed\": 0,\n \"cuddles\": 0,\n \"dances\": 0,\n"
            " \"lastFed\": \"0001-01-01T00:00:00Z\",\n \"lastPet\": \"2023-11-14T12:00:00Z\",\n"
            " \"updated\": \"2023-11-14T12:00:00Z\"\n}");
}

TEST(Pet, SleepsAtNightAndWakesRested) {
  Rig r;
  // The tick lands at 23:00, which is night, so he sleeps although energy 50 is fine.
  r.clock.SetWall(base::WallTime(std::chrono::seconds(kNoon + 11 * 3600 - 1)));  // 22:59:59
  State s = r.fresh();
  s.Energy = 50;
  r.make(s);
  r.tick();
  EXPECT_TRUE(r.pet->Snapshot().asleep);
  EXPECT_EQ(r.text("pet.say"), "Zzz... good night");
  EXPECT_EQ(r.text("pet.mood"), "Asleep");

  // Asleep at 06:50 with energy 17: by day he sleeps on until rested above 25 (18 an hour).
  Rig m;
  // Starting at 06:49:59, energy 17 gains 18 an hour and passes 25 about 26 min 40 s after 06:50,
  // well after night ends at 07:00. Each second adds 0.005, so energy ends just above 25.
  m.clock.SetWall(base::WallTime(std::chrono::seconds(kNoon + 18 * 3600 + 50 * 60 - 1)));
  State t = m.fresh();
  t.Energy = 17;
  m.make(t);
  m.tick();
  ASSERT_TRUE(m.pet->Snapshot().asleep);
  // idle is reset each tick so being away never makes him drowsy; the 7200-tick bound stops the
  // loop at two hours.
  for (int i = 0; i < 7200 && m.pet->Snapshot().asleep; ++i) {
    m.idle = 0s;
    m.tick();
  }
  auto snap = m.pet->Snapshot();
  EXPECT_FALSE(snap.asleep);
  EXPECT_GT(snap.state.Energy, 25);
  EXPECT_LT(snap.state.Energy, 25.1);
  EXPECT_GE(m.clock.Now(), base::WallTime(std::chrono::seconds(kNoon + 19 * 3600 + 10 * 60)));
  EXPECT_EQ(m.text("pet.pose"), "idle") << "waking by himself is no wave";
}

TEST(Pet, SleepsWhileAwayAndWavesOnReturn) {
  Rig r;
  r.make();
  // Exactly 20 min idle is not away, and the 20 min step exceeds 0.1 h, so the needs stay put.
  r.tick(20min);
  EXPECT_FALSE(r.pet->Snapshot().asleep);
  r.tick(1s);
  EXPECT_TRUE(r.pet->Snapshot().asleep);
  EXPECT_EQ(r.text("pet.say"), "Zzz... wake me when you're back");
  // Back at noon with energy above 25 he wakes, and returning from away starts the wave act.
  r.idle = 0s;
  r.tick(1s);
  EXPECT_FALSE(r.pet->Snapshot().asleep);
  EXPECT_EQ(r.text("pet.pose"), "wave");
  EXPECT_EQ(r.text("pet.say"), "Hi! Welcome back!");
}

TEST(Pet, DancesToMusic) {
  Rig r;
  State s = r.fresh();
  s.Happy = 50;
  r.make(s);
  r.music = true;
  std::vector<std::string> poses;
  // Music swaps dance and happy with a 4 s minimum, so each shows for four ticks.
  for (int i = 0; i < 9; ++i) {
    r.idle = 0s;
    r.tick();
    poses.push_back(r.text("pet.pose"));
  }
  EXPECT_EQ(poses, (std::vector<std::string>{"dance", "dance", "dance", "dance", "happy", "happy",
                                             "happy", "happy", "dance"}));
  EXPECT_EQ(r.text("pet.say"), "Music! I can't stop dancing");
  // After an hour of music, happy rises 5 an hour from 50 to 55, and energy drops 12 from 80 to
  // 68.
  for (int i = 0; i < 3600 - 9; ++i) {
    r.idle = 0s;
    r.tick();
  }
  EXPECT_NEAR(r.pet->Snapshot().state.Happy, 55, 1e-6);
  EXPECT_NEAR(r.pet->Snapshot().state.Energy, 68, 1e-6);
}

TEST(Pet, ValuesAndDays) {
  Rig r;
  State s = r.fresh();
  s.Hunger = 27.6;
  s.Fed = 3;
  r.make(s);
  // round5(100 - 27.6): 72.4 snaps to 70, so 0.7, and 72.4 is at least 50, so green.
  EXPECT_DOUBLE_EQ(r.store.Get("pet.food")->AsDouble(), 0.7);
  EXPECT_EQ(r.text("pet.food_color"), "#4ADE80");
  EXPECT_EQ(r.store.Get("pet.days")->AsDouble(), 1);
  EXPECT_EQ(r.text("pet.info"), "Day 1 together   3 bananas");
  // No days quip on the first day, whatever the draws.
  for (int i = 0; i < 40; ++i) {
    // 41 s steps outlast the 40 s quip hold, so each tick draws a new quip.
    r.tick(41s);
    r.idle = 0s;
    EXPECT_EQ(r.text("pet.say").find("days together"), std::string::npos);
  }
  Rig d;
  State t = d.fresh();
  // Born 30 h ago means day 2, which adds the days line to the draw.
  t.Born = d.clock.Now() - 30h;
  d.make(t);
  EXPECT_EQ(d.store.Get("pet.days")->AsDouble(), 2);
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    d.tick(41s);
    d.idle = 0s;
    seen = d.text("pet.say") == "2 days together!";
  }
  EXPECT_TRUE(seen);
  // Reset restarts Born at now, giving day 1, and restores the default hunger of 25.
  d.pet->Reset();
  EXPECT_EQ(d.store.Get("pet.days")->AsDouble(), 1);
  EXPECT_EQ(d.pet->Snapshot().state.Hunger, 25);
}

}  // namespace
}  // namespace vantorel::pet
