/*
 * Maps a widget's spec and current value to a Frame: a key naming the picture to show, the value
 * to draw it from, and a Live flag for pictures keyed by free text or not keyed at all. FrameOf
 * and EagerValues apply the spec defaults, find the kind, and call its frame function
 * (frames::plain when the kind or its function is missing) or its eager function (nothing when
 * missing). Most frame functions quantise or normalise the value into a small set, so equal keys
 * draw equal pictures. The set functions list values, built with the same formulas, whose pictures
 * can be drawn ahead.
 */
#include "gfx/frames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "base/text.h"
#include "gfx/ai_state.h"
#include "gfx/color.h"
#include "gfx/dial_pulse.h"
#include "gfx/digit.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"
#include "gfx/planet.h"
#include "gfx/segment.h"
#include "gfx/state_badge.h"
#include "gfx/status.h"
#include "gfx/weather.h"

namespace vantorel::gfx {

namespace {

// The pet's poses in the order their pictures are prepared ("idle" first).
constexpr std::array<std::string_view, 14> kPoses = {
    "idle",  "swingl", "swingr", "blink", "wave", "scratch", "eat",
    "happy", "love",   "dance",  "sleep", "sad",  "hungry",  "yawn"};

// Badge pictures prepared ahead: every count the frame key tells apart (100 draws "99+"), so
// a count never lacks its picture on the pad.
constexpr int kBadgeEager = 101;
// Both planet and planetSet use this count, so every planet key has a prepared value.
constexpr int kPlanetPhases = 8;

// Rejects infinities and NaN as well as fractions.
bool whole(double d) { return std::isfinite(d) && d == std::floor(d); }

// Whole numbers over a small range: one picture per number.
bool integerDomain(const Spec& s) {
  const double d = s.Max - s.Min;
  // A span of whole numbers up to 400 with no format beyond zero-padding: Min 0 and Max 59 give 60
  // pictures.
  return (s.Format.empty() || s.Format == "02") && s.Decimals == 0 && whole(d) && d > 0 && d <= 400;
}

Value number(double n) {
  Value v;
  v.Num = n;
  v.HasNum = true;
  return v;
}

Value text(std::string s) {
  Value v;
  v.Str = std::move(s);
  return v;
}

std::string poseName(std::string_view s) {
  for (auto p : kPoses) {
    if (p == s) return std::string(p);
  }
  return "idle";
}

// A case-insensitive match returns the word's canonical spelling; an unknown word becomes the
// first one.
std::string aiWord(std::string_view s) {
  for (const auto& w : AIStateWords()) {
    if (base::EqualFoldASCII(w, s)) return w;
  }
  return AIStateWords().front();
}

// Each byte once: repeats would only draw the same picture again.
std::string uniqueBytes(const std::string& s) {
  std::string out;
  std::array<bool, 256> seen{};
  for (unsigned char c : s) {
    if (seen[c]) continue;
    seen[c] = true;
    out.push_back(char(c));
  }
  return out;
}

}  // namespace

int64_t quantSteps(const Spec& s) {
  // An explicit Steps is capped at 400. Otherwise a whole span up to 200 gets one step per unit
  // (0..50 gives 50), and anything else gets 100.
  if (s.Steps >= 1) return std::min<int64_t>(s.Steps, 400);
  const double d = s.Max - s.Min;
  if (s.Decimals == 0 && whole(d) && d > 0 && d <= 200) return int64_t(d);
  return 100;
}

namespace frames {

namespace {

// A missing number counts as 0.
int64_t rounded(const Value& v) { return v.HasNum ? base::SafeRound(v.Num) : 0; }

Frame keyed(std::string key, Value v) {
  Frame f;
  f.Key = std::move(key);
  f.Value = std::move(v);
  return f;
}

}  // namespace

Frame plain(const Spec& spec, const Value& value) {
  if (value.HasNum && integerDomain(spec)) {
    // Clamped and rounded first, so in 0..59 the value 7.4 keys "i7" and draws 7, and 80 keys
    // "i59".
    const int64_t v = base::SafeRound(std::clamp(value.Num, spec.Min, spec.Max));
    return keyed("i" + std::to_string(v), number(double(v)));
  }
  Frame f;
  f.Value = value;
  if (value.HasNum) {
    // The key carries the formatted text and its unit, so values that format alike share a
    // picture.
    auto [t, unit] = spec.FormatValue(value.Num, true);
    f.Key = "t:" + t + unit;
    f.Live = true;
  } else if (!value.Str.empty()) {
    f.Key = "t:" + value.Str;
    f.Live = true;
  } else {
    f.Key = "na";
  }
  return f;
}

Frame still(const Spec&, const Value&) {
  Frame f;
  f.Key = "static";
  return f;
}

// No key: the picture is drawn from the value each time.
Frame live(const Spec&, const Value& value) {
  Frame f;
  f.Live = true;
  f.Value = value;
  return f;
}

Frame meter(const Spec& spec, const Value& value) {
  if (!value.HasNum) return keyed("na", value);
  const int64_t S = quantSteps(spec);
  const double span = spec.Max - spec.Min;
  // Clamping to 0..1 keeps q within 0..S. With Min 0, Max 10 and 10 steps, 3.26 gives q = 3, key
  // "q3", drawn as 3.
  const int64_t q = base::SafeRound(clamp01((value.Num - spec.Min) / span) * double(S));
  return keyed("q" + std::to_string(q), number(spec.Min + double(q) * span / double(S)));
}

Frame state(const Spec& spec, const Value& value) {
  const std::string t = stateText(value);
  // Without a state list the text itself is the key and the frame is live. With a list, the key is
  // the picked index, and the matched text is drawn.
  if (spec.States.empty()) {
    Frame f = keyed("s:" + t, text(t));
    f.Live = true;
    return f;
  }
  const PickedState picked = PickState(spec, t);
  return keyed("s" + std::to_string(picked.Index), text(picked.Match));
}

Frame pulse(const Spec& spec, const Value& value) {
  const int64_t v = std::clamp<int64_t>(rounded(value), 0, PulseFrames(spec) - 1);
  return keyed("p" + std::to_string(v), number(double(v)));
}

Frame badge(const Spec&, const Value& value) {
  // Counts clamp to 0..100, the same range badgeSet prepares.
  const int64_t v = std::clamp<int64_t>(rounded(value), 0, 100);
  return keyed("n" + std::to_string(v), number(double(v)));
}

Frame digit(const Spec& spec, const Value& value) {
  // Through DigitKey, "x5" and "w5" share one key when 'x' is not a variant.
  const std::string key = DigitKey(value.Str, spec);
  return keyed("d" + key, text(key));
}

Frame monkey(const Spec&, const Value& value) {
  const std::string pose = poseName(value.Str);
  return keyed("m" + pose, text(pose));
}

Frame planet(const Spec&, const Value& value) {
  // The phase the planet draws: the integer part, not the rounded value.
  const int v = (PlanetPhase(value.HasNum ? value.Num : 0) + kPlanetPhases) % kPlanetPhases;
  return keyed("pl" + std::to_string(v), number(double(v)));
}

Frame aistate(const Spec&, const Value& value) {
  const std::string word = aiWord(value.Str);
  return keyed("a" + word, text(word));
}

Frame segment(const Spec&, const Value& value) {
  const auto [a, b] = ParseSegment(value.Str);
  // The drawn text is rebuilt by SegmentValue from the parsed pair, so inputs parsing to the same
  // pair share one picture.
  return keyed("s" + std::to_string(a) + "_" + std::to_string(b), text(SegmentValue(a, b)));
}

Frame weather(const Spec&, const Value& value) {
  const std::string key = WeatherIconKey(value.Str);
  return keyed("w" + key, text(key));
}

Frame status(const Spec&, const Value& value) {
  const std::string id = StatusByID(value.Str).ID;
  return keyed("o" + id, text(id));
}

std::vector<Value> meterSet(const Spec& spec) {
  const int64_t S = quantSteps(spec);
  const double span = spec.Max - spec.Min;
  std::vector<Value> out;
  out.reserve(size_t(S) + 2);
  // Value{} comes first for the "na" frame. Then come S + 1 values computed with the same formula
  // as meter, so each q0..qS key has its value.
  out.push_back(Value{});
  for (int64_t i = 0; i <= S; ++i) out.push_back(number(spec.Min + double(i) * span / double(S)));
  return out;
}

std::vector<Value> blankSet(const Spec&) { return {Value{}}; }

std::vector<Value> pulseSet(const Spec& spec) {
  std::vector<Value> out;
  for (int64_t i = 0; i < PulseFrames(spec); ++i) out.push_back(number(double(i)));
  return out;
}

std::vector<Value> stateSet(const Spec& spec) {
  std::vector<Value> out;
  for (const auto& s : spec.States) out.push_back(text(s.Match));
  return out;
}

std::vector<Value> badgeSet(const Spec&) {
  std::vector<Value> out;
  for (int i = 0; i < kBadgeEager; ++i) out.push_back(number(i));
  return out;
}

std::vector<Value> digitSet(const Spec& spec) {
  const std::string letters = uniqueBytes(spec.DigitVariants());
  // The blank: a character outside the set, or a tile beyond the text.
  const std::string chars = uniqueBytes(spec.DigitCharset() + " ");
  std::vector<Value> out;
  out.reserve(letters.size() * chars.size());
  for (char l : letters) {
    for (char c : chars) out.push_back(text(std::string{l, c}));
  }
  return out;
}

std::vector<Value> numberSet(const Spec& spec) {
  std::vector<Value> out;
  // Only spans up to 120 are prepared here, narrower than integerDomain's 400, so spans of
  // 121..400 are still keyed by number but have nothing listed ahead.
  if (integerDomain(spec) && spec.Max - spec.Min <= 120) {
    const int64_t span = int64_t(spec.Max - spec.Min);
    for (int64_t i = 0; i <= span; ++i) out.push_back(number(spec.Min + double(i)));
  }
  return out;
}

std::vector<Value> planetSet(const Spec&) {
  std::vector<Value> out;
  for (int i = 0; i < kPlanetPhases; ++i) out.push_back(number(i));
  return out;
}

std::vector<Value> monkeySet(const Spec&) {
  std::vector<Value> out;
  for (auto p : kPoses) out.push_back(text(std::string(p)));
  return out;
}

std::vector<Value> aistateSet(const Spec&) {
  std::vector<Value> out;
  for (const auto& w : AIStateWords()) out.push_back(text(w));
  return out;
}

std::vector<Value> segmentSet(const Spec&) {
  std::vector<Value> out;
  // 10 × 10 = 100 pairs.
  for (int a = 0; a <= 9; ++a) {
    for (int b = 0; b <= 9; ++b) out.push_back(text(SegmentValue(a, b)));
  }
  return out;
}

std::vector<Value> weatherSet(const Spec&) {
  std::vector<Value> out;
  for (auto w : weatherKeys) out.push_back(text(std::string(w)));
  return out;
}

std::vector<Value> statusSet(const Spec&) {
  std::vector<Value> out;
  for (const auto& s : statusDefs()) out.push_back(text(s.ID));
  return out;
}

}  // namespace frames

Frame FrameOf(Spec spec, const Value& value) {
  // The spec is taken by value, so applying defaults here leaves the caller's copy untouched.
  spec.Defaults();
  const Kind* k = FindKind(spec.Kind);
  return (k != nullptr && k->frame != nullptr ? k->frame : frames::plain)(spec, value);
}

std::vector<Value> EagerValues(Spec spec) {
  spec.Defaults();
  const Kind* k = FindKind(spec.Kind);
  // Kinds without an eager function, or unknown kinds, prepare nothing ahead.
  if (k == nullptr || k->eager == nullptr) return {};
  return k->eager(spec);
}

}  // namespace vantorel::gfx
