// The pad's JSON screen commands for a whole screen and for changes to it: the grid setup, grid
// updates, canvas panels, and the rule that no command exceeds the pad's frame limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "display/resolve.h"
#include "display/scene.h"

namespace vantorel::base::json {
class Value;
}

namespace vantorel::display {

// The longest command the pad takes, measured on proto::Marshal's bytes.
inline constexpr size_t kFrameLimit = 2043;

// --- wire records (keys in field order) ---

struct devGrid {
  std::vector<std::string> Cols;
  std::vector<std::string> Rows;
  int64_t Gap = 0;
  int64_t Pad = 0;
};

// Key colours inside a setup or panel; an entry without a colour is written as null.
struct devLEDs {
  bool On = false;
  std::vector<std::optional<std::string>> Keys;
};

// How a grid widget or a canvas panel looks; written after its text, in this order.
struct devLook {
  std::string Image;
  std::string Fg;
  std::string Bg;
  std::string Align;
  std::string LongMode;
  int64_t Border = 0;
  std::string BorderColor;
  int64_t BorderRadius = 0;
};

struct devWidget : devLook {
  int64_t ID = 0;
  std::string Type;
  int64_t Row = 0;
  int64_t Col = 0;
  int64_t RowSpan = 0;
  int64_t ColSpan = 0;
  std::optional<std::string> Text;  // written when present, also when empty
};

struct devSetup {
  std::string Cmd;
  std::string Layout;
  bool Fullscreen = false;
  std::optional<devGrid> Grid;
  std::vector<devWidget> Widgets;  // null on the wire when empty
  std::optional<devLEDs> LEDs;
};

struct devSet {
  int64_t ID = 0;
  std::optional<std::string> Text;  // written when present, also when empty
  std::string TextOp;               // "append" for log widgets
  std::string Image;
};

struct devUpdate {
  std::string Cmd = "update";
  std::string Layout = "grid";
  std::vector<devSet> Set;
};

// The canvas panel command.
struct devPanel : devLook {
  std::string Cmd;
  std::string Layout;
  std::optional<bool> Fullscreen;
  bool ClearCanvas = false;
  std::optional<int64_t> X;
  std::optional<int64_t> Y;
  std::optional<int64_t> W;
  std::optional<int64_t> H;
  std::string Text;
  std::optional<devLEDs> LEDs;
};

// The background-only panel; every key always written.
struct coverPanel {
  std::string Cmd;
  bool Fullscreen = false;
  int64_t X = 0;
  int64_t Y = 0;
  int64_t W = 0;
  int64_t H = 0;
  std::string Text;
  std::string Bg;
  int64_t Border = 0;
  int64_t BorderRadius = 0;
};

base::json::Value ToJSON(const devGrid& g);
base::json::Value ToJSON(const devLEDs& l);
base::json::Value ToJSON(const devWidget& w);
base::json::Value ToJSON(const devSetup& s);
base::json::Value ToJSON(const devSet& s);
base::json::Value ToJSON(const devUpdate& u);
base::json::Value ToJSON(const devPanel& p);
base::json::Value ToJSON(const coverPanel& p);

// --- compiling ---

// The frames that show the scene: one setup, or a setup without texts followed by updates that
// carry them. cmd is "start" or "update". Canvas-layout scenes go through canvasFrames.
base::Result<std::vector<std::string>> SetupFrames(const Scene& scene,
                                                   const std::vector<Resolved>& resolved,
                                                   std::string_view cmd);
// A canvas-layout scene: a clearing start panel, then one panel per widget. When widgets is
// given it gets each frame's widget, -1 for the start.
base::Result<std::vector<std::string>> canvasFrames(const Scene& scene,
                                                    const std::vector<Resolved>& resolved,
                                                    std::string_view cmd,
                                                    std::vector<int>* widgets = nullptr);
// Packs changes greedily into update frames in their order; a text too long for one frame is
// cut from its end.
base::Result<std::vector<std::string>> setFrames(std::vector<devSet> sets);

struct UpdateResult {
  std::vector<std::string> Frames;
  bool Full = false;  // the screen must be set up again; Frames is empty then
};
// Compares what was last sent with the new resolution.
base::Result<UpdateResult> UpdateFrames(const Scene& scene, const std::vector<Resolved>& last,
                                        const std::vector<Resolved>& next, bool picturesInPlace);

std::optional<devLEDs> ledsJSON(const std::optional<LEDs>& leds);
std::string borderOf(const Widget& w, const Resolved& r);

// The pieces the canvas panels of both layouts share.
// Moves the panel onto the part of its cell a bar or line piece fills.
void shapePanelBox(devPanel& p, const Widget& w, const Resolved& r, int64_t x, int64_t y);
// The text side of a panel: the text (a blank when empty), colours, alignment and border.
void fillTextPanel(devPanel& p, const Widget& w, const Resolved& r, std::string bg);
// Encodes a panel, refusing one over the frame limit; index counts widgets from 0.
base::Result<std::string> panelFrame(const devPanel& p, size_t index);

}  // namespace vantorel::display
