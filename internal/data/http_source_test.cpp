#include "data/http_source.h"

#include <gtest/gtest.h>

namespace vantorel::data {
namespace {

namespace json = base::json;

TEST(HTTPSourceRecord, JSONFormRoundTrips) {
  HTTPSource s;
  s.ID = "btc";
  s.Name = "Bitcoin";
  s.URL = "https://example.test/price?x=1";
  s.Interval = 30;
  s.Fields = {{"price", "data.amount"}, {"cur", "data.currency"}};
  s.Enabled = true;
  EXPECT_EQ(json::Encode(s.ToJSON()),
            R"({"id":"btc","name":"Bitcoin","url":"https://example.test/price?x=1",)"
            R"("interval":30,"fields":{"cur":"data.currency","price":"data.amount"},)"
            R"("enabled":true})");
  s.Headers = {{"X-Key", "k"}};
  const std::string text = json::Encode(s.ToJSON());
  EXPECT_NE(text.find(R"("headers":{"X-Key":"k"},"enabled")"), std::string::npos) << text;

  HTTPSource back;
  ASSERT_TRUE(HTTPSourceFromJSON(*json::Parse(text), "httpSources[0]", back));
  EXPECT_EQ(back, s);
}

TEST(HTTPSourceRecord, DecodingErrorsNameThePath) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"interval":1.5})", "httpSources[1].interval"},
      {R"({"fields":{"a":1}})", "httpSources[1].fields.a"},
      {R"({"headers":[]})", "httpSources[1].headers"},
      {R"({"enabled":"yes"})", "httpSources[1].enabled"},
  };
  for (const auto& [in, path] : cases) {
    HTTPSource s;
    auto st = HTTPSourceFromJSON(*json::Parse(in), "httpSources[1]", s);
    ASSERT_FALSE(st) << in;
    EXPECT_NE(st.error().What().find(path), std::string::npos) << st.error().What();
  }
  HTTPSource s;
  ASSERT_TRUE(HTTPSourceFromJSON(*json::Parse(R"({"ID":"a","headers":null})"), "", s));
  EXPECT_EQ(s.ID, "a");
}

}  // namespace
}  // namespace vantorel::data
