/*
 * Implements the Spec helpers the graphic kinds share and the JSON form of a graphic. Defaults
 * fills what a scene left unset. FormatValue and colors turn the live number into header text and
 * a colour pair, with critical checked before warning. SpecToJSON and SpecFromJSON walk the same
 * keys in the same order, with the states array between icon and window.
 */
#include "gfx/spec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "base/text.h"
#include "gfx/palette.h"

namespace vantorel::gfx {

namespace json = base::json;

namespace {

// The fallback Hex gets for Color; the same colour Defaults writes into an empty Color.
constexpr RGB kDefaultAccent = Hex("#22D3EE", black);
constexpr RGB kTrackTint = Hex("#1E293B", black);

// More digits than a double holds only print noise, and a scene must not ask for megabytes.
constexpr int64_t kMaxDecimals = 15;

// Goes through long long so the %lld conversions match the argument on every platform; 32 bytes
// hold any 64-bit decimal with its sign.
std::string printInt(const char* format, int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, static_cast<long long>(v));
  return buf;
}

}  // namespace

void Spec::Defaults() {
  if (Color.empty()) Color = "#22D3EE";
  // Spark and number keep an equal range: there it means "scale to the data".
  if (Min == Max && Kind != "spark" && Kind != "number") {
    Min = 0;
    Max = 100;
  }
  if (Kind == "spark" && Window <= 0) Window = 60;
}

std::pair<std::string, std::string> Spec::FormatValue(double x, bool has_num) const {
  if (!has_num) return {"--", Unit};
  // Rounded, then padded to two digits: 7 prints "07".
  if (Format == "02") return {printInt("%02lld", base::SafeRound(x)), Unit};
  if (Format == "bytes" || Format == "rate") {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    size_t u = 0;
    // Divides by 1024 until the value is below 1024 or the unit is TB. For example, 1536 gives 1.5
    // KB and 150000 gives 146.48 KB, printed "146". Plain bytes and values of 100 or more print no
    // decimals.
    while (std::fabs(x) >= 1024 && u + 1 < std::size(kUnits)) {
      x /= 1024;
      ++u;
    }
    std::string text = base::FormatFixed(x, u == 0 || x >= 100 ? 0 : 1);
    std::string unit = kUnits[u];
    if (Format == "rate") unit += "/s";
    return {std::move(text), std::move(unit)};
  }
  if (Format == "duration") {
    // Whole seconds split into days, hours within the day and minutes within the hour: 90061 gives
    // "1d 1h", 3725 gives "1h 2m" and 125 gives "2m 5s".
    const int64_t s = base::SafeInt(x);
    const int64_t days = s / 86400;
    const int64_t total_hours = s / 3600;
    const int64_t hours = total_hours - 24 * days;
    const int64_t minutes = s / 60 - 60 * total_hours;
    std::string text;
    if (days > 0) {
      text = printInt("%lld", days) + "d " + printInt("%lld", hours) + "h";
    } else if (hours <= 0) {
      text = printInt("%lld", minutes) + "m " + printInt("%lld", s % 60) + "s";
    } else {
      text = printInt("%lld", hours) + "h " + printInt("%lld", minutes) + "m";
    }
    return {std::move(text), ""};
  }
  // Decimals is clamped to 0..15, so a negative count prints no decimals.
  const int decimals = int(std::clamp<int64_t>(Decimals, 0, kMaxDecimals));
  return {base::FormatFixed(x, decimals), Unit};
}

std::pair<RGB, RGB> Spec::colors(double x, bool has_num) const {
  const RGB main = Hex(Color, kDefaultAccent);
  // Without color2, the second colour is the main one mixed a quarter of the way to white.
  const RGB second = Hex(Color2, Mix(main, white, 0.25));
  if (has_num) {
    // Critical wins when both thresholds are reached. A threshold of 0 is off, and without a
    // number the main pair is kept.
    if (Crit != 0 && x >= Crit) return {critColor, critColor2};
    if (Warn != 0 && x >= Warn) return {warnColor, warnColor2};
  }
  return {main, second};
}

RGB Spec::trackColor(RGB c) const {
  // The base is the card top for a card and Bg otherwise; it goes 60% toward kTrackTint, then 16%
  // toward c.
  const RGB base = Card ? cardTop : Hex(Bg, black);
  return Mix(Mix(base, kTrackTint, 0.6), c, 0.16);
}

RGB Spec::textColor() const { return Hex(TextC, defaultText); }
RGB Spec::mutedColor() const { return Hex(MutedC, defaultMuted); }

double Spec::frac(double x, bool has_num) const {
  // An equal range gives 0 rather than dividing by zero. Otherwise the result is clamped, so Min
  // 0, Max 100 and x 150 give 1.
  if (!has_num || Max == Min) return 0;
  return clamp01((x - Min) / (Max - Min));
}

std::string Spec::DigitVariants() const { return Variants.empty() ? "w" : Variants; }
std::string Spec::DigitCharset() const { return Chars.empty() ? "0123456789" : Chars; }

json::Value StateToJSON(const State& s) {
  return json::RecordBuilder()
      .Add("match", s.Match)
      .Add("label", s.Label)
      .Add("color", s.Color)
      .Text("icon", s.Icon)
      .Done();
}

json::Value SpecToJSON(const Spec& s) {
  json::RecordBuilder b;
  b.Add("kind", s.Kind)
      .Text("bind", s.Bind)
      .Text("bind2", s.Bind2)
      .Text("label", s.Label)
      .Text("unit", s.Unit)
      .Add("min", s.Min)
      .Add("max", s.Max)
      .Int("decimals", s.Decimals)
      .Text("format", s.Format)
      .Text("color", s.Color)
      .Text("color2", s.Color2)
      .Text("textColor", s.TextC)
      .Text("mutedColor", s.MutedC)
      .Text("bg", s.Bg)
      .Flag("card", s.Card)
      .Num("warn", s.Warn)
      .Num("crit", s.Crit)
      .Text("icon", s.Icon);
  if (!s.States.empty()) {
    json::Array a;
    for (const auto& st : s.States) a.push_back(StateToJSON(st));
    b.Add("states", std::move(a));
  }
  return b.Int("window", s.Window)
      .Int("steps", s.Steps)
      .Num("fontSize", s.FontSize)
      .Text("align", s.Align)
      .Flag("bare", s.Bare)
      .Int("refresh", s.Refresh)
      .Int("tiles", s.Tiles)
      .Int("tile", s.Tile)
      .Flag("end", s.End)
      .Text("variants", s.Variants)
      .Text("chars", s.Chars)
      .Done();
}

base::Status SpecFromJSON(const json::Value& v, const std::string& path, Spec& out) {
  json::Fields f(v, path);
  f.Get("kind", out.Kind)
      .Get("bind", out.Bind)
      .Get("bind2", out.Bind2)
      .Get("label", out.Label)
      .Get("unit", out.Unit)
      .Get("min", out.Min)
      .Get("max", out.Max)
      .Get("decimals", out.Decimals)
      .Get("format", out.Format)
      .Get("color", out.Color)
      .Get("color2", out.Color2)
      .Get("textColor", out.TextC)
      .Get("mutedColor", out.MutedC)
      .Get("bg", out.Bg)
      .Get("card", out.Card)
      .Get("warn", out.Warn)
      .Get("crit", out.Crit)
      .Get("icon", out.Icon);
  // States are read only when the key is present. Each element must be an object, and a field
  // error comes back with that element's path.
  if (f.Has("states") == json::Presence::Present) {
    std::vector<State> states;
    f.Array("states", json::TypeDesc::Of(json::TypeDesc::Kind::Object),
            [&](const json::Value& e, const std::string& p) -> base::Status {
              State st;
              json::Fields sf(e, p);
              sf.Get("match", st.Match)
                  .Get("label", st.Label)
                  .Get("color", st.Color)
                  .Get("icon", st.Icon);
              if (!sf.ok()) return sf.Status();
              states.push_back(std::move(st));
              return base::Ok();
            });
    // out.States is replaced only when f holds no error, so a failed array leaves the states as
    // they were.
    if (f.ok()) out.States = std::move(states);
  }
  f.Get("window", out.Window)
      .Get("steps", out.Steps)
      .Get("fontSize", out.FontSize)
      .Get("align", out.Align)
      .Get("bare", out.Bare)
      .Get("refresh", out.Refresh)
      .Get("tiles", out.Tiles)
      .Get("tile", out.Tile)
      .Get("end", out.End)
      .Get("variants", out.Variants)
      .Get("chars", out.Chars);
  return f.Status();
}

}  // namespace vantorel::gfx
