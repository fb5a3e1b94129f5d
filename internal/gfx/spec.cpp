#include "gfx/spec.h"

#include "base/json.h"

namespace vantorel::gfx {

namespace json = base::json;

std::string Spec::DigitVariants() const { return Variants.empty() ? "w" : Variants; }
std::string Spec::DigitCharset() const { return Chars.empty() ? "0123456789" : Chars; }

json::Value StateToJSON(const State& s) {
  json::Value v = json::Record({{"match", s.Match}, {"label", s.Label}, {"color", s.Color}});
  if (!s.Icon.empty()) v.AsObject().Append("icon", s.Icon);
  return v;
}

json::Value SpecToJSON(const Spec& s) {
  json::Object o(true);
  auto text = [&](const char* k, const std::string& x) {
    if (!x.empty()) o.Append(k, x);
  };
  auto num = [&](const char* k, double x) {
    if (x != 0) o.Append(k, x);
  };
  auto integer = [&](const char* k, int64_t x) {
    if (x != 0) o.Append(k, x);
  };
  auto flag = [&](const char* k, bool x) {
    if (x) o.Append(k, true);
  };
  o.Append("kind", s.Kind);
  text("bind", s.Bind);
  text("bind2", s.Bind2);
  text("label", s.Label);
  text("unit", s.Unit);
  o.Append("min", s.Min);
  o.Append("max", s.Max);
  integer("decimals", s.Decimals);
  text("format", s.Format);
  text("color", s.Color);
  text("color2", s.Color2);
  text("textColor", s.TextC);
  text("mutedColor", s.MutedC);
  text("bg", s.Bg);
  flag("card", s.Card);
  num("warn", s.Warn);
  num("crit", s.Crit);
  text("icon", s.Icon);
  if (!s.States.empty()) {
    json::Array a;
    for (const auto& st : s.States) a.push_back(StateToJSON(st));
    o.Append("states", std::move(a));
  }
  integer("window", s.Window);
  integer("steps", s.Steps);
  num("fontSize", s.FontSize);
  text("align", s.Align);
  flag("bare", s.Bare);
  integer("refresh", s.Refresh);
  integer("tiles", s.Tiles);
  integer("tile", s.Tile);
  flag("end", s.End);
  text("variants", s.Variants);
  text("chars", s.Chars);
  return json::Value(std::move(o));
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
  if (f.Has("states") == json::Presence::Present) {
    std::vector<State> states;
    f.Array("states", [&](const json::Value& e, const std::string& p) -> base::Status {
      State st;
      json::Fields sf(e, p);
      sf.Get("match", st.Match).Get("label", st.Label).Get("color", st.Color).Get("icon", st.Icon);
      if (!sf.ok()) return sf.Status();
      states.push_back(std::move(st));
      return base::Ok();
    });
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
