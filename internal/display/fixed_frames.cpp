/*
 * Builds complete device frames that do not come from a saved scene: key lights, stop, a one-text
 * message screen and the picture-copy progress screen. Message and grid progress screens are
 * assembled as a Scene whose texts go out unfilled, and firstSetupFrame keeps only the first frame
 * SetupFrames makes of it. The canvas progress form is a start frame followed by four full-width
 * update panels, each trimmed to kFrameLimit. progressOf supplies the same clamped numbers to both
 * progress forms, so the grid and the canvas agree on percent and status.
 */
#include "display/fixed_frames.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "display/canvas_frames.h"
#include "display/grid_frames.h"
#include "display/resolve.h"
#include "display/scene.h"
#include "proto/frames.h"

namespace vantorel::display {

namespace json = base::json;

namespace {

// kBarCells is the number of grid columns and bar cells. kBarChars is the length of the canvas
// text bar between its brackets.
constexpr int kBarCells = 8;
constexpr int kBarChars = 20;

struct Progress {
  int64_t done = 0;
  int64_t total = 1;
  double x = 0;
  std::string percent;
  std::string status;
};

// total below 1 becomes 1 and done is clamped to 0..total, so x stays within 0..1. The percent
// rounds half up: 3 of 16 gives x 0.1875, 18.75 + 0.5 = 19.25, shown as "19%".
Progress progressOf(int64_t done, int64_t total) {
  Progress p;
  p.total = total < 1 ? 1 : total;
  p.done = std::clamp<int64_t>(done, 0, p.total);
  p.x = double(p.done) / double(p.total);
  p.percent = fmt::format("{}%", base::SafeInt(100 * p.x + 0.5));
  // Only done equal to total, after clamping, reads as finished; 9 of 4 clamps to 4 of 4.
  p.status = p.done < p.total ? fmt::format("{} of {} pictures - first time only", p.done, p.total)
                              : std::string("Done - starting the screen");
  return p;
}

// The title row always starts with the "{refresh}" token and two spaces; the tests expect exactly
// this prefix.
std::string titleLine(std::string_view title) { return "{refresh}  " + std::string(title); }

// Texts go out as written: no bindings or symbols are filled in here.
std::vector<Resolved> asWritten(const Scene& s) {
  // One entry per widget, in widget order, so index k of the result matches widget k; only the
  // colours are normalised.
  std::vector<Resolved> out;
  out.reserve(s.Widgets.size());
  for (const auto& w : s.Widgets) {
    Resolved r;
    r.Text = w.Text;
    r.Fg = normColor(w.Fg);
    r.Bg = normColor(w.Bg);
    out.push_back(std::move(r));
  }
  return out;
}

// The scene is taken by value because Normalize changes it. Only the first frame is returned; for
// an overlong text that frame is the screen without its texts.
base::Result<std::string> firstSetupFrame(Scene s) {
  s.Normalize();
  auto frames = SetupFrames(s, asWritten(s), "start");
  if (!frames) return base::Fail(frames.error());
  if (frames->empty()) return base::Fail("no frame");
  return std::move(frames->front());
}

// The frame is marshalled first and trimmed only when it is over kFrameLimit.
std::string progressPanel(int64_t y, int64_t h, std::string text, const char* fg) {
  devPanel p;
  p.Cmd = "update";
  p.Fullscreen = true;
  p.X = 0;
  p.Y = y;
  p.W = 480;
  p.H = h;
  p.Text = std::move(text);
  p.Fg = fg;
  p.Bg = "#000000";
  p.Align = "CENTER";
  std::string frame = proto::Marshal(ToJSON(p));
  if (frame.size() <= kFrameLimit) return frame;
  // Only the title is free text; cut it from its end until the panel fits.
  const size_t excess = frame.size() - kFrameLimit;
  // If the excess is larger than the text, the whole text goes.
  const size_t keep = p.Text.size() > excess ? p.Text.size() - excess : 0;
  p.Text = std::string(base::CutUTF8(p.Text, keep));
  frame = proto::Marshal(ToJSON(p));
  while (frame.size() > kFrameLimit && !p.Text.empty()) {
    p.Text = std::string(base::CutUTF8(p.Text, p.Text.size() - 1));
    frame = proto::Marshal(ToJSON(p));
  }
  return frame;
}

}  // namespace

std::string StopFrame() { return proto::Marshal(json::Record({{"cmd", "stop"}})); }

// Each colour keeps its key position. One that normalises to nothing is sent as null, so the keys
// after it do not shift.
std::string LEDFrame(const std::vector<std::string>& colors, bool grid) {
  devLEDs leds;
  leds.On = true;
  leds.Keys.reserve(colors.size());
  for (const auto& c : colors) {
    std::string n = normColor(c);
    leds.Keys.push_back(n.empty() ? std::nullopt : std::optional<std::string>(std::move(n)));
  }
  json::Value cmd = json::Map({{"cmd", "update"}, {"leds", ToJSON(leds)}});
  // grid matches the command to a grid-layout screen; otherwise the frame is marked fullscreen.
  if (grid) {
    cmd.AsObject().Set("layout", "grid");
  } else {
    cmd.AsObject().Set("fullscreen", true);
  }
  return proto::Marshal(cmd);
}

Widget label(int64_t row, int64_t col, int64_t colSpan, std::string text, std::string fg,
             std::string bg, std::string align) {
  Widget w;
  w.Type = "text";
  w.Row = row;
  w.Col = col;
  w.ColSpan = colSpan;
  w.Text = std::move(text);
  w.Fg = std::move(fg);
  w.Bg = std::move(bg);
  w.Align = std::move(align);
  return w;
}

// A 1x1 grid with gap 0 and pad 8 and one centred, wrapping label; colSpan 0 leaves col_span out
// of the frame.
base::Result<std::string> MessageFrame(std::string_view text, std::string_view fg,
                                       std::string_view bg, bool fullscreen) {
  Scene s;
  s.Layout = "grid";
  s.Fullscreen = fullscreen;
  s.Grid = GridDef{{"*"}, {"*"}, 0, 8};
  Widget w = label(0, 0, 0, std::string(text), std::string(fg), std::string(bg), "CENTER");
  w.LongMode = "WRAP";
  s.Widgets.push_back(std::move(w));
  return firstSetupFrame(std::move(s));
}

std::string ProgressFrame(std::string_view title, int64_t done, int64_t total) {
  const Progress p = progressOf(done, total);
  Scene s;
  s.Layout = "grid";
  s.Fullscreen = true;
  s.Background = "#000000";
  s.Grid =
      GridDef{std::vector<std::string>(kBarCells, "*"), {"*", "40", "30", "34", "28", "*"}, 5, 28};
  Widget head = label(1, 0, kBarCells, titleLine(title), "#E2E8F0", "#000000", "CENTER");
  head.LongMode = "DOT";
  s.Widgets.push_back(std::move(head));
  // Cell k is full once x reaches (k+1)/8, and partly full when x is past k/8. For 1 of 3, x is
  // 0.333: cells 0 and 1 are full, cell 2 is partly full (0.333 > 0.25) and the rest are empty.
  for (int k = 0; k < kBarCells; ++k) {
    const char* color = "#1E293B";
    if (p.x >= double(k + 1) / kBarCells) {
      color = "#22D3EE";
    } else if (p.x > double(k) / kBarCells) {
      color = "#0E7490";
    }
    Widget cell = label(2, k, 1, "", "", color);
    cell.Radius = 4;
    s.Widgets.push_back(std::move(cell));
  }
  s.Widgets.push_back(label(3, 0, kBarCells, p.percent, "#67E8F9", "#000000", "CENTER"));
  s.Widgets.push_back(label(4, 0, kBarCells, p.status, "#94A3B8", "#000000", "CENTER"));

  // First try the grid, then a bare message with just the title, and "" only when both fail.
  if (auto frame = firstSetupFrame(std::move(s))) return std::move(*frame);
  if (auto frame = MessageFrame(title, "#94A3B8", "#000000", true)) return std::move(*frame);
  return "";
}

std::vector<std::string> ProgressFrames(std::string_view title, int64_t done, int64_t total,
                                        bool canvas) {
  if (!canvas) {
    std::string frame = ProgressFrame(title, done, total);
    if (frame.empty()) return {};
    return {std::move(frame)};
  }
  const Progress p = progressOf(done, total);
  // The number of '#' signs rounds half up and is bounded to 0..kBarChars. For 3 of 16, 20 ×
  // 0.1875 + 0.5 = 4.25, giving 4.
  const int64_t n = base::SafeInt(kBarChars * p.x + 0.5, 0, kBarChars);
  std::string bar =
      "[" + std::string(size_t(n), '#') + std::string(size_t(kBarChars - n), '-') + "]";
  // A scene with nothing set but fullscreen makes CanvasStart produce a fullscreen start that
  // clears the canvas.
  Scene full;
  full.Fullscreen = true;
  return {
      CanvasStart(full, "start"),
      progressPanel(80, 40, titleLine(title), "#E2E8F0"),
      progressPanel(135, 36, std::move(bar), "#22D3EE"),
      progressPanel(176, 36, p.percent, "#67E8F9"),
      progressPanel(220, 34, p.status, "#94A3B8"),
  };
}

}  // namespace vantorel::display
