/*
 * Maps a graphic's value to a frame and lists the values whose pictures are prepared ahead of
 * time. A frame holds three things: a key naming one picture, the value that picture is drawn
 * from, and a Live flag for graphics drawn fresh each time. frameFor applies defaults to its copy
 * of the spec and then branches on the kind. It snaps each input to one canonical value by
 * clamping, quantising, or matching it to a known word, so many inputs share one key. eagerValues
 * lists those canonical values kind by kind. Each one is meant to map back to its own key through
 * frameFor, so a change to one function needs the matching change in the other.
 */
#include "display/graphic_frames.h"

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

namespace vantorel::display {

namespace {

// The pet's poses in the order their pictures are prepared ("idle" first).
constexpr std::array<std::string_view, 14> kPoses = {
    "idle",  "swingl", "swingr", "blink", "wave", "scratch", "eat",
    "happy", "love",   "dance",  "sleep", "sad",  "hungry",  "yawn"};

// Badge pictures prepared ahead: every count the frame key tells apart (100 draws "99+"), so
// a count never lacks its picture on the pad.
constexpr int kBadgeEager = 101;
// Used both to fold a planet's phase into 0..7 and to list the eight eager planet values.
constexpr int kPlanetPhases = 8;

// NaN and the infinities fail isfinite, so a range built from them never counts as whole.
bool whole(double d) { return std::isfinite(d) && d == std::floor(d); }

// Whole numbers over a small range: one picture per number.
bool integerDomain(const gfx::Spec& s) {
  // Example: the range 0..59 gives d = 59 and qualifies. The range 5..5 gives d = 0 and fails, so
  // such a number falls through to the live text path.
  const double d = s.Max - s.Min;
  // Only an unset format or the "02" format passes, with no decimals. Any other format or any
  // decimals leave the value to the formatted-text path.
  return (s.Format.empty() || s.Format == "02") && s.Decimals == 0 && whole(d) && d > 0 && d <= 400;
}

// Only the number is set; Str stays empty.
gfx::Value number(double n) {
  gfx::Value v;
  v.Num = n;
  v.HasNum = true;
  return v;
}

// HasNum stays false, so the value is pure text.
gfx::Value text(std::string s) {
  gfx::Value v;
  v.Str = std::move(s);
  return v;
}

// The match is exact and case-sensitive. Any other name, including an empty one, falls back to
// "idle", the first pose.
std::string poseName(std::string_view s) {
  for (auto p : kPoses) {
    if (p == s) return std::string(p);
  }
  return "idle";
}

// The match ignores ASCII case but returns the table's own spelling, so "working" keys as
// "Working". An unknown or empty word maps to the table's first word.
std::string aiWord(std::string_view s) {
  for (const auto& w : gfx::AIStateWords()) {
    if (base::EqualFoldASCII(w, s)) return w;
  }
  return gfx::AIStateWords().front();
}

// Each byte once: repeats would only draw the same picture again.
std::string uniqueBytes(const std::string& s) {
  std::string out;
  // The array is indexed by unsigned char, so bytes above 127 land in 128..255. The first
  // occurrence keeps its place: "wrw" gives "wr".
  std::array<bool, 256> seen{};
  for (unsigned char c : s) {
    if (seen[c]) continue;
    seen[c] = true;
    out.push_back(char(c));
  }
  return out;
}

}  // namespace

// An explicit Steps of 1 or more wins, capped at 400 (1000 becomes 400). Otherwise a whole span of
// at most 200 gives one step per unit (0..100 gives 100), and anything else gets 100 steps. S
// steps yield S + 1 levels.
int64_t quantSteps(const gfx::Spec& s) {
  if (s.Steps >= 1) return std::min<int64_t>(s.Steps, 400);
  const double d = s.Max - s.Min;
  if (s.Decimals == 0 && whole(d) && d > 0 && d <= 200) return int64_t(d);
  return 100;
}

// The spec is taken by value, so Defaults only changes this copy.
PictureFrame frameFor(gfx::Spec spec, const gfx::Value& value) {
  spec.Defaults();
  const std::string& k = spec.Kind;
  // This is the rounded number, or 0 without one; the pulse and badge kinds use it.
  const int64_t n = value.HasNum ? base::SafeRound(value.Num) : 0;
  PictureFrame f;
  // Static kinds draw one picture whatever the value, so the frame value stays empty.
  if (k == "art" || k == "label" || k == "jungle") {
    f.Key = "static";
    return f;
  }
  // The key stays empty: the picture is drawn each time from the value and its history.
  if (k == "spark") {
    f.Live = true;
    f.Value = value;
    return f;
  }
  if (k == "state") {
    const std::string t = gfx::stateText(value);
    // With no states listed, the key carries the text itself and the frame is live.
    if (spec.States.empty()) {
      f.Key = "s:" + t;
      f.Live = true;
      f.Value = text(t);
      return f;
    }
    // The frame value is the chosen state's match, not the raw text, so every input that picks one
    // state draws one picture.
    const gfx::PickedState picked = gfx::PickState(spec, t);
    f.Key = "s" + std::to_string(picked.Index);
    f.Value = text(picked.Match);
    return f;
  }
  if (k == "pulse") {
    // The number is clamped to 0..PulseFrames-1; for example, -4 gives "p0".
    const int64_t v = std::clamp<int64_t>(n, 0, gfx::PulseFrames(spec) - 1);
    f.Key = "p" + std::to_string(v);
    f.Value = number(double(v));
    return f;
  }
  if (k == "badge") {
    // The clamp keeps the count in 0..100, so 150 gives "n100", the same frame as 100.
    const int64_t v = std::clamp<int64_t>(n, 0, 100);
    f.Key = "n" + std::to_string(v);
    f.Value = number(double(v));
    return f;
  }
  if (k == "digit") {
    const std::string key = gfx::DigitKey(value.Str, spec);
    f.Key = "d" + key;
    f.Value = text(key);
    return f;
  }
  // A meter with no number gets the "na" frame and keeps the value as it is.
  if (gfx::IsMeter(k)) {
    if (!value.HasNum) {
      f.Key = "na";
      f.Value = value;
      return f;
    }
    const int64_t S = quantSteps(spec);
    const double span = spec.Max - spec.Min;
    // Worked example: for 0..100 with S = 100, the value 42.4 gives 0.424 * 100 = 42.4, which
    // rounds to q42. clamp01 keeps q in 0..S.
    const int64_t q = base::SafeRound(gfx::clamp01((value.Num - spec.Min) / span) * double(S));
    f.Key = "q" + std::to_string(q);
    // The frame value is the level itself (q42 becomes 42), so feeding it back to frameFor gives
    // the same q.
    f.Value = number(spec.Min + double(q) * span / double(S));
    return f;
  }
  if (k == "monkey") {
    const std::string pose = poseName(value.Str);
    f.Key = "m" + pose;
    f.Value = text(pose);
    return f;
  }
  if (k == "planet") {
    // The phase the planet draws: the integer part, not the rounded value.
    const int v = (gfx::PlanetPhase(value.HasNum ? value.Num : 0) + kPlanetPhases) % kPlanetPhases;
    f.Key = "pl" + std::to_string(v);
    f.Value = number(double(v));
    return f;
  }
  if (k == "aistate") {
    const std::string word = aiWord(value.Str);
    f.Key = "a" + word;
    f.Value = text(word);
    return f;
  }
  if (k == "segment") {
    const auto [a, b] = gfx::ParseSegment(value.Str);
    // Both parts are joined into the key, and the value is rebuilt by SegmentValue, so " 3 , 12"
    // and its tidy form share the frame "s3_9".
    f.Key = "s" + std::to_string(a) + "_" + std::to_string(b);
    f.Value = text(gfx::SegmentValue(a, b));
    return f;
  }
  if (k == "weather") {
    const std::string key = gfx::WeatherIconKey(value.Str);
    f.Key = "w" + key;
    f.Value = text(key);
    return f;
  }
  if (k == "statusicon" || k == "statusword") {
    // StatusByID resolves the text to a known status, and the key uses that status's ID, so an
    // unknown status shares the fallback's picture.
    const std::string id = gfx::StatusByID(value.Str).ID;
    f.Key = "o" + id;
    f.Value = text(id);
    return f;
  }
  if (value.HasNum && integerDomain(spec)) {
    // The value is clamped into the range and then rounded: 7.6 gives i8, and 75 on 0..59 gives
    // i59.
    const int64_t v = base::SafeRound(std::clamp(value.Num, spec.Min, spec.Max));
    f.Key = "i" + std::to_string(v);
    f.Value = number(double(v));
    return f;
  }
  if (value.HasNum) {
    // The key is the formatted text plus its unit, but the frame is live, so it is drawn from the
    // raw value.
    auto [t, unit] = spec.FormatValue(value.Num, true);
    f.Key = "t:" + t + unit;
    f.Live = true;
    f.Value = value;
    return f;
  }
  if (!value.Str.empty()) {
    f.Key = "t:" + value.Str;
    f.Live = true;
    f.Value = value;
    return f;
  }
  // With neither a number nor text, the frame is "na" and holds the empty value.
  f.Key = "na";
  f.Value = value;
  return f;
}

// The order of the list matters, because Prerender returns picture names in this same order.
std::vector<gfx::Value> eagerValues(gfx::Spec spec) {
  spec.Defaults();
  const std::string& k = spec.Kind;
  std::vector<gfx::Value> out;
  if (gfx::IsMeter(k)) {
    const int64_t S = quantSteps(spec);
    const double span = spec.Max - spec.Min;
    out.reserve(size_t(S) + 2);
    // The empty value comes first and stands for the "na" frame of a value with no number.
    out.push_back(gfx::Value{});
    // The loop includes S, giving S + 1 levels: 0..100 yields 101 levels plus the empty value, 102
    // in all.
    for (int64_t i = 0; i <= S; ++i) out.push_back(number(spec.Min + double(i) * span / double(S)));
  } else if (k == "label" || k == "jungle") {
    // Only label and jungle get one empty value here; art yields nothing.
    out.push_back(gfx::Value{});
  } else if (k == "pulse") {
    for (int64_t i = 0; i < gfx::PulseFrames(spec); ++i) out.push_back(number(double(i)));
  } else if (k == "state") {
    // Each listed state gets its match. A state with no states listed yields nothing, because
    // those frames are live.
    for (const auto& s : spec.States) out.push_back(text(s.Match));
  } else if (k == "badge") {
    for (int i = 0; i < kBadgeEager; ++i) out.push_back(number(i));
  } else if (k == "digit") {
    const std::string letters = uniqueBytes(spec.DigitVariants());
    // The blank: a character outside the set, or a tile beyond the text.
    const std::string chars = uniqueBytes(spec.DigitCharset() + " ");
    out.reserve(letters.size() * chars.size());
    for (char l : letters) {
      for (char c : chars) out.push_back(text(std::string{l, c}));
    }
  } else if (k == "number") {
    // Only whole ranges up to 120 wide are listed: 0..59 gives 60 values. The range 0..150 still
    // gets "i" keys from frameFor, but they are drawn only when first needed.
    if (integerDomain(spec) && spec.Max - spec.Min <= 120) {
      const int64_t span = int64_t(spec.Max - spec.Min);
      for (int64_t i = 0; i <= span; ++i) out.push_back(number(spec.Min + double(i)));
    }
  } else if (k == "planet") {
    for (int i = 0; i < kPlanetPhases; ++i) out.push_back(number(i));
  } else if (k == "monkey") {
    for (auto p : kPoses) out.push_back(text(std::string(p)));
  } else if (k == "aistate") {
    for (const auto& w : gfx::AIStateWords()) out.push_back(text(w));
  } else if (k == "segment") {
    // Both parts run 0..9, giving 100 segment values.
    for (int a = 0; a <= 9; ++a) {
      for (int b = 0; b <= 9; ++b) out.push_back(text(gfx::SegmentValue(a, b)));
    }
  } else if (k == "weather") {
    for (auto w : gfx::weatherKeys) out.push_back(text(std::string(w)));
  } else if (k == "statusicon" || k == "statusword") {
    for (const auto& s : gfx::statusDefs()) out.push_back(text(s.ID));
  }
  return out;
}

}  // namespace vantorel::display
