/*
 * Keeps a monkey's needs (hunger, happiness, energy) and counters in a State guarded by mu_, moves
 * them with time, and pushes display values into the data store. The constructor loads the saved
 * state, charges the time the program was closed through catchUp and publishes once. Tick then
 * ages the needs, picks sleep, act and pose, saves about once a minute and publishes. Feed,
 * Cuddle, Play, Rename and Reset go through commit, which writes the changed state before adopting
 * it. Methods ending in Locked run with mu_ held; publish and save take it themselves, so they run
 * after it is released.
 */
#include "pet/pet.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "base/file.h"
#include "base/json_time.h"
#include "base/state_file.h"
#include "base/unicode_case.h"

namespace vantorel::pet {

namespace {

using namespace std::chrono_literals;

// Keeps a need changed here within 0 to 100, so hunger 8 fed 35 becomes 0 rather than -27.
double clampNeed(double v) { return std::clamp(v, 0.0, 100.0); }

// Hours between two times; 0 when either is unset.
double hoursBetween(WallTime from, WallTime to) {
  if (base::IsZeroTime(from) || base::IsZeroTime(to)) return 0;
  // Negative when to is before from; catchUp ignores that case and Tick charges it as zero.
  return std::chrono::duration<double, std::ratio<3600>>(to - from).count();
}

int localHour(WallTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r uses the process's local time zone, so night() and the hour-based quips follow
  // that zone.
  localtime_r(&secs, &tm);
  return tm.tm_hour;
}

// Snaps a 0..100 need to the nearest multiple of 5 and scales it to 0..1: 72.4 gives round(14.48)
// = 14, so 70, so 0.7.
double round5(double v) { return std::round(v / 5) * 5 / 100; }

int64_t dayNumber(const State& s, WallTime now) {
  double h = hoursBetween(s.Born, now);
  // Day 1 covers the first 24 hours after Born, so a pet born 30 h ago is on day 2; an unset or
  // future Born counts as day 1.
  return (h > 0 ? int64_t(h / 24) : 0) + 1;
}

}  // namespace

std::string needColor(double v) {
  if (v < 25) return "#F87171";
  if (v < 50) return "#FBBF24";
  return "#4ADE80";
}

bool night(WallTime t) {
  int h = localHour(t);
  // Night runs from 22:00 through 06:59 local time.
  return h < 7 || h > 21;
}

base::json::Value State::ToJSON() const {
  auto t = [](WallTime w) { return base::FormatRFC3339(w, true); };
  base::json::RecordBuilder r;
  // Keys are written in this fixed order, which is the order pet.json shows.
  r.Add("name", Name)
      .Add("born", t(Born))
      .Add("hunger", Hunger)
      .Add("happy", Happy)
      .Add("energy", Energy)
      .Add("fed", Fed)
      .Add("cuddles", Cuddles)
      .Add("dances", Dances)
      .Add("lastFed", t(LastFed))
      .Add("lastPet", t(LastPet))
      .Add("updated", t(Updated));
  return r.Done();
}

// Starts from the given defaults and replaces a field only when its key holds the right type, so a
// partial file keeps the other defaults; a non-object returns the defaults unchanged.
State State::FromJSON(const base::json::Value& v, State s) {
  if (!v.IsObject()) return s;
  const auto& o = v.AsObject();
  if (const auto* m = o.FindFold("name"); m && m->IsString()) s.Name = m->AsString();
  auto num = [&](std::string_view k, double& out) {
    // Non-finite numbers are ignored and the default is kept.
    if (const auto* m = o.FindFold(k); m && m->IsNumber() && std::isfinite(m->AsDouble())) {
      out = m->AsDouble();
    }
  };
  auto count = [&](std::string_view k, int64_t& out) {
    // Counters must be JSON integers; any other value leaves the default.
    if (const auto* m = o.FindFold(k); m && m->IsInt()) out = m->AsInt();
  };
  num("hunger", s.Hunger);
  num("happy", s.Happy);
  num("energy", s.Energy);
  count("fed", s.Fed);
  count("cuddles", s.Cuddles);
  count("dances", s.Dances);
  s.Born = base::json::TimeOr(o, "born", s.Born);
  s.LastFed = base::json::TimeOr(o, "lastFed", s.LastFed);
  s.LastPet = base::json::TimeOr(o, "lastPet", s.LastPet);
  s.Updated = base::json::TimeOr(o, "updated", s.Updated);
  return s;
}

// Checks run in priority order, so hunger 90 with happy 10 reads Starving rather than Lonely, and
// asleep overrides every need.
std::string State::Mood(bool asleep) const {
  if (asleep) return "Asleep";
  if (Hunger > 85) return "Starving";
  if (Hunger > 65) return "Hungry";
  if (Happy < 25) return "Lonely";
  if (Energy < 22) return "Sleepy";
  if (Happy > 80) return "Happy";
  return "Content";
}

Pet::Pet(data::Store& store, std::string path, Inputs inputs, base::Clock& clock,
         std::optional<uint64_t> seed)
    : store_(store),
      inputs_(std::move(inputs)),
      clock_(clock),
      rng_(seed ? *seed : uint64_t(clock.Now().time_since_epoch().count())) {
  // Fresh times are set before loading, so a missing file, or one without these fields, gives a
  // pet born now with no gap to catch up.
  WallTime now = clock_.Now();
  s_.Born = s_.LastPet = s_.Updated = now;
  if (!path.empty()) {
    // Fields the loaded file holds replace the fresh defaults set above.
    if (auto v = base::LoadStateJSON(path, 1 << 20, "pet", clock.Now())) s_ = State::FromJSON(*v, s_);
    // With an empty path no file is kept, and commit and save only update memory.
    file_ = std::make_unique<base::OrderedFile>("pet", path, 0600);
  }
  // A blank or whitespace-only saved name falls back to Mango.
  if (base::TrimSpace(s_.Name).empty()) s_.Name = "Mango";
  store_.Describe("pet.pose", "Pet: the monkey's pose", "");
  store_.Describe("pet.name", "Pet: his name", "");
  store_.Describe("pet.say", "Pet: what he says", "");
  store_.Describe("pet.mood", "Pet: his mood", "");
  store_.Describe("pet.food", "Pet: how full (0 to 1)", "");
  store_.Describe("pet.happy", "Pet: how happy (0 to 1)", "");
  store_.Describe("pet.energy", "Pet: how rested (0 to 1)", "");
  store_.Describe("pet.days", "Pet: days together", "");
  store_.Describe("pet.info", "Pet: days together and bananas", "");
  // catchUp must follow loading, because it charges the gap since the loaded Updated.
  catchUp(now);
  publish(now);
}

void Pet::catchUp(WallTime now) {
  std::lock_guard lk(mu_);
  double h = hoursBetween(s_.Updated, now);
  if (h > 0) {
    // The offline gap is capped at 72 h: a state last updated 100 h ago is charged 72 h, so hunger
    // 25 gains 216 and clamps to 100, happy 75 loses 144 and clamps to 0, and energy reaches 100.
    h = std::min(h, 72.0);
    s_.Hunger = clampNeed(s_.Hunger + 3 * h);
    s_.Energy = clampNeed(s_.Energy + 15 * h);
    s_.Happy = clampNeed(s_.Happy - 2 * h);
  }
  // Updated moves to now even for a zero or negative gap, so a future Updated is not kept as the
  // reference.
  s_.Updated = now;
}

// Empty callbacks read as never idle and no music.
Duration Pet::idle() const { return inputs_.Idle ? inputs_.Idle() : Duration(0); }
bool Pet::music() const { return inputs_.Music ? inputs_.Music() : false; }

Snap Pet::Snapshot() const {
  std::lock_guard lk(mu_);
  return Snap{s_, pose_, asleep_};
}

// Starts an act shown until now + length, and any act wakes the pet. Clearing posed_ lets the
// act's pose show on the next tick without waiting out the current pose's minimum; clearing
// quipped_ makes sayLocked draw a fresh quip afterwards.
void Pet::doLocked(const std::string& act, Duration length, WallTime now) {
  act_ = act;
  actUntil_ = now + length;
  asleep_ = false;
  posed_.reset();
  quipped_.reset();
}

void Pet::save(WallTime now) {
  if (!file_) {
    std::lock_guard lk(mu_);
    // Without a file only the time is recorded, so Tick's once-a-minute check keeps its rhythm.
    saved_ = now;
    return;
  }
  // Time's changes stay in memory either way; the failure is logged by the file.
  (void)base::WriteJSONState(*file_, mu_, [&] {
    saved_ = now;
    return s_.ToJSON();
  });
}

// Values locks mu_ itself, so publish must be called with mu_ released; std::mutex is not
// recursive.
void Pet::publish(WallTime now) { store_.SetMany("pet", Values(now)); }

// The change runs on a copy under mu_, and the copy is written before it replaces s_. On a failed
// write the error is returned and s_, act_ and the store stay as they were. Because the change
// runs under mu_, it may read members, as Cuddle reads asleep_, but must not call anything that
// locks.
base::Result<std::string> Pet::commit(const std::function<outcome(State&, WallTime)>& change) {
  WallTime now = clock_.Now();
  std::string answer;
  {
    std::lock_guard lk(mu_);
    State next = s_;
    outcome o = change(next, now);
    if (file_) {
      if (auto st = base::WriteJSONNow(*file_, next.ToJSON()); !st) return base::Fail(st.error());
    }
    saved_ = now;
    s_ = std::move(next);
    // stop clears the current act before any new one starts, so Reset ends whatever is shown.
    if (o.stop) act_.clear();
    if (!o.act.empty()) doLocked(o.act, o.length, now);
    answer = std::move(o.answer);
  }
  // Published after the lock is released, because Values takes mu_.
  publish(now);
  return answer;
}

base::Result<std::string> Pet::Feed() {
  return commit([](State& s, WallTime now) {
    // Even a refusal counts as contact, which holds off Tick's six-hour loneliness penalty.
    s.LastPet = now;
    // Hunger below 8 refuses: 7.9 answers full, while 8 is fed down to 0 and happy rises from 75
    // to 83.
    if (s.Hunger < 8) return outcome{"I'm full! Maybe later", "full", 5s};
    s.Hunger = clampNeed(s.Hunger - 35);
    s.Happy = clampNeed(s.Happy + 8);
    ++s.Fed;
    s.LastFed = now;
    return outcome{"Yum! Thank you!", "eat", 7s};
  });
}

base::Result<std::string> Pet::Cuddle() {
  // An asleep pet gets the yawn act, and since doLocked wakes the pet for any act, the cuddle
  // wakes him without adding happiness.
  return commit([this](State& s, WallTime now) {
    s.LastPet = now;
    // Read under the lock commit holds.
    if (asleep_) return outcome{"Mmm... five more minutes", "yawn", 4s};
    s.Happy = clampNeed(s.Happy + 12);
    ++s.Cuddles;
    return outcome{"I love you too!", "love", 6s};
  });
}

base::Result<std::string> Pet::Play() {
  return commit([](State& s, WallTime now) {
    s.LastPet = now;
    // Energy below 15 refuses, while 15 itself still plays.
    if (s.Energy < 15) return outcome{"Too sleepy to play...", "yawn", 4s};
    s.Happy = clampNeed(s.Happy + 15);
    s.Energy = clampNeed(s.Energy - 8);
    s.Hunger = clampNeed(s.Hunger + 4);
    ++s.Dances;
    return outcome{"Woohoo! Let's dance!", "dance", 12s};
  });
}

base::Status Pet::Rename(std::string_view name) {
  std::string_view t = base::TrimSpace(name);
  // Trimmed, then cut to 14 runes: "  Abcdefghijklmnopqrst " becomes Abcdefghijklmn.
  std::string cut = base::FirstRunes(t, 14);
  // A blank name is ignored and reports success without writing.
  if (cut.empty()) return base::Ok();
  auto r = commit([&](State& s, WallTime) {
    s.Name = cut;
    return outcome{};
  });
  if (!r) return base::Fail(r.error());
  return base::Ok();
}

base::Status Pet::Reset() {
  auto r = commit([](State& s, WallTime now) {
    // A default State restores the starting needs and zero counters, and only the name is kept;
    // Born restarts at now, so the day count returns to 1.
    State n;
    n.Name = s.Name;
    n.Born = n.Updated = n.LastPet = now;
    s = n;
    return outcome{.stop = true};
  });
  if (!r) return base::Fail(r.error());
  return base::Ok();
}

// Returns the pose wanted now and how long the current pose must have been shown before Tick
// switches to it. Active acts win with no minimum, then sleep, music and needs, and last the idle
// fidgets.
std::pair<std::string, Duration> Pet::choosePoseLocked(WallTime now, bool music) {
  // alt swaps between a and b, so a need pose alternates with idle every 7 s.
  auto alt = [&](const char* a, const char* b) { return pose_ == a ? b : a; };
  if (act_ == "wave") return {"wave", 0s};
  if (act_ == "yawn") return {"yawn", 0s};
  if (act_ == "full") return {"scratch", 0s};
  if (act_ == "love") return {"love", 0s};
  // The dance act alternates dance and happy every 3 s until it ends.
  if (act_ == "dance") return {pose_ == "dance" ? "happy" : "dance", 3s};
  // Eating shows eat, then love once fewer than 2.5 s remain: a 7 s act from t=0 shows love at the
  // ticks at 5 and 6 s.
  if (act_ == "eat") return {now + 2500ms > actUntil_ ? "love" : "eat", 0s};
  if (asleep_) return {"sleep", 0s};
  if (music) return {pose_ == "dance" ? "happy" : "dance", 4s};
  if (s_.Hunger > 85) return {pose_ == "sad" ? "hungry" : "sad", 7s};
  if (s_.Hunger > 65) return {alt("hungry", "idle"), 7s};
  if (s_.Happy < 25) return {alt("sad", "idle"), 7s};
  if (s_.Energy < 22) return {alt("yawn", "idle"), 7s};
  // A fidget shows at least 3 s before idle returns, and idle shows 7 s before the next draw.
  if (pose_ != "idle") return {"idle", 3s};
  // r in 0..19 weights the fidgets out of 20: 6 swingl, 6 swingr, 5 blink, 2 scratch, 1 wave.
  int r = int(rng_() % 20);
  const char* p = r <= 5    ? "swingl"
                  : r <= 11 ? "swingr"
                  : r <= 16 ? "blink"
                  : r <= 18 ? "scratch"
                            : "wave";
  return {p, 7s};
}

void Pet::Tick(WallTime now) {
  // The callbacks are called before mu_ is taken, so application code never runs under the pet's
  // lock.
  Duration idleFor = idle();
  bool playing = music();
  bool doSave;
  {
    std::lock_guard lk(mu_);
    double h = hoursBetween(s_.Updated, now);
    // Only short steps age the needs: a gap over 0.1 h (6 minutes) or a backward clock is charged
    // nothing, though Updated still moves on.
    if (h < 0 || h > 0.1) h = 0;
    s_.Updated = now;
    if (!act_.empty() && now >= actUntil_) act_.clear();
    bool wasAway = away_;
    // Strictly more than 20 minutes: exactly 20 min idle stays awake, and one second more is away.
    away_ = idleFor > 20min;
    bool drowsy = night(now) || away_ || s_.Energy < 8;
    // He wakes only when nothing makes him drowsy and energy is above 25, so a pet at 17 at dawn
    // sleeps on at 18 an hour for about 27 more minutes.
    if (asleep_ && !drowsy && s_.Energy > 25) asleep_ = false;
    // Coming back to an awake monkey: he waves (an asleep one sleeps on).
    if (wasAway && !away_ && !asleep_) doLocked("wave", 6s, now);
    // An act or music keeps him from dozing off until it ends.
    if (!asleep_ && drowsy && act_.empty() && !playing) asleep_ = true;
    if (asleep_) {
      s_.Hunger = clampNeed(s_.Hunger + 2.5 * h);
      s_.Energy = clampNeed(s_.Energy + 18 * h);
      s_.Happy = clampNeed(s_.Happy - h);
    } else {
      s_.Hunger = clampNeed(s_.Hunger + 6 * h);
      // Awake he tires at 5 an hour, or 12 while music plays or he dances.
      s_.Energy = clampNeed(s_.Energy - ((playing || act_ == "dance") ? 12 : 5) * h);
      // Happiness falls 3 an hour, or 9 above hunger 70, plus 4 after six hours without contact,
      // minus 8 with music. With music and normal needs it therefore rises 5 an hour, so 50
      // becomes 55.
      double r = s_.Hunger > 70 ? 9 : 3;
      if (hoursBetween(s_.LastPet, now) > 6) r += 4;
      if (playing) r -= 8;
      s_.Happy = clampNeed(s_.Happy - r * h);
    }
    auto [pose, minimum] = choosePoseLocked(now, playing);
    // A new pose waits until the current one has been shown for the chosen minimum; an unset
    // posed_, at start or after doLocked, lets it through at once.
    if (pose != pose_ && (!posed_ || now - *posed_ >= minimum)) {
      pose_ = pose;
      posed_ = now;
    }
    // Saves when nothing has been saved yet or more than 60 s have passed; save and publish run
    // after the lock is released, since both take mu_.
    doSave = !saved_ || now - *saved_ > 60s;
  }
  if (doSave) save(now);
  publish(now);
}

std::string Pet::sayLocked(WallTime now, bool music) {
  static const std::map<std::string, std::string> acts = {
      {"wave", "Hi! Welcome back!"},     {"yawn", "Mmm... five more minutes"},
      {"full", "I'm full! Maybe later"}, {"love", "I love you too!"},
      {"dance", "Woohoo! Let's dance!"}, {"eat", "Nom nom nom... banana!"}};
  // An active act's line wins over everything else.
  if (auto it = acts.find(act_); it != acts.end()) return it->second;
  if (asleep_) return night(now) ? "Zzz... good night" : "Zzz... wake me when you're back";
  if (music) return "Music! I can't stop dancing";
  if (s_.Hunger > 85) return "So hungry... a banana please?";
  if (s_.Hunger > 65) return "My tummy is rumbling";
  if (s_.Happy < 25) return "I miss you. A cuddle?";
  if (s_.Energy < 22) return "Getting sleepy...";
  // A quip is kept for 40 s; doLocked clears quipped_, so a new one is drawn after an act.
  if (quipped_ && now - *quipped_ <= 40s) return quip_;
  std::vector<std::string> list = {"Just hanging around",       "What are we working on?",
                                   "Did you drink some water?", "Stretch those arms!",
                                   "This vine is the best",     "You're doing great",
                                   "Bananas are my favourite",  "Wheee!",
                                   "Take a little break?"};
  int hour = localHour(now);
  // Extra lines join the list at 07 to 09, 12 to 13 and 17 to 19 local time.
  if (hour >= 7 && hour <= 9) {
    list.push_back("Good morning!");
    list.push_back("Breakfast time?");
  } else if (hour == 12 || hour == 13) {
    list.push_back("Lunch time?");
    list.push_back("Is it banana o'clock?");
  } else if (hour >= 17 && hour <= 19) {
    list.push_back("Nearly done for today?");
    list.push_back("Good evening!");
  }
  int64_t day = dayNumber(s_, now);
  // From day 2 on, the days-together line joins the draw.
  if (day >= 2) list.push_back(std::to_string(day) + " days together!");
  std::string q = list[rng_() % list.size()];
  while (q == quip_ && list.size() >= 2) q = list[rng_() % list.size()];
  quip_ = q;
  quipped_ = now;
  return q;
}

// Non-const because sayLocked may draw and store a new quip; music() is read before locking, as in
// Tick.
data::Batch Pet::Values(WallTime now) {
  bool playing = music();
  std::lock_guard lk(mu_);
  std::string mood = s_.Mood(asleep_);
  int64_t day = dayNumber(s_, now);
  std::string info = "Day " + std::to_string(day) + " together";
  // info reads e.g. "Day 3 together   2 bananas"; with Fed 0 only the day part shows.
  if (s_.Fed == 1) {
    info += "   1 banana";
  } else if (s_.Fed >= 2) {
    info += "   " + std::to_string(s_.Fed) + " bananas";
  }
  data::Batch b;
  b["pet.pose"] = pose_;
  b["pet.name"] = base::UpperText(s_.Name);
  b["pet.say"] = sayLocked(now, playing);
  b["pet.mood"] = mood;
  // food is the inverse of hunger: hunger 27.6 gives 72.4, shown as 0.7 and coloured green.
  b["pet.food"] = round5(100 - s_.Hunger);
  b["pet.happy"] = round5(s_.Happy);
  b["pet.energy"] = round5(s_.Energy);
  b["pet.days"] = double(day);
  b["pet.info"] = info;
  b["pet.food_color"] = needColor(100 - s_.Hunger);
  b["pet.happy_color"] = needColor(s_.Happy);
  b["pet.energy_color"] = needColor(s_.Energy);
  b["pet.asleep"] = asleep_;
  b["pet.mood_line"] = base::UpperText(mood);
  return b;
}

}  // namespace vantorel::pet
