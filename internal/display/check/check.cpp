/*
 * Examines a scene definition and returns a list of problems, each with a level, a code, the
 * widget it concerns (-1 for the whole screen), a message and a suggested fix. One Checker holds
 * the state of a call and runs a fixed sequence: layout, grid tracks, widget count, refresh and
 * background, key lights, then each widget against cell rectangles taken from a normalised copy,
 * then screen-wide totals. Problems are stable-sorted into errors, warnings and tips, keeping the
 * order found within each level. Numbers from JSON are combined with saturating arithmetic. JSON
 * converters and a fixed table of all problem codes complete the file.
 */
#include "display/check/check.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/text.h"
#include "display/check/check_internal.h"
#include "display/graphic_frames.h"
#include "display/text_only.h"
#include "gfx/kinds.h"

namespace vantorel::display {

namespace json = base::json;

namespace {

constexpr int64_t kMaxI = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinI = std::numeric_limits<int64_t>::min();
// The overlap walk covers at most this many rows and columns.
constexpr int64_t kCellWalk = 64;

// Sums of numbers from JSON saturate instead of overflowing.
int64_t satAdd(int64_t a, int64_t b) {
  int64_t r;
  // a + b can overflow only when both have the same sign, so b's sign says which bound to clamp
  // to.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMaxI : kMinI;
  return r;
}
int64_t satMul(int64_t a, int64_t b) {
  int64_t r;
  // An overflowing product is positive when the signs match and negative otherwise.
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kMinI : kMaxI;
  return r;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change.
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

bool digits(std::string_view s) {
  // An empty string is not digits, so "" and a bare "*" prefix fail here.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ^(\*|[0-9]+(\.[0-9]+)?\*|[0-9]+(px)?)$
bool readableTrack(std::string_view t) {
  // Accepts "*", "2*", "1.5*", "40" and "40px". "1.*" and ".5*" fail on an empty digit part, and
  // "px" alone stays as it is and fails digits.
  if (t == "*") return true;
  if (!t.empty() && t.back() == '*') {
    std::string_view n = t.substr(0, t.size() - 1);
    size_t dot = n.find('.');
    if (dot == std::string_view::npos) return digits(n);
    return digits(n.substr(0, dot)) && digits(n.substr(dot + 1));
  }
  if (t.size() > 2 && t.substr(t.size() - 2) == "px") t.remove_suffix(2);
  return digits(t);
}

// The whole number of a pixel track; beyond the range it saturates.
int64_t trackPixels(std::string_view t) {
  if (t.size() > 2 && t.substr(t.size() - 2) == "px") t.remove_suffix(2);
  int64_t v = 0;
  // This is called only after readableTrack, so every character is a digit: "40px" gives 40.
  for (char c : t) v = satAdd(satMul(v, 10), c - '0');
  return v;
}

bool isPictureType(std::string_view t) { return t == "image" || t == "graphic"; }

// The state of one Check call.
class Checker {
 public:
  // The scene and env are held by reference, so they must outlive the Checker; Check uses a
  // temporary to guarantee that.
  Checker(const Scene& scene, const CheckEnv& env) : s_(scene), env_(env), keys_(env) {}

  std::vector<Problem> Run() {
    layout();
    if (grid()) {
      // Rows are checked against 320 px fullscreen or 200 px otherwise, and columns against 480
      // px; a canvas layout has no tracks to check.
      tracks(s_.Grid.Rows, "rows", s_.Fullscreen ? 320 : 200);
      tracks(s_.Grid.Cols, "columns", 480);
    }
    widgetCount();
    // Only a refresh strictly between 0 and 1 is flagged; 0 is left alone.
    if (s_.Refresh > 0 && s_.Refresh < 1) {
      add("warning", "refresh_fast", -1,
          "Updates faster than once a second don't reach the pad any sooner: it takes a frame "
          "at a time.",
          "Use refresh 1 or more.");
    }
    if (!s_.Background.empty() && !readableColor(s_.Background)) {
      add("warning", "bad_color", -1,
          fmt::format("The background {} isn't a colour Studio reads.", q(s_.Background)),
          "Use \"#RRGGBB\", e.g. \"#000000\".");
    }
    if (s_.LEDs) leds(*s_.LEDs);

    // Normalising a copy gives the rectangles the pad will use, while messages still quote the
    // scene as written. rects_ can be shorter than Widgets, which is why widget() tests hasRect.
    norm_ = s_;
    norm_.Normalize();
    rects_ = norm_.CellRects();
    for (size_t i = 0; i < s_.Widgets.size(); ++i) widget(i);
    totals();

    // A stable sort keeps each level in the order its problems were found.
    std::stable_sort(out_.begin(), out_.end(), [](const Problem& a, const Problem& b) {
      return rank(a.Level) < rank(b.Level);
    });
    return std::move(out_);
  }

 private:
  static int rank(std::string_view level) {
    if (level == "error") return 0;
    if (level == "warning") return 1;
    // Any level other than error or warning sorts last, as a tip.
    return 2;
  }

  static std::string q(std::string_view s) { return base::Quote(s); }

  // Every layout but "canvas" counts as a grid, including an empty or unknown one.
  bool grid() const { return s_.Layout != "canvas"; }

  // A named widget is quoted by name; otherwise it is numbered from 1.
  std::string label(size_t i) const {
    const Widget& w = s_.Widgets[i];
    if (!w.Name.empty()) return q(w.Name);
    return fmt::format("widget {}", i + 1);
  }

  void add(std::string_view level, std::string_view code, int64_t pos, std::string message,
           std::string fix) {
    Problem p;
    p.Level = std::string(level);
    p.Code = std::string(code);
    p.Widget = pos;
    // The name is filled in only for a real widget position; -1 means the whole screen.
    if (pos >= 0 && size_t(pos) < s_.Widgets.size()) p.Name = s_.Widgets[size_t(pos)].Name;
    p.Message = std::move(message);
    p.Fix = std::move(fix);
    out_.push_back(std::move(p));
  }

  // The function captures this, so it must not outlive the Checker.
  ReportFn reporter() {
    return [this](std::string_view level, std::string_view code, int64_t pos, std::string message,
                  std::string fix) { add(level, code, pos, std::move(message), std::move(fix)); };
  }

  // 1
  void layout() {
    const std::string& l = s_.Layout;
    if (l.empty() || l == "grid" || l == "canvas") return;
    add("error", "bad_layout", -1, fmt::format("Layout {} isn't one the pad has.", q(l)),
        "Use \"grid\" (rows and columns, live values update in place) or \"canvas\" (free x/y "
        "placement).");
  }

  // 2
  void tracks(const std::vector<std::string>& list, std::string_view name, int64_t screen) {
    const int64_t n = int64_t(list.size());
    // Tracks past kMaxTracks are reported but still read and summed below.
    if (n > kMaxTracks) {
      add("error", "too_many_tracks", -1,
          fmt::format("The grid has {} {}; the pad takes at most {}. Studio keeps the first {}.", n,
                      name, kMaxTracks, kMaxTracks),
          fmt::format("Merge {}, or make one widget span several (row_span / col_span), or put "
                      "several lines in one text widget.",
                      name));
    }
    // "rows" becomes "row" and "columns" becomes "column" for the per-track message.
    const std::string_view single = name.substr(0, name.size() - 1);
    int64_t fixed = 0;
    for (const auto& raw : list) {
      const std::string_view t = base::TrimSpace(raw);
      if (!readableTrack(t)) {
        add("error", "bad_track", -1,
            fmt::format("The {} size {} isn't one Studio reads.", single, q(t)),
            "Use pixels (\"40\"), \"*\" (a share of what's left) or \"2*\" (two shares).");
        continue;
      }
      // Only pixel tracks take fixed room; star tracks share what is left, and unreadable ones
      // were skipped above.
      if (t.back() != '*') fixed = satAdd(fixed, trackPixels(t));
    }
    if (n == 0) return;
    // n is at least 1 here. With rows "40", "*" and "60", gap 4 and padding 8, the sum is 100 + 2
    // × 4 + 2 × 8 = 124, within 200.
    fixed = satAdd(fixed, satAdd(satMul(n - 1, s_.Grid.Gap), satMul(2, s_.Grid.Pad)));
    if (fixed > screen) {
      add("error", "tracks_too_big", -1,
          fmt::format("The fixed {}, gaps and padding add up to {} px, but the screen is {} px. "
                      "The last ones get no room.",
                      name, fixed, screen),
          fmt::format("Make some {} smaller or \"*\", or the gap ({}) or padding ({}) smaller.",
                      name, s_.Grid.Gap, s_.Grid.Pad));
    }
  }

  // 3
  void widgetCount() {
    const auto& ws = s_.Widgets;
    const int64_t n = int64_t(ws.size());
    // The limits are 20 for a canvas, 16 for a grid with pictures, bars or lines, and 12 for a
    // plain text grid. When the count is over its limit, the function returns before the tip
    // below.
    int64_t limit = 12;
    std::string_view reason = "a text grid takes at most 12 widgets";
    if (!grid()) {
      limit = 20;
      reason = "a canvas screen shows at most 20 panels";
    } else if (std::any_of(ws.begin(), ws.end(), [](const Widget& w) {
                 return isPictureType(w.Type) || w.Type == "bar" || w.Type == "line";
               })) {
      limit = 16;
      reason =
          "a screen with pictures or bars is drawn as panels, and the pad keeps only its newest "
          "20";
    }
    if (n > limit) {
      add("error", "too_many_widgets", -1,
          fmt::format("The screen has {} widgets: {}, so Studio leaves out the last {}.", n, reason,
                      n - limit),
          "Put several values in one text widget (lines separated by \\n), or split the screen "
          "into two screens.");
      return;
    }
    const bool pictures =
        std::any_of(ws.begin(), ws.end(), [](const Widget& w) { return isPictureType(w.Type); });
    // The tip needs pictures and more than 12 widgets, on a grid or a canvas. textOnlyKept gives
    // the widgets the text-only grid keeps; with 14 of them, the message says the last 2 go.
    if (!pictures || n <= 12) return;
    const int64_t kept = int64_t(textOnlyKept(s_).size());
    if (kept > 12) {
      add("tip", "text_only_trim", -1,
          fmt::format("If pictures get turned off (Studio does that by itself after the pad "
                      "restarts twice), this screen becomes a text grid of 12 widgets and its "
                      "last {} are left out.",
                      kept - 12),
          "Fine if pictures stay on. Otherwise put the less important widgets last, or merge some "
          "text widgets.");
    }
  }

  // 6
  void leds(const LEDs& l) {
    static constexpr std::array<std::string_view, 7> kEffects = {
        "rainbow", "sections", "breathe", "wave", "meter", "comet", "sparkle"};
    if (!l.Effect.empty() &&
        std::find(kEffects.begin(), kEffects.end(), l.Effect) == kEffects.end()) {
      add("warning", "bad_leds", -1,
          fmt::format("Key light effect {} isn't one Studio has.", q(l.Effect)),
          "Use rainbow, sections, breathe, wave, meter, comet or sparkle, or leave it empty for "
          "fixed colours.");
    }
    const ReportFn report = reporter();
    for (size_t z = 0; z < l.Zones.size(); ++z) {
      const LEDZone& zone = l.Zones[z];
      const size_t group = z + 1;
      for (int64_t k : zone.Keys) {
        // Keys are numbered 1 to 12; each key outside that range gets its own warning.
        if (k >= 1 && k <= 12) continue;
        add("warning", "bad_leds", -1,
            fmt::format("Key light group {} has key {}; keys are numbered 1 to 12 (1-6 the top "
                        "row, 7-12 the bottom row).",
                        group, k),
            "Use key numbers from 1 to 12.");
      }
      if (!zone.Color.empty() && !readableColor(zone.Color)) {
        add("warning", "bad_leds", -1,
            fmt::format("Key light group {}'s colour {} isn't one Studio reads.", group,
                        q(zone.Color)),
            "Use \"#RRGGBB\".");
      }
      // Groups are numbered from 1 in messages.
      const LabelFn groupLabel = [group] { return fmt::format("Key light group {}", group); };
      std::string_view rest = zone.Bind;
      // The zone's Bind splits on '+', and each trimmed part is checked as its own key. "cpu.load
      // + gpu.load" checks two keys, and empty parts as in "a++b" are skipped.
      for (;;) {
        const size_t plus = rest.find('+');
        const std::string_view part = base::TrimSpace(rest.substr(0, plus));
        if (!part.empty()) keys_.check(part, -1, groupLabel, report, "key lights");
        if (plus == std::string_view::npos) break;
        rest.remove_prefix(plus + 1);
      }
    }
    // The light-wide Bind is checked only for the meter effect.
    if (!l.Bind.empty() && l.Effect == "meter") {
      keys_.check(
          l.Bind, -1, [] { return std::string("The key light meter"); }, report, "key lights");
    }
    if (l.Keys.size() > 12) {
      add("warning", "bad_leds", -1,
          fmt::format("{} key colours given; the pad has 12 keys.", l.Keys.size()),
          "Give at most 12.");
    }
  }

  // 8.2
  void cells(size_t i) {
    const Widget& w = s_.Widgets[i];
    const int64_t R = int64_t(s_.Grid.Rows.size());
    const int64_t C = int64_t(s_.Grid.Cols.size());
    // With no rows or no columns, there is nothing to place against.
    if (R == 0 || C == 0) return;
    // A span of zero or less counts as 1.
    const int64_t rs = w.RowSpan > 0 ? w.RowSpan : 1;
    const int64_t cs = w.ColSpan > 0 ? w.ColSpan : 1;
    // Saturation keeps a huge Row plus its span from wrapping round below R.
    const int64_t lastRow = satAdd(w.Row, rs - 1);
    const int64_t lastCol = satAdd(w.Col, cs - 1);
    // In a 2 × 3 grid, row 1 with row_span 2 ends at row 2, which is not below 2, so the widget is
    // outside.
    if (w.Row < 0 || w.Col < 0 || lastRow >= R || lastCol >= C) {
      add("error", "outside_grid", int64_t(i),
          fmt::format("{} sits at row {}, column {} (spanning {} x {}), outside the {} x {} grid. "
                      "Studio moves it inside, where it may cover another widget.",
                      label(i), w.Row, w.Col, rs, cs, R, C),
          "Rows and columns count from 0; check row, col, row_span and col_span.");
      return;
    }
    // Bars and lines are bounds-checked but kept out of the overlap walk, since the fix text lets
    // them share cells.
    if (w.Type == "bar" || w.Type == "line") return;
    // The pad shows 8 tracks a side; the walk stops at 64 so that a body with thousands of
    // tracks and huge spans costs no more than a real grid.
    const int64_t rowEnd = std::min(lastRow, kCellWalk - 1);
    const int64_t colEnd = std::min(lastCol, kCellWalk - 1);
    for (int64_t r = w.Row; r <= rowEnd; ++r) {
      for (int64_t c = w.Col; c <= colEnd; ++c) {
        // Since c < C, the key row * C + col is unique for each cell.
        const uint64_t cell = uint64_t(r) * uint64_t(C) + uint64_t(c);
        // taken_ stays sorted by cell, so lower_bound gives either the cell's entry or its
        // insertion point.
        auto it = std::lower_bound(
            taken_.begin(), taken_.end(), cell,
            [](const std::pair<uint64_t, size_t>& e, uint64_t k) { return e.first < k; });
        if (it != taken_.end() && it->first == cell) {
          add("warning", "overlap", int64_t(i),
              fmt::format("{} and {} share the cell at row {}, column {}: one covers the other on "
                          "the pad.",
                          label(it->second), label(i), r, c),
              "Give each widget its own cells. (A bar and its track, or the pieces of a line "
              "graph, may share a cell.)");
          // The cell passes to the later widget, so a third widget on it is reported against the
          // second. Each shared cell warns separately: two widgets sharing a 2 × 2 area give four
          // warnings.
          it->second = i;
        } else {
          taken_.insert(it, {cell, i});
        }
      }
    }
  }

  void color(size_t i, std::string_view key, const std::string& v) {
    // Empty, bound ("{{...}}") and readable colours pass; only a written colour that cannot be
    // read is warned about.
    if (v.empty() || v.find("{{") != std::string::npos || readableColor(v)) return;
    add("warning", "bad_color", int64_t(i),
        fmt::format("{}: {} {} isn't a colour Studio reads; it's left out.", label(i), key, q(v)),
        "Use \"#RRGGBB\", or a binding like \"{{weather.color}}\".");
  }

  void widget(size_t i) {
    const Widget& w = s_.Widgets[i];
    const int64_t pos = int64_t(i);
    const LabelFn lab = [this, i] { return label(i); };
    const ReportFn report = reporter();
    const bool hasRect = i < rects_.size();

    // An unknown type is reported, and the remaining checks still run.
    if (w.Type != "text" && w.Type != "image" && w.Type != "graphic" && w.Type != "bar" &&
        w.Type != "line") {
      add("error", "unknown_type", pos,
          fmt::format("{} has type {}; Studio shows it as text.", label(i), q(w.Type)),
          "Use text, image, graphic, bar or line.");
    }
    if (grid()) cells(i);

    keys_.text(w.Text, pos, lab, report);
    keys_.text(w.Alt, pos, lab, report);
    for (const auto& r : w.Rules) keys_.text(r.Text, pos, lab, report);

    // The line-count check applies to text widgets with a rectangle, non-empty text and a mode
    // that does not scroll.
    if (w.Type == "text" && hasRect && !w.Text.empty()) {
      const std::string mode = upper(w.LongMode);
      if (mode != "SCROLL" && mode != "SCROLL_CIRCULAR") {
        // The text has one line more than it has newlines, and (h + 4) / 22 lines fit. A 60 px
        // cell fits 64 / 22 = 2 lines, so 3 lines lose 1; f = 0 (under 18 px) gives no warning.
        const int64_t n = 1 + int64_t(std::count(w.Text.begin(), w.Text.end(), '\n'));
        const int64_t h = rects_[i].H;
        const int64_t f = (h + 4) / 22;
        if (f > 0 && f < n) {
          add("warning", "text_cut", pos,
              fmt::format("{} has {} lines but its cell is {} px tall: about {} fit (the pad's "
                          "font needs about {} px a line), so the last {} are cut off.",
                          label(i), n, h, f, 22, n - f),
              fmt::format("Make its row taller (about {} px for {} lines) or use fewer lines.",
                          satMul(22, n), n));
        }
        // This runs for every non-scrolling text widget, whether or not the line warning fired.
        builtinFit(i, mode);
      }
    }
    // The limit is on bytes, not characters.
    if (w.Text.size() > 1700) {
      add("error", "text_too_long", pos,
          fmt::format("{} has {} bytes of text; one frame to the pad holds about 2,000 bytes in "
                      "all.",
                      label(i), w.Text.size()),
          "Shorten it, or split it over several widgets.");
    }
    color(i, "fg", w.Fg);
    color(i, "bg", w.Bg);
    color(i, "border_color", w.BorderC);

    const std::string align = upper(w.Align);
    if (!align.empty() && align != "LEFT" && align != "CENTER" && align != "RIGHT" &&
        align != "AUTO") {
      add("warning", "bad_align", pos,
          fmt::format("{}: align {} isn't one the pad has.", label(i), q(w.Align)),
          "Use LEFT, CENTER, RIGHT or AUTO.");
    }
    // An empty mode, like an empty align, is allowed.
    const std::string mode = upper(w.LongMode);
    if (!mode.empty() && mode != "WRAP" && mode != "CLIP" && mode != "DOT" && mode != "SCROLL" &&
        mode != "SCROLL_CIRCULAR") {
      add("warning", "bad_long_mode", pos,
          fmt::format("{}: long_mode {} isn't one the pad has.", label(i), q(w.LongMode)),
          "Use WRAP, SCROLL, SCROLL_CIRCULAR (scrolls on the pad by itself), CLIP or DOT.");
    }
    for (const auto& r : w.Rules) {
      // ruleKey yields the key a condition tests; a rule without one gets bad_rule.
      if (auto key = ruleKey(r.If)) {
        keys_.check(*key, pos, lab, report, "rule");
      } else {
        add("warning", "bad_rule", pos, fmt::format("{} has a rule with no condition.", label(i)),
            "Write it like \"cpu.load > 80\" or \"ai.state == Done\".");
      }
    }

    if (w.Type == "bar") {
      if (!w.Fill.empty()) {
        keys_.check(w.Fill, pos, lab, report, "fill");
      } else {
        add("error", "bar_without_fill", pos,
            fmt::format("{} is a bar with nothing to fill it.", label(i)),
            "Set fill to the key of a value from 0 to 1, e.g. \"pet.food\" (your own: "
            "\"custom.progress\").");
      }
    }
    if (w.Type == "line" && !w.Line) {
      add("error", "line_without_part", pos,
          fmt::format("{} is a line piece with no line settings.", label(i)),
          "Give it line: {kind, i, n, bind}.");
    }
    if (w.Type == "graphic" && !w.Graphic) {
      add("error", "no_graphic", pos,
          fmt::format("{} is a graphic with no graphic settings; Studio shows a CPU gauge "
                      "instead.",
                      label(i)),
          "Add graphic: {\"kind\": \"gauge\", \"bind\": \"cpu.load\", ...}.");
    }
    // The graphic checks need its settings; without them, no_graphic was already reported.
    if (w.Type == "graphic" && w.Graphic) graphic(i);
    if (w.Type == "image") image(i);
    // Sizing needs a rectangle and is skipped while pictures are off.
    if (isPictureType(w.Type) && hasRect && env_.Settings.Pictures != "off") pictureSize(i);
  }

  // The program's own words in a box that binds them: each line within the box's width (or,
  // wrapped, the lines within its height), measured as the preview draws them.
  void builtinFit(size_t i, std::string_view mode) {
    const Widget& w = s_.Widgets[i];
    const int64_t W = rects_[i].W;
    const int64_t H = rects_[i].H;
    // The text gets the box width less kPadTextInset on each side; a box no wider than that is
    // skipped.
    const double room = double(W - 2 * kPadTextInset);
    if (room <= 0) return;
    // CLIP and DOT keep each line whole, so its width is what matters; any other mode wraps, so
    // only the line count matters.
    const bool wrap = mode != "CLIP" && mode != "DOT";
    const auto shown = check_internal::builtinWordsIn(w.Text, room, wrap);
    // When builtinWordsIn yields nothing, there is nothing to measure.
    if (!shown) return;
    const std::string& keys = shown->keys;
    const std::vector<std::string>& lines = shown->lines;
    if (!wrap) {
      for (const auto& l : lines) {
        const double lw = padLineWidth(l);
        if (lw <= room) continue;
        add("warning", "words_cut", int64_t(i),
            fmt::format("{} shows Studio's own words for {} on this system, and the line {} is "
                        "about {} px wide: the box has {} px for text, so the pad cuts it off.",
                        label(i), keys, q(l), int64_t(std::ceil(lw)), int64_t(room)),
            fmt::format("Make the box about {} px wide, or let the text wrap (long_mode "
                        "\"WRAP\") in a box tall enough for its lines.",
                        int64_t(std::ceil(lw)) + 2 * kPadTextInset));
        // One width warning per widget is enough; the first line too wide ends the check.
        return;
      }
    }
    const int64_t n = int64_t(lines.size());
    // This uses the same 22 px a line as text_cut.
    const int64_t f = (H + 4) / 22;
    if (f > 0 && f < n) {
      add("warning", "words_cut", int64_t(i),
          fmt::format("{} shows Studio's own words for {} on this system in {} lines, but its "
                      "cell is {} px tall: about {} fit, so the last {} are cut off.",
                      label(i), keys, n, H, f, n - f),
          fmt::format("Make its row taller (about {} px for {} lines) or the box wider.",
                      satMul(22, n), n));
    }
  }

  // 8.13
  void graphic(size_t i) {
    const Widget& w = s_.Widgets[i];
    const gfx::Spec& g = *w.Graphic;
    const int64_t pos = int64_t(i);
    const LabelFn lab = [this, i] { return label(i); };
    const ReportFn report = reporter();
    const auto kinds = graphicKinds();
    if (std::find(kinds.begin(), kinds.end(), g.Kind) == kinds.end()) {
      std::string list;
      for (size_t k = 0; k < kinds.size(); ++k) {
        if (k > 0) list += ", ";
        list += kinds[k];
      }
      add("error", "unknown_kind", pos,
          fmt::format("{} is a graphic of kind {}, which Studio doesn't draw: it shows a plain "
                      "number instead.",
                      label(i), q(g.Kind)),
          "Use one of: " + list + ".");
    }
    if (!g.Bind.empty()) keys_.check(g.Bind, pos, lab, report, "bind");
    if (!g.Bind2.empty()) keys_.check(g.Bind2, pos, lab, report, "bind2");
    // The tip is given only when Alt is empty and the kind is known and marked textless; an
    // unknown kind never gets it.
    if (const gfx::Kind* k = gfx::FindKind(g.Kind); w.Alt.empty() && k && k->textless) {
      add("tip", "no_alt", pos,
          fmt::format("{} has no Alt text: if pictures get turned off (Studio does that by itself "
                      "after the pad restarts twice) it disappears.",
                      label(i)),
          "Add alt, e.g. \"{{weather.temp|round}} {{weather.desc}}\".");
    }
    // Each graphic adds the count eagerValues gives for it, and each image adds 1. totals compares
    // the sum with 160.
    pictures_ = satAdd(pictures_, int64_t(eagerValues(g).size()));
  }

  // 8.14
  void image(size_t i) {
    const Widget& w = s_.Widgets[i];
    const int64_t pos = int64_t(i);
    if (!w.Image.empty()) {
      // Without a library lookup, the picture's existence and size go unchecked.
      if (env_.LibraryImage) {
        const LibraryPicture p = env_.LibraryImage(w.Image);
        if (!p.Exists) {
          add("error", "missing_image", pos,
              fmt::format("{} shows {}, which isn't in Studio's picture library.", label(i),
                          q(w.Image)),
              "Upload it first (Studio > Picture, or POST /api/images), then use the name it "
              "gets.");
        } else if (satMul(p.W, p.H) > 16000000) {
          add("warning", "huge_image", pos,
              fmt::format("{} is {} x {}: Studio scales it down for the pad every time, which "
                          "takes a moment.",
                          q(w.Image), p.W, p.H),
              "Use a picture closer to its size on the pad.");
        }
      }
    } else {
      add("error", "no_image", pos, fmt::format("{} is a picture with no image chosen.", label(i)),
          "Choose a picture from the library (image: its name), or remove the widget.");
    }
    // An image counts toward the frame total even when it is missing or unset.
    pictures_ = satAdd(pictures_, 1);
  }

  // 8.15
  void pictureSize(size_t i) {
    const Widget& w = s_.Widgets[i];
    const Rect& r = rects_[i];
    const int64_t W = r.W;
    const int64_t H = r.H;
    int64_t pw = W;
    int64_t ph = H;
    // On a canvas the picture takes its rectangle as it is. On a grid a graphic gets the size the
    // settings give, and an image is scaled down to a fixed area.
    if (grid()) {
      if (w.Type == "graphic") {
        const PicSize p = env_.Settings.pictureSize(r, norm_.Widgets[i]);
        pw = p.W;
        ph = p.H;
      } else {
        // The area budget is 64 × 64 for "small" pictures and 88 × 88 otherwise.
        const int64_t side = env_.Settings.Pictures == "small" ? 64 : 88;
        const int64_t budget = side * side;
        if (W * H > budget) {
          // Both sides are scaled by the same factor, with at least 8 px each. A 200 × 100 cell
          // with an 88 px side gives k ≈ 0.622 and a 124 × 62 picture.
          const double k = std::sqrt(double(budget) / double(W * H));
          pw = std::max<int64_t>(8, int64_t(double(W) * k));
          ph = std::max<int64_t>(8, int64_t(double(H) * k));
        }
      }
    }
    const int64_t area = pw * ph;
    const gfx::Kind* kind =
        w.Type == "graphic" && w.Graphic ? gfx::FindKind(w.Graphic->Kind) : nullptr;
    // Covers are outside the picture budget; a kind sized by design is never "shrunk".
    const bool art = kind != nullptr && kind->cover;
    if (!art) {
      area_ = satAdd(area_, area);
      // The biggest picture is kept for the totals message; on a tie, the earlier one stays.
      if (area > bigArea_) {
        big_ = i;
        bigArea_ = area;
        bigW_ = pw;
        bigH_ = ph;
      }
    }
    // The 19,600 px limit is the 140 × 140 the fix text names.
    if (area > 19600 && !art) {
      add("error", "picture_too_big", int64_t(i),
          fmt::format("{} is a {} x {} picture ({} px). The pad has to unpack each picture whole "
                      "into a small memory, and pictures over about {} px make it restart.",
                      label(i), pw, ph, area, 19600),
          "Make it smaller (at most about 140 x 140), or split it into smaller pictures, or use "
          "text, bars or a line graph of boxes instead.");
    } else if (area < (W * H * 6) / 10 && w.Type == "graphic" && w.Graphic &&
               (kind == nullptr || kind->leastArea == 0)) {
      add("tip", "picture_shrunk", int64_t(i),
          fmt::format("{}'s cell is {} x {}, but the picture is drawn {} x {} to keep the pad "
                      "safe, so it won't fill the cell.",
                      label(i), W, H, pw, ph),
          "Make the cell closer to the picture's size, so the layout looks as designed.");
    }
  }

  // 9
  void totals() {
    const auto& ws = s_.Widgets;
    if (env_.Settings.Pictures == "off" &&
        std::any_of(ws.begin(), ws.end(), [](const Widget& w) { return isPictureType(w.Type); })) {
      add("tip", "pictures_off", -1,
          "Pictures are off in Studio's settings (or Studio turned them off after the pad "
          "restarted), so the pictures show as their Alt text.",
          "Turn pictures on in Pad & settings to see them (Studio says there why they're off).");
    }
    // area_ leaves out cover kinds, which are outside the picture budget.
    if (area_ > 32000) {
      add("warning", "too_many_picture_pixels", -1,
          fmt::format("The pictures on this screen add up to {} px (the biggest: {}, {} x {}). "
                      "Past about {} px at once the pad may run out of memory and restart.",
                      area_, label(big_), bigW_, bigH_, 32000),
          "Use fewer or smaller pictures; text panels, bars and boxes cost the pad almost "
          "nothing.");
    }
    if (pictures_ > 160) {
      add("tip", "many_frames", -1,
          fmt::format("Before it first shows, Studio copies {} pictures to the pad (every frame "
                      "of every graphic), which takes a while.",
                      pictures_),
          "Fine for a screen you keep. Fewer steps (steps), fewer colour variants, or fewer "
          "animated graphics copy faster.");
    }
    if (s_.Layout == "canvas" && hasBindings(s_)) {
      add("tip", "canvas_redraws", -1,
          "On a canvas screen every change of a live value redraws the whole screen, which "
          "blinks.",
          "Use layout \"grid\": its widgets update in place.");
    }
  }

  const Scene& s_;
  const CheckEnv& env_;
  check_internal::Keys keys_;
  std::vector<Problem> out_;

  // This is the normalised copy of the scene, from which rects_ comes.
  Scene norm_;
  std::vector<Rect> rects_;
  // Cell (row * columns + column) to the widget that last took it, sorted by cell.
  std::vector<std::pair<uint64_t, size_t>> taken_;
  // This is the summed area of all non-cover pictures on the screen.
  int64_t area_ = 0;
  size_t big_ = 0;
  int64_t bigArea_ = 0;
  int64_t bigW_ = 0;
  int64_t bigH_ = 0;
  int64_t pictures_ = 0;
};

}  // namespace

// Each call gets a fresh Checker, so no state carries over between calls.
std::vector<Problem> Check(const Scene& scene, const CheckEnv& env) {
  return Checker(scene, env).Run();
}

json::Value ProblemToJSON(const Problem& p) {
  return json::RecordBuilder()
      .Add("level", p.Level)
      .Add("code", p.Code)
      .Add("widget", p.Widget)
      .Text("name", p.Name)
      .Add("message", p.Message)
      .Add("fix", p.Fix)
      .Done();
}

json::Value ProblemsToJSON(const std::vector<Problem>& list) {
  json::Array out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(ProblemToJSON(p));
  return json::Value(std::move(out));
}

namespace {
// This lists every code with its level and a short description. The array size is fixed at 39, so
// adding a code means changing the count.
constexpr std::array<ProblemCode, 39> kProblemCodes = {{
    {"refresh_fast", "warning", "refresh below 1 second; the pad takes one frame at a time"},
    {"bad_color", "warning", "a colour isn't \"#\" and six hex digits; the default is used"},
    {"bad_layout", "error", "layout isn't \"grid\" or \"canvas\""},
    {"too_many_tracks", "error", "the grid has more than 8 columns or rows"},
    {"bad_track", "error", "a grid track isn't pixels (\"40\"), \"*\" or \"2*\""},
    {"tracks_too_big", "error", "the fixed tracks and gaps are wider or taller than the screen"},
    {"too_many_widgets", "error", "more widgets than the pad takes on this kind of screen"},
    {"text_only_trim", "tip", "if pictures get turned off, the text grid keeps only 12 widgets"},
    {"bad_leds", "warning", "a key light effect, zone or key number the pad doesn't have"},
    {"outside_grid", "error", "a widget's row or column lies outside the grid or the screen"},
    {"overlap", "warning", "two widgets cover the same cell or area"},
    {"unknown_type", "error", "a widget type other than text, image, graphic, bar or line"},
    {"text_cut", "warning", "more lines of text than the cell is tall (about 22 px a line)"},
    {"words_cut", "warning",
     "Studio's own words for a value (such as the no-sensors note) don't fit the box"},
    {"text_too_long", "error", "a text above about 1,500 characters"},
    {"bad_align", "warning", "align isn't left, center or right"},
    {"bad_long_mode", "warning", "long_mode isn't one the pad has"},
    {"bad_rule", "warning", "a colour rule without a condition"},
    {"bar_without_fill", "error", "a bar with no fill value"},
    {"line_without_part", "error", "a line widget without its line part"},
    {"no_graphic", "error", "a graphic widget without a graphic"},
    {"unknown_kind", "error", "a graphic kind the renderer doesn't draw"},
    {"no_alt", "tip", "a graphic without alt text for when pictures are off"},
    {"missing_image", "error", "the picture isn't in the library"},
    {"huge_image", "warning", "a library picture far bigger than its cell; it is shrunk each time"},
    {"no_image", "error", "a picture widget with no image chosen"},
    {"picture_too_big", "error", "one picture above about 19,600 px (140 x 140)"},
    {"picture_shrunk", "tip", "the picture is drawn smaller than its cell to keep the pad safe"},
    {"pictures_off", "tip", "pictures are off in the settings; pictures show as their alt text"},
    {"too_many_picture_pixels", "warning", "all pictures together above about 32,000 px"},
    {"many_frames", "tip", "many picture frames are copied to the pad before the screen shows"},
    {"canvas_redraws", "tip", "on a canvas screen every live value change redraws the screen"},
    {"unknown_value", "warning", "a binding names a live value Studio doesn't have"},
    {"value_not_seen", "tip", "a value of a known family Studio hasn't seen yet; it shows empty"},
    {"empty_binding", "error", "an empty {{ }} in a text"},
    {"unknown_filter", "warning", "a filter Studio doesn't have; the value shows without it"},
    {"unknown_symbol", "warning", "a {symbol} the pad's font doesn't have"},
    {"unsupported_chars", "tip", "characters the pad's font lacks; look-alikes or nothing show"},
    {"unknown_field", "warning", "a JSON key no scene field reads; it is ignored"},
}};
}  // namespace

// The span views a static table, so it stays valid for the whole run.
std::span<const ProblemCode> problemCodes() { return kProblemCodes; }

}  // namespace vantorel::display
