/*
 * Checks Spec's JSON form. Encoding drops empty fields but always writes kind, min and max.
 * Decoding the encoded text gives back an equal Spec, and a decode error is prefixed with the path
 * passed in.
 */
#include "gfx/spec.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace vantorel::gfx {
namespace {

TEST(SpecJSON, OmitsEmptyKeepsAlwaysAndRoundTrips) {
  Spec s;
  // A default Spec encodes only the three always-present keys; want below also fixes the encoder's
  // key order.
  EXPECT_EQ(base::json::Encode(SpecToJSON(s)), R"({"kind":"","min":0,"max":0})");
  s.Kind = "gauge";
  s.Bind = "cpu.load";
  s.Max = 100;
  s.Warn = 70.5;
  s.Card = true;
  s.TextC = "#fff";
  s.States = {{"*", "Idle", "#22D3EE", ""}, {"busy", "Busy", "#F87171", "hourglass"}};
  s.Tiles = 3;
  const char* want =
      R"({"kind":"gauge","bind":"cpu.load","min":0,"max":100,"textColor":"#fff","card":true,)"
      R"("warn":70.5,"states":[{"match":"*","label":"Idle","color":"#22D3EE"},)"
      R"({"match":"busy","label":"Busy","color":"#F87171","icon":"hourglass"}],"tiles":3})";
  EXPECT_EQ(base::json::Encode(SpecToJSON(s)), want);
  auto parsed = base::json::Parse(want);
  ASSERT_TRUE(parsed);
  Spec back;
  ASSERT_TRUE(SpecFromJSON(*parsed, "graphic", back));
  EXPECT_EQ(back, s);
}

TEST(SpecJSON, ErrorsNameThePath) {
  auto v = base::json::Parse(R"({"kind":"dial","decimals":1.5})");
  ASSERT_TRUE(v);
  Spec s;
  auto st = SpecFromJSON(*v, "widgets[2].graphic", s);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().What().find("widgets[2].graphic.decimals: expected an integer"),
            std::string::npos);
  // After the failed decode the spec still answers the digit queries with these results.
  EXPECT_EQ(s.DigitVariants(), "w");
  EXPECT_EQ(s.DigitCharset(), "0123456789");
}

}  // namespace
}  // namespace vantorel::gfx
