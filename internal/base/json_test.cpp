/*
 * Pins the JSON code down by its outputs: exact encoded bytes and pretty layout, parsed values
 * with their byte offsets, error texts and the DecodeError data behind them, and the bounds on
 * depth and values. It also covers field reading through Fields and the generic text form.
 * Table-driven cases attach the case's name or input to each failed expectation, so a failure
 * tells which case broke. Large generated texts check that objects of many keys keep their order,
 * duplicates and offsets.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace vantorel::base::json {
namespace {

// html becomes EncodeOptions::escape_html; want is the whole output, quotes included.
struct EncodeCase {
  const char* name;
  Value v;
  bool html;
  std::string want;
};

TEST(JsonEncode, ExactBytes) {
  // The float cases mark the edges of the plain form: 1e20 prints in full and 1e21 in exponent
  // form, 1e-6 is plain and 1e-7 is not. The uint64 maximum comes out as 18446744073709552000, the
  // form of the nearest double.
  const std::vector<EncodeCase> cases = {
      {"html escaped", Value("<b>&"), true, R"("\u003cb\u003e\u0026")"},
      {"html plain", Value("<b>&"), false, R"("<b>&")"},
      {"whole float", Value(100.0), true, "100"},
      {"negative whole", Value(-3.0), true, "-3"},
      {"fraction", Value(0.1), true, "0.1"},
      {"shortest", Value(1.0 / 3), true, "0.3333333333333333"},
      {"1e21", Value(1e21), true, "1e+21"},
      {"below 1e21", Value(1e20), true, "100000000000000000000"},
      {"1e-7", Value(1e-7), true, "1e-7"},
      {"1e-6 plain", Value(1e-6), true, "0.000001"},
      {"negative zero", Value(-0.0), true, "0"},
      {"nan as null", Value(std::nan("")), true, "null"},
      {"int64", Value(int64_t(9007199254740993)), true, "9007199254740993"},
      {"uint64 beyond int64", Value(18446744073709551615ULL), true, "18446744073709552000"},
      {"invalid utf8",
       Value(std::string("a\xff"
                         "b")),
       true, R"("a\ufffdb")"},
      {"u2028", Value("x\xE2\x80\xA8y\xE2\x80\xA9"), false, R"("x\u2028y\u2029")"},
      {"controls", Value(std::string("\n\t\x01\"\\", 5)), true, R"("\n\t\u0001\"\\")"},
      {"utf8 kept", Value("Bj\xC3\xB6rk \xF0\x9F\x8E\xB5"), true,
       "\"Bj\xC3\xB6rk \xF0\x9F\x8E\xB5\""},
      {"map sorted", Map({{"b", 1}, {"a", 2}, {"B", 3}}), true, R"({"B":3,"a":2,"b":1})"},
      {"record order", Record({{"b", 1}, {"a", 2}}), true, R"({"b":1,"a":2})"},
      {"nested", Record({{"x", Array{1, "y", nullptr, true}}, {"o", Object()}}), true,
       R"({"x":[1,"y",null,true],"o":{}})"},
  };
  for (const auto& c : cases) {
    EncodeOptions o;
    o.escape_html = c.html;
    EXPECT_EQ(Encode(c.v, o), c.want) << c.name;
    // Counting a text's form agrees with writing it.
    if (c.v.IsString()) {
      // want.size() counts both quotes, as EncodedSize does.
      EXPECT_EQ(EncodedSize(c.v.AsString(), c.html), c.want.size()) << c.name;
    }
  }
}

TEST(JsonEncode, Indent) {
  EncodeOptions o;
  o.indent = " ";
  Value v = Record({{"a", 1}, {"b", Array{1, 2}}, {"c", Array{}}});
  // With indent " ", each level adds a space, ": " follows every key, and the empty list c stays
  // [].
  EXPECT_EQ(Encode(v, o), "{\n \"a\": 1,\n \"b\": [\n  1,\n  2\n ],\n \"c\": []\n}");
  o.prefix = ">";
  o.indent = "\t";
  // The prefix starts every new line, the closing bracket's line too, and comes before the indent.
  EXPECT_EQ(Encode(Array{1}, o), "[\n>\t1\n>]");
}

TEST(JsonParse, ValuesAndOffsets) {
  // Offsets count bytes from the text's start, leading space included: the list after "a" begins
  // at 7 and 2.5 at 11.
  auto v = Parse(R"( {"a": [1, 2.5, "x\u00e9\ud83c\udfb5"], "b": {"c": null}, "a2": -0} )");
  ASSERT_TRUE(v) << v.error().What();
  const Value* a = v->Find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->AsArray().size(), 3u);
  EXPECT_TRUE(a->AsArray()[0].IsInt());
  EXPECT_EQ(a->AsArray()[1].AsDouble(), 2.5);
  EXPECT_EQ(a->AsArray()[2].AsString(), "x\xC3\xA9\xF0\x9F\x8E\xB5");
  EXPECT_EQ(a->Offset(), 7u);
  EXPECT_EQ(a->AsArray()[1].Offset(), 11u);
  EXPECT_TRUE(v->Find("b")->Find("c")->IsNull());
  // Parsed objects are maps: encoded with sorted keys.
  EXPECT_EQ(Encode(*v), R"({"a":[1,2.5,"xé🎵"],"a2":0,"b":{"c":null}})");
}

TEST(JsonParse, Errors) {
  struct Case {
    const char* in;
    const char* want;
  };
  // "[1,]" fails at the ']' where a value should start. "01" reads 0 and fails on the 1 as
  // trailing text. An input that ends early names no offset.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value at offset 0"},
      {"[1,]", "invalid character ']' looking for beginning of value at offset 3"},
      {"{\"a\" 1}", "invalid character '1' after object key at offset 5"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair at offset 7"},
      {"[1 2]", "invalid character '2' after array element at offset 3"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string at offset 1"},
      {"1 2", "invalid character '2' after top-level value at offset 2"},
      {"01", "invalid character '1' after top-level value at offset 1"},
      {"\"a\nb\"", "invalid character '\\n' in string literal at offset 2"},
      {"\"\\q\"", "invalid character 'q' in string escape code at offset 2"},
      {"1e999", "number 1e999 out of range at offset 0"},
      {"tru", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error().What(), c.want) << c.in;
  }
}

// Syntax errors carry where reading stopped and the reader's words without the offset, so
// callers can count lines and columns; the texts stay as they were.
TEST(JsonParse, SyntaxErrorData) {
  struct Case {
    std::string in;
    size_t offset;
    const char* description;
  };
  // For an unexpected end, the offset is the text's length: 1 for "{" and 0 for "". A run of 300
  // '[' stops at offset 200 under the default depth of 200.
  const Case cases[] = {
      {"{", 1, "unexpected end of JSON input"},
      {"", 0, "unexpected end of JSON input"},
      {"[1,]", 3, "invalid character ']' looking for beginning of value"},
      {"{\"a\":1 \"b\"}", 7, "invalid character '\"' after object key:value pair"},
      {"1 2", 2, "invalid character '2' after top-level value"},
      {"1e999", 0, "number 1e999 out of range"},
      {std::string(300, '['), 200, "exceeded max depth"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_FALSE(v) << c.in;
    const DecodeError* d = DecodeErrorOf(v.error());
    ASSERT_NE(d, nullptr) << c.in;
    EXPECT_EQ(d->kind, DecodeError::Kind::Syntax) << c.in;
    EXPECT_EQ(d->offset, c.offset) << c.in;
    EXPECT_EQ(d->description, c.description) << c.in;
  }
}

// Type errors carry the value's offset, the field path without list positions, the expected
// kind as data and the kind found; the data survives wrapping.
TEST(JsonFields, TypeErrorData) {
  // Offsets below are byte positions in this text: 16 is the quote opening "40", and 39 the quote
  // opening "x".
  auto doc = Parse(R"({"grid":{"rows":"40"},"w":[{"g":{"max":"x"}}],"n":[1,"a"],"b":1,"o":[]})");
  ASSERT_TRUE(doc);
  using K = TypeDesc::Kind;
  struct Case {
    const char* name;
    std::function<Status(Fields&)> read;
    const char* field;
    K want;
    K element;  // lists only
    const char* found;
    size_t offset;
  };
  const Case cases[] = {
      {"list of text",
       [](Fields& f) {
         std::vector<std::string> rows;
         f.Object("grid", [&](Fields& g) { g.Get("rows", rows); });
         return f.Status();
       },
       "grid.rows", K::List, K::Text, "string", 16},
      {"nested in a list",
       [](Fields& f) {
         // Each element gets its list path, which FieldPath strips to leave "w.g.max". Reading
         // into int64_t says "an integer", which maps to Number.
         f.Array("w", TypeDesc::Of(K::Object), [](const Value& e, const std::string& p) {
           Fields wf(e, p);
           int64_t max = 0;
           wf.Object("g", [&](Fields& g) { g.Get("max", max); });
           return wf.Status();
         });
         return f.Status();
       },
       "w.g.max", K::Number, K::Other, "string", 39},
      {"element",
       [](Fields& f) {
         // The failing element is n[1]. The field path drops the position, and the expected kind
         // is that of one element, not a list.
         std::vector<int64_t> n;
         f.Get("n", n);
         return f.Status();
       },
       "n", K::Number, K::Other, "string", 53},
      {"bool",
       [](Fields& f) {
         bool b = false;
         f.Get("b", b);
         return f.Status();
       },
       "b", K::Bool, K::Other, "number", 62},
      {"object",
       [](Fields& f) {
         f.Object("o", [](Fields&) {});
         return f.Status();
       },
       "o", K::Object, K::Other, "array", 68},
  };
  for (const auto& c : cases) {
    Fields f(*doc);
    Status st = c.read(f);
    ASSERT_FALSE(st) << c.name;
    // Wrapping keeps the detail: DecodeErrorOf still finds it through the outer error.
    Error wrapped = Error::Wrap("reading", st.error());
    const DecodeError* d = DecodeErrorOf(wrapped);
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_EQ(d->kind, DecodeError::Kind::Type) << c.name;
    EXPECT_EQ(d->field, c.field) << c.name;
    EXPECT_EQ(d->expected.kind, c.want) << c.name;
    if (c.want == K::List) {
      ASSERT_NE(d->expected.element, nullptr) << c.name;
      EXPECT_EQ(d->expected.element->kind, c.element) << c.name;
    }
    EXPECT_EQ(d->found, c.found) << c.name;
    EXPECT_EQ(d->offset, c.offset) << c.name;
  }

  auto list = Parse("[1]");
  ASSERT_TRUE(list);
  // A top-level array fails at construction, with an empty field path.
  Fields top(*list);
  ASSERT_FALSE(top.ok());
  const DecodeError* d = DecodeErrorOf(top.Status().error());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->field, "");
  EXPECT_EQ(d->expected.kind, K::Object);
  EXPECT_EQ(d->found, "array");
  EXPECT_EQ(DecodeErrorOf(Error("plain")), nullptr);
}

// Objects of many keys parse in one pass: member order is that of first appearance, the last of
// duplicate keys wins, offsets and error offsets stay exact, small or large.
TEST(JsonParse, ManyKeysKeepOrderDuplicatesAndOffsets) {
  struct Case {
    const char* what;
    size_t keys;    // distinct keys k0 … k<n-1>, each with its index as value
    size_t repeat;  // every this-many keys, k0 is given again with the value -index
    bool broken;    // the text ends in a bad member
  };
  const Case cases[] = {
      {"small with a duplicate", 6, 4, false},
      {"large, all distinct", 200'000, 0, false},
      {"large with duplicates", 50'000, 1000, false},
      {"large and broken at the end", 50'000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Builds {"k0":0,"k1":1,...}, recording where each value starts; with repeat set, k0 is given
    // again after every repeat-th key.
    std::string text = "{";
    std::vector<size_t> offsets;
    int64_t last_k0 = 0;
    for (size_t i = 0; i < c.keys; ++i) {
      if (i > 0) text += ",";
      text += "\"k" + std::to_string(i) + "\":";
      offsets.push_back(text.size());
      text += std::to_string(i);
      if (c.repeat > 0 && i > 0 && i % c.repeat == 0) {
        text += ",\"k0\":";
        last_k0 = -int64_t(i);
        text += std::to_string(last_k0);
      }
    }
    if (c.broken) {
      // at is the quote opening "bad"; the '1' after the key's closing quote and a space lies six
      // bytes on.
      const size_t at = text.size() + 1;
      text += ",\"bad\" 1}";
      auto v = Parse(text);
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().What(),
                "invalid character '1' after object key at offset " + std::to_string(at + 6));
      continue;
    }
    text += "}";
    auto v = Parse(text);
    ASSERT_TRUE(v) << v.error().What();
    const Object& o = v->AsObject();
    // Duplicates collapse, so the member count equals the number of distinct keys.
    ASSERT_EQ(o.size(), c.keys);
    size_t i = 0;
    bool in_order = true;
    for (const Member& m : o) {
      in_order = in_order && m.key == "k" + std::to_string(i);
      ++i;
    }
    EXPECT_TRUE(in_order);
    // k0 keeps its first place yet carries the last value given for it.
    EXPECT_EQ(o.Find("k0")->AsInt(), last_k0);
    // mid is 4 for 6 keys; the sizes 6 and 50,000 or more fall on either side of the parser's
    // 16-member threshold.
    const size_t mid = c.keys / 2 + 1;
    EXPECT_EQ(o.Find("k" + std::to_string(mid))->AsInt(), int64_t(mid));
    EXPECT_EQ(o.Find("k" + std::to_string(mid))->Offset(), offsets[mid]);
    EXPECT_EQ(o.Find("k" + std::to_string(c.keys - 1))->Offset(), offsets[c.keys - 1]);
  }
}

TEST(JsonParse, DepthLimitAndInvalidUTF8) {
  std::string deep(300, '[');
  auto v = Parse(deep);
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().What().find("exceeded max depth"), std::string::npos);
  // 0xC0 cannot start valid UTF-8 and is replaced by the three bytes of U+FFFD; a high surrogate
  // followed by x also gives U+FFFD.
  auto s = Parse(std::string("\"a\xC0z\""));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->AsString(), "a\xEF\xBF\xBDz");
  auto lone = Parse(R"("\ud800x")");
  ASSERT_TRUE(lone);
  EXPECT_EQ(lone->AsString(), "\xEF\xBF\xBDx");
}

// A bound on the values stops the parse at the first value past it, wherever it lies; every
// value counts (lists, objects, members' values), keys do not.
TEST(JsonParse, ValueBound) {
  auto zeros = [](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += i == 0 ? "0" : ",0";
    return s + "]";
  };
  struct Case {
    std::string in;
    size_t max;
    size_t failAt;  // 0: parses
  };
  // {"a":{"b":[1,2]}} holds 5 values (two objects, the list and two numbers), so with max 4 it
  // fails at the 2, offset 13. Six nested lists against max 5 fail at the sixth '[', offset 5.
  const Case cases[] = {
      {zeros(99), 100, 0},
      {zeros(100), 100, 199},  // the list and 100 zeros: the 100th zero is one too many
      {R"({"a":{"b":[1,2]}})", 5, 0},
      {R"({"a":{"b":[1,2]}})", 4, 13},
      {"[[[[[]]]]]", 5, 0},
      {"[[[[[[]]]]]]", 5, 5},
      {zeros(1000), 0, 0},  // no bound
  };
  for (const auto& c : cases) {
    ParseOptions o;
    o.max_values = c.max;
    auto v = Parse(c.in, o);
    if (c.failAt == 0) {
      EXPECT_TRUE(v) << c.in.substr(0, 40) << ": " << v.error().What();
      continue;
    }
    ASSERT_FALSE(v) << c.in.substr(0, 40);
    EXPECT_EQ(v.error().What(), "exceeded max values at offset " + std::to_string(c.failAt));
    EXPECT_TRUE(v.error().Is(ErrorKind::TooLarge));
    const DecodeError* d = DecodeErrorOf(v.error());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->bound, DecodeError::Bound::Values);
    EXPECT_EQ(d->limit, c.max);
    EXPECT_EQ(d->offset, c.failAt);
  }
  // The depth bound says so too; other errors name no bound.
  auto deep = Parse(std::string(300, '['));
  ASSERT_FALSE(deep);
  EXPECT_FALSE(deep.error().Is(ErrorKind::TooLarge));
  EXPECT_EQ(DecodeErrorOf(deep.error())->bound, DecodeError::Bound::Depth);
  EXPECT_EQ(DecodeErrorOf(deep.error())->limit, 200u);
  EXPECT_EQ(DecodeErrorOf(Parse("[1,]").error())->bound, DecodeError::Bound::None);
}

TEST(JsonFields, CaseInsensitiveAbsentNullAndTypes) {
  auto doc = Parse(R"({"Name":"pad","name":"exact","Count":3,"ratio":1.5,"gone":null,
                       "inner":{"max":1.5},"list":[1,2],"tags":["a","b"]})");
  ASSERT_TRUE(doc);
  std::string name;
  int count = 0;
  double ratio = 0;
  std::string gone = "kept";
  std::vector<int64_t> list;
  std::vector<std::string> tags;
  Fields f(*doc);
  // Keys match regardless of case, and the null "gone" leaves its default "kept".
  f.Get("NAME", name)
      .Get("count", count)
      .Get("RATIO", ratio)
      .Get("gone", gone)
      .Get("list", list)
      .Get("tags", tags);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(name, "pad");  // first case-insensitive match when no exact one
  std::string exact;
  f.Get("name", exact);
  EXPECT_EQ(exact, "exact");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(ratio, 1.5);
  EXPECT_EQ(gone, "kept");
  EXPECT_EQ(list, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.Has("gone"), Presence::Null);
  EXPECT_EQ(f.Has("missing"), Presence::Absent);
  EXPECT_EQ(f.Has("count"), Presence::Present);

  // The path given here prefixes every field named in the message.
  Fields g(*doc, "widgets[3]");
  int max = 0;
  g.Object("inner", [&](Fields& in) { in.Get("max", max); });
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.Status().error().What(),
            "widgets[3].inner.max: expected an integer, got number 1.5 (offset 102)");
}

TEST(JsonFields, IntegerRangeAndArrays) {
  auto doc = Parse(R"({"big":3000000000,"neg":-1,"arr":[1,"x"]})");
  ASSERT_TRUE(doc);
  int small = 0;
  // 3000000000 is above int's range and -1 below uint32_t's, so both are refused as type errors,
  // while int64_t takes 3000000000.
  EXPECT_FALSE(Fields(*doc).Get("big", small).ok());
  uint32_t u = 0;
  EXPECT_FALSE(Fields(*doc).Get("neg", u).ok());
  int64_t big = 0;
  EXPECT_TRUE(Fields(*doc).Get("big", big).ok());
  EXPECT_EQ(big, 3000000000);
  std::vector<int64_t> arr;
  auto f = Fields(*doc, "s");
  f.Get("arr", arr);
  ASSERT_FALSE(f.ok());
  EXPECT_NE(f.Status().error().What().find("s.arr[1]: expected an integer, got string"),
            std::string::npos);
  // The failing second element leaves arr empty rather than holding the 1.
  EXPECT_TRUE(arr.empty());
}

TEST(JsonValue, EqualityAndGenericText) {
  // An integer and a double of the same number compare equal, also inside containers; NaN does not
  // equal NaN.
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
  EXPECT_EQ(Map({{"a", Array{1, "x"}}}), Map({{"a", Array{1.0, "x"}}}));
  EXPECT_NE(Map({{"a", 1}}), Map({{"a", 1}, {"b", 2}}));
  // GenericText puts strings in raw, so "a b" reads like two items; 1e-5 shows as 1e-05.
  EXPECT_EQ(GenericText(Array{1, "a b", true, nullptr, 1e21, 1e-5, 0.5}),
            "[1 a b true <nil> 1e+21 1e-05 0.5]");
  EXPECT_EQ(GenericText(Map({{"z", 1}, {"a", Map({{"k", "v"}})}})), "map[a:map[k:v] z:1]");
}

TEST(JsonRoundTrip, ParseEncodeParse) {
  const char* texts[] = {R"({"a":[1,-2.5e-9,{"b":"\u0000"}],"c":true})", R"([[[]],{},"",0])"};
  for (const char* t : texts) {
    auto a = Parse(t);
    ASSERT_TRUE(a);
    auto b = Parse(Encode(*a));
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(Encode(*a), Encode(*b));
  }
}

}  // namespace
}  // namespace vantorel::base::json
