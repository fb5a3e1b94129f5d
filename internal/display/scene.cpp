/*
 * Turns scene records to and from JSON, clamps a loaded scene to the pad's limits, and computes
 * where each widget lands on the 480-pixel-wide screen. ParseScene and SceneFromJSON read without
 * normalising. Normalize must run before CellRects, which relies on non-empty track lists, on
 * clamped rows, columns and spans, and on tracks in normTrack's form. In grid layout, Tracks turns
 * track texts into pixel sizes, spanOf sums a widget's tracks and cutTo trims the result to the
 * screen. Canvas layout uses each widget's own box instead.
 */
#include "display/scene.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/text.h"

namespace vantorel::display {

namespace json = base::json;

namespace {

// A decimal number with optional sign, fraction and exponent, filling the whole text.
std::optional<double> parseDecimal(std::string_view s) {
  // The sign is consumed here and applied at the end, because from_chars does not accept a leading
  // plus.
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  size_t start = i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  // An exponent needs at least one digit after its optional sign, so "1e" and "1e+" fail.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  // Anything left over, such as blanks or "px", rejects the whole text.
  if (i != s.size()) return std::nullopt;
  double v = 0;
  // Parsing starts after the sign, so from_chars only sees text that passed the checks above;
  // words such as "inf" or "nan" never get this far.
  auto [p, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow does not read.
    if (std::fabs(v) > 1) return std::nullopt;
    v = 0;
  } else if (ec != std::errc() || p != s.data() + s.size()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string upperASCII(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return s;
}

int64_t clampI(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

// Start and length of a span of tracks; tracks past the last one do not count.
void spanOf(const std::vector<int64_t>& sizes, int64_t gap, int64_t pad, int64_t first,
            int64_t span, __int128& start, __int128& len) {
  // The wide type keeps these sums from overflowing when track sizes are huge. Example: tracks 100
  // and 200, gap 10, pad 5, first 1, span 2. The start is 5 + 100 + 10 = 115, and only track 1
  // exists, so the length is 200.
  const int64_t n = int64_t(sizes.size());
  start = pad;
  for (int64_t c = 0; c < std::min(first, n); ++c) start += __int128(sizes[size_t(c)]) + gap;
  len = 0;
  int64_t counted = 0;
  // A span below 1 counts as one track.
  const int64_t last = first + std::max<int64_t>(span, 1) - 1;
  // A negative first adds nothing to the start, and counting begins at track 0 while still ending
  // at first + span - 1.
  for (int64_t c = std::max<int64_t>(first, 0); c <= last && c < n; ++c) {
    // Gaps go only between counted tracks, never before the first one.
    if (counted > 0) len += gap;
    len += sizes[size_t(c)];
    ++counted;
  }
}

// Cuts [start, start+len) to [0, limit).
void cutTo(__int128 start, __int128 len, int64_t limit, int64_t& outStart, int64_t& outLen) {
  // A negative length counts as empty. Example: start -10, length 30, limit 480 gives start 0 and
  // length 20. A start past the limit gives length 0 at the limit.
  __int128 a = std::clamp<__int128>(start, 0, limit);
  __int128 b = std::clamp<__int128>(start + std::max<__int128>(len, 0), 0, limit);
  outStart = int64_t(a);
  outLen = int64_t(b - a);
}

}  // namespace

// --- predicates ---

bool isPicture(const Widget& w) { return w.Type == "image" || w.Type == "graphic"; }
// A line widget is a shape only when it carries a line piece; Normalize turns a bare line into
// text.
bool isShape(const Widget& w) { return w.Type == "bar" || (w.Type == "line" && w.Line); }

bool Scene::HasPictures() const { return std::any_of(Widgets.begin(), Widgets.end(), isPicture); }
bool Scene::HasBars() const { return std::any_of(Widgets.begin(), Widgets.end(), isShape); }
// Canvas scenes never count here, only grid scenes that hold pictures or shapes.
bool Scene::DrawsAsCanvas() const { return Layout == "grid" && (HasPictures() || HasBars()); }

// --- tracks ---

std::string normTrack(std::string_view track) {
  // Examples: " 2*" keeps its positive weight, "0*" and "x*" become "*", "120px" gives "120",
  // "900" is capped at 480, and "-5" becomes "*".
  std::string_view t = base::TrimSpace(track);
  if (t.empty() || t == "*") return "*";
  if (t.back() == '*') {
    auto v = parseDecimal(t.substr(0, t.size() - 1));
    if (v && std::isfinite(*v) && *v > 0) return base::FormatFloatPlain(*v) + "*";
    return "*";
  }
  if (t.size() >= 2 && endsWith(t, "px")) t.remove_suffix(2);
  auto n = base::ParseInt64(t);
  if (n && *n >= 0) return std::to_string(std::min<int64_t>(*n, kScreenW));
  return "*";
}

std::vector<int64_t> Tracks(const std::vector<std::string>& tracks, int64_t total, int64_t gap,
                            int64_t pad) {
  // Example: tracks "100", "2*", "5*", total 480, gap 10, pad 5. Free space is 480 - 2*5 - 2*10 -
  // 100 = 350, which is split 2:5 into 100 and 250.
  const size_t n = tracks.size();
  std::vector<int64_t> sizes(n, 0);
  if (n == 0) return sizes;
  std::vector<double> weight(n, 0);
  std::vector<bool> star(n, false);
  double weightSum = 0;
  __int128 fixed = 0;
  for (size_t i = 0; i < n; ++i) {
    std::string_view t = tracks[i];
    if (!t.empty() && t.back() == '*') {
      auto v = parseDecimal(t.substr(0, t.size() - 1));
      // A star track's weight falls back to 1 when it is unreadable, so a bare "*" weighs 1.
      weight[i] = (v && std::isfinite(*v) && *v > 0) ? *v : 1;
      star[i] = true;
      weightSum += weight[i];
    } else {
      // A fixed track that does not read as an integer counts as 0 pixels.
      sizes[i] = base::ParseInt64(t).value_or(0);
      fixed += sizes[i];
    }
  }
  // The subtraction is done in wide arithmetic. When fixed tracks, gaps and padding already exceed
  // the total, free is 0 and the star tracks get nothing.
  __int128 freeWide = __int128(total) - 2 * __int128(pad) - __int128(gap) * __int128(n - 1) - fixed;
  const int64_t free = freeWide < 0 ? 0 : base::ClampInt64(freeWide);
  if (weightSum > 0) {
    __int128 used = 0;
    size_t lastStar = n;
    for (size_t i = 0; i < n; ++i) {
      if (!star[i]) continue;
      double share = double(free) * weight[i] / weightSum;
      // When free times the weight overflows to infinity, dividing first still gives a finite
      // share.
      if (!std::isfinite(share)) share = double(free) * (weight[i] / weightSum);
      sizes[i] = base::SafeInt(share, 0, free);
      used += sizes[i];
      lastStar = i;
    }
    // The last star track takes the rounding remainder, so the star tracks add up to free unless
    // the floor at 0 applies.
    sizes[lastStar] = std::max<int64_t>(0, base::ClampInt64(sizes[lastStar] + (free - used)));
  }
  return sizes;
}

// --- normalisation ---

void Scene::Normalize() {
  // Any layout other than exactly "canvas" becomes grid, including an empty one or one in a
  // different case.
  if (Layout != "canvas") Layout = "grid";
  if (Name.empty()) Name = "Untitled scene";
  if (Grid.Cols.empty()) Grid.Cols = {"*"};
  if (Grid.Rows.empty()) Grid.Rows = {"*"};
  // Extra tracks are dropped before normalising, leaving at most 8 columns and 8 rows.
  if (Grid.Cols.size() > size_t(kMaxTracks)) Grid.Cols.resize(size_t(kMaxTracks));
  if (Grid.Rows.size() > size_t(kMaxTracks)) Grid.Rows.resize(size_t(kMaxTracks));
  for (auto& t : Grid.Cols) t = normTrack(t);
  for (auto& t : Grid.Rows) t = normTrack(t);
  Grid.Gap = clampI(Grid.Gap, 0, 40);
  Grid.Pad = clampI(Grid.Pad, 0, 60);

  // The widget limit is 12 for grids of text only, 16 for grids holding pictures, bars or line
  // widgets, and 20 on a canvas; widgets past it are dropped from the end. Types are read before
  // they are normalised below, so a line widget without its piece still raises the limit.
  size_t limit = 12;
  if (Layout == "canvas") {
    limit = 20;
  } else if (std::any_of(Widgets.begin(), Widgets.end(), [](const Widget& w) {
               return w.Type == "image" || w.Type == "graphic" || w.Type == "line" ||
                      w.Type == "bar";
             })) {
    limit = 16;
  }
  if (Widgets.size() > limit) Widgets.resize(limit);

  const int64_t R = int64_t(Grid.Rows.size());
  const int64_t C = int64_t(Grid.Cols.size());
  const int64_t S = canvasH();
  for (auto& w : Widgets) {
    // Bars and images keep their type. Any unknown type, including a known one in a different
    // letter case, becomes text.
    if (w.Type == "bar" || w.Type == "image") {
    } else if (w.Type == "line") {
      if (!w.Line) w.Type = "text";
    } else if (w.Type == "graphic") {
      // A graphic without a spec gets a CPU load gauge, so it has a spec to draw.
      if (!w.Graphic) {
        gfx::Spec g;
        g.Kind = "gauge";
        g.Bind = "cpu.load";
        g.Label = "CPU";
        g.Unit = "%";
        w.Graphic = std::move(g);
      }
    } else {
      w.Type = "text";
    }
    // R and C are at least 1 after the defaults above, so these ranges are never empty. Spans are
    // cut to the tracks left: row 2 of 3 with span 5 keeps span 1.
    w.Row = clampI(w.Row, 0, R - 1);
    w.Col = clampI(w.Col, 0, C - 1);
    if (w.RowSpan < 1) w.RowSpan = 1;
    w.RowSpan = std::max<int64_t>(1, std::min(w.RowSpan, R - w.Row));
    if (w.ColSpan < 1) w.ColSpan = 1;
    w.ColSpan = std::max<int64_t>(1, std::min(w.ColSpan, C - w.Col));
    // Canvas boxes default to 160 x 40 and are then cut to the screen; X 400 with W 160 keeps W
    // 80.
    if (w.W <= 0) w.W = 160;
    if (w.H <= 0) w.H = 40;
    w.X = clampI(w.X, 0, kScreenW - 1);
    w.Y = clampI(w.Y, 0, S - 1);
    w.W = std::min(w.W, kScreenW - w.X);
    w.H = std::min(w.H, S - w.Y);
    w.Align = upperASCII(std::move(w.Align));
    w.LongMode = upperASCII(std::move(w.LongMode));
    w.Border = clampI(w.Border, 0, 20);
    w.Radius = clampI(w.Radius, 0, 60);
  }
  // The negated test also catches NaN, since NaN compares false with every number.
  if (!(Refresh > 0)) Refresh = 1;
  // LED key lists longer than 12 are cut; zone key lists are not limited here.
  if (LEDs && LEDs->Keys.size() > kMaxLEDKeys) LEDs->Keys.resize(kMaxLEDKeys);
}

std::vector<Rect> Scene::CellRects() const {
  std::vector<Rect> out;
  out.reserve(Widgets.size());
  const int64_t S = canvasH();
  if (Layout == "canvas") {
    for (const auto& w : Widgets) {
      Rect r;
      // Canvas widgets use their own box, trimmed to the screen width and to the canvas height.
      cutTo(w.X, w.W, kScreenW, r.X, r.W);
      cutTo(w.Y, w.H, S, r.Y, r.H);
      out.push_back(r);
    }
    return out;
  }
  // Example: a grid with two star columns, no gap or pad, not fullscreen. A widget in column 1
  // gets {240, 0, 240, 200}.
  const auto cols = Tracks(Grid.Cols, kScreenW, Grid.Gap, Grid.Pad);
  const auto rows = Tracks(Grid.Rows, S, Grid.Gap, Grid.Pad);
  for (const auto& w : Widgets) {
    __int128 x, wd, y, ht;
    spanOf(cols, Grid.Gap, Grid.Pad, w.Col, w.ColSpan, x, wd);
    spanOf(rows, Grid.Gap, Grid.Pad, w.Row, w.RowSpan, y, ht);
    // Fixed tracks that overflow would put cells past the edge; the pad shows only the screen.
    Rect r;
    cutTo(x, wd, kScreenW, r.X, r.W);
    cutTo(y, ht, S, r.Y, r.H);
    out.push_back(r);
  }
  return out;
}

// --- JSON ---

namespace {

json::Value RuleToJSON(const Rule& r) {
  return json::RecordBuilder()
      .Add("if", r.If)
      .Text("fg", r.Fg)
      .Text("bg", r.Bg)
      .Text("text", r.Text)
      .Done();
}

json::Value LineToJSON(const LinePart& l) {
  return json::RecordBuilder()
      .Add("kind", l.Kind)
      .Add("i", l.I)
      .Add("n", l.N)
      .Add("bind", l.Bind)
      .Int("thick", l.Thick)
      .Int("step", l.Step)
      .Done();
}

json::Value ZoneToJSON(const LEDZone& z) {
  json::Array keys;
  for (int64_t k : z.Keys) keys.emplace_back(k);
  return json::RecordBuilder()
      .Add("keys", std::move(keys))
      .Add("color", z.Color)
      .Text("bind", z.Bind)
      .Num("max", z.Max)
      .Done();
}

// Lists of texts or integers: a null element reads as the empty value.
template <class T>
json::Fields& readList(json::Fields& f, std::string_view key, std::vector<T>& out) {
  // Only a present key replaces the list; otherwise the current value stays. Elements collect in a
  // scratch list that is moved over only if the reader is still free of errors, so a bad element
  // leaves the old list in place.
  if (f.Has(key) != json::Presence::Present) return f;
  std::vector<T> tmp;
  const auto element = json::TypeDesc::Of(
      std::is_same_v<T, std::string> ? json::TypeDesc::Kind::Text : json::TypeDesc::Kind::Number);
  f.Array(key, element, [&](const json::Value& e, const std::string& path) -> base::Status {
    // A null element becomes an empty string or 0 instead of failing, which keeps the other
    // elements at their positions.
    if (e.IsNull()) {
      tmp.emplace_back();
      return base::Ok();
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (!e.IsString()) return base::Fail(json::TypeError(path, e, "a string"));
      tmp.push_back(e.AsString());
    } else {
      // Any element that IsInt rejects fails with a type error naming that element's path.
      if (!e.IsInt()) return base::Fail(json::TypeError(path, e, "an integer"));
      tmp.push_back(e.AsInt());
    }
    return base::Ok();
  });
  if (f.ok()) out = std::move(tmp);
  return f;
}

// A list of records; a null element reads as an empty record.
template <class T, class F>
json::Fields& readRecords(json::Fields& f, std::string_view key, std::vector<T>& out, F&& one) {
  if (f.Has(key) != json::Presence::Present) return f;
  std::vector<T> tmp;
  const auto element = json::TypeDesc::Of(json::TypeDesc::Kind::Object);
  f.Array(key, element, [&](const json::Value& e, const std::string& path) -> base::Status {
    // Each element starts from a value-initialised record, so a null element keeps every field at
    // its default.
    T item{};
    if (!e.IsNull()) {
      // A failing element returns its own status, which carries its path.
      if (auto st = one(e, path, item); !st) return st;
    }
    tmp.push_back(std::move(item));
    return base::Ok();
  });
  if (f.ok()) out = std::move(tmp);
  return f;
}

base::Status RuleFromJSON(const json::Value& v, const std::string& path, Rule& r) {
  json::Fields f(v, path);
  f.Get("if", r.If).Get("fg", r.Fg).Get("bg", r.Bg).Get("text", r.Text);
  return f.Status();
}

base::Status ZoneFromJSON(const json::Value& v, const std::string& path, LEDZone& z) {
  json::Fields f(v, path);
  readList(f, "keys", z.Keys);
  f.Get("color", z.Color).Get("bind", z.Bind).Get("max", z.Max);
  return f.Status();
}

}  // namespace

// Keys are written in the same order that WidgetFromJSON reads them.
json::Value WidgetToJSON(const Widget& w) {
  json::RecordBuilder b;
  b.Text("name", w.Name)
      .Add("type", w.Type)
      .Add("row", w.Row)
      .Add("col", w.Col)
      .Int("row_span", w.RowSpan)
      .Int("col_span", w.ColSpan)
      .Add("x", w.X)
      .Add("y", w.Y)
      .Add("w", w.W)
      .Add("h", w.H)
      .Text("text", w.Text)
      .Text("image", w.Image)
      .Text("fit", w.Fit)
      .Text("fg", w.Fg)
      .Text("bg", w.Bg)
      .Text("align", w.Align)
      .Text("long_mode", w.LongMode)
      .Int("border", w.Border)
      .Text("border_color", w.BorderC)
      .Int("border_radius", w.Radius);
  // Rules are written only when there are some, so an empty list leaves no key.
  if (!w.Rules.empty()) {
    json::Array rules;
    for (const auto& r : w.Rules) rules.push_back(RuleToJSON(r));
    b.Add("rules", std::move(rules));
  }
  b.Flag("log", w.Log).Int("every", w.Every);
  if (w.Graphic) b.Add("graphic", gfx::SpecToJSON(*w.Graphic));
  b.Text("alt", w.Alt).Text("fill", w.Fill).Text("dir", w.Dir).Int("thick", w.Thick);
  if (w.Line) b.Add("line", LineToJSON(*w.Line));
  return b.Done();
}

json::Value LEDsToJSON(const LEDs& l) {
  json::RecordBuilder b;
  b.Add("on", l.On)
      .Add("keys", json::Strings(l.Keys))
      .Text("effect", l.Effect)
      .Text("color", l.Color)
      .Text("color2", l.Color2)
      .Text("bind", l.Bind)
      .Num("speed", l.Speed)
      .Num("brightness", l.Brightness);
  if (!l.Zones.empty()) {
    json::Array zones;
    for (const auto& z : l.Zones) zones.push_back(ZoneToJSON(z));
    b.Add("zones", std::move(zones));
  }
  return b.Done();
}

json::Value SceneToJSON(const Scene& s) {
  json::Array widgets;
  widgets.reserve(s.Widgets.size());
  for (const auto& w : s.Widgets) widgets.push_back(WidgetToJSON(w));
  json::RecordBuilder b;
  b.Add("id", s.ID)
      .Add("name", s.Name)
      .Add("layout", s.Layout)
      .Add("fullscreen", s.Fullscreen)
      .Add("grid", json::RecordBuilder()
                       .Add("cols", json::Strings(s.Grid.Cols))
                       .Add("rows", json::Strings(s.Grid.Rows))
                       .Add("gap", s.Grid.Gap)
                       .Add("pad", s.Grid.Pad)
                       .Done())
      .Add("widgets", std::move(widgets));
  // The leds key appears only when the scene has an LED block.
  if (s.LEDs) b.Add("leds", LEDsToJSON(*s.LEDs));
  b.Num("refresh", s.Refresh)
      .Flag("every_second", s.EverySecond)
      .Text("background", s.Background)
      .Text("accent", s.Accent)
      .Text("template", s.Template)
      .Int("updated", s.Updated)
      .Text("notes", s.Notes);
  return b.Done();
}

base::Status WidgetFromJSON(const json::Value& v, const std::string& path, Widget& w) {
  json::Fields f(v, path);
  f.Get("name", w.Name)
      .Get("type", w.Type)
      .Get("row", w.Row)
      .Get("col", w.Col)
      .Get("row_span", w.RowSpan)
      .Get("col_span", w.ColSpan)
      .Get("x", w.X)
      .Get("y", w.Y)
      .Get("w", w.W)
      .Get("h", w.H)
      .Get("text", w.Text)
      .Get("image", w.Image)
      .Get("fit", w.Fit)
      .Get("fg", w.Fg)
      .Get("bg", w.Bg)
      .Get("align", w.Align)
      .Get("long_mode", w.LongMode)
      .Get("border", w.Border)
      .Get("border_color", w.BorderC)
      .Get("border_radius", w.Radius);
  // Rules are read as records through RuleFromJSON; a null rule becomes an empty rule.
  readRecords(f, "rules", w.Rules, RuleFromJSON);
  f.Get("log", w.Log).Get("every", w.Every);
  // The graphic is read only when nothing failed before it, with errors placed under the path plus
  // "graphic". On failure the widget keeps its current spec.
  if (f.ok() && f.Has("graphic") == json::Presence::Present) {
    gfx::Spec g;
    if (auto st = gfx::SpecFromJSON(*f.Raw("graphic"), json::JoinPath(path, "graphic"), g); !st) {
      f.SetError(st.error());
    } else {
      w.Graphic = std::move(g);
    }
  }
  f.Get("alt", w.Alt).Get("fill", w.Fill).Get("dir", w.Dir).Get("thick", w.Thick);
  f.Object("line", [&](json::Fields& l) {
    LinePart p;
    l.Get("kind", p.Kind)
        .Get("i", p.I)
        .Get("n", p.N)
        .Get("bind", p.Bind)
        .Get("thick", p.Thick)
        .Get("step", p.Step);
    // The line piece is set only when all of its fields read without error.
    if (l.ok()) w.Line = std::move(p);
  });
  return f.Status();
}

base::Status SceneFromJSON(const json::Value& v, Scene& s) {
  json::Fields f(v);
  f.Get("id", s.ID).Get("name", s.Name).Get("layout", s.Layout).Get("fullscreen", s.Fullscreen);
  f.Object("grid", [&](json::Fields& g) {
    readList(g, "cols", s.Grid.Cols);
    readList(g, "rows", s.Grid.Rows);
    g.Get("gap", s.Grid.Gap).Get("pad", s.Grid.Pad);
  });
  // A null widget element becomes a default widget, which Normalize later makes a text widget.
  readRecords(f, "widgets", s.Widgets, [](const json::Value& e, const std::string& p, Widget& w) {
    return WidgetFromJSON(e, p, w);
  });
  f.Object("leds", [&](json::Fields& l) {
    LEDs leds;
    l.Get("on", leds.On);
    readList(l, "keys", leds.Keys);
    l.Get("effect", leds.Effect)
        .Get("color", leds.Color)
        .Get("color2", leds.Color2)
        .Get("bind", leds.Bind)
        .Get("speed", leds.Speed)
        .Get("brightness", leds.Brightness);
    readRecords(l, "zones", leds.Zones, ZoneFromJSON);
    // The LED block replaces s.LEDs only when every field inside it, zones included, read without
    // error.
    if (l.ok()) s.LEDs = std::move(leds);
  });
  f.Get("refresh", s.Refresh)
      .Get("every_second", s.EverySecond)
      .Get("background", s.Background)
      .Get("accent", s.Accent)
      .Get("template", s.Template)
      .Get("updated", s.Updated)
      .Get("notes", s.Notes);
  return f.Status();
}

// The result is not normalised, so call Normalize before CellRects.
base::Result<Scene> ParseScene(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc) return base::Fail(doc.error());
  Scene s;
  if (auto st = SceneFromJSON(*doc, s); !st) return base::Fail(st.error());
  return s;
}

std::string EncodeSceneFile(const Scene& s) {
  json::EncodeOptions o;
  o.escape_html = true;
  o.indent = "  ";
  return json::Encode(SceneToJSON(s), o);
}

}  // namespace vantorel::display
