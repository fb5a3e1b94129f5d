// The twelve key lights: a scene's animated effect, and short flashes, sweeps and pulses over
// everything else. Keys are 0..11 here: row = k / 6, column = k % 6.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/text.h"
#include "data/store.h"
#include "data/template.h"
#include "display/engine/engine.h"
#include "display/fixed_frames.h"

namespace vantorel::display {

namespace {

using namespace std::chrono_literals;

// Two rows of six; every colour vector built below has this many entries, indexed by key.
constexpr int kKeys = 12;
constexpr auto kFlashPeriod = 340ms;
// Compared with the phase in seconds: keys are lit for the first 190 ms of each 340 ms period, so
// at 100 ms lit, at 200 ms dark, at 350 ms lit again.
constexpr double kFlashOn = 0.19;
constexpr auto kSweepFor = 560ms;
// Seconds per full pulse cycle.
constexpr double kPulsePeriod = 1.6;
constexpr int64_t kFlashesMax = 50;
constexpr auto kPulseMax = 10min;
// Least time between two sent light frames; canvas scenes use the longer gaps, and CalmLights
// applies only there.
constexpr auto kGap = 120ms;
constexpr auto kCanvasGap = 240ms;
constexpr auto kCalmGap = 1s;
constexpr ledColor kWhite{1, 1, 1};
constexpr ledColor kAmber{1, 0.75, 0.15};
constexpr ledColor kRed{1, 0.25, 0.2};
constexpr double kTau = 2 * std::numbers::pi;

// The fallback has a negative red, which no readable colour string gives, so it marks a string
// that gave no colour.
std::optional<ledColor> readColor(std::string_view s) {
  const ledColor c = gfx::Hex(s, ledColor{-1, -1, -1});
  if (c.R < 0) return std::nullopt;
  return c;
}

double seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// The fractional part, in 0..1 also for negative numbers.
double frac(double x) {
  // fmod keeps the sign of x: frac(-0.25) is -0.25 + 1 = 0.75.
  double f = std::fmod(x, 1.0);
  if (f < 0) f += 1;
  return f;
}

// Used on each part of a zone bind, so "cpu.load + gpu.load" yields the keys "cpu.load" and
// "gpu.load".
std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Hue in turns (1 is the full circle), saturation and value in 0..1; h = 0.5, s = 0.5, v = 1 gives
// sector 3, f = 0, p = 0.5, q = 1, so {0.5, 1, 1}.
ledColor hsv(double h, double s, double v) {
  const double h6 = h * 6;
  const double fl = std::floor(h6);
  const double f = h6 - fl;
  // Wraps hues outside 0..1: h = 1 gives floor 6, sector 0, red again.
  int sector = int(std::fmod(fl, 6.0));
  if (sector < 0) sector += 6;
  const double p = v * (1 - s);
  const double q = v * (1 - s * f);
  const double t = v * (1 - s * (1 - f));
  switch (sector) {
    case 0:
      return {v, t, p};
    case 1:
      return {q, v, p};
    case 2:
      return {p, v, t};
    case 3:
      return {p, q, v};
    case 4:
      return {t, p, v};
    default:
      return {v, p, q};
  }
}

// An unknown kind leaves all twelve keys at the default colour.
std::vector<ledColor> overlayColors(const ledOverlay& o, base::MonoTime now) {
  const double t = seconds(now - o.start);
  std::vector<ledColor> out(kKeys);
  if (o.kind == "flash") {
    const double phase = std::fmod(t, std::chrono::duration<double>(kFlashPeriod).count());
    if (phase < kFlashOn) std::fill(out.begin(), out.end(), o.color);
  } else if (o.kind == "pulse") {
    // Shifted by a quarter turn so the pulse starts at its darkest: level 0.15 at t = 0, 1 at 0.8
    // s.
    const double s = std::sin(kTau * t / kPulsePeriod - std::numbers::pi / 2);
    const double level = 0.15 + (0.5 + 0.5 * s) * 0.85;
    std::fill(out.begin(), out.end(), o.color.Scale(level));
  } else if (o.kind == "sweep") {
    // p runs from 0 to 8 over the overlay's span, and column c peaks at p = c + 1.5 with a
    // half-width of 1.6; halfway, p = 4 gives column 2 a level of 1 - 0.5/1.6 and column 1 a level
    // of 0.0625. A zero span puts p at its end value, 8. Both rows match.
    const double span = seconds(o.until - o.start);
    const double p = span > 0 ? 8 * t / span : 8;
    for (int k = 0; k < kKeys; ++k) {
      const double c = k % 6;
      out[size_t(k)] = o.color.Scale(std::max(0.0, 1 - std::abs(c + 1.5 - p) / 1.6));
    }
  }
  return out;
}

// Computes the current effect frame from elapsed time times speed; it updates st.level for bound
// sections, so each call moves their smoothing on. An unknown effect gives an empty vector, which
// ledTick treats as nothing to send.
std::vector<ledColor> effectColors(ledState& st, base::MonoTime now,
                                   const std::function<double(std::string_view)>& number) {
  const double t = seconds(now - st.t0);
  const double b = t * st.speed;
  const double a = kTau * b;
  const std::string& e = st.effect;
  std::vector<ledColor> out(kKeys);
  // With no lookup function every bound value reads as 0.
  auto num = [&](std::string_view key) { return number ? number(key) : 0.0; };

  if (e == "sections") {
    for (size_t j = 0; j < st.zones.size(); ++j) {
      const ledZone& z = st.zones[j];
      // A zone without a bind stays at a fixed 0.75.
      double strength = 0.75;
      if (!z.bind.empty()) {
        double sum = 0;
        std::string_view rest = z.bind;
        // Splits the bind on '+' and adds the values: 50 + 150 = 200.
        while (true) {
          const size_t plus = rest.find('+');
          sum += num(trimmed(rest.substr(0, plus)));
          if (plus == std::string_view::npos) break;
          rest.remove_prefix(plus + 1);
        }
        // The square root of the clamped share of max: 200 of 200 gives 1.
        const double l = std::sqrt(clamp01(sum / z.max));
        auto it = st.level.find(int64_t(j));
        // The first reading is taken as is; later readings move a quarter of the way, so a drop
        // from 1 to 0 gives 0.75.
        const double m = it == st.level.end() ? l : it->second + (l - it->second) / 4;
        st.level[int64_t(j)] = m;
        // Maps the smoothed level onto 0.16..1.
        strength = 0.84 * m + 0.16;
      }
      // A slight shimmer, 0.94..1, offset per zone by its index.
      const ledColor c = z.color.Scale(strength * (0.94 + 0.06 * std::sin(a / 2.4 + double(j))));
      // Keys out of range are skipped; a key in several zones takes the last zone's colour.
      for (int64_t k : z.keys) {
        if (k >= 0 && k < kKeys) out[size_t(k)] = c;
      }
    }
  } else {
    const double meter = e == "meter" ? num(st.bind) : 0;
    for (int k = 0; k < kKeys; ++k) {
      const double f = k % 6;
      const double g = k / 6;
      ledColor c;
      if (e == "wave") {
        const double s = 0.5 + 0.5 * std::sin(kTau * (f / 6 - 0.22 * b + 0.08 * g));
        c = gfx::Mix(st.c1, st.c2, s);
      } else if (e == "comet") {
        // The head goes around 12 places, 5 per unit of b: the top row runs left to right, then
        // the bottom row right to left. d is how far a key trails the head, and the tail fades
        // over 4 places: at b = 0, key 6 is place 11, so d = 1 and the level is 0.75² = 0.5625.
        const double head = std::fmod(5 * b, 12.0);
        const double place = g == 0 ? f : 11 - f;
        const double d = std::fmod(head - place + 12, 12.0);
        const double level = std::pow(std::max(0.0, 1 - d / 4), 2);
        c = gfx::Mix(st.c1.Scale(0.06), st.c1, level);
      } else if (e == "meter") {
        // The value as a share of 100, spread over six columns: 95 gives 5.7, so columns 0 to 4
        // are full and column 5 is at 0.7; both rows are the same.
        const double fill = clamp01(clamp01(meter / 100) * 6 - f);
        const double x = f / 5;
        ledColor base = gfx::Mix(st.c1, st.c2, x);
        // Above 80 the two right columns turn toward red: column 4 (x = 0.8) goes a third of the
        // way, and column 5 goes all the way.
        if (x > 0.7 && meter > 80) base = gfx::Mix(base, kRed, (x - 0.7) / 0.3);
        c = gfx::Mix(base.Scale(0.05), base, fill);
      } else if (e == "breathe") {
        // Between 0.18 and 1; at t = 0, 0.5 × 0.82 + 0.18 = 0.59.
        c = st.c1.Scale((0.5 + 0.5 * std::sin(a / 3.2)) * 0.82 + 0.18);
      } else if (e == "rainbow") {
        c = hsv(frac(f / 6 + g / 12 + 0.15 * b), 1, 1);
      } else if (e == "sparkle") {
        // A value in 0..1 per key that changes each time floor(3b) steps; keys above 0.78 jump
        // bright and fade until the next step, while the others stay at 0.08.
        const double n = frac(std::sin((7.13 * k + std::floor(3 * b)) * 12.9898) * 43758.5453);
        const double level = n > 0.78 ? (1 - frac(3 * b)) * 0.92 + 0.08 : 0.08;
        const ledColor light = gfx::Mix(st.c1, kWhite, 0.5);
        c = gfx::Mix(st.c1.Scale(0.08), light, level);
      } else {
        return {};
      }
      out[size_t(k)] = c;
    }
  }
  // Brightness scales the finished frame, for sections as for every other effect.
  if (st.bright < 1) {
    for (auto& c : out) c = c.Scale(st.bright);
  }
  return out;
}

// Any running overlay is replaced, so the last one started wins, timed from its own start.
void Engine::startOverlay(ledOverlay o) { leds_.overlay = std::move(o); }

void Engine::FlashKeys(const std::string& color, int64_t times) {
  // The count is bounded to 0..50 before the job is posted. The overlay lasts n periods, so 3
  // flashes last 1020 ms, and 0 flashes end on the next tick; an empty or unreadable colour gives
  // white.
  const int64_t n = std::clamp<int64_t>(times, 0, kFlashesMax);
  post([this, color, n] {
    const base::MonoTime t = now();
    startOverlay(ledOverlay{.kind = "flash",
                            .color = gfx::Hex(color, kWhite),
                            .start = t,
                            .until = t + n * kFlashPeriod,
                            .times = n});
  });
}

void Engine::SweepKeys(const std::string& color) {
  post([this, color] {
    const base::MonoTime t = now();
    startOverlay(ledOverlay{.kind = "sweep",
                            .color = gfx::Hex(color, kWhite),
                            .start = t,
                            .until = t + kSweepFor,
                            .times = 0});
  });
}

void Engine::PulseKeys(const std::string& color, base::Duration d) {
  // Capped at ten minutes. Zero or less ends only a running pulse, by moving its end to now, and
  // leaves a flash or sweep alone.
  const base::Duration span = std::min<base::Duration>(d, kPulseMax);
  post([this, color, span] {
    const base::MonoTime t = now();
    if (span <= base::Duration::zero()) {
      if (leds_.overlay && leds_.overlay->kind == "pulse") leds_.overlay->until = t;
      return;
    }
    startOverlay(ledOverlay{.kind = "pulse",
                            .color = gfx::Hex(color, kAmber),
                            .start = t,
                            .until = t + span,
                            .times = 0});
  });
}

// Always clears the effect and restarts its clock, then fills the state only for a scene whose
// lights are on while ScreenLights is set.
void Engine::ledSceneChanged() {
  leds_.effect.clear();
  leds_.t0 = now();
  if (mode_.Kind != "scene" || !scene_ || !scene_->LEDs || !scene_->LEDs->On) return;
  if (!Settings().ScreenLights) return;
  const LEDs& l = *scene_->LEDs;
  leds_.effect = base::ToLowerASCII(l.Effect);

  std::optional<ledColor> c1 = readColor(l.Color);
  if (!c1) {
    // Only the first non-empty key is tried; if it is unreadable, the accent comes next.
    for (const auto& k : l.Keys) {
      if (k.empty()) continue;
      c1 = readColor(k);
      break;
    }
  }
  if (!c1) c1 = readColor(scene_->Accent);
  leds_.c1 = c1 ? *c1 : gfx::Hex("#22D3EE", kWhite);
  leds_.c2 = gfx::Hex(l.Color2, gfx::Hex("#A78BFA", kWhite));

  leds_.bind = l.Bind;
  leds_.speed = l.Speed > 0 ? l.Speed : 1;
  // Zero or anything above 1 means full brightness; tiny values are raised to 0.05.
  leds_.bright = (l.Brightness <= 0 || l.Brightness > 1) ? 1 : std::max(l.Brightness, 0.05);
  // Smoothed section levels restart with each scene.
  leds_.level.clear();
  leds_.zones.clear();
  for (const auto& z : l.Zones) {
    ledZone out;
    for (int64_t k : z.Keys) {
      // Scene keys count from 1 to 12; they are stored from 0, and any others are dropped.
      if (k >= 1 && k <= kKeys) out.keys.push_back(k - 1);
    }
    out.color = gfx::Hex(z.Color, leds_.c1);
    out.bind = z.Bind;
    out.max = z.Max > 0 ? z.Max : 100;
    leds_.zones.push_back(std::move(out));
  }
  if (leds_.effect == "sections" && leds_.zones.empty()) {
    auto zone = [](std::vector<int64_t> keys, ledColor c) {
      ledZone z;
      z.keys = std::move(keys);
      z.color = c;
      return z;
    };
    // Without zones, sections splits the pad into three column pairs covering both rows.
    leds_.zones = {zone({0, 1, 6, 7}, leds_.c1), zone({2, 3, 8, 9}, leds_.c2),
                   zone({4, 5, 10, 11}, gfx::Mix(leds_.c1, leds_.c2, 0.5))};
  }
}

bool Engine::lightsActive() const {
  // With the pad away nothing can be lit; the first step after it is back wakes the lights.
  if (!leds_.overlay.has_value() && (leds_.effect.empty() || mode_.Kind != "scene")) return false;
  return dev_->Connected();
}

// Returns when it next wants to run. A pad that is away or busy, or the gap since the last frame
// not yet over, sends nothing.
base::MonoTime Engine::ledTick() {
  const base::MonoTime n = now();
  // No frame can go before the gap has passed: the loop need not wake until then.
  const base::MonoTime soon = n + kLightsEvery;
  if (!dev_->Connected()) return soon;
  if (busyDevice* b = asBusy(dev_); b != nullptr && b->Busy()) return soon;
  const display::Settings set = Settings();
  const bool scene = mode_.Kind == "scene";
  base::Duration gap = kGap;
  if (scene && canvas_) gap = set.CalmLights ? base::Duration(kCalmGap) : kCanvasGap;
  if (leds_.sentAt != base::MonoTime{} && n - leds_.sentAt < gap) return leds_.sentAt + gap;
  // Overlays are dropped over scenes when screen lights are off.
  if (scene && !set.ScreenLights) {
    leds_.overlay.reset();
    return soon;
  }

  std::vector<ledColor> colors;
  // An overlay takes precedence over the effect; one that has ended is dropped, and the scene's
  // lights are put back.
  if (leds_.overlay && set.LedFx) {
    if (n > leds_.overlay->until) {
      leds_.overlay.reset();
      ledRestore();
      return soon;
    }
    colors = overlayColors(*leds_.overlay, n);
  } else if (!leds_.effect.empty() && set.LedFx && scene) {
    // A templated colour is rendered again on every tick, so it follows live values; an unreadable
    // result keeps the previous colour.
    if (scene_ && scene_->LEDs && scene_->LEDs->Color.find("{{") != std::string::npos) {
      leds_.c1 = gfx::Hex(data::Render(scene_->LEDs->Color, values()), leds_.c1);
    }
    data::Store* st = store_;
    colors = effectColors(leds_, n, [st](std::string_view key) {
      if (st == nullptr) return 0.0;
      return st->Number(key).value_or(0.0);
    });
  } else {
    return soon;
  }
  // An unknown effect sends nothing.
  if (colors.empty()) return soon;

  std::vector<std::string> hex;
  std::string joined;
  for (const auto& c : colors) {
    hex.push_back(c.HexString());
    if (!joined.empty()) joined += ",";
    joined += hex.back();
  }
  // An unchanged frame is not sent, and sentAt is not moved.
  if (joined == leds_.last) {
    // A meter moves with its value alone: it is looked at again with the step, like the screen.
    const bool timeless = !leds_.overlay && leds_.effect == "meter";
    return timeless ? kLightsAtStep : soon;
  }
  leds_.last = joined;
  // Marks that lights were sent, so ledRestore knows something needs undoing.
  leds_.dirty = true;
  leds_.sentAt = n;
  // Grid layout for scenes off the canvas and for notify; otherwise the frame is full-screen.
  const bool grid = (scene && scene_ && !canvas_) || mode_.Kind == "notify";
  // Lights are not screen frames: not counted, and a failure only costs this one frame.
  (void)dev_->SendCus(LEDFrame(hex, grid));
  return n + gap;
}

// Clearing last makes the next frame go out even if it matches the one before.
void Engine::ledRestore() {
  leds_.last.clear();
  if (!leds_.dirty) return;
  const std::string& m = mode_.Kind;
  if (m == "off" || m == "idle" || m == "nowplaying") {
    (void)dev_->SendCus(StopFrame());
    leds_.dirty = false;
    return;
  }
  if (m != "scene" || !Settings().ScreenLights) return;
  if (scene_ && scene_->LEDs && scene_->LEDs->On) {
    // A scene effect repaints itself on the next tick; only static keys are sent again here.
    if (leds_.effect.empty()) (void)dev_->SendCus(LEDFrame(scene_->LEDs->Keys, !canvas_));
    leds_.dirty = false;
    return;
  }
  (void)dev_->SendCus(StopFrame());
  applied_ = false;
  leds_.dirty = false;
}

}  // namespace vantorel::display
