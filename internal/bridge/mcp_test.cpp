/*
 * Tests the line handler and the tool layer without a running program. Offline provides a client
 * whose start hook fails, so handleLine's protocol paths and the tools' own argument checks can be
 * tested on their own. Program pairs a client with a RecordingServer: tests register canned
 * replies by method and path, then compare each tool's returned text with the request target and
 * body the server recorded. Each table-driven test runs its cases through one call and prints the
 * input on a mismatch.
 */
#include "bridge/mcp.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "testutil/recording_server.h"
#include "testutil/temp_dir.h"

namespace vantorel::bridge {
namespace {

namespace json = base::json;

// A client whose program never starts: tools fail with the client's own message.
struct Offline {
  // The directory is declared before the client so that it exists when the client is built from
  // its path; members are initialised in declaration order.
  testutil::TempDir dir;
  client c{dir.path(), std::chrono::milliseconds(1000)};
  Offline() {
    // The start hook always reports failure, so a tool that needs the program fails with the
    // client's not-running message, as the id-8 case below expects.
    c.start = [] { return false; };
  }
};

// Covers blank lines, each way of getting the parse-error reply, ids of several shapes copied
// verbatim, the messages that get no reply, an unknown method, the always-empty lists, and tool
// failures reported inside a result.
TEST(MCPLines, Dispatch) {
  Offline o;
  const char* parseError =
      R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})";
  struct Case {
    const char* line;
    std::string want;
  } cases[] = {
      {"", ""},
      {"   \t\r", ""},
      {"not json", parseError},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", parseError},
      {R"({"jsonrpc":2,"id":1,"method":"ping"})", parseError},
      {R"({"jsonrpc":"2.0","id":1,"method":["ping"]})", parseError},
      {R"("text")", parseError},
      {R"({"jsonrpc":"2.0","id":"a\u0041 b","method":"ping"})",
       R"({"id":"a\u0041 b","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":0,"method":"ping"})", R"({"id":0,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id": 1.50 ,"method":"ping"})",
       R"({"id":1.50,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":{"k":[1,"}"]},"method":"ping"})",
       R"({"id":{"k":[1,"}"]},"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", ""},
      {R"({"jsonrpc":"2.0","id":3,"method":""})", ""},
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/templates/list"})",
       R"({"error":{"code":-32601,"message":"method not found: resources/templates/list"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"prompts/list"})",
       R"({"id":5,"jsonrpc":"2.0","result":{"prompts":[]}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"resources/list"})",
       R"({"id":6,"jsonrpc":"2.0","result":{"resources":[]}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"pad_fly"}})",
       R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"unknown tool \"pad_fly\"","type":"text"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"pad_status"}})",
       R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"Vantorel Studio is not running","type":"text"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"pad_set_value","arguments":[]}})",
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"key is required","type":"text"}],"isError":true}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(handleLine(o.c, c.line, "1.0.2"), c.want) << c.line;
}

// Requested versions in the known list come back unchanged. An unknown string, a number, or null
// params all fall back to the default, and serverInfo carries the version string passed to
// handleLine.
TEST(MCPLines, InitializeNegotiatesTheVersion) {
  Offline o;
  struct Case {
    const char* params;
    const char* want;
  } cases[] = {
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"1999-01-01"})", "2025-06-18"},
      {R"({"protocolVersion":7})", "2025-06-18"},
      {"null", "2025-06-18"},
  };
  for (const auto& c : cases) {
    // params is spliced in as raw text, so the null case sends "params":null, which handleLine
    // treats like absent params.
    std::string line =
        std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") + c.params + "}";
    auto r = json::Parse(handleLine(o.c, line, "1.0.2"));
    ASSERT_TRUE(r);
    const auto& res = r->AsObject().Find("result")->AsObject();
    EXPECT_EQ(res.Find("protocolVersion")->AsString(), c.want) << c.params;
    EXPECT_EQ(json::Encode(*res.Find("serverInfo")),
              R"({"name":"vantorel-studio","title":"Vantorel Studio","version":"1.0.2"})");
    EXPECT_EQ(json::Encode(*res.Find("capabilities")), R"({"tools":{"listChanged":false}})");
  }
}

// tools/list works without a prior initialize and while the program is offline, because toolList
// is built locally. The expected names follow the order in which toolList adds them.
TEST(MCPLines, ToolListBeforeInitialize) {
  Offline o;
  std::string line = handleLine(o.c, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", "1.0.2");
  auto r = json::Parse(line);
  ASSERT_TRUE(r);
  const auto& tools = r->AsObject().Find("result")->AsObject().Find("tools")->AsArray();
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.AsObject().Find("name")->AsString());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "pad_status", "pad_show_message", "pad_set_status", "pad_list_screens",
                       "pad_show_screen", "pad_set_value", "pad_key_lights", "pad_screen_guide",
                       "pad_list_values", "pad_check_screen", "pad_save_screen", "pad_health"}));
  // A tool entry keeps its own member order; everything else is sorted.
  EXPECT_NE(
      line.find(
          R"({"name":"pad_key_lights","title":"Light up the pad's keys","description":"Flash, pulse or colour the pad's 12 key lights for a moment, e.g. to get the user's attention.","inputSchema":{"properties":{"color":{"description":"Colour like #F59E0B.","type":"string"},"effect":{"enum":["flash","pulse","sweep"],"type":"string"},"seconds":{"description":"For pulse: how long (default 10).","type":"number"}},"required":["effect"],"type":"object"}})"),
      std::string::npos)
      << line;
  // The first tool, pad_status, takes no arguments, so its schema has an empty properties object
  // and no required member.
  EXPECT_EQ(json::Encode(tools[0].AsObject().Find("inputSchema")->AsObject()),
            R"({"properties":{},"type":"object"})");
}

// argStr trims strings, prints integers without a decimal point and other numbers in plain form
// (1e21 as all its digits), prints booleans as words, and gives empty text for null, objects and
// missing keys.
TEST(MCPArgs, ArgStrScreenArgAndTexts) {
  auto args =
      json::Parse(
          R"({"s":"  hi \n","i":3,"f":0.5,"big":1000000,"e":1e21,"b":false,"n":null,"o":{}})")
          ->AsObject();
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"s", "hi"},    {"i", "3"}, {"f", "0.5"}, {"big", "1000000"}, {"e", "1000000000000000000000"},
      {"b", "false"}, {"n", ""},  {"o", ""},    {"missing", ""}};
  for (const auto& c : cases) EXPECT_EQ(argStr(args, c.key), c.want) << c.key;

  // screenArg accepts the screen as an object or as a string holding one. A string that is not
  // JSON, or JSON that is not an object, fails with the "isn't valid JSON" prefix; rfind at 0 is a
  // prefix test.
  EXPECT_TRUE(screenArg(json::Parse(R"({"screen":{"id":"a"}})")->AsObject()));
  EXPECT_EQ(json::Encode(*screenArg(json::Parse(R"({"screen":"{\"id\":\"a\"}"})")->AsObject())),
            R"({"id":"a"})");
  EXPECT_EQ(screenArg(json::Parse(R"({"screen":"{nope"})")->AsObject())
                .error()
                .What()
                .rfind("screen isn't valid JSON: ", 0),
            0u);
  EXPECT_EQ(screenArg(json::Parse(R"({"screen":"[1]"})")->AsObject())
                .error()
                .What()
                .rfind("screen isn't valid JSON: ", 0),
            0u);
  // A missing, numeric or null screen gets the "required" message.
  for (const char* none : {"{}", R"({"screen":5})", R"({"screen":null})"})
    EXPECT_EQ(screenArg(json::Parse(none)->AsObject()).error().What(),
              "screen is required: the screen JSON object (see pad_screen_guide)");

  // problemsText prints the summary alone when there are no problems and falls back to "No
  // problems found." for unreadable input. For each problem it upper-cases the level and leaves
  // out the widget part when the widget is negative.
  EXPECT_EQ(
      problemsText(
          R"({"summary":"No problems: it should show on the pad as designed.","problems":[]})"),
      "No problems: it should show on the pad as designed.\n");
  EXPECT_EQ(problemsText("garbage"), "No problems found.\n");
  EXPECT_EQ(
      problemsText(
          R"({"problems":[{"level":"error","code":"E1","widget":2,"name":"n","message":"too big","fix":"shrink"},{"level":"tip","code":"T","widget":-1,"message":"m","fix":"f"}]})"),
      "- ERROR [E1] widget 2: too big\n  Fix: shrink\n- TIP [T]: m\n  Fix: f\n");

  // The rows cover a key outside the prefix, a unit with an empty label, a large and a tiny
  // number, a boolean, and a long value with a line feed and two-byte characters.
  std::string rows = R"([{"key":"ai.state","value":"Idle","label":"AI state","unit":""},
    {"key":"cpu.load","value":12.5,"label":"","unit":"%"},
    {"key":"cpu.big","value":1500000,"label":"Big","unit":"B"},
    {"key":"cpu.tiny","value":0.00001},
    {"key":"cpu.on","value":true},
    {"key":"cpu.long","value":"0123456789012345678901234567890123456789012345\n67890\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}])";
  // Large and tiny numbers switch to exponent form, and label and unit are joined inside
  // parentheses. The long value is 72 bytes; it is cut to 56, since a third é would cross byte 57,
  // then gets "..." and shows its line feed as " / ".
  EXPECT_EQ(valueList(rows, "cpu."),
            "5 values (use them as {{key}}; your own: custom.<name>, set with pad_set_value):\n"
            "cpu.load = 12.5  (%)\n"
            "cpu.big = 1.5e+06  (Big B)\n"
            "cpu.tiny = 1e-05\n"
            "cpu.on = true\n"
            "cpu.long = 0123456789012345678901234567890123456789012345 / 67890\u00e9\u00e9...\n");
  // The prefix test is case-sensitive, so "CPU." finds nothing. The sentence adds its own period
  // after the prefix, giving "zz..".
  EXPECT_EQ(valueList(rows, "zz."), "No values starting zz..");
  EXPECT_EQ(valueList("[]", ""), "No values.");
  EXPECT_EQ(valueList(rows, "CPU."), "No values starting CPU..");
}

// The running program stood in for by a recording server.
struct Program {
  testutil::TempDir dir;
  testutil::RecordingServer srv;
  client c{dir.path(), std::chrono::milliseconds(5000)};
  // Same failing start hook as Offline. Calls can reach the recording server only after start is
  // called.
  Program() {
    c.start = [] { return false; };
  }
  // The tests register their replies before calling start, and the token "tok" given here
  // reappears on the recorded requests.
  void start() {
    srv.Start();
    srv.WriteInstance(dir.path(), "tok");
  }
  std::string call(const std::string& name, const std::string& args) {
    auto r = callTool(c, name, json::Parse(args)->AsObject());
    // Errors come back as text with an "ERR " prefix, so one table column can hold both successes
    // and failures.
    return r ? *r : "ERR " + r.error().What();
  }
  // Both helpers read the last recorded request, so at least one request must have been made.
  std::string lastBody() { return srv.Requests().back().body; }
  std::string lastTarget() {
    auto r = srv.Requests().back();
    return r.method + " " + r.target;
  }
};

// Each case checks the tool's text and the exact request it sent. A seconds value of 0 or the
// string "30" gives the default 8, while 2.5 passes through. project 7 is sent as "7".
// pad_set_value sends the key as given but reports it under custom. Server errors reach the caller
// as their message.
TEST(MCPTools, RequestsAndTexts) {
  Program p;
  p.srv.Reply("GET /api/mcp/status", {200, R"({"mode":"scene"})"});
  p.srv.Reply("GET /api/guide", {200, "# Guide"});
  p.srv.Reply("POST /api/card", {200, "{}"});
  p.srv.Reply("POST /api/ai/status", {200, "{}"});
  p.srv.Reply("POST /api/leds", {200, "{}"});
  p.srv.Reply("POST /api/rotation/show", {404, R"({"error":"no screen called \"Zed\""})"});
  p.srv.Reply("POST /api/values", {200, "{}"});
  p.srv.Reply("GET /api/rotation",
              {200, R"({"screens":[{"name":"Clock"},{"name":"Now Playing"}]})"});
  p.srv.Reply("GET /api/values", {200, R"([{"key":"custom.x","value":"1","label":"","unit":""}])"});
  p.srv.Reply(
      "POST /api/scenes/check",
      {200, R"({"summary":"No problems: it should show on the pad as designed.","problems":[]})"});
  p.start();
  EXPECT_EQ(p.call("pad_status", "{}"), R"({"mode":"scene"})");
  // The token from start is attached to the request the server records.
  EXPECT_EQ(p.srv.Requests().back().token, "tok");
  EXPECT_EQ(p.call("pad_screen_guide", "{}"), "# Guide");

  struct Case {
    const char* tool;
    const char* args;
    const char* text;
    const char* target;
    const char* body;
  } cases[] = {
      {"pad_show_message", R"({"text":" Build done ","seconds":0})", "Shown on the pad.",
       "POST /api/card",
       R"({"app":"Claude","body":"Build done","color":"","flash":true,"icon":"","seconds":8,"title":""})"},
      {"pad_show_message", R"({"text":"x","seconds":"30","title":"T","icon":"bell"})",
       "Shown on the pad.", "POST /api/card",
       R"({"app":"Claude","body":"x","color":"","flash":true,"icon":"bell","seconds":8,"title":"T"})"},
      {"pad_show_message", R"({"text":"x","seconds":2.5,"color":"#22D3EE"})", "Shown on the pad.",
       "POST /api/card",
       R"({"app":"Claude","body":"x","color":"#22D3EE","flash":true,"icon":"","seconds":2.5,"title":""})"},
      {"pad_set_status", R"({"state":"needs_you","detail":"Review","project":7})",
       "Status updated on the pad.", "POST /api/ai/status",
       R"({"agent":"Claude","detail":"Review","project":"7","state":"needs_you"})"},
      {"pad_key_lights", R"({"effect":"rainbow"})", "Done.", "POST /api/leds",
       R"({"color":"","effect":"rainbow","seconds":10})"},
      {"pad_show_screen", R"({"name":"Zed"})", "ERR no screen called \"Zed\"",
       "POST /api/rotation/show", R"({"name":"Zed"})"},
      {"pad_set_value", R"({"key":"deploy","value":3})", "Set custom.deploy.", "POST /api/values",
       R"({"deploy":"3"})"},
      {"pad_set_value", R"({"key":"custom.score","value":"high"})", "Set custom.score.",
       "POST /api/values", R"({"custom.score":"high"})"},
      {"pad_list_screens", "{}", "Screens: Clock, Now Playing", "GET /api/rotation", ""},
      {"pad_list_values", R"({"prefix":"custom."})",
       "1 values (use them as {{key}}; your own: custom.<name>, set with pad_set_value):\ncustom.x "
       "= 1\n",
       "GET /api/values", ""},
      {"pad_check_screen", R"({"screen":"{\"name\":\"A\"}"})",
       "No problems: it should show on the pad as designed.\n", "POST /api/scenes/check",
       R"({"name":"A"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.call(c.tool, c.args), c.text) << c.tool << c.args;
    EXPECT_EQ(p.lastTarget(), c.target) << c.tool;
    EXPECT_EQ(p.lastBody(), c.body) << c.tool << c.args;
  }
  // Missing required arguments fail before any request is made; the unchanged request count shows
  // this.
  size_t before = p.srv.Requests().size();
  EXPECT_EQ(p.call("pad_show_message", R"({"text":"  "})"), "ERR text is required");
  EXPECT_EQ(p.call("pad_set_value", R"({"value":"1"})"), "ERR key is required");
  EXPECT_EQ(p.call("pad_save_screen", "{}"),
            "ERR screen is required: the screen JSON object (see pad_screen_guide)");
  EXPECT_EQ(p.srv.Requests().size(), before) << "caught before any request";
}

TEST(MCPTools, SaveReportAndHealth) {
  Program p;
  // Setting the wait to zero keeps saves from pausing; the wait is restored at the end of the
  // test.
  saveShowWait = std::chrono::milliseconds(0);
  p.srv.Reply(
      "POST /api/scenes",
      {200,
       R"({"id":"my screen/1","name":"Build","problems":[{"level":"warning","code":"W2","widget":0,"message":"tight","fix":"trim"}]})"});
  p.srv.Reply("POST /api/scenes/my screen/1/activate", {200, "{}"});
  p.srv.Reply(
      "GET /api/pad/health",
      {200,
       R"({"connected":false,"lastError":"write failed","advice":["Plug it in.","Close the other app."],"incidents":[{"at":1,"cause":"old","summary":"s","fix":"f"}]})"});
  p.start();
  std::string saved =
      "Saved \"Build\" (id my screen/1).\n- WARNING [W2] widget 0: tight\n  Fix: trim\n";
  // show:false ends the call after the save report, with no activate request.
  EXPECT_EQ(p.call("pad_save_screen", R"({"screen":{"name":"Build"},"show":false})"), saved);
  EXPECT_EQ(p.lastTarget(), "POST /api/scenes");
  // Only a boolean false skips showing: the string "no" still activates and then appends the
  // health line.
  EXPECT_EQ(p.call("pad_save_screen", R"({"screen":{"name":"Build"},"show":"no"})"),
            saved +
                "\nThe pad isn't connected, so it can't show it yet. Last error: write failed Plug "
                "it in. Close the other app.");
  auto reqs = p.srv.Requests();
  ASSERT_GE(reqs.size(), 3u);
  // The activate request comes just before the health query. Its id is path-escaped, so the space
  // becomes %20 and the slash %2F, and again=1 is added.
  EXPECT_EQ(reqs[reqs.size() - 2].target, "/api/scenes/my%20screen%2F1/activate?again=1");
  EXPECT_EQ(reqs[reqs.size() - 2].body, "{}");

  struct Case {
    const char* health;
    const char* want;
  } cases[] = {
      {R"({"connected":true,"preparing":"2 pictures"})",
       "Studio is still copying the pictures to the pad (2 pictures); it shows when that's done."},
      {R"({"connected":true,"showing":"Build"})", "The pad shows it now."},
      {R"({"connected":true,"showing":"Clock"})", "The pad shows \"Clock\", not this screen."},
      {"not json", "The pad isn't connected, so it can't show it yet."},
  };
  // The first sentence of healthLine depends, in this order, on: not connected, still preparing,
  // showing this name, or showing another screen. An unparseable health answer reads as not
  // connected.
  for (const auto& c : cases) {
    p.srv.Reply("GET /api/pad/health", {200, c.health});
    EXPECT_EQ(healthLine(p.c, "Build"), c.want);
  }
  // The last incident is 30 s old, inside the 120 s window, so the restart sentence is added. Only
  // the last incident counts; the one at time 1 is ignored.
  double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  p.srv.Reply(
      "GET /api/pad/health",
      {200, R"({"connected":true,"showing":"Build","incidents":[{"at":1,"cause":"a"},{"at":)" +
                std::to_string(now - 30) +
                R"(,"cause":"power","summary":"It drew too much.","fix":"Fewer pictures."}]})"});
  EXPECT_EQ(healthLine(p.c, "Build"),
            "The pad shows it now. The pad just restarted (power): It drew too much. Fix: Fewer "
            "pictures.");
  // A failed health request turns into a single sentence carrying the client's error text.
  p.srv.Reply("GET /api/pad/health", {500, "oops"});
  EXPECT_EQ(healthLine(p.c, "Build"),
            "Couldn't ask Studio how the pad is: 500 Internal Server Error");

  // A failed activate appends its error and skips both the wait and the health line.
  p.srv.Reply("POST /api/scenes/my screen/1/activate", {409, R"({"error":"busy"})"});
  EXPECT_EQ(p.call("pad_save_screen", R"({"screen":{"name":"Build"}})"),
            saved + "\nCouldn't show it: busy");
  // A null problems list counts as none, so the report ends with "No problems found.".
  p.srv.Reply("POST /api/scenes", {200, R"({"id":"b","name":"B","problems":null})"});
  EXPECT_EQ(p.call("pad_save_screen", R"({"screen":{},"show":false})"),
            "Saved \"B\" (id b).\nNo problems found.\n");
  saveShowWait = std::chrono::milliseconds(4000);
}

}  // namespace
}  // namespace vantorel::bridge
