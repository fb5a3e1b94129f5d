/*
 * Turns a resolved scene into the pad's JSON command strings and keeps each string within
 * kFrameLimit. SetupFrames handles grid scenes. It first tries one setup frame that carries every
 * text. If that is too long, it sends a setup without texts and then update frames that setFrames
 * packs with the texts. Canvas scenes go through canvasFrames, which sends a clearing start panel
 * and then one panel per widget, each checked by panelFrame. UpdateFrames compares the last and
 * next resolutions and either returns set frames or marks the result Full so the caller sets the
 * screen up again.
 */
#include "display/grid_frames.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

#include "base/json.h"
#include "base/text.h"
#include "proto/frames.h"

namespace vantorel::display {

namespace json = base::json;

namespace {

// Adds in 128 bits so the sum cannot overflow, then saturates to the int64_t range; for example,
// max plus 1 gives max and min plus -1 gives min.
int64_t clampAdd(int64_t a, int64_t b) {
  __int128 s = __int128(a) + b;
  if (s > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (s < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(s);
}

// True for an empty or whitespace-only text, as judged by base::TrimSpace.
bool blank(std::string_view s) { return base::TrimSpace(s).empty(); }

// Callers read resolved[i] for each widget i, so a size mismatch must fail before any index is
// used; 2 resolutions for 3 widgets gives "resolved 2 widgets of 3".
base::Status checkLengths(const Scene& scene, const std::vector<Resolved>& resolved) {
  if (resolved.size() != scene.Widgets.size()) {
    return base::Fail(
        fmt::format("resolved {} widgets of {}", resolved.size(), scene.Widgets.size()));
  }
  return base::Ok();
}

// Widget IDs are indices into scene.Widgets, and update sets address widgets by the same numbers.
// With withTexts false, no widget gets a Text, so no "text" key is written and the result is the
// bare layout.
devSetup buildSetup(const Scene& scene, const std::vector<Resolved>& resolved, std::string_view cmd,
                    bool withTexts) {
  devSetup s;
  s.Cmd = std::string(cmd);
  s.Layout = "grid";
  s.Fullscreen = scene.Fullscreen;
  s.Grid = devGrid{scene.Grid.Cols, scene.Grid.Rows, scene.Grid.Gap, scene.Grid.Pad};
  s.LEDs = ledsJSON(scene.LEDs);
  s.Widgets.reserve(scene.Widgets.size());
  for (size_t i = 0; i < scene.Widgets.size(); ++i) {
    const Widget& w = scene.Widgets[i];
    const Resolved& r = resolved[i];
    devWidget d;
    d.ID = int64_t(i);
    d.Type = w.Type;
    d.Row = w.Row;
    d.Col = w.Col;
    // Only spans above 1 are copied; a span of 1 stays 0, and the tests' expected frames show no
    // span key in that case.
    if (w.RowSpan > 1) d.RowSpan = w.RowSpan;
    if (w.ColSpan > 1) d.ColSpan = w.ColSpan;
    d.Align = w.Align;
    d.LongMode = w.LongMode;
    d.Border = w.Border;
    d.BorderRadius = w.Radius;
    d.Fg = r.Fg;
    d.Bg = r.Bg;
    // The border colour is looked up only when there is a border; in the tests, a bar with BorderC
    // but Border 0 writes no border keys.
    if (w.Border > 0) d.BorderColor = borderOf(w, r);
    if (isShape(w)) {
      d.Type = "text";
      if (withTexts) d.Text = r.Text;
    } else if (isPicture(w)) {
      if (!r.Image.empty()) {
        d.Type = "image";
        d.Image = r.Image;
        d.Align.clear();
        d.LongMode.clear();
        d.Fg.clear();
        d.Border = 0;
        d.BorderColor.clear();
        d.BorderRadius = 0;
      } else {
        d.Type = "text";
        // An empty text, not an absent one, so the cell still writes "text":"" when texts are
        // included.
        if (withTexts) d.Text = std::string();
      }
    } else {
      // A normalised scene has only text widgets left here.
      d.Type = "text";
      if (withTexts) d.Text = r.Text;
    }
    s.Widgets.push_back(std::move(d));
  }
  return s;
}

// Drops whole characters from the end until at least `excess` bytes are gone.
void cutText(std::string& text, size_t excess) {
  // Start offset of each character. The max with 1 makes an undecodable byte count as a one-byte
  // character, so the loop always advances.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size();) {
    starts.push_back(i);
    i += std::max<size_t>(base::DecodeRune(text, i).len, 1);
  }
  size_t dropped = 0;
  size_t end = text.size();
  // Whole characters come off the back, so dropped can exceed excess by less than one character;
  // with two-byte characters and excess 3, two characters (4 bytes) go. If excess is larger than
  // the text, the text ends empty.
  while (dropped < excess && !starts.empty()) {
    const size_t start = starts.back();
    starts.pop_back();
    dropped += end - start;
    end = start;
  }
  text.resize(end);
}

}  // namespace

// --- wire records ---

json::Value ToJSON(const devGrid& g) {
  // Every key is written, so gap and pad appear even when 0.
  return json::RecordBuilder()
      .Add("cols", json::Strings(g.Cols))
      .Add("rows", json::Strings(g.Rows))
      .Add("gap", g.Gap)
      .Add("pad", g.Pad)
      .Done();
}

json::Value ToJSON(const devLEDs& l) {
  json::RecordBuilder r;
  r.Add("on", l.On);
  // Keys appear only when there are any; ledsJSON leaves them empty for lights that are off, which
  // writes just {"on":false}.
  if (!l.Keys.empty()) {
    json::Array keys;
    for (const auto& k : l.Keys) keys.push_back(k ? json::Value(*k) : json::Value(nullptr));
    r.Add("keys", std::move(keys));
  }
  return r.Done();
}

namespace {

// Shared look keys, appended after the owner's own keys so widgets and panels keep one order. The
// tests' frames show empty texts and zero numbers left out.
void addLook(json::RecordBuilder& r, const devLook& l) {
  r.Text("image", l.Image)
      .Text("fg", l.Fg)
      .Text("bg", l.Bg)
      .Text("align", l.Align)
      .Text("long_mode", l.LongMode)
      .Int("border", l.Border)
      .Text("border-color", l.BorderColor)
      .Int("border-radius", l.BorderRadius);
}

}  // namespace

// id, type, row and col are always written, even when 0; spans and text are written only when set.
json::Value ToJSON(const devWidget& w) {
  json::RecordBuilder r;
  r.Add("id", w.ID)
      .Add("type", w.Type)
      .Add("row", w.Row)
      .Add("col", w.Col)
      .Int("row_span", w.RowSpan)
      .Int("col_span", w.ColSpan)
      .Opt("text", w.Text);
  addLook(r, w);
  return r.Done();
}

json::Value ToJSON(const devSetup& s) {
  json::RecordBuilder r;
  r.Add("cmd", s.Cmd).Add("layout", s.Layout).Add("fullscreen", s.Fullscreen);
  if (s.Grid) r.Add("grid", ToJSON(*s.Grid));
  // An empty widget list goes out as null, as in the empty-scene test.
  if (s.Widgets.empty()) {
    r.Add("widgets", nullptr);
  } else {
    json::Array a;
    a.reserve(s.Widgets.size());
    for (const auto& w : s.Widgets) a.push_back(ToJSON(w));
    r.Add("widgets", std::move(a));
  }
  if (s.LEDs) r.Add("leds", ToJSON(*s.LEDs));
  return r.Done();
}

// Text is written whenever present, so an empty new text still clears the widget with "text":"".
json::Value ToJSON(const devSet& s) {
  return json::RecordBuilder()
      .Add("id", s.ID)
      .Opt("text", s.Text)
      .Text("text_op", s.TextOp)
      .Text("image", s.Image)
      .Done();
}

// Set is always written as an array. The default Cmd and Layout give every update the same
// opening, which setFrames relies on when it measures the empty record.
json::Value ToJSON(const devUpdate& u) {
  json::Array a;
  a.reserve(u.Set.size());
  for (const auto& s : u.Set) a.push_back(ToJSON(s));
  return json::RecordBuilder()
      .Add("cmd", u.Cmd)
      .Add("layout", u.Layout)
      .Add("set", std::move(a))
      .Done();
}

json::Value ToJSON(const devPanel& p) {
  json::RecordBuilder r;
  // Layout goes through Text, so the canvas panels, which leave it empty, carry no layout key.
  r.Add("cmd", p.Cmd).Text("layout", p.Layout).Opt("fullscreen", p.Fullscreen);
  if (p.ClearCanvas) r.Add("clear_canvas", true);
  r.Opt("x", p.X).Opt("y", p.Y).Opt("w", p.W).Opt("h", p.H);
  r.Text("text", p.Text);
  addLook(r, p);
  if (p.LEDs) r.Add("leds", ToJSON(*p.LEDs));
  return r.Done();
}

json::Value ToJSON(const coverPanel& p) {
  return json::RecordBuilder()
      .Add("cmd", p.Cmd)
      .Add("fullscreen", p.Fullscreen)
      .Add("x", p.X)
      .Add("y", p.Y)
      .Add("w", p.W)
      .Add("h", p.H)
      .Add("text", p.Text)
      .Add("bg", p.Bg)
      .Add("border", p.Border)
      .Add("border-radius", p.BorderRadius)
      .Done();
}

// --- compiling ---

std::optional<devLEDs> ledsJSON(const std::optional<LEDs>& leds) {
  // No lights means no leds key at all; lights that are off carry no keys.
  if (!leds) return std::nullopt;
  devLEDs d;
  d.On = leds->On;
  if (!d.On) return d;
  d.Keys.reserve(leds->Keys.size());
  for (const auto& k : leds->Keys) {
    // A colour normColor cannot read comes back empty and is written as null; in the tests, "bad"
    // and "" both become null.
    std::string c = normColor(k);
    d.Keys.push_back(c.empty() ? std::nullopt : std::optional<std::string>(std::move(c)));
  }
  return d;
}

std::string borderOf(const Widget& w, const Resolved& r) {
  // The resolved colour wins. Otherwise the widget's own colour is used only if it is not a
  // template; a template that resolved to nothing gives "", which writes no border-color key.
  if (!r.BorderC.empty()) return r.BorderC;
  if (w.BorderC.find("{{") == std::string::npos) return normColor(w.BorderC);
  return "";
}

base::Result<std::vector<std::string>> SetupFrames(const Scene& scene,
                                                   const std::vector<Resolved>& resolved,
                                                   std::string_view cmd) {
  // Canvas scenes leave here before the length check, because canvasFrames does its own.
  if (scene.Layout == "canvas") return canvasFrames(scene, resolved, cmd);
  if (auto st = checkLengths(scene, resolved); !st) return base::Fail(st.error());
  std::string full = proto::Marshal(ToJSON(buildSetup(scene, resolved, cmd, true)));
  // The full setup fits, so it is the only frame.
  if (full.size() <= kFrameLimit) return std::vector<std::string>{std::move(full)};
  std::string bare = proto::Marshal(ToJSON(buildSetup(scene, resolved, cmd, false)));
  // Texts are the only part that can move into updates, so a layout that is too long even without
  // them cannot be sent.
  if (bare.size() > kFrameLimit) {
    return base::Fail(
        fmt::format("scene layout is {} bytes; the pad accepts {}. Remove widgets or styling",
                    bare.size(), kFrameLimit));
  }
  // Every non-picture widget gets its text, even an empty one, because the bare setup carried
  // none. Pictures need nothing more, since their image stays in the bare setup.
  std::vector<devSet> sets;
  for (size_t i = 0; i < scene.Widgets.size(); ++i) {
    if (isPicture(scene.Widgets[i])) continue;
    devSet s;
    s.ID = int64_t(i);
    s.Text = resolved[i].Text;
    sets.push_back(std::move(s));
  }
  auto updates = setFrames(std::move(sets));
  if (!updates) return base::Fail(updates.error());
  std::vector<std::string> out;
  out.reserve(updates->size() + 1);
  // The setup goes first, because the updates address the widget ids it defines.
  out.push_back(std::move(bare));
  for (auto& f : *updates) out.push_back(std::move(f));
  return out;
}

base::Result<std::vector<std::string>> canvasFrames(const Scene& scene,
                                                    const std::vector<Resolved>& resolved,
                                                    std::string_view cmd,
                                                    std::vector<int>* widgets) {
  if (auto st = checkLengths(scene, resolved); !st) return base::Fail(st.error());
  std::vector<std::string> out;
  devPanel start;
  start.Cmd = std::string(cmd);
  start.Fullscreen = scene.Fullscreen;
  start.ClearCanvas = true;
  start.LEDs = ledsJSON(scene.LEDs);
  // The start panel clears the canvas and carries fullscreen and lights but no geometry.
  out.push_back(proto::Marshal(ToJSON(start)));
  // Reset to the start frame's -1; later entries record the widget of each pushed frame, so a
  // skipped picture leaves no entry.
  if (widgets != nullptr) *widgets = {-1};
  for (size_t i = 0; i < scene.Widgets.size(); ++i) {
    const Widget& w = scene.Widgets[i];
    const Resolved& r = resolved[i];
    devPanel p;
    p.Cmd = "update";
    p.X = w.X;
    p.Y = w.Y;
    p.W = w.W;
    p.H = w.H;
    if (isPicture(w)) {
      // A picture without a resolved image gets no panel at all.
      if (r.Image.empty()) continue;
      p.Image = r.Image;
    } else {
      // Shape widgets shrink to their filled sub-box before the text side is filled; other widgets
      // keep their own box.
      shapePanelBox(p, w, r, w.X, w.Y);
      fillTextPanel(p, w, r, r.Bg);
    }
    auto frame = panelFrame(p, i);
    // One panel over the limit fails the whole scene, with the widget named by panelFrame.
    if (!frame) return base::Fail(frame.error());
    out.push_back(std::move(*frame));
    if (widgets != nullptr) widgets->push_back(int(i));
  }
  return out;
}

void shapePanelBox(devPanel& p, const Widget& w, const Resolved& r, int64_t x, int64_t y) {
  // Only a shape with a positive sub-box moves. The sub-box offset is relative to x and y: in the
  // canvas test, a bar at 100,40 ends at 100,54 with size 3 by 12.
  if (!isShape(w) || r.Sub.W <= 0 || r.Sub.H <= 0) return;
  p.X = clampAdd(x, r.Sub.X);
  p.Y = clampAdd(y, r.Sub.Y);
  p.W = r.Sub.W;
  p.H = r.Sub.H;
}

void fillTextPanel(devPanel& p, const Widget& w, const Resolved& r, std::string bg) {
  // A blank text is sent as a single space, and the tests show " " for empty texts and bars.
  p.Text = blank(r.Text) ? std::string(" ") : r.Text;
  p.Fg = r.Fg;
  p.Bg = std::move(bg);
  p.Align = w.Align;
  p.LongMode = w.LongMode;
  p.Border = w.Border;
  p.BorderRadius = w.Radius;
  if (w.Border > 0) p.BorderColor = borderOf(w, r);
}

base::Result<std::string> panelFrame(const devPanel& p, size_t index) {
  std::string frame = proto::Marshal(ToJSON(p));
  if (frame.size() > kFrameLimit) {
    // The message numbers widgets from 1, so index 2 reads "widget 3".
    return base::Fail(
        fmt::format("widget {} is {} bytes; shorten its text", index + 1, frame.size()));
  }
  return frame;
}

base::Result<std::vector<std::string>> setFrames(std::vector<devSet> sets) {
  // An update's length is the empty record's plus each set's own bytes and a comma between
  // sets, so frames are measured without encoding them again for every set.
  static const size_t kEmpty = proto::Marshal(ToJSON(devUpdate{})).size();
  std::vector<std::string> out;
  devUpdate cur;
  // Each frame's running length starts at the empty update's size; the string itself is built only
  // when flush encodes it.
  size_t curLen = kEmpty;
  // Emits the current frame only if it has sets, then starts an empty one, so a flush before the
  // first set or at the end adds nothing.
  auto flush = [&]() {
    if (cur.Set.empty()) return;
    out.push_back(proto::Marshal(ToJSON(cur)));
    cur.Set.clear();
    curLen = kEmpty;
  };
  for (auto& s : sets) {
    size_t setLen = proto::Marshal(ToJSON(s)).size();
    // A comma is needed only after the first set. For example, at curLen 1990 a 60-byte set gives
    // 2051, which is over 2043, so the frame is flushed and the set starts a new one.
    size_t withSet = curLen + setLen + (cur.Set.empty() ? 0 : 1);
    if (withSet > kFrameLimit) {
      flush();
      withSet = kEmpty + setLen;
      // A set too long even alone has its text cut by the overshoot and is measured again;
      // pictures have no text to cut.
      if (withSet > kFrameLimit && s.Text) {
        cutText(*s.Text, withSet - kFrameLimit);
        setLen = proto::Marshal(ToJSON(s)).size();
        withSet = kEmpty + setLen;
      }
      if (withSet > kFrameLimit) {
        // Only a picture name can be this long; the pad would refuse the frame.
        return base::Fail(fmt::format("widget {} change is {} bytes; the pad accepts {}", s.ID + 1,
                                      withSet, kFrameLimit));
      }
    }
    cur.Set.push_back(std::move(s));
    curLen = withSet;
  }
  // The last partly filled frame; an empty input yields no frames.
  flush();
  return out;
}

base::Result<UpdateResult> UpdateFrames(const Scene& scene, const std::vector<Resolved>& last,
                                        const std::vector<Resolved>& next, bool picturesInPlace) {
  UpdateResult res;
  // Differing counts mean the widgets no longer match by index, so only a new setup is correct.
  if (last.size() != next.size() || next.size() != scene.Widgets.size()) {
    res.Full = true;
    return res;
  }
  bool any = false, pictureChanged = false;
  for (size_t i = 0; i < next.size(); ++i) {
    const Resolved& a = last[i];
    const Resolved& b = next[i];
    // Sets carry only text and image, so a colour change needs a new setup.
    if (a.Fg != b.Fg || a.Bg != b.Bg || a.BorderC != b.BorderC) {
      res.Full = true;
      return res;
    }
    if (a.Image != b.Image) {
      // A picture appearing or vanishing changes its setup cell between image and text, so the
      // screen must be set up again.
      if (a.Image.empty() != b.Image.empty()) {
        res.Full = true;
        return res;
      }
      pictureChanged = any = true;
    }
    if (a.Text != b.Text) any = true;
  }
  // Nothing changed: no frames and Full stays false, even on a canvas.
  if (!any) return res;
  // Canvas scenes redraw on any change, and a changed picture needs a new setup unless the caller
  // can replace pictures in place.
  if (scene.Layout == "canvas" || (pictureChanged && !picturesInPlace)) {
    res.Full = true;
    return res;
  }
  std::vector<devSet> sets;
  for (size_t i = 0; i < next.size(); ++i) {
    const Widget& w = scene.Widgets[i];
    devSet s;
    s.ID = int64_t(i);
    if (isPicture(w)) {
      // The setup never shows a picture widget's text, so only its picture is sent.
      if (last[i].Image == next[i].Image || next[i].Image.empty()) continue;
      s.Image = next[i].Image;
    } else {
      if (last[i].Text == next[i].Text) continue;
      s.Text = next[i].Text;
      // Log widgets send their whole new text with text_op "append".
      if (w.Log) s.TextOp = "append";
    }
    sets.push_back(std::move(s));
  }
  auto frames = setFrames(std::move(sets));
  if (!frames) return base::Fail(frames.error());
  res.Frames = std::move(*frames);
  return res;
}

}  // namespace vantorel::display
