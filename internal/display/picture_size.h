// The size at which a picture widget is drawn in its cell, and the colour behind it. Shared by
// the engine's picture preparation and the scene checker.
#pragma once

#include <cstdint>
#include <string>

#include "display/scene.h"

namespace vantorel::display {

// Width and height in pixels.
struct PicSize {
  int64_t W = 0;
  int64_t H = 0;

  bool operator==(const PicSize&) const = default;
};

// The display settings that picture sizing reads.
struct Settings {
  std::string Pictures;  // "off": text only; "small": 64-pixel pictures; else 88
  int64_t CoverSize = 0;
  bool SmallCovers = false;
  bool SmallGraphs = false;
  std::string ImageUpdate;  // "redraw" forbids changing pictures in place

  bool PicturesOn() const { return Pictures != "off"; }
  // 64 in the small-picture mode, else 88; its square is the budget of one picture.
  int64_t PictureSide() const { return Pictures == "small" ? 64 : 88; }
  int64_t CoverSide() const;
  int64_t GraphMaxHeight() const;

  // The size of the widget's picture in the cell.
  PicSize pictureSize(const Rect& cell, const Widget& w) const;
};

// The picture size in a W × H cell under an area budget B (0: no budget).
PicSize PictureSize(int64_t W, int64_t H, int64_t B, const Widget& w);

// The colour behind the widget's picture, as written (not normalised).
std::string pictureBg(const Scene& scene, const Widget& w);

}  // namespace vantorel::display
