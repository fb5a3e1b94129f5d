#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/kinds.h"
#include "gfx/kinds_testing.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

using testing::Num;
using testing::Sheet;

constexpr int kKey = 88;  // the engine's picture side for a key cell

Spec meter(std::string kind, std::string label = "", std::string unit = "") {
  Spec s;
  s.Kind = std::move(kind);
  s.Label = std::move(label);
  s.Unit = std::move(unit);
  s.Max = 100;
  return s;
}

// One sheet per kind at key size: a plain value, no number, below range, above range with a
// warning, a threshold with the critical pair, a card.
std::vector<Image> keyCases(const std::string& kind) {
  Spec plain = meter(kind, "CPU", "%");
  Spec warn = plain;
  warn.Warn = 80;
  Spec crit = plain;
  crit.Warn = 70;
  crit.Crit = 90;
  Spec card = plain;
  card.Card = true;
  card.Color = "#A78BFA";
  card.Color2 = "#F472B6";
  return {
      Render(kKey, kKey, plain, Num(42)),  Render(kKey, kKey, plain, Value{}),
      Render(kKey, kKey, plain, Num(-20)), Render(kKey, kKey, warn, Num(140)),
      Render(kKey, kKey, crit, Num(95)),   Render(kKey, kKey, card, Num(67)),
  };
}

TEST(Gauge, Golden) {
  EXPECT_TRUE(golden::Matches(Sheet(keyCases("gauge")), "gauge_keys"));
  Spec s = meter("gauge", "GPU TEMPERATURE", "°C");
  s.Max = 95;
  EXPECT_TRUE(golden::Matches(Render(480, 320, s, Num(61.4)), "gauge_panel"));
  Spec big = meter("gauge");
  big.FontSize = 40;  // fixed size even when it overflows the arc
  EXPECT_TRUE(golden::Matches(Render(120, 120, big, Num(12345)), "gauge_fontsize"));
}

TEST(Ring, Golden) {
  EXPECT_TRUE(golden::Matches(Sheet(keyCases("ring")), "ring_keys"));
  Spec s = meter("ring", "", "GB");
  s.Decimals = 1;
  EXPECT_TRUE(golden::Matches(Render(480, 320, s, Num(100)), "ring_panel"));
}

TEST(Bar, Golden) {
  std::vector<Image> pics;
  for (Image& p : keyCases("bar")) pics.push_back(std::move(p));
  EXPECT_TRUE(golden::Matches(Sheet(pics), "bar_keys"));
  Spec s = meter("bar", "DOWNLOAD", "");
  s.Format = "rate";
  s.Max = 1e7;
  EXPECT_TRUE(
      golden::Matches(Sheet({Render(200, 80, s, Num(2.5e6)), Render(200, 40, s, Num(2.5e6)),
                             Render(120, 48, s, Num(4e4)),
                             Render(120, 48, meter("bar", "A VERY LONG LABEL", "%"), Num(99.9))}),
                      "bar_sizes"));
  EXPECT_TRUE(golden::Matches(Render(480, 320, meter("bar", "DISK", "%"), Value{}), "bar_panel"));
}

// The arc or fill starts at 0.2 % of the range: the texts stay "0", only the arc tells.
TEST(Meters, SpeckThreshold) {
  for (const char* kind : {"gauge", "ring", "bar"}) {
    SCOPED_TRACE(kind);
    Spec s = meter(kind);
    const Image empty = Render(kKey, kKey, s, Num(0));
    EXPECT_TRUE(testing::SamePixels(Render(kKey, kKey, s, Num(0.1)), empty));
    EXPECT_FALSE(testing::SamePixels(Render(kKey, kKey, s, Num(0.3)), empty));
  }
}

// An equal range is 0..100 for the meters.
TEST(Meters, EqualRangeIsPercent) {
  for (const char* kind : {"gauge", "ring", "bar"}) {
    SCOPED_TRACE(kind);
    Spec equal = meter(kind);
    equal.Min = equal.Max = 20;
    EXPECT_TRUE(testing::SamePixels(Render(kKey, kKey, equal, Num(50)),
                                    Render(kKey, kKey, meter(kind), Num(50))));
  }
}

}  // namespace
}  // namespace vantorel::gfx
