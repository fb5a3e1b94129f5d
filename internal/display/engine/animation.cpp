// Which number a graphic is drawn with at each push: pulses step through their frames, gauges
// ease towards a new value, and canvas screens ignore jitter below most of a step.
#include <cmath>

#include "data/store.h"
#include "display/engine/engine.h"
#include "display/graphic_frames.h"
#include "display/picture_cache.h"
#include "gfx/dial_pulse.h"
#include "gfx/kinds.h"

namespace vantorel::display {

namespace {

// Wraps a plain number as a graphic value with HasNum set.
gfx::Value number(double n) {
  gfx::Value v;
  v.Num = n;
  v.HasNum = true;
  return v;
}

}  // namespace

// Empty when the engine has no store; the lambda holds the store pointer, not the engine.
std::function<std::vector<double>(std::string_view, int64_t)> Engine::history() const {
  if (store_ == nullptr) return nullptr;
  data::Store* st = store_;
  return [st](std::string_view key, int64_t n) { return st->History(key, n); };
}

gfx::Value Engine::animatedValue(int64_t i, const gfx::Spec& spec, bool canvas) {
  const gfx::Value v = graphicValue(values(), history(), spec);
  const std::string a = Settings().anim();
  if (spec.Kind == "pulse") {
    const int64_t n = gfx::pulseSteps(spec);
    const double x = v.HasNum ? v.Num : 0;
    // A value of 70 and up takes level 3, 35 and up level 2, else level 1, and each level owns its
    // own band of n frames. With 12 steps and a value of 80, successive pushes give 27, 30, 33,
    // 24.
    const int64_t level = x >= 70 ? 3 : (x >= 35 ? 2 : 1);
    int64_t& ph = phase_[i];
    // The phase moves only on a push with animation on, and never on a canvas.
    if (animStep_ && a != "off" && !canvas) ph = (ph + level) % n;
    return number(double(n * (level - 1) + ph));
  }
  if (!gfx::IsMeter(spec.Kind)) return v;
  if (v.HasNum && a == "smooth") {
    gfx::Spec s = spec;
    s.Defaults();
    const double t = std::clamp(v.Num, std::min(s.Min, s.Max), std::max(s.Min, s.Max));
    auto it = ease_.find(i);
    if (it != ease_.end() && !std::isnan(it->second)) {
      const double m = it->second;
      if (!animStep_) return number(m);
      // Each push halves the gap, then snaps to the target once the rest is under half a
      // quantization step: going from 20 towards 80 runs 50, 65, 72.5 and on to 80.
      const double next = m + (t - m) * 0.5;
      const double half = (s.Max - s.Min) / double(quantSteps(s)) / 2;
      const double r = half > std::abs(t - next) ? t : next;
      it->second = r;
      return number(r);
    }
    // A first value, or one after a NaN entry, is drawn directly.
    ease_[i] = t;
    return number(t);
  }
  ease_.erase(i);
  if (v.HasNum && canvas) return steady(i, spec, v);
  return v;
}

// Rounds to the nearest step and keeps the held number until the value moves at least three
// quarters of a step away. With steps of 1 and 50 held, 50.6 stays 50 and 50.8 becomes 51.
gfx::Value Engine::steady(int64_t i, const gfx::Spec& spec, const gfx::Value& v) {
  gfx::Spec s = spec;
  s.Defaults();
  const double step = (s.Max - s.Min) / double(quantSteps(s));
  // Catches a zero, negative or NaN step.
  if (!(step > 0)) return v;
  const std::string key = std::to_string(i) + "|" + spec.Bind;
  const double x = std::clamp(v.Num, s.Min, s.Max);
  auto it = held_.find(key);
  if (it != held_.end() && 0.75 * step > std::abs(x - it->second)) return number(it->second);
  const double r = s.Min + step * std::round((x - s.Min) / step);
  held_[key] = r;
  return number(r);
}

bool Engine::hasAnimated() const {
  const auto view = drawnView();
  const Scene& drawn = *view;
  for (const auto& w : drawn.Widgets) {
    if (w.Type == "graphic" && w.Graphic && w.Graphic->Kind == "pulse") return true;
  }
  return false;
}

// True while another push would change the picture: any pulse, or under smooth an eased meter
// still more than 1e-9 away from the store's live number.
bool Engine::animating() {
  const std::string a = Settings().anim();
  if (a == "off" || !scene_) return false;
  if (hasAnimated()) return true;
  if (a != "smooth") return false;
  if (store_ == nullptr) return false;
  const auto view = drawnView();
  const Scene& drawn = *view;
  for (const auto& [i, m] : ease_) {
    if (i < 0 || size_t(i) >= drawn.Widgets.size()) continue;
    const Widget& w = drawn.Widgets[size_t(i)];
    if (!w.Graphic) continue;
    auto n = store_->Number(w.Graphic->Bind);
    if (n && std::abs(*n - m) > 1e-9) return true;
  }
  return false;
}

}  // namespace vantorel::display
