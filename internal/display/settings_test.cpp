/*
 * Checks the settings record end to end. It covers the exact JSON text written for defaults, for
 * zero values and with every optional member set, and how decoding over DefaultSettings() merges,
 * ignores unknown keys and fails. It also checks the derived sizes, limits and delays for a table
 * of edits, the rule order of anim(), and how Decide turns lab answers into mode, format and
 * limit. The decoding and derived-value tests start from defaults, so each case states only what
 * it changes.
 */
#include <gtest/gtest.h>

#include "display/picture_size.h"

namespace vantorel::display {
namespace {

namespace json = base::json;

// HTML escaping is off so that the labSeen value <&> appears literally in the expected text.
std::string encode(const Settings& s) {
  json::EncodeOptions o;
  o.escape_html = false;
  return json::Encode(SettingsToJSON(s), o);
}

// Decodes text into a fresh DefaultSettings() and hands the status back through st when one is
// given; a parse failure is recorded as a test failure.
Settings decodeOverDefaults(std::string_view text, base::Status* st = nullptr) {
  Settings s = DefaultSettings();
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  base::Status r = SettingsFromJSON(*v, s);
  if (st != nullptr) *st = r;
  return s;
}

TEST(Settings, DefaultsAsTheFileHoldsThem) {
  // Only the always-written members appear for the defaults, in the order SettingsToJSON adds
  // them; neither labSeen nor any optional member shows up.
  EXPECT_EQ(encode(DefaultSettings()),
            R"({"nowPlaying":"mode","heartbeat":true,"pcStats":true,"pictureFormat":"png",)"
            R"("pictureLimit":25600,"imageUpdate":"set","settleMs":2000,"graphInterval":60,)"
            R"("reapplyWrites":true,"animation":"smooth","pictureMode":"canvas","sticky":true,)"
            R"("transition":true,"ledFx":true})");
  // The always-written members stay even at their zero values.
  EXPECT_EQ(encode(Settings{}),
            R"({"nowPlaying":"","heartbeat":false,"pcStats":false,"pictureFormat":"",)"
            R"("pictureLimit":0,"imageUpdate":"","settleMs":0,"graphInterval":0,)"
            R"("reapplyWrites":false,"animation":"","pictureMode":"","sticky":false,)"
            R"("transition":false,"ledFx":false})");
}

TEST(Settings, EveryOptionalMemberInItsPlace) {
  Settings s = DefaultSettings();
  s.HeartbeatOnScreens = true;
  s.LabSeen = {{"grid", "AB"}, {"canvas", "<&>"}};
  s.Pictures = "small";
  s.PicturesOffWhy = "a";
  s.Cleanup = "regular";
  s.CleanupWhy = "b";
  s.ScreenLights = true;
  s.CalmLights = true;
  s.CalmLightsWhy = "c";
  s.NoAlbumArt = true;
  s.NoOnlineCovers = true;
  s.CoverSize = 140;
  s.SmallCovers = true;
  s.SmallGraphs = true;
  s.CoversWhy = "d";
  // Setting every optional member shows where each one lands, with labSeen between
  // heartbeatOnScreens and transition and its keys listed canvas before grid.
  const std::string text = encode(s);
  EXPECT_EQ(text,
            R"({"nowPlaying":"mode","heartbeat":true,"pcStats":true,"pictureFormat":"png",)"
            R"("pictureLimit":25600,"imageUpdate":"set","settleMs":2000,"graphInterval":60,)"
            R"("reapplyWrites":true,"animation":"smooth","pictureMode":"canvas","sticky":true,)"
            R"("heartbeatOnScreens":true,"labSeen":{"canvas":"<&>","grid":"AB"},)"
            R"("transition":true,"ledFx":true,"pictures":"small","picturesOffWhy":"a",)"
            R"("cleanup":"regular","cleanupWhy":"b","screenLights":true,"calmLights":true,)"
            R"("calmLightsWhy":"c","noAlbumArt":true,"noOnlineCovers":true,"coverSize":140,)"
            R"("smallCovers":true,"smallGraphs":true,"coversWhy":"d"})");

  // What is written reads back the same, from zero values and over defaults alike.
  Settings zero;
  // Decoding into a zero record must give back s exactly, so each optional member must be read as
  // well as written.
  ASSERT_TRUE(SettingsFromJSON(*json::Parse(text), zero));
  EXPECT_EQ(zero, s);
  // Encoding Settings{} writes every member DefaultSettings sets, so decoding it over the defaults
  // returns each of them to zero.
  EXPECT_EQ(decodeOverDefaults(encode(Settings{})), Settings{});
}

TEST(Settings, DecodingOverARecord) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    std::function<void(Settings&)> want;  // applied to the defaults
  } cases[] = {
      {"empty object keeps the defaults", "{}", true, [](Settings&) {}},
      {"null keeps the defaults", "null", true, [](Settings&) {}},
      {"null members keep their value", R"({"heartbeat":null,"pictureMode":null})", true,
       [](Settings&) {}},
      {"keys match in any case", R"({"SETTLEMS":500,"PictureMode":"grid"})", true,
       [](Settings& s) {
         // Keys match without regard to case, so SETTLEMS sets SettleMs and PictureMode sets
         // pictureMode.
         s.SettleMs = 500;
         s.PictureMode = "grid";
       }},
      {"unknown keys are ignored", R"({"nope":1,"sticky":false})", true,
       [](Settings& s) { s.Sticky = false; }},
      {"lab answers", R"({"labSeen":{"grid":"AB","canvas":null}})", true,
       [](Settings& s) {
         // The null answer for canvas still creates the entry, with empty text.
         s.LabSeen = {{"grid", "AB"}, {"canvas", ""}};
       }},
      {"a type error keeps the members read before it",
       R"({"settleMs":700,"animation":3,"sticky":false})", false,
       [](Settings& s) { s.SettleMs = 700; }},
      {"fractions are refused", R"({"coverSize":1.5})", false, [](Settings&) {}},
      {"a lab answer must be text", R"({"sticky":false,"labSeen":{"grid":1},"ledFx":false})", false,
       [](Settings& s) { s.Sticky = false; }},
      {"not an object", "[1]", false, [](Settings&) {}},
  };
  for (const auto& c : cases) {
    base::Status st;
    Settings got = decodeOverDefaults(c.text, &st);
    // want also starts from the defaults, and each case's lambda applies only the changes that
    // case expects.
    Settings want = DefaultSettings();
    c.want(want);
    // has_value() is true on success and is compared with each case's ok. On failure the record
    // must still equal want, which holds the members decoded before the error, such as 700 for
    // settleMs in the type-error case.
    EXPECT_EQ(st.has_value(), c.ok) << c.name;
    EXPECT_EQ(got, want) << c.name << ": " << encode(got);
  }
  base::Status st;
  decodeOverDefaults(R"({"pictureLimit":"big"})", &st);
  ASSERT_FALSE(st);
  // Offset 16 is where the string value begins in the input: the opening brace, the 14 characters
  // of the quoted key and the colon come before it.
  EXPECT_EQ(st.error().What(), "pictureLimit: expected an integer, got string (offset 16)");
}

TEST(Settings, DerivedValues) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> edit;
    bool on;
    int64_t side, max, cover, graph;
    int64_t settleMs;
    bool flashFree;
  } cases[] = {
      {"defaults", [](Settings&) {}, true, 88, 7744, 200, 40, 2000, true},
      {"big", [](Settings& s) { s.Pictures = "big"; }, true, 88, 7744, 200, 40, 2000, true},
      {"any other text", [](Settings& s) { s.Pictures = "huge"; }, true, 88, 7744, 200, 40, 2000,
       true},
      {"small", [](Settings& s) { s.Pictures = "small"; }, true, 64, 4096, 64, 24, 2000, true},
      {"off", [](Settings& s) { s.Pictures = "off"; }, false, 88, 7744, 200, 40, 2000, true},
      {"cover 140", [](Settings& s) { s.CoverSize = 140; }, true, 88, 7744, 140, 40, 2000, true},
      {"cover 0", [](Settings& s) { s.CoverSize = 0; }, true, 88, 7744, 200, 40, 2000, true},
      {"cover negative", [](Settings& s) { s.CoverSize = -5; }, true, 88, 7744, 200, 40, 2000,
       true},
      {"cover 300", [](Settings& s) { s.CoverSize = 300; }, true, 88, 7744, 200, 40, 2000, true},
      {"small covers",
       [](Settings& s) {
         s.SmallCovers = true;
         s.CoverSize = 140;
       },
       true, 88, 7744, 88, 40, 2000, true},
      {"small covers and pictures",
       [](Settings& s) {
         s.SmallCovers = true;
         s.Pictures = "small";
       },
       true, 64, 4096, 64, 24, 2000, true},
      {"small graphs", [](Settings& s) { s.SmallGraphs = true; }, true, 88, 7744, 200, 32, 2000,
       true},
      {"settle 0", [](Settings& s) { s.SettleMs = 0; }, true, 88, 7744, 200, 40, 2000, true},
      {"settle negative", [](Settings& s) { s.SettleMs = -1; }, true, 88, 7744, 200, 40, 2000,
       true},
      {"settle 10000", [](Settings& s) { s.SettleMs = 10000; }, true, 88, 7744, 200, 40, 8000,
       true},
      {"settle 500", [](Settings& s) { s.SettleMs = 500; }, true, 88, 7744, 200, 40, 500, true},
      {"regular cleanup", [](Settings& s) { s.Cleanup = "regular"; }, true, 88, 7744, 200, 40, 2000,
       false},
  };
  for (const auto& c : cases) {
    // Each case edits fresh defaults, so only the edited field differs from the defaults row.
    Settings s = DefaultSettings();
    c.edit(s);
    // The table expects 88 by 88 pictures by default and 64 by 64 only for small. Off turns
    // pictures off without changing the sizes, and other texts such as huge act like big.
    EXPECT_EQ(s.PicturesOn(), c.on) << c.name;
    EXPECT_EQ(s.PictureSide(), c.side) << c.name;
    EXPECT_EQ(s.PictureMax(), c.max) << c.name;
    // limit() must equal PictureMax() in every case: 7744, which is 88 times 88, or 4096, which is
    // 64 times 64.
    EXPECT_EQ(s.limit(), c.max) << c.name;
    // A CoverSize of 140 is taken, while 0, -5 and 300 all give 200. SmallCovers gives 88 even
    // with CoverSize 140, or 64 together with small pictures.
    EXPECT_EQ(s.CoverSide(), c.cover) << c.name;
    // Graphs are 40 high by default, 32 with small graphs and 24 with small pictures.
    EXPECT_EQ(s.GraphMaxHeight(), c.graph) << c.name;
    // settle() follows its clamp: 0 and -1 give 2000, 10000 gives 8000 and 500 stays.
    EXPECT_EQ(s.settle().count(), c.settleMs) << c.name;
    // Only the regular cleanup case expects FlashFree() to be false.
    EXPECT_EQ(s.FlashFree(), c.flashFree) << c.name;
  }
}

TEST(Settings, AnimationInForce) {
  struct Case {
    const char *update, *mode, *animation, *want;
  } cases[] = {
      {"redraw", "grid", "smooth", "off"},    {"redraw", "grid", "calm", "off"},
      {"redraw", "canvas", "smooth", "calm"}, {"set", "canvas", "smooth", "calm"},
      {"set", "canvas", "calm", "calm"},      {"set", "canvas", "off", "off"},
      {"redraw", "canvas", "off", "off"},     {"set", "grid", "smooth", "smooth"},
      {"set", "grid", "calm", "calm"},        {"set", "grid", "off", "off"},
      {"set", "grid", "wild", "smooth"},      {"set", "", "", "smooth"},
  };
  // Starting from Settings{} sets only the three fields anim() reads. The last two cases show
  // unknown and empty text falling through to smooth.
  for (const auto& c : cases) {
    Settings s;
    s.ImageUpdate = c.update;
    s.PictureMode = c.mode;
    s.Animation = c.animation;
    EXPECT_EQ(s.anim(), c.want) << c.update << " " << c.mode << " " << c.animation;
  }
}

TEST(Settings, DecideFromTheLab) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> seen;
    std::string mode;  // before
    int64_t limit;     // before
    std::string wantMode, wantFormat;
    int64_t wantLimit;
  } cases[] = {
      {"AB in grid", {{"grid", "AB"}}, "canvas", 25600, "grid", "png", 4096},
      {"ABD keeps the budget", {{"grid", "ABD"}}, "canvas", 25600, "grid", "png", 25600},
      {"C alone", {{"grid", "C"}}, "canvas", 25600, "grid", "bin", 25600},
      {"C wins over the rest", {{"grid", "ABCDE"}}, "canvas", 25600, "grid", "bin", 25600},
      {"a lower budget stays", {{"grid", "A"}}, "canvas", 2000, "grid", "png", 2000},
      {"canvas only", {{"canvas", "E"}}, "grid", 25600, "canvas", "png", 4096},
      {"grid beats canvas",
       {{"grid", "D"}, {"canvas", "C"}},
       "canvas",
       25600,
       "grid",
       "png",
       25600},
      {"nothing showed",
       {{"grid", "xyz"}, {"canvas", ""}},
       "canvas",
       25600,
       "canvas",
       "keep",
       25600},
      {"no answers", {}, "grid", 25600, "grid", "keep", 25600},
  };
  for (const auto& c : cases) {
    Settings s;
    s.LabSeen = c.seen;
    s.PictureMode = c.mode;
    // Starting the format at keep lets the cases where Decide leaves it alone, nothing showed and
    // no answers, expect keep.
    s.PictureFormat = "keep";
    s.PictureLimit = c.limit;
    s.Decide();
    EXPECT_EQ(s.PictureMode, c.wantMode) << c.name;
    EXPECT_EQ(s.PictureFormat, c.wantFormat) << c.name;
    EXPECT_EQ(s.PictureLimit, c.wantLimit) << c.name;
  }
}

}  // namespace
}  // namespace vantorel::display
