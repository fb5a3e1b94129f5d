// The 480 × 320 card the picture benchmarks draw: a gradient card, a glow, an arc and a large
// number, as a busy live value looks on the pad.
#pragma once

#include "gfx/canvas.h"
#include "gfx/palette.h"

namespace vantorel::bench {

inline gfx::Canvas SampleCard() {
  using namespace vantorel::gfx;
  constexpr int kW = 480, kH = 320;
  Canvas c = NewCanvas(kW, kH, black);
  c.Shade(SDRoundRect(0.5, 0.5, kW - 1, kH - 1, 16), VGrad(0, kH, cardTop, cardBottom, 1, 1), 0, 0,
          kW, kH);
  c.Glow(SDCircle(120, 160, 50), Solid(sunGold, 0.6), 70, 110, 170, 210, 30);
  c.Shade(SDArc(360, 160, 90, 18, 220, 500), ArcGrad(360, 160, 220, 500, leafLight, critColor), 260,
          60, 460, 260);
  c.Text("42°", 0, "black", 360, 180, 64, defaultText, 1, 0);
  return c;
}

}  // namespace vantorel::bench
