// The desk feature routes against the real features behind the real server: a timer, a pet, the
// screensavers on a fake pad screen, the status sign and the notes, all on a fake clock.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "api/testing/client.h"
#include "api/testing/fixture.h"
#include "api/testing/json.h"
#include "base/file.h"
#include "notes/board.h"
#include "notes/sticky.h"
#include "notes/store.h"
#include "office/office.h"
#include "pet/pet.h"
#include "saver/saver.h"
#include "testutil/log_lines.h"
#include "timer/timer.h"

namespace vantorel::api {
namespace {

namespace json = base::json;
using testing::errorOf;
using testing::Fixture;
using testing::HTTPReply;

// The member at a dotted path ("state.left"); a null value when any step is missing.
json::Value at(const json::Value& v, std::string_view path) {
  // Walks the path one dotted segment at a time: for "state.left" it looks up "state" in v, then
  // "left" inside that member; an empty path returns v itself.
  const json::Value* cur = &v;
  while (!path.empty()) {
    size_t dot = path.find('.');
    std::string_view key = path.substr(0, dot);
    // Reaching a string, array or null before the path ends yields the default value instead of
    // reading members from a non-object.
    if (!cur->IsObject()) return {};
    cur = cur->AsObject().Find(key);
    if (cur == nullptr) return {};
    // With no dot left, npos empties the path so this key is the last; otherwise the walk goes on
    // with the text after the dot.
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return *cur;
}

// Every reply checked in these tests is parsed through this, so a body that isn't JSON fails
// inside the testing helper.
json::Value body(const HTTPReply& r) { return testing::parse(r.body); }

// The raw tick count of a base::Duration, which is how the timer replies give "duration" and
// "left", so checks compare plain integers.
int64_t nanos(base::Duration d) { return d.count(); }

// A screen for the saver that is never busy, always reports scene "home", and accepts every
// restore or scene change without doing anything, so starting and stopping a screensaver needs no
// pad.
class fakeScreen : public saver::Screen {
 public:
  bool Busy() override { return false; }
  std::pair<std::string, std::string> Current() override { return {"scene", "home"}; }
  base::Status Restore(const std::string&, const std::string&) override { return base::Ok(); }
  base::Status ShowScene(const std::string&) override { return base::Ok(); }
};

// Every desk feature, in a folder of its own.
struct desk {
  // Each feature's file is named inside this folder through dir.File, so features never share a
  // file.
  testutil::TempDir dir;
  // One fake clock drives every feature, so times in replies can be compared with clock.Now();
  // nothing in these tests moves it.
  base::FakeClock clock;
  // The shared values store handed to the timer, office, pet, saver and board alike.
  data::Store values;
  fakeScreen screen;
  // The board gets its config from the lambda passed to it, which returns this member as it is at
  // that call, so a test can set Path and then call readWindows.
  notes::Config boardCfg;
  // Members are built in declaration order: the store is opened here, before the board takes its
  // raw pointer, so it must stay declared above board.
  std::unique_ptr<notes::Store> notesStore = notes::Store::Open(dir.File("notes.json"), clock);
  timer::Timer timer{values, nullptr, dir.File("timer.json"), clock};
  office::Office office{values, dir.File("office.json"), clock};
  pet::Pet pet{values, dir.File("pet.json"), {}, clock, 7};
  // The saver holds the screen by reference, so screen is declared above it.
  saver::Saver saver{values, screen, [] { return saver::Config{}; }, {}, clock};
  // The lambda captures this, so a desk must stay where it was built; each test keeps it on its
  // stack and never copies it.
  notes::Board board{values, notesStore.get(), [this] { return boardCfg; }, clock};

  desk() { office.SetProbe({}); }

  // Engine off, with every desk feature wired in through extra; the pointers point into this desk,
  // so the desk must outlive the Fixture, as each test ensures by declaring it first.
  Fixture::Options options() {
    Fixture::Options o{.engine = false};
    o.extra.Notes = notesStore.get();
    o.extra.Board = &board;
    o.extra.Timer = &timer;
    o.extra.Office = &office;
    o.extra.Pet = &pet;
    o.extra.Saver = &saver;
    return o;
  }
};

// One POST in a table: the body to send and the status the reply must have.
struct step {
  std::string body;
  long status;
  std::string error;                                   // the reply's error when status is 400
  std::function<void(const json::Value&)> check = {};  // the reply when status is 200
};

// Posts the steps in order, so each step sees the state left by the ones before it; the ASSERT on
// status returns from run, stopping the rest of the table at the first wrong status.
void run(Fixture& f, const std::string& path, const std::vector<step>& steps) {
  for (const auto& s : steps) {
    SCOPED_TRACE(s.body);
    auto r = f.Post(path, s.body);
    ASSERT_EQ(r.status, s.status) << r.body;
    // Failing and succeeding replies alike must be JSON in UTF-8.
    EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
    // Any reply other than 200 must carry some error text; an empty step.error only skips matching
    // its exact wording.
    if (s.status != 200) {
      if (!s.error.empty()) {
        EXPECT_EQ(errorOf(r), s.error);
      }
      EXPECT_FALSE(errorOf(r).empty());
    } else if (s.check) {
      s.check(body(r));
    }
  }
}

TEST(DeskRoutes, Timer) {
  desk d;
  Fixture f(d.options());

  // Defaults before any change: both settings false, timer mode, and endsAt at the year-1 zero
  // time since nothing has run.
  auto g = body(f.Get("/api/timer"));
  EXPECT_EQ(at(g, "settings"), json::Record({{"noSound", false}, {"noSwitch", false}}));
  EXPECT_EQ(at(g, "state.mode"), json::Value("timer"));
  EXPECT_EQ(at(g, "state.endsAt"), json::Value("0001-01-01T00:00:00Z"));
  EXPECT_TRUE(at(g, "values").IsObject());
  // The reply also carries the shared values, including the timer's own "timer.state" entry; a
  // fresh GET is printed if it is missing.
  EXPECT_TRUE(at(g, "values").AsObject().Find("timer.state") != nullptr)
      << f.Get("/api/timer").body;

  // Minutes, fractions allowed, as ticks: min(9.5) is 570 seconds cast to base::Duration, then
  // counted.
  const auto min = [](double m) {
    return nanos(std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(m * 60)));
  };
  // The steps build on each other: a 10-minute start and a pause keep 10 left, adding "-2" leaves
  // 8 and "1:30" makes 9.5, so a bare number reads as minutes and m:ss as minutes and seconds.
  run(f, "/api/timer",
      {
          {R"({"noSound":true})", 200, "",
           [](const json::Value& v) { EXPECT_EQ(at(v, "settings.noSound"), json::Value(true)); }},
          {R"({"action":"start","duration":"25h"})", 400, "a timer can be at most 24 hours"},
          {R"({"action":"start","duration":"ab:cd"})", 400, R"(can't read "ab:cd")"},
          {R"({"action":"start","duration":"10","label":" Tea "})", 200, "",
           [&](const json::Value& v) {
             EXPECT_EQ(at(v, "state.running"), json::Value(true));
             EXPECT_EQ(at(v, "state.duration"), json::Value(min(10)));
             // The label comes back with its surrounding spaces trimmed.
             EXPECT_EQ(at(v, "state.label"), json::Value("Tea"));
           }},
          {R"({"action":"pause"})", 200, "",
           [&](const json::Value& v) {
             EXPECT_EQ(at(v, "state.running"), json::Value(false));
             // The fake clock hasn't moved since the start, so the pause keeps the whole 10
             // minutes.
             EXPECT_EQ(at(v, "state.left"), json::Value(min(10)));
           }},
          {R"({"action":"add","duration":"-2"})", 200, "",
           [&](const json::Value& v) { EXPECT_EQ(at(v, "state.left"), json::Value(min(8))); }},
          {R"({"action":"add","duration":"1:30"})", 200, "",
           [&](const json::Value& v) { EXPECT_EQ(at(v, "state.left"), json::Value(min(9.5))); }},
          {R"({"action":"add","duration":""})", 400, "no length given"},
          {R"({"action":"Start","noSwitch":true})", 400, R"(unknown timer action "Start")"},
          {R"({"action":"reset"})", 200, "",
           [](const json::Value& v) { EXPECT_EQ(at(v, "state.running"), json::Value(false)); }},
          // No duration: the last length again.
          {R"({"action":"start"})", 200, "",
           [&](const json::Value& v) {
             EXPECT_EQ(at(v, "state.running"), json::Value(true));
             EXPECT_EQ(at(v, "state.duration"), json::Value(min(10)));
           }},
          {R"({"action":"stopwatch","label":"run"})", 200, "",
           [](const json::Value& v) { EXPECT_EQ(at(v, "state.mode"), json::Value("stopwatch")); }},
          {"", 400, "the request has no body: send JSON"},
      });
  // The settings sent with a failing action were kept.
  EXPECT_TRUE(f.cfg->Get().timer.noSound);
  EXPECT_TRUE(f.cfg->Get().timer.noSwitch);
}

TEST(DeskRoutes, Pet) {
  desk d;
  Fixture f(d.options());

  auto g = body(f.Get("/api/pet"));
  // The GET is compared with the pet's own snapshot field by field, so the test doesn't depend on
  // the pet's starting name, pose or mood.
  auto snap = d.pet.Snapshot();
  EXPECT_EQ(at(g, "state.name"), json::Value(snap.state.Name));
  EXPECT_EQ(at(g, "pose"), json::Value(snap.pose));
  EXPECT_EQ(at(g, "asleep"), json::Value(snap.asleep));
  EXPECT_EQ(at(g, "mood"), json::Value(snap.state.Mood(snap.asleep)));
  EXPECT_TRUE(at(g, "values").IsObject());
  // Before any action there is nothing said, so the member is null rather than an empty string.
  EXPECT_TRUE(at(g, "said").IsNull());

  // Builds a step check: "said" must be a string, non-empty exactly when want is true, and the
  // reply must carry the pet's state.
  auto said = [](bool want) {
    return [want](const json::Value& v) {
      ASSERT_TRUE(at(v, "said").IsString());
      EXPECT_EQ(!at(v, "said").AsString().empty(), want) << json::Encode(v);
      EXPECT_TRUE(at(v, "state").IsObject());
    };
  };
  run(f, "/api/pet",
      {
          {R"({"action":"feed"})", 200, "", said(true)},
          {R"({"action":"play"})", 200, "", said(true)},
          {R"({"action":"cuddle"})", 200, "", said(true)},
          {R"({"action":"rename","name":"Kiwi"})", 200, "",
           [&](const json::Value& v) {
             // The rename check reuses said(false) and then looks at the new name.
             said(false)(v);
             EXPECT_EQ(at(v, "state.name"), json::Value("Kiwi"));
           }},
          {R"({"action":"reset"})", 200, "", said(false)},
          {R"({"action":"dance"})", 400, R"(unknown pet action "dance")"},
          {"[1]", 400, ""},
      });
  EXPECT_EQ(d.pet.Snapshot().state.Fed, 0);  // reset started a new pet
}

TEST(DeskRoutes, Screensavers) {
  desk d;
  Fixture f(d.options());

  auto g = body(f.Get("/api/saver"));
  // Defaults: off, after and turn 0, and cycling through the savers.
  EXPECT_EQ(at(g, "settings"),
            json::Record(
                {{"on", false}, {"after", int64_t(0)}, {"pick", "cycle"}, {"turn", int64_t(0)}}));
  EXPECT_EQ(at(g, "savers"),
            json::Value(json::Array{"saver-space", "saver-rain", "saver-aquarium", "big-clock"}));
  // The fixture's screensaver has no idle source: only Stop ends one started by hand.
  EXPECT_EQ(at(g, "idleKnown"), json::Value(false));
  EXPECT_EQ(at(g, "active"), json::Value(""));

  // Wraps a check on the stored saver config rather than the reply; the returned lambda captures f
  // by reference and the check by value, and ignores the reply.
  auto stored = [&](std::function<void(const config::SaverConfig&)> check) {
    return [&f, check](const json::Value&) { check(f.cfg->Get().saver); };
  };
  run(f, "/api/saver",
      {
          {R"({"turn":500})", 200, "", stored([](auto& s) { EXPECT_EQ(s.turn, 120); })},
          {R"({"turn":0})", 200, "", stored([](auto& s) { EXPECT_EQ(s.turn, 1); })},
          {R"({"after":0,"on":true})", 400, "the screensaver starts after 1 to 240 minutes"},
          {R"({"after":241})", 400, "the screensaver starts after 1 to 240 minutes"},
          {R"({"pick":"Cycle","on":true})", 400, R"(unknown screensaver "Cycle")"},
          {R"({"on":true,"after":5,"pick":"saver-rain","turn":null})", 200, "",
           [&](const json::Value& v) {
             auto s = f.cfg->Get().saver;
             EXPECT_TRUE(s.on);
             EXPECT_EQ(s.after, 5);
             EXPECT_EQ(s.pick, "saver-rain");
             EXPECT_EQ(s.turn, 1);
             EXPECT_EQ(at(v, "settings.pick"), json::Value("saver-rain"));
           }},
          {R"({"action":"start","id":"big-clock"})", 200, "",
           [](const json::Value& v) { EXPECT_EQ(at(v, "active"), json::Value("big-clock")); }},
          {R"({"action":"stop"})", 200, "",
           [](const json::Value& v) { EXPECT_EQ(at(v, "active"), json::Value("")); }},
          {R"({"action":"jump","on":false})", 400, R"(unknown screensaver action "jump")"},
      });
  // Refused values changed nothing; the settings sent with an unknown action were kept.
  EXPECT_FALSE(f.cfg->Get().saver.on);
  EXPECT_EQ(f.cfg->Get().saver.after, 5);
}

TEST(DeskRoutes, OfficeSign) {
  desk d;
  Fixture f(d.options());

  auto g = body(f.Get("/api/office"));
  ASSERT_TRUE(at(g, "statuses").IsArray());
  // Eight statuses, each an object whose key order is pinned by collecting the member names in
  // iteration order.
  ASSERT_EQ(at(g, "statuses").AsArray().size(), 8u);
  std::vector<std::string> keys;
  const json::Value statuses = at(g, "statuses");
  for (const auto& m : statuses.AsArray()[0].AsObject()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ID", "Word", "Line", "Color", "Icon"}));
  EXPECT_EQ(at(statuses.AsArray()[4], "ID"), json::Value("call"));
  EXPECT_EQ(at(g, "shown"), json::Value("available"));
  EXPECT_EQ(at(g, "call"), json::Value(false));
  EXPECT_EQ(at(g, "callBy"), json::Value(""));

  // since is the fake clock's now and until is 1.5 minutes, 90 seconds, later; the clock never
  // moves, so both can be worked out before the steps run.
  const std::string now = base::FormatRFC3339(d.clock.Now(), true);
  const std::string later = base::FormatRFC3339(d.clock.Now() + std::chrono::seconds(90), true);
  run(f, "/api/office",
      {
          {R"({"id":"BUSY","minutes":0})", 200, "",
           [&](const json::Value& v) {
             EXPECT_EQ(at(v, "state.id"), json::Value("busy"));
             EXPECT_EQ(at(v, "state.until"), json::Value("0001-01-01T00:00:00Z"));
             EXPECT_EQ(at(v, "shown"), json::Value("busy"));
           }},
          {R"({"id":"meeting","message":"  Standup ","minutes":1.5})", 200, "",
           [&](const json::Value& v) {
             // The message comes back trimmed, like the timer's label.
             EXPECT_EQ(at(v, "state.message"), json::Value("Standup"));
             EXPECT_EQ(at(v, "state.since"), json::Value(now));
             EXPECT_EQ(at(v, "state.until"), json::Value(later));
           }},
          {R"({"id":"gone fishing"})", 200, "",
           [](const json::Value& v) { EXPECT_EQ(at(v, "state.id"), json::Value("available")); }},
          {R"({"autoCall":false,"noSwitch":true})", 200, "",
           [](const json::Value& v) {
             EXPECT_EQ(at(v, "state.autoCall"), json::Value(false));
             EXPECT_EQ(at(v, "settings.noSwitch"), json::Value(true));
             EXPECT_EQ(at(v, "state.id"), json::Value("available"));
           }},
          {R"({"minutes":"ten"})", 400, ""},
      });
}

// Spans from outside far past any clock: refused where a Part gives a range, otherwise held
// inside the clock's range, never wrapped into the past.
TEST(DeskRoutes, HugeSpansStayInRange) {
  desk d;
  Fixture f(d.options());
  // True when t reads as RFC 3339 and lies more than 100 years of 365 days past the fake now,
  // 24*365*100 hours, which a wrapped value would not.
  auto after = [&](const json::Value& t) {
    auto parsed = base::ParseRFC3339(t.IsString() ? t.AsString() : "");
    return parsed && *parsed > d.clock.Now() + std::chrono::hours(24 * 365 * 100);
  };
  run(f, "/api/office",
      {
          {R"({"id":"busy","minutes":1e18})", 200, "",
           [&](const json::Value& v) {
             EXPECT_TRUE(after(at(v, "state.until"))) << json::Encode(v);
           }},
          {R"({"id":"busy","minutes":1e308})", 200, "",
           [&](const json::Value& v) {
             EXPECT_TRUE(after(at(v, "state.until"))) << json::Encode(v);
           }},
          {R"({"id":"busy","minutes":-1e18})", 200, "",
           [](const json::Value& v) {
             EXPECT_EQ(at(v, "state.until"), json::Value("0001-01-01T00:00:00Z"));
           }},
      });
  run(f, "/api/timer",
      {
          {R"({"action":"start","duration":"1e18"})", 400, ""},
          {R"({"action":"start","duration":"99999999999999:00"})", 400,
           "a timer can be at most 24 hours"},
          {R"({"action":"start","duration":"25"})", 200, ""},
          {R"({"action":"add","duration":"99999999999999:00:00"})", 200, "",
           [&](const json::Value& v) {
             EXPECT_TRUE(after(at(v, "state.endsAt"))) << json::Encode(v);
           }},
          {R"({"action":"add","duration":"-99999999999999:00:00"})", 200, "",
           [&](const json::Value& v) {
             auto ends = base::ParseRFC3339(at(v, "state.endsAt").AsString());
             ASSERT_TRUE(ends);
             EXPECT_GE(*ends, d.clock.Now());
           }},
      });
  run(f, "/api/saver",
      {
          {R"({"after":1000000000000000000})", 400,
           "the screensaver starts after 1 to 240 minutes"},
          {R"({"turn":-1000000000000000000})", 200, ""},  // held to 1 to 120
      });
  // A huge negative cycle is refused with the range message rather than held inside it, unlike the
  // saver's turn.
  run(f, "/api/notes/settings",
      {
          {R"({"source":"studio","cycle":-1000000000000000000})", 400,
           "pages turn every 5 to 3600 seconds"},
      });
}

TEST(DeskRoutes, Notes) {
  desk d;
  Fixture f(d.options());

  d.board.readWindows();  // Linux has no Sticky Notes and no path is set
  auto g = body(f.Get("/api/notes"));
  // Defaults: notes from both sources, turning pages every 30 seconds, with no notes yet.
  EXPECT_EQ(at(g, "settings"), json::Record({{"source", "both"}, {"cycle", int64_t(30)}}));
  EXPECT_EQ(at(g, "notes"), json::Value(json::Array{}));
  EXPECT_EQ(at(g, "windows"), json::Value(json::Array{}));
  EXPECT_EQ(at(g, "windowsStatus"), json::Value("missing"));
  EXPECT_EQ(at(g, "windowsPath"), json::Value(notes::WindowsPath()));

  // A database that cannot be read reports the reader's error.
  {
    // Points the board at a file of plain text, so reading it must fail and windowsStatus must
    // equal the board's own error text.
    std::ofstream(d.dir.File("plum.sqlite")) << "not a database";
    d.boardCfg.Path = d.dir.File("plum.sqlite");
    d.board.readWindows();
    auto [_, err] = d.board.Windows();
    ASSERT_TRUE(err);
    EXPECT_EQ(at(body(f.Get("/api/notes")), "windowsStatus"), json::Value(err->What()));
  }

  // Creates a studio note with a text line and a check line; the reply carries a non-empty id,
  // updated at the fake now and source "studio".
  auto r =
      f.Post("/api/notes", R"({"title":"Shopping","lines":[{"kind":"text","text":"for Sunday"},)"
                           R"({"kind":"check","text":"milk"}],"color":"blue"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto note = body(r);
  ASSERT_TRUE(at(note, "id").IsString());
  const std::string id = at(note, "id").AsString();
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(at(note, "updated"), json::Value(base::FormatRFC3339(d.clock.Now(), true)));
  EXPECT_EQ(at(note, "source"), json::Value("studio"));

  const std::string toggle = "/api/notes/" + id + "/toggle";
  run(f, toggle,
      {
          {R"({"line":1})", 200, "",
           [](const json::Value& v) {
             const json::Value lines = at(v, "lines");
             ASSERT_TRUE(lines.IsArray());
             EXPECT_EQ(at(lines.AsArray()[1], "done"), json::Value(true));
           }},
          {R"({"line":0})", 400, "no such checklist item"},
          {R"({"line":7})", 400, "no such checklist item"},
          {R"({"line":-1})", 400, "no such checklist item"},
          {"", 400, "the request has no body: send JSON"},
      });
  // Toggling a note id that doesn't exist is refused too.
  EXPECT_EQ(f.Post("/api/notes/nope/toggle", R"({"line":1})").status, 400);

  auto list = body(f.Get("/api/notes"));
  const json::Value listed = at(list, "notes");
  ASSERT_EQ(listed.AsArray().size(), 1u);
  EXPECT_EQ(at(listed.AsArray()[0], "id"), json::Value(id));

  // lines must be a list, and the body must be an object.
  EXPECT_EQ(f.Post("/api/notes", R"({"title":"x","lines":"milk"})").status, 400);
  EXPECT_EQ(f.Post("/api/notes", R"([])").status, 400);

  // A delete answers {"ok":true} with a trailing newline; deleting the same id again fails with
  // "no such note".
  auto del = f.Delete("/api/notes/" + id);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body, "{\"ok\":true}\n");
  del = f.Delete("/api/notes/" + id);
  EXPECT_EQ(del.status, 400);
  EXPECT_EQ(errorOf(del), "no such note");

  // cycle 0 is accepted and leaves the cycle at 30, while 4 and 3601 are refused; with source
  // "studio" the windows status becomes "off".
  run(f, "/api/notes/settings",
      {
          {R"({"source":"studio","cycle":0})", 200, "",
           [](const json::Value& v) {
             EXPECT_EQ(at(v, "windowsStatus"), json::Value("off"));
             EXPECT_EQ(at(v, "settings.cycle"), json::Value(int64_t(30)));
           }},
          {R"({"source":"both","cycle":4})", 400, "pages turn every 5 to 3600 seconds"},
          {R"({"source":"both","cycle":3601})", 400, "pages turn every 5 to 3600 seconds"},
          {R"({"source":"","cycle":30})", 400, "source must be studio, windows or both"},
          {R"({"source":"Both","cycle":30})", 400, "source must be studio, windows or both"},
          {R"({"source":"windows","cycle":3600,"path":"/elsewhere"})", 200, "",
           [](const json::Value& v) {
             EXPECT_EQ(at(v, "settings.source"), json::Value("windows"));
             EXPECT_EQ(at(v, "settings.cycle"), json::Value(int64_t(3600)));
           }},
      });
  EXPECT_EQ(f.cfg->Get().notes.path, "");  // this route never changes the path
}

// Without the features every route still answers, as each one says.
// While it lives no file of the process can grow, as on a full disk; unlike a read-only folder
// this holds for root too.
class fullDisk {
 public:
  // SIGXFSZ is ignored first, so a write past the limit fails with EFBIG, "File too large",
  // instead of killing the process; the old handler is kept for the destructor.
  fullDisk() : sigxfsz_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Only the soft limit drops to 0; the hard limit is left alone, so the destructor can raise
    // the soft limit back without privilege.
    rlimit none = old_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  // The limit is restored before the handler, so at no moment is the limit still 0 while SIGXFSZ
  // would kill the process.
  ~fullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, sigxfsz_);
  }
  // Not copyable: each copy's destructor would put the saved limit and handler back again.
  fullDisk(const fullDisk&) = delete;
  fullDisk& operator=(const fullDisk&) = delete;

 private:
  // The limit read at construction, restored on destruction.
  rlimit old_{};
  void (*sigxfsz_)(int);
};

// A desk change whose file cannot be written answers the reason, naming the file by its place in
// the data folder, and is logged; the feature and its file stay as they were, and the same
// change goes through once there is room again.
TEST(DeskRoutes, FailedSavesAnswerTheReasonAndChangeNothing) {
  struct Case {
    std::string who, path, body, file;
    std::string member;  // what the change moves
  } cases[] = {
      {"timer", "/api/timer", R"({"action":"start","duration":"10"})", "timer.json",
       "state.running"},
      {"office", "/api/office", R"({"id":"busy","message":"back at 3"})", "office.json",
       "state.id"},
      {"pet", "/api/pet", R"({"action":"rename","name":"Kiwi"})", "pet.json", "state.name"},
  };
  // Each case gets a fresh desk and Fixture whose data folder is the temp folder, so errors can
  // name files relative to it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    desk d;
    auto o = d.options();
    o.dataDir = d.dir.path();
    Fixture f(o);
    testutil::LogLines logs;
    const std::string file = d.dir.File(c.file);
    const std::string before = base::ReadFile(file).value_or("<none>");
    const json::Value was = at(body(f.Get(c.path)), c.member);
    HTTPReply r;
    {
      // The limit lasts only for this one Post; the GETs and the retry that follow run without it.
      fullDisk full;
      r = f.Post(c.path, c.body);
    }
    ASSERT_EQ(r.status, 400) << r.body;
    // The reply names the temp file by its place in the data folder, while the log line checked
    // below carries the full path.
    EXPECT_EQ(errorOf(r), "write " + c.file + ".tmp: write: File too large");
    EXPECT_EQ(at(body(f.Get(c.path)), c.member), was);
    EXPECT_EQ(base::ReadFile(file).value_or("<none>"), before);
    // No half-written temp file may be left behind.
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    EXPECT_EQ(logs.With(c.who + ": " + c.file + " was not saved: write " + file + ".tmp").size(),
              1u);

    // The same body, sent again without the limit, now succeeds and changes both the member and
    // the file.
    r = f.Post(c.path, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(at(body(r), c.member), was);
    EXPECT_NE(base::ReadFile(file).value_or("<none>"), before);
  }
}

// Every reply names files inside the data folder by their place in it.
TEST(DeskRoutes, RepliesNameFilesInsideTheDataFolder) {
  desk d;
  // The scene store needs its folder to exist; wire then adds the store to the server's deps.
  std::filesystem::create_directories(d.dir.File("scenes"));
  display::SceneStore scenes(d.dir.File("scenes"));
  auto o = d.options();
  o.dataDir = d.dir.path();
  o.wire = [&](Fixture&, Deps& deps) { deps.Scenes = &scenes; };
  Fixture f(o);
  auto r = f.Post("/api/scenes/nope/duplicate", "{}");
  EXPECT_EQ(r.status, 400);
  // Duplicating a missing scene fails while opening its file, and the error gives the path
  // relative to the data folder rather than the full one.
  EXPECT_EQ(errorOf(r), "open scenes/nope.json: No such file or directory");
}

TEST(DeskRoutes, AbsentFeatures) {
  Fixture f({.engine = false});

  // With no features wired, the timer GET still gives its settings, the pet an empty object, the
  // office a null state but all eight statuses, and the notes an empty list with an empty
  // windowsStatus.
  EXPECT_EQ(body(f.Get("/api/timer")),
            json::Record({{"settings", json::Record({{"noSound", false}, {"noSwitch", false}})}}));
  EXPECT_EQ(body(f.Get("/api/pet")), json::Value(json::Object()));
  EXPECT_EQ(at(body(f.Get("/api/saver")), "active"), json::Value(""));
  auto office = body(f.Get("/api/office"));
  EXPECT_TRUE(at(office, "state").IsNull());
  EXPECT_EQ(at(office, "statuses").AsArray().size(), 8u);
  auto notesReply = body(f.Get("/api/notes"));
  EXPECT_EQ(at(notesReply, "notes"), json::Value(json::Array{}));
  EXPECT_EQ(at(notesReply, "windowsStatus"), json::Value(""));

  struct row {
    std::string method, path, body, error;
  };
  // Each feature's changes are refused with a message naming the missing feature, the notes'
  // delete and toggle included.
  const row rows[] = {
      {"POST", "/api/timer", R"({"action":"start","noSound":true})", "the timer is not available"},
      {"POST", "/api/pet", R"({"action":"feed"})", "the pet is not available"},
      {"POST", "/api/office", R"({"id":"busy"})", "the status sign is not available"},
      {"POST", "/api/notes", R"({"title":"x"})", "notes are not available"},
      {"DELETE", "/api/notes/abc", "", "notes are not available"},
      {"POST", "/api/notes/abc/toggle", R"({"line":0})", "notes are not available"},
  };
  for (const auto& r : rows) {
    auto reply = r.method == "DELETE" ? f.Delete(r.path) : f.Post(r.path, r.body);
    EXPECT_EQ(reply.status, 400) << r.path;
    EXPECT_EQ(errorOf(reply), r.error) << r.path;
  }
  EXPECT_FALSE(f.cfg->Get().timer.noSound);  // refused before any setting was stored

  // The saver's settings are stored without a saver; its action is ignored.
  auto saver = f.Post("/api/saver", R"({"on":true,"action":"start"})");
  EXPECT_EQ(saver.status, 200) << saver.body;
  EXPECT_TRUE(f.cfg->Get().saver.on);
  // The notes settings too.
  EXPECT_EQ(f.Post("/api/notes/settings", R"({"source":"studio","cycle":10})").status, 200);
  EXPECT_EQ(f.cfg->Get().notes.cycle, 10);
}

}  // namespace
}  // namespace vantorel::api
