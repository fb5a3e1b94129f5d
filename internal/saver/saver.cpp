/*
 * Runs the screensavers. Tick is called periodically with the wall time. It starts a saver after
 * the configured idle time, turns through SaverScenes when the pick is "cycle", and ends the saver
 * when input returns. It also writes the rain's columns and the moon's position into the store.
 * Start and Stop act on request. begin records what the screen showed before the first saver of a
 * run, so that Stop can bring it back. Mutable state sits behind mu_. Store and screen calls are
 * made after the lock is released, except the Current call inside begin.
 */
#include "saver/saver.h"

#include <algorithm>

namespace vantorel::saver {

namespace {

using namespace std::chrono_literals;
constexpr std::string_view kAlphabet = "0123456789ABCDEFXZ=+*<>:#$%";
constexpr int kRows = 14;

// Only the animated savers count here. big-clock is not in this list, so a Stop that finds the big
// clock still up leaves it there.
bool isSaver(const std::string& scene) {
  return scene == "saver-space" || scene == "saver-rain" || scene == "saver-aquarium";
}

}  // namespace

// turn_ 0 gives saver-space, and each turn moves one entry down this list, wrapping at the end.
const std::vector<std::string>& SaverScenes() {
  static const std::vector<std::string> s = {"saver-space", "saver-rain", "saver-aquarium",
                                             "big-clock"};
  return s;
}

// Every stream is placed with first set, so the rain starts with streams spread down the columns
// rather than all above them.
Code::Code(uint64_t seed) : rng_(seed) {
  for (auto& s : streams_) reset(s, true);
}

// n must be above zero; the result is the remainder of one 64-bit draw.
int Code::intn(int n) { return int(rng_() % uint64_t(n)); }
// Keeps the top 53 bits of a draw and scales them by 2 to the power -53.
double Code::unit() { return double(rng_() >> 11) * 0x1.0p-53; }

// A restarted stream gets a speed of 0.6 to 1.5 rows per step and a length of 4 to 12. Its head
// starts 0 to 11 rows above the top. On the first placement the head lies anywhere from row 0 to
// length+13 instead; for example, length 6 gives 0 to 19. The 14 row characters are drawn afresh
// each time.
void Code::reset(Stream& s, bool first) {
  s.speed = 0.6 + 0.9 * unit();
  s.length = 4 + intn(9);
  s.head = -double(intn(12));
  if (first) s.head = double(intn(s.length + 14));
  s.chars.resize(kRows);
  for (char& c : s.chars) c = kAlphabet[size_t(intn(int(kAlphabet.size())))];
}

std::array<std::string, 8> Code::Step() {
  for (auto& s : streams_) {
    s.head += s.speed;
    // A stream restarts once its tail, length rows behind the head, has passed the last row. For
    // example, with length 5 it restarts when int(head) reaches 20.
    if (int(s.head) - s.length > kRows) reset(s, false);
    // One stream in three per step changes a random row's character, so lit text flickers.
    if (intn(3) == 0) s.chars[size_t(intn(kRows))] = kAlphabet[size_t(intn(int(kAlphabet.size())))];
  }
  std::array<std::string, 8> cols;
  // Column c shows streams 3c, 3c+1 and 3c+2 side by side, separated by two spaces. Each row is 7
  // characters wide, and the 14 rows are joined with newlines.
  for (int c = 0; c < 8; ++c) {
    std::string& out = cols[size_t(c)];
    for (int row = 0; row < kRows; ++row) {
      if (row > 0) out += '\n';
      for (int k = 0; k < 3; ++k) {
        const Stream& s = streams_[size_t(3 * c + k)];
        int n = int(s.head);
        if (k > 0) out += "  ";
        // A row is lit when it lies among the length rows that end at the head. For example, head
        // 8 and length 3 light rows 6, 7 and 8. The character shown comes from the stream's
        // per-row string.
        out += (n - s.length < row && row <= n) ? s.chars[size_t(row)] : ' ';
      }
    }
  }
  return cols;
}

// The rain is seeded from the clock's reading at construction. Each store key the saver later
// writes is registered here with its description.
Saver::Saver(data::Store& store, Screen& screen, std::function<Config()> settings,
             std::function<Duration()> idle, base::Clock& clock, std::function<bool()> idleKnown)
    : store_(store),
      screen_(screen),
      settings_(std::move(settings)),
      idle_(std::move(idle)),
      clock_(clock),
      idleKnown_(std::move(idleKnown)),
      rain_(uint64_t(clock.Now().time_since_epoch().count())) {
  for (int i = 0; i < 8; ++i) {
    store_.Describe("saver.rain." + std::to_string(i), "Digital Rain: column of falling code", "");
  }
  store_.Describe("saver.moon", "Deep Space: where the moon is (0 to 7)", "");
  store_.Describe("saver.active", "The screensaver showing", "");
}

std::string Saver::Active() const {
  std::lock_guard lk(mu_);
  return active_;
}

// With no idle source, idle reads as zero. An automatic saver then never starts, and a manual one
// is never armed, so only Stop ends it.
Duration Saver::idleNow() const { return idle_ ? idle_() : Duration(0); }

bool Saver::IdleKnown() const { return idleKnown_ ? idleKnown_() : static_cast<bool>(idle_); }

std::string Saver::pick(const std::string& name) const {
  const auto& scenes = SaverScenes();
  // "cycle" picks by turn_ modulo the scene count, so turns wrap around. Any name outside
  // SaverScenes falls back to saver-space.
  if (name == "cycle") return scenes[size_t(turn_ % int(scenes.size()))];
  if (std::find(scenes.begin(), scenes.end(), name) != scenes.end()) return name;
  return "saver-space";
}

base::Status Saver::begin(const std::string& name, WallTime now) {
  std::string scene;
  {
    std::lock_guard lk(mu_);
    // Only the first saver of a run captures what to restore and resets the cycle. A saver that
    // replaces another keeps the screen captured originally.
    if (active_.empty()) {
      std::tie(prevKind_, prevScene_) = screen_.Current();
      turn_ = 0;
    }
    scene = pick(name);
    active_ = scene;
    turned_ = now;
  }
  store_.SetMany("saver", {{"saver.active", scene}});
  return screen_.ShowScene(scene);
}

base::Status Saver::Start(std::string_view name) {
  std::string n(name);
  // An empty name takes the configured pick, or "cycle" when there are no settings.
  if (n.empty()) n = settings_ ? settings_().Pick : "cycle";
  {
    std::lock_guard lk(mu_);
    // A manual start is disarmed, so the input that started it cannot end it. Tick arms it only
    // after 5 seconds of idle.
    manual_ = true;
    armed_ = false;
  }
  return begin(n, clock_.Now());
}

base::Status Saver::Stop() {
  std::string kind, scene;
  {
    std::lock_guard lk(mu_);
    // When nothing was active, Stop returns before touching the store or the screen.
    bool was = !active_.empty();
    kind = prevKind_;
    scene = prevScene_;
    active_.clear();
    manual_ = false;
    if (!was) return base::Ok();
  }
  store_.SetMany("saver", {{"saver.active", std::string()}});
  // Any other kind of display, such as a message, or a saver scene still up, is replaced by what
  // begin captured.
  auto [curKind, curScene] = screen_.Current();
  if (curKind == "scene" && !isSaver(curScene)) return base::Ok();  // the user moved on
  return screen_.Restore(kind, scene);
}

void Saver::Tick(WallTime now) {
  // Settings are read on every tick, so changes apply at once. With no settings, Config's defaults
  // apply, and On is false.
  Config cfg = settings_ ? settings_() : Config{};
  Duration idle = idleNow();
  std::string active;
  WallTime turned;
  bool manual, armed;
  {
    std::lock_guard lk(mu_);
    // Once 5 seconds of idle arms a manual saver, it stays armed for the rest of that run.
    if (manual_ && idle >= 5s) armed_ = true;
    active = active_;
    turned = turned_;
    manual = manual_;
    armed = armed_;
  }
  if (!active.empty()) {
    // Input means idle under 2 seconds. A manual saver ends on input only after it is armed. An
    // automatic saver also ends when savers are switched off.
    bool end = manual ? (armed && idle < 2s) : (idle < 2s || !cfg.On);
    if (end) {
      (void)Stop();
      return;
    }
  }
  if (active.empty()) {
    // A busy screen defers the start, and it is tried again on each tick while idle stays past
    // After.
    if (cfg.On && cfg.After > Duration(0) && idle >= cfg.After && !screen_.Busy()) {
      (void)begin(cfg.Pick, now);  // a failed show stays active until the user is back
    }
  } else if (cfg.Pick == "cycle" && cfg.Turn > Duration(0) && now - turned >= cfg.Turn) {
    // A turn happens only while the screen still shows this saver. If the user has gone to another
    // screen, the turns stop.
    auto [kind, scene] = screen_.Current();
    if (kind == "scene" && scene == active && !screen_.Busy()) {
      {
        std::lock_guard lk(mu_);
        // turn_ advances before begin, so pick chooses the next entry of SaverScenes.
        ++turn_;
      }
      (void)begin("cycle", now);
    }
  }
  // The live values follow what is active after the steps above, including a saver begun on this
  // same tick.
  std::string now_active = Active();
  if (now_active == "saver-rain") {
    auto cols = rain_.Step();
    data::Batch b;
    for (int i = 0; i < 8; ++i) b["saver.rain." + std::to_string(i)] = cols[size_t(i)];
    store_.SetMany("saver", b);
  } else if (now_active == "saver-space") {
    int moon;
    {
      std::lock_guard lk(mu_);
      // The first space tick moves the moon at once. After that it moves one of 8 positions each
      // 10 seconds of wall time, wrapping from 7 to 0. moonMoved_ is never cleared, so later runs
      // resume the same schedule.
      if (!moonMoved_ || now - moonAt_ >= 10s) {
        moon_ = (moon_ + 1) % 8;
        moonAt_ = now;
        moonMoved_ = true;
      }
      moon = moon_;
    }
    store_.SetMany("saver", {{"saver.moon", double(moon)}});
  }
}

}  // namespace vantorel::saver
