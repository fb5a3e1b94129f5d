/*
 * Table tests for the value helpers: toFloat over each JSON kind and the text literal syntax, the
 * display forms of toString, and valuesEqual across kinds and nested containers. They also cover
 * the key order and omissions of Entry::ToJSON and how round1 treats halves. SCOPED_TRACE and
 * streamed inputs name the failing case.
 */
#include "data/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantorel::data {
namespace {

namespace json = base::json;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ToFloat, Cases) {
  struct Case {
    Value in;
    bool ok;
    double want;
  };
  // Cases with ok false leave want unused; the texts cover trimming, signs, a bare leading or
  // trailing point, hexadecimal with and without exponent, inf spellings, overflow against
  // underflow, and trailing junk.
  const Case cases[] = {
      {Value(42.5), true, 42.5},
      {Value(kNaN), false, 0},
      {Value(int64_t{-7}), true, -7},
      {Value(true), true, 1},
      {Value(false), true, 0},
      {Value(nullptr), false, 0},
      {Value(json::Array{Value(1.0)}), false, 0},
      {Value(json::Object()), false, 0},
      {Value("42.5"), true, 42.5},
      {Value("  -3e2 \t"), true, -300},
      {Value("+.5"), true, 0.5},
      {Value("1."), true, 1},
      {Value("0x1p-2"), true, 0.25},
      {Value("0X1.8P1"), true, 3},
      {Value("-0x.8p0"), true, -0.5},
      {Value("0x10"), false, 0},  // a hexadecimal mantissa needs its exponent
      {Value("inf"), true, kInf},
      {Value("-Infinity"), true, -kInf},
      {Value("+INF"), true, kInf},
      {Value("infin"), false, 0},
      {Value("1e400"), false, 0},  // beyond the 64-bit range
      {Value("1e-400"), true, 0},  // underflow reads as zero
      {Value("abc"), false, 0},
      {Value(""), false, 0},
      {Value("1_000"), false, 0},
      {Value("12px"), false, 0},
      {Value("."), false, 0},
      {Value("1e"), false, 0},
      {Value("--1"), false, 0},
  };
  for (const auto& c : cases) {
    auto got = toFloat(c.in);
    SCOPED_TRACE(json::Encode(c.in));
    // ASSERT ends the test on the first wrong presence, so *got is read only when it exists.
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      // The comparison is exact, so infinities match, and NaN is kept out of this table.
      EXPECT_EQ(*got, c.want);
    }
  }
  // Checked apart because NaN never equals itself, so only isnan can confirm the result.
  for (const char* s : {"nan", "NaN", " NAN "}) {
    auto got = toFloat(Value(s));
    ASSERT_TRUE(got.has_value()) << s;
    EXPECT_TRUE(std::isnan(*got)) << s;
  }
}

TEST(ToString, Cases) {
  json::Object obj;
  obj.Set("b", Value(true));
  obj.Set("a", Value(json::Array{Value(1e21), Value(1e-5), Value(nullptr), Value("x y")}));
  // Whole numbers lose their decimals, fractions keep one, booleans show as on/off, and arrays and
  // objects use GenericText: the object prints a before b although b was set first.
  const std::pair<Value, std::string> cases[] = {
      {Value(nullptr), ""},
      {Value(42.0), "42"},
      {Value(-3.0), "-3"},
      {Value(-0.0), "0"},
      {Value(int64_t{7}), "7"},
      {Value(42.5), "42.5"},
      {Value(0.3), "0.3"},
      {Value(0.25), "0.2"},  // ties to even on the exact binary value
      {Value(0.35), "0.3"},  // 0.35 is stored just below the half
      {Value(999999999999999.0), "999999999999999"},
      {Value(1e15), "1000000000000000.0"},
      {Value(kNaN), "NaN"},
      {Value(kInf), "+Inf"},
      {Value(-kInf), "-Inf"},
      {Value(true), "on"},
      {Value(false), "off"},
      {Value("text"), "text"},
      {Value(json::Array{Value(1.5), Value("a"), Value(false)}), "[1.5 a false]"},
      {Value(std::move(obj)), "map[a:[1e+21 1e-05 <nil> x y] b:true]"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(toString(in), want) << json::Encode(in);
}

TEST(ValuesEqual, Cases) {
  // a and b hold the same keys in a different order, with x as 1.0 and as Int 1, and compare
  // equal; c has the same size but z instead of y, and compares unequal.
  json::Object a, b, c;
  a.Set("x", Value(1.0));
  a.Set("y", Value("t"));
  b.Set("y", Value("t"));
  b.Set("x", Value(int64_t{1}));
  c.Set("x", Value(1.0));
  c.Set("z", Value("t"));
  EXPECT_TRUE(valuesEqual(Value(5.0), Value(int64_t{5})));
  EXPECT_FALSE(valuesEqual(Value(kNaN), Value(kNaN)));
  EXPECT_FALSE(valuesEqual(Value(1.0), Value("1")));
  EXPECT_FALSE(valuesEqual(Value(true), Value(1.0)));
  EXPECT_TRUE(valuesEqual(Value(nullptr), Value(nullptr)));
  EXPECT_TRUE(valuesEqual(Value(a), Value(b)));
  EXPECT_FALSE(valuesEqual(Value(a), Value(c)));
  EXPECT_TRUE(valuesEqual(Value(json::Array{Value(a)}), Value(json::Array{Value(b)})));
  EXPECT_FALSE(
      valuesEqual(Value(json::Array{Value(1.0)}), Value(json::Array{Value(1.0), Value(2.0)})));
  // A NaN inside an array makes the arrays unequal, as for a bare NaN.
  EXPECT_FALSE(valuesEqual(Value(json::Array{Value(kNaN)}), Value(json::Array{Value(kNaN)})));
}

TEST(EntryJSON, KeyOrderAndOmittedTexts) {
  // The first record fills every field; the second has an empty label and unit, which are left out
  // of the output.
  Entry e{Value(42.5), "system", "CPU load", "%", 1700000000123};
  EXPECT_EQ(
      json::Encode(e.ToJSON()),
      R"({"value":42.5,"source":"system","label":"CPU load","unit":"%","updated":1700000000123})");
  Entry bare{Value("x"), "api", "", "", 5};
  EXPECT_EQ(json::Encode(bare.ToJSON()), R"({"value":"x","source":"api","updated":5})");
}

TEST(Round1, NearestTenthHalvesUp) {
  // 42.05 and -2.25 show halves going up, toward positive infinity, so the negative half gives
  // -2.2 rather than -2.3.
  const std::pair<double, double> cases[] = {{42.04, 42.0}, {42.05, 42.1}, {42.06, 42.1}, {0, 0},
                                             {-2.0, -2.0},  {-2.36, -2.4}, {-2.25, -2.2}};
  for (const auto& [in, want] : cases) EXPECT_DOUBLE_EQ(round1(in), want) << in;
}

}  // namespace
}  // namespace vantorel::data
