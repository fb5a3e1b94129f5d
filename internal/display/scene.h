// The scene records (also the JSON of scene files and of the API), their normalisation to the
// pad's limits, and the grid arithmetic that places widgets on the screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gfx/spec.h"

namespace vantorel::base::json {
class Value;
}

namespace vantorel::display {

inline constexpr int64_t kScreenW = 480;
inline constexpr int64_t kScreenH = 320;
inline constexpr int64_t kMaxTracks = 8;
inline constexpr size_t kMaxLEDKeys = 12;

struct GridDef {
  std::vector<std::string> Cols;
  std::vector<std::string> Rows;
  int64_t Gap = 0;
  int64_t Pad = 0;

  bool operator==(const GridDef&) const = default;
};

// A conditional override of a widget's colours and text.
struct Rule {
  std::string If;
  std::string Fg;
  std::string Bg;
  std::string Text;

  bool operator==(const Rule&) const = default;
};

// One box of a stepped line graph ("level" or "joint" of point I).
struct LinePart {
  std::string Kind;
  int64_t I = 0;
  int64_t N = 0;
  std::string Bind;
  int64_t Thick = 0;
  int64_t Step = 0;

  bool operator==(const LinePart&) const = default;
};

struct Widget {
  std::string Name;
  std::string Type;
  int64_t Row = 0;
  int64_t Col = 0;
  int64_t RowSpan = 0;
  int64_t ColSpan = 0;
  int64_t X = 0;
  int64_t Y = 0;
  int64_t W = 0;
  int64_t H = 0;
  std::string Text;
  std::string Image;
  std::string Fit;
  std::string Fg;
  std::string Bg;
  std::string Align;
  std::string LongMode;
  int64_t Border = 0;
  std::string BorderC;
  int64_t Radius = 0;
  std::vector<Rule> Rules;
  bool Log = false;
  int64_t Every = 0;
  std::optional<gfx::Spec> Graphic;
  std::string Alt;
  std::string Fill;
  std::string Dir;
  int64_t Thick = 0;
  std::optional<LinePart> Line;

  bool operator==(const Widget&) const = default;
};

struct LEDZone {
  std::vector<int64_t> Keys;
  std::string Color;
  std::string Bind;
  double Max = 0;

  bool operator==(const LEDZone&) const = default;
};

struct LEDs {
  bool On = false;
  std::vector<std::string> Keys;
  std::string Effect;
  std::string Color;
  std::string Color2;
  std::string Bind;
  double Speed = 0;
  double Brightness = 0;
  std::vector<LEDZone> Zones;

  bool operator==(const LEDs&) const = default;
};

// A rectangle in screen pixels from the top-left corner.
struct Rect {
  int64_t X = 0;
  int64_t Y = 0;
  int64_t W = 0;
  int64_t H = 0;

  bool operator==(const Rect&) const = default;
};

struct Scene {
  std::string ID;
  std::string Name;
  std::string Layout;
  bool Fullscreen = false;
  GridDef Grid;
  std::vector<Widget> Widgets;
  std::optional<display::LEDs> LEDs;
  double Refresh = 0;
  bool EverySecond = false;
  std::string Background;
  std::string Accent;
  std::string Template;
  int64_t Updated = 0;
  std::string Notes;

  // Fills defaults and clamps every field to the pad's limits; never fails.
  void Normalize();
  // One rectangle per widget, in widget order, cut to the screen. Expects a normalised scene.
  std::vector<Rect> CellRects() const;
  // 320 when fullscreen, else 200 (the pad keeps its key strip below).
  int64_t canvasH() const { return Fullscreen ? 320 : 200; }

  bool HasPictures() const;
  // Some widget is a shape (a bar or a line piece).
  bool HasBars() const;
  // A grid scene the engine draws panel by panel.
  bool DrawsAsCanvas() const;

  bool operator==(const Scene&) const = default;
};

// Widget predicates; types compare exactly, letter case included.
bool isPicture(const Widget& w);
bool isShape(const Widget& w);

// Track sizes in pixels; star tracks share what the fixed ones, the gaps and the padding leave.
std::vector<int64_t> Tracks(const std::vector<std::string>& tracks, int64_t total, int64_t gap,
                            int64_t pad);
// "*", "<shares>*" or whole pixels 0..480; anything unreadable becomes "*".
std::string normTrack(std::string_view track);

// JSON forms. Keys in field order, empty members left out as the scene files write them.
base::json::Value SceneToJSON(const Scene& s);
base::json::Value WidgetToJSON(const Widget& w);
base::json::Value LEDsToJSON(const LEDs& l);
// Reads a decoded document; errors name the field path ("widgets[3].graphic.max: ...").
base::Status SceneFromJSON(const base::json::Value& v, Scene& out);
base::Status WidgetFromJSON(const base::json::Value& v, const std::string& path, Widget& out);
// Parses and reads one scene text (not normalised).
base::Result<Scene> ParseScene(std::string_view text);
// The scene file form: indented by two blanks, HTML characters escaped, no trailing line feed.
std::string EncodeSceneFile(const Scene& s);

}  // namespace vantorel::display
