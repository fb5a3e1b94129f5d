/*
 * Checks the settings file form and the record helpers: a fully populated record is encoded,
 * compared byte for byte with a stored expected file and decoded back to an equal record. Decoding
 * cases show how letter case, unknown keys, nulls and wrong types are handled. The form helpers
 * are shown to touch only the general settings, the all-off records are compared switch by switch
 * with the default ones, and the default shortcut list is pinned.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "testutil/golden.h"

namespace vantorel::config {
namespace {

// A fully populated record: every optional key present, texts that need escaping.
Config fullConfig() {
  // Starting from DefaultConfig keeps the three knob bindings, and one pad-key binding is appended
  // below, so the list holds both kinds of binding.
  Config c = DefaultConfig();
  c.token = "0123456789abcdef0123456789abcdef";
  c.connection = "usb";
  c.serialPort = "/dev/ttyACM0";
  c.padProfile = 3;
  c.drive = "/media/pad";
  c.display.Pictures = "small";
  c.display.LabSeen = {{"grid", "AB"}, {"canvas", "C"}};
  c.display.ScreenLights = true;
  c.lastMode = "scene";
  c.lastScene = "pulse";
  // The city holds <, > and & so that the escaping shows both in the expected file and in the
  // check below.
  c.weather = {true, "Zürich <HQ> & co", 47.3769, 8.5417, "imperial"};
  data::HTTPSource src;
  src.ID = "btc";
  src.Name = "Bitcoin";
  src.URL = "https://example.test/p?a=1&b=2";
  src.Interval = 30;
  src.Fields = {{"price", "data.amount"}};
  src.Headers = {{"X-Key", "k"}};
  src.Enabled = true;
  c.httpSources = {src};
  // The plugins are listed out of key order; the encoder sorts map keys, so alpha is written
  // before zeta.
  c.plugins = {{"zeta", false}, {"alpha", true}};
  c.keyActions = {{"3.1", {"media", "play"}}, {"12.0", {"next-scene", ""}}};
  c.seeded = true;
  c.seedVersion = 22;
  c.rotation = {{"scene", "system-monitor"}, {"nowplaying", ""}};
  c.autoRotate = 45;
  c.bindings.push_back({"screen:pet", "padkey", 0, 0, 4, 2, "Pad key 4 (state 2)"});
  c.ai = {false, true, false, true, true, 30};
  c.messages.apps = {{"slack", {true, false}}, {"mail", {false, true}}};
  c.messages.quiet = true;
  c.email = {{"a1", "Work", "imap.example.test", 993, "me", "dpapi:QUJD", "INBOX", true, 120, true},
             {"a2", "Home", "imap.home.test", 143, "me", "", "", false, 0, false}};
  c.stats = {"9.9.9.9", false};
  c.notes = {"studio", 20, "/tmp/notes.sqlite"};
  c.timer = {true, true};
  c.office = {true};
  c.saver = {true, 10, "cycle", 5};
  return c;
}

std::string golden(const std::string& name) {
  return std::string(VANTOREL_SOURCE_DIR) + "/internal/config/testdata/" + name;
}

// When UpdateGolden is on, the output becomes the new expected file and nothing is compared.
// Otherwise a missing file fails, and the message says how to create it.
void expectGolden(const std::string& name, const std::string& got) {
  const std::string path = golden(name);
  if (testutil::UpdateGolden()) {
    ASSERT_TRUE(base::WriteFileAtomic(path, got, 0644));
    return;
  }
  auto want = base::ReadFile(path);
  ASSERT_TRUE(want.has_value()) << path << "; run with VANTOREL_UPDATE_GOLDEN=1 to create it";
  EXPECT_EQ(got, *want) << name;
}

TEST(ConfigFile, FullRecordEncodesExactlyAndReadsBack) {
  const Config c = fullConfig();
  const std::string text = EncodeConfig(c);
  expectGolden("full.json", text);
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find(R"("city": "Zürich \u003cHQ\u003e \u0026 co")"), std::string::npos);

  // Decoding over a fresh default record must give back the full record exactly, including the
  // appended pad-key binding.
  Config back = DefaultConfig();
  Decoded d = DecodeConfig(text, back);
  ASSERT_TRUE(d.err) << d.err.error().What();
  EXPECT_FALSE(d.bindingsNull);
  EXPECT_EQ(back, c);
}

TEST(ConfigFile, EmptyAndZeroMembersAreLeftOut) {
  Config c = DefaultConfig();
  c.bindings.clear();
  const std::string text = EncodeConfig(c);
  // Members that are empty or zero by default are left out of the file. "apps" and "path" are
  // searched with their quotes so that longer names such as watchApps do not match.
  for (const char* key : {"connection", "serialPort", "drive", "lastMode", "lastScene",
                          "httpSources", "plugins", "keyActions", "rotation", "autoRotate",
                          "\"apps\"", "email", "\"path\"", "labSeen", "screenLights"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  // Always written, even when empty or zero.
  for (const char* key : {"\"bindings\": []", "\"padProfile\": 0", "\"seedVersion\": 0",
                          "\"cycle\": 0", "\"turn\": 0", "\"pick\": \"\"", "\"lat\": 0"}) {
    EXPECT_NE(text.find(key), std::string::npos) << key;
  }
}

TEST(ConfigFile, DecodingRules) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    void (*check)(const Config&, const Decoded&);
  };
  const Case cases[] = {
      {"case-variant keys",
       R"({"PORT": 5000, "Display": {"GRAPHINTERVAL": 45}, "AI": {"DoneSeconds": 7}})", true,
       [](const Config& c, const Decoded&) {
         // Keys match regardless of letter case at every level of nesting.
         EXPECT_EQ(c.port, 5000);
         EXPECT_EQ(c.display.GraphInterval, 45);
         EXPECT_EQ(c.ai.doneSeconds, 7);
       }},
      {"unknown keys ignored",
       R"({"nope": 1, "ai": {"zzz": true}, "saver": {"on": true, "x": []}})", true,
       [](const Config& c, const Decoded&) {
         Config want = DefaultConfig();
         want.saver.on = true;
         EXPECT_EQ(c, want);
       }},
      {"bindings null", R"({"bindings": null})", true,
       [](const Config& c, const Decoded& d) {
         // Null, unlike an absent key, empties the list and is flagged so that the store can tell
         // the two apart.
         EXPECT_TRUE(d.bindingsNull);
         EXPECT_TRUE(c.bindings.empty());
       }},
      {"bindings empty", R"({"bindings": []})", true,
       [](const Config& c, const Decoded& d) {
         EXPECT_FALSE(d.bindingsNull);
         EXPECT_TRUE(c.bindings.empty());
       }},
      {"bindings absent", R"({})", true,
       [](const Config& c, const Decoded& d) {
         EXPECT_FALSE(d.bindingsNull);
         EXPECT_EQ(c.bindings, DefaultBindings());
       }},
      {"null scalars and records keep their defaults",
       R"({"port": null, "ai": null, "display": null, "plugins": null})", true,
       [](const Config& c, const Decoded&) { EXPECT_EQ(c, DefaultConfig()); }},
      // A value of the wrong type keeps its default; the rest of the file is still read.
      {"wrong types skipped", R"({"port": "x", "openOnStart": false, "ai": {"popups": 1,
         "doneSeconds": 9}, "display": {"pictureLimit": 1.5, "animation": "calm"},
         "plugins": {"a": true, "b": "yes"},
         "keyActions": {"1.1": {"do": 5, "value": "v"}, "2.1": 3}, "rotation": [{"kind": "scene", "id": "x"}, 7],
         "bindings": [{"action": "dismiss", "kind": "hotkey", "vk": "F1"}], "seedVersion": 5})",
       false,
       [](const Config& c, const Decoded& d) {
         // Offset 9 is where the value "x" starts: { is at 0, "port" with its quotes at 1 to 6,
         // the colon at 7 and the space at 8. Only this first fault is reported, though more
         // follow.
         EXPECT_EQ(d.err.error().What(), "port: expected an integer, got string (offset 9)")
             << "(the first fault is reported)";
         // Each wrong value keeps its default: port stays kDefaultPort, ai.popups stays on, and
         // pictureLimit 1.5 is not an integer, so the display default 25600 stays.
         EXPECT_EQ(c.port, kDefaultPort);
         EXPECT_FALSE(c.openOnStart);
         EXPECT_TRUE(c.ai.popups);
         EXPECT_EQ(c.ai.doneSeconds, 9);
         EXPECT_EQ(c.display.PictureLimit, 25600);
         EXPECT_EQ(c.display.Animation, "calm");
         // Inside maps and lists only the wrong entry is left out: plugin b, key action 2.1 and
         // rotation entry 7 are dropped while their neighbours stay. Key action 1.1 loses only its
         // do, and the binding keeps vk 0 in place of the string.
         EXPECT_EQ(c.plugins, (std::map<std::string, bool>{{"a", true}}));
         EXPECT_EQ(c.keyActions, (std::map<std::string, KeyAction>{{"1.1", {"", "v"}}}));
         EXPECT_EQ(c.rotation, (std::vector<ScreenRef>{{"scene", "x"}}));
         EXPECT_EQ(c.bindings, (std::vector<Binding>{{"dismiss", "hotkey", 0, 0, 0, 0, ""}}));
         EXPECT_EQ(c.seedVersion, 5);
       }},
      {"not JSON changes nothing", R"({"port": 5000,)", false,
       [](const Config& c, const Decoded&) { EXPECT_EQ(c, DefaultConfig()); }},
      {"not an object", R"([1, 2])", false,
       [](const Config& c, const Decoded&) { EXPECT_EQ(c, DefaultConfig()); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config c = DefaultConfig();
    Decoded d = DecodeConfig(tc.text, c);
    EXPECT_EQ(bool(d.err), tc.ok) << (d.err ? "" : d.err.error().What());
    tc.check(c, d);
  }
}

// The settings form's general settings are read by their file names and copied alone; the
// program's own settings never come from the form.
TEST(ConfigFile, FormSettingsAreTheGeneralOnes) {
  // The form differs from the defaults both in general settings and in the program's own (port,
  // lastMode, seeded, token, seedVersion), so the result shows which kind passes through.
  Config form = fullConfig();
  form.openOnStart = false;
  form.startWithWindows = true;
  form.forceCustomDisplay = false;
  form.builtinMedia = false;
  form.port = 5000;
  form.lastMode = "scene";
  form.seeded = true;
  Config want = DefaultConfig();
  want.openOnStart = false;
  want.startWithWindows = true;
  want.forceCustomDisplay = false;
  want.connection = "usb";
  want.serialPort = "/dev/ttyACM0";
  want.padProfile = 3;
  want.drive = "/media/pad";
  want.builtinMedia = false;

  // The form is given as encoded file text, so the reader is shown to use the file's key names.
  auto body = base::json::Parse(EncodeConfig(form));
  ASSERT_TRUE(body);
  Config read = DefaultConfig();
  base::json::Fields f(*body);
  ReadFormSettings(f, read);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(read, want);

  Config copied = DefaultConfig();
  CopyFormSettings(form, copied);
  EXPECT_EQ(copied, want);

  // A wrong type on one setting is reported through the Fields' status, with the key named.
  base::json::Value wrong = base::json::Map({{"drive", 3}});
  base::json::Fields g(wrong);
  ReadFormSettings(g, read);
  EXPECT_EQ(g.Status().error().What(), "drive: expected a string, got number 3");
}

// The paths of the switches (booleans) anywhere in v; those that are on go to `on` as well.
void walkSwitches(const base::json::Value& v, const std::string& path,
                  std::vector<std::string>& all, std::vector<std::string>& on) {
  // Only booleans count as switches. Numbers and strings are passed over, which is why doneSeconds
  // is checked separately at the end.
  if (v.IsBool()) {
    all.push_back(path);
    if (v.AsBool()) on.push_back(path);
  } else if (v.IsObject()) {
    for (const auto& m : v.AsObject()) walkSwitches(m.value, path + "." + m.key, all, on);
  } else if (v.IsArray()) {
    const auto& a = v.AsArray();
    for (size_t i = 0; i < a.size(); ++i) {
      walkSwitches(a[i], path + "[" + std::to_string(i) + "]", all, on);
    }
  }
}

// The forms' records start all off: every switch the file has for them is off in the encoded
// record, so a switch added later with a default of on cannot stay on unnoticed.
TEST(ConfigFile, AllOffRecordsHaveEverySwitchOff) {
  const struct {
    const char* name;
    base::json::Value allOff, byDefault;
  } cases[] = {
      {"ai", AIConfigToJSON(AIConfig::AllOff()), AIConfigToJSON(AIConfig())},
      {"messages", MessagesConfigToJSON(MessagesConfig::AllOff()),
       MessagesConfigToJSON(MessagesConfig())},
  };
  for (const auto& c : cases) {
    std::vector<std::string> all, on, defaults, onByDefault;
    walkSwitches(c.allOff, c.name, all, on);
    walkSwitches(c.byDefault, c.name, defaults, onByDefault);
    // At least one switch must be on by default; otherwise the all-off check below would prove
    // nothing.
    EXPECT_FALSE(onByDefault.empty()) << c.name << ": some switch is on by default";
    // Both encodings must hold the same switch paths, so no switch can appear in one record and
    // escape the check.
    EXPECT_EQ(all, defaults) << c.name << ": the same switches as the default record";
    EXPECT_TRUE(on.empty()) << c.name
                            << ": on in the all-off record: " << ::testing::PrintToString(on);
  }
  // doneSeconds is a number that walkSwitches never sees, so its zero is checked here.
  EXPECT_EQ(AIConfig::AllOff().doneSeconds, 0);
}

TEST(ConfigFile, KnobBindings) {
  const auto b = DefaultBindings();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b, KnobTwoBindings());
  // mods 7 is Ctrl (1) + Alt (2) + Shift (4), matching the labels; pad key and state stay 0 for
  // shortcuts.
  const std::vector<Binding> want = {
      {"nav-prev", "hotkey", 120, 7, 0, 0, "Ctrl+Alt+Shift+F9"},
      {"nav-next", "hotkey", 119, 7, 0, 0, "Ctrl+Alt+Shift+F8"},
      {"nav-select", "hotkey", 118, 7, 0, 0, "Ctrl+Alt+Shift+F7"},
  };
  EXPECT_EQ(b, want);
}

}  // namespace
}  // namespace vantorel::config
