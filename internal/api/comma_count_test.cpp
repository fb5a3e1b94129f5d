// Counting a JSON text's commas outside strings, fed whole, cut in two at every point and a
// byte at a time.
#include "api/comma_count.h"

#include <gtest/gtest.h>

namespace vantorel::api {
namespace {

TEST(CommaCount, OutsideStringsOnlyWhereverThePiecesAreCut) {
  const struct {
    const char* name;
    std::string_view in;
    uint64_t commas;
    bool inString = false;  // where the text leaves off
  } cases[] = {
      {"array", R"({"a":[0,0,0]})", 2},
      {"members", R"({"a":1, "b":2 ,"c":[]})", 2},
      {"commas in strings", R"(["a,b", ",", ",,,"])", 2},
      {"escaped quote", R"(["a\",b", 1])", 1},
      {"escaped backslash ends the string", R"(["a\\", 1, "\\\"", 2])", 3},
      {"escaped unicode", R"(["\u002c,", 0])", 1},
      {"string left open", R"([1, "a,b)", 1, true},
      {"no JSON at all", "a,b,,c", 3},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
      commaCount n;
      n.Feed(c.in.substr(0, cut));
      n.Feed(c.in.substr(cut));
      EXPECT_EQ(n.commas, c.commas) << "cut at " << cut;
      EXPECT_EQ(n.inString, c.inString) << "cut at " << cut;
    }
    commaCount bytes;
    for (char ch : c.in) bytes.Feed(std::string_view(&ch, 1));
    EXPECT_EQ(bytes.commas, c.commas);
  }
}

}  // namespace
}  // namespace vantorel::api
