/*
 * Exercises the office status sign against a temporary folder, a fake clock and a store, with the
 * microphone and webcam probe swapped for a field the test sets. Rig builds the sign, installs the
 * probe and records every change callback; each test then drives Set, Cycle, SetAutoCall and Tick
 * and reads the published values back from the store by key. Change callbacks arrive on the sign's
 * own tasks, so tests that check them wait on a condition variable instead of sleeping. The last
 * two tests drive the Linux probe over fake proc and dev trees built from files and symlinks.
 */
#include "office/office.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>

#include "base/file.h"
#include "office/mic_linux.h"
#include "testutil/local_time.h"
#include "testutil/temp_dir.h"

namespace vantorel::office {
namespace {

using namespace std::chrono_literals;
using testutil::TempDir;

// Change callbacks run on tasks of their own: the test waits for them, never for time.
struct Changes {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> ids;
  // Called from the sign's tasks, so the push is guarded by the mutex and every waiter is woken to
  // recheck the count.
  void add(const std::string& id) {
    std::lock_guard lk(m);
    ids.push_back(id);
    cv.notify_all();
  }
  // Returns after at most ten seconds even when fewer than n ids came in, so a missing callback
  // fails the comparison instead of hanging the test.
  std::vector<std::string> waitFor(size_t n) {
    std::unique_lock lk(m);
    cv.wait_for(lk, 10s, [&] { return ids.size() >= n; });
    return ids;
  }
};

// Members are built in declaration order: the clock before the store that reads it, and the
// Changes record before the sign, so it is destroyed after the sign's tasks are gone.
struct Rig {
  TempDir dir;
  base::FakeClock clock{base::WallTime(std::chrono::seconds(1'700'000'000))};  // 22:13:20 UTC
  data::Store store{clock};
  InUse probe;
  Changes changes;  // outlives the sign, whose tasks call it
  std::unique_ptr<Office> office;
  Rig() {
    // Set before the sign is built, so clock times such as 22:13 and 22:43 below read in UTC.
    testutil::UseUTC();
    office = std::make_unique<Office>(store, dir.File("office.json"), clock);
    office->SetProbe([this] { return probe; });
    office->OnChange([this](const std::string& id) { changes.add(id); });
  }
  std::string text(const std::string& k) { return store.Get(k)->AsString(); }
  // Ticks at the fake clock's time; the clock only moves when a test advances it.
  void tick() { office->Tick(clock.Now()); }
};

TEST(Office, SetAndCycle) {
  Rig r;
  // The id is taken in lower case and the message is trimmed of its outer spaces.
  r.office->Set("DND", "  back at 3 ", 0s);
  EXPECT_EQ(r.office->Snapshot().state.ID, "dnd");
  EXPECT_EQ(r.text("status.line"), "back at 3");
  EXPECT_EQ(r.text("status.word"), "DO NOT DISTURB");
  EXPECT_EQ(r.text("status.color"), "#EF4444");
  // With no end given, the until line shows the time the status was set instead.
  EXPECT_EQ(r.text("status.until"), "since 22:13");
  // An unknown id does not fail the call: the sign shows available and that row's own line.
  r.office->Set("nonsense", "", 0s);
  EXPECT_EQ(r.text("status.id"), "available");
  EXPECT_EQ(r.text("status.line"), "Come on in");
  struct Case {
    std::string from, to;
  };
  for (const auto& c : std::vector<Case>{{"available", "busy"},
                                         {"dnd", "focus"},
                                         {"away", "available"},
                                         {"lunch", "available"},
                                         {"call", "available"},
                                         {"meeting", "away"}}) {
    // Each row starts from a status with a message and a ten-minute end; Cycle moves to the next
    // status and drops both, so every row checks an empty message and a zero Until.
    r.office->Set(c.from, "note", 10min);
    r.office->Cycle();
    auto s = r.office->Snapshot().state;
    EXPECT_EQ(s.ID, c.to) << c.from;
    EXPECT_EQ(s.Message, "") << c.from;
    EXPECT_TRUE(base::IsZeroTime(s.Until)) << c.from;
  }
}

TEST(Office, CallsFromTheProbe) {
  Rig r;
  r.office->Set("dnd", "", 0s);
  r.probe = {true, "Meet"};
  r.tick();
  // The probe reports a call, but dnd stays on the sign; only the call flag turns on.
  EXPECT_EQ(r.text("status.id"), "dnd");
  EXPECT_TRUE(r.store.Get("status.call")->AsBool());
  r.office->Set("meeting", "planning", 0s);
  // Meeting, unlike dnd, gives way to the call; status.set keeps the chosen status and the line
  // names the app from the probe.
  EXPECT_EQ(r.text("status.id"), "call");
  EXPECT_EQ(r.text("status.set"), "meeting");
  EXPECT_EQ(r.text("status.line"), "On a call in Meet");
  EXPECT_EQ(r.text("status.until"), "back to in a meeting when the call ends");
  EXPECT_EQ(r.text("status.word"), "ON A CALL");
  r.office->SetAutoCall(false);
  EXPECT_EQ(r.text("status.id"), "meeting");
  EXPECT_EQ(r.text("status.line"), "planning");
  EXPECT_TRUE(r.store.Get("status.call")->AsBool()) << "the last probe answer stays";
  // With auto-call off the probe is not asked.
  r.probe = {};
  r.tick();
  EXPECT_TRUE(r.store.Get("status.call")->AsBool());
  // A call without a named app keeps the row's line.
  r.office->SetAutoCall(true);
  // A call with an empty app name uses the call row's own line instead of naming an app.
  r.probe = {true, ""};
  r.tick();
  EXPECT_EQ(r.text("status.line"), "Shh, I'm on a call");
}

TEST(Office, UntilLinesAndExpiry) {
  Rig r;
  // Ends 30 minutes after 22:13, so the line reads 22:43 and 30 min to go.
  r.office->Set("busy", "x", 30min);
  EXPECT_EQ(r.text("status.until"), "until 22:43   30 min to go");
  struct Case {
    Duration left;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {90s, "2 min"}, {20s, "1 min"}, {0s, "1 min"}, {75min, "1h 15m"}, {60min, "1h 00m"}}) {
    EXPECT_EQ(leftText(c.left), c.want);
  }
  // The first publish, when the sign is built, only records what shows.
  EXPECT_EQ(r.changes.waitFor(1), (std::vector<std::string>{"busy"}));
  // At exactly Until the status holds; it expires only once the clock is past it.
  r.clock.Advance(30min);
  r.tick();
  EXPECT_EQ(r.text("status.id"), "busy") << "not after Until yet";
  r.clock.Advance(1s);
  r.tick();
  EXPECT_EQ(r.text("status.id"), "available");
  EXPECT_EQ(r.office->Snapshot().state.Message, "");
  // Expiry is a shown change too, so it sends a second callback.
  EXPECT_EQ(r.changes.waitFor(2).back(), "available");
}

TEST(Office, ChangeCallbackOncePerShownStatus) {
  Rig r;
  // available to busy is the first callback.
  r.office->Set("busy", "a", 0s);
  r.office->Set("busy", "b", 10min);  // message and end only: no call
  r.probe = {true, "Zoom"};
  r.tick();  // call starts
  // The call is still on: nothing shown changes, so no callback.
  r.tick();
  r.probe = {};
  // Back to busy: the third callback, giving busy, call, busy.
  r.tick();  // call ends
  auto got = r.changes.waitFor(3);
  std::sort(got.begin(), got.end());  // tasks may finish in any order
  EXPECT_EQ(got, (std::vector<std::string>{"busy", "busy", "call"}));
}

TEST(Office, FileFormatAndNormalisedRead) {
  Rig r;
  r.office->Set("lunch", " <soup> & bread ", 0s);
  // The file is indented one space, with <, > and & written as escapes, the message trimmed and
  // the zero Until written as the year-one time.
  EXPECT_EQ(*base::ReadFile(r.dir.File("office.json")),
            "{\n \"id\": \"lunch\",\n \"message\": \"\\u003csoup\\u003e \\u0026 bread\",\n"
            " \"until\": \"0001-01-01T00:00:00Z\",\n \"since\": \"2023-11-14T22:13:20Z\",\n"
            " \"autoCall\": true\n}");
  // A hand-written file with an upper-case id and a number where a time belongs.
  ASSERT_TRUE(base::WriteFileAtomic(r.dir.File("office.json"),
                                    R"({"id":"DND","autoCall":false,"since":7})", 0600));
  Office again(r.store, r.dir.File("office.json"), r.clock);
  auto s = again.Snapshot().state;
  EXPECT_EQ(s.ID, "dnd");
  EXPECT_FALSE(s.AutoCall);
  // The malformed since is not kept; the sign reads it as the clock's current time.
  EXPECT_EQ(s.Since, r.clock.Now());
}

TEST(Office, Helpers) {
  struct Case {
    std::string key, app;
  };
  // Each key yields the part after its last dot and before an underscore, a leading dot keeps the
  // name whole, and a path separated by # yields its last segment without .exe.
  for (const auto& c : std::vector<Case>{
           {"Vendor.Phone.Talk_1a2b3c", "Talk"},
           {"NoDots_x", "NoDots"},
           {"_lead.Name", "Name"},
           {".hidden", ".hidden"},
           {"C:#Users#me#AppData#Local#Chat#app-1.0#Chat.exe", "Chat"},
       }) {
    EXPECT_EQ(appName(c.key), c.app) << c.key;
  }
  // Light status colours get the dark text colour, dark ones white; a string that is not a colour
  // also gets white.
  EXPECT_EQ(darkText("#22C55E"), "#0B0F14");
  EXPECT_EQ(darkText("#EF4444"), "#FFFFFF");
  EXPECT_EQ(darkText("#3B82F6"), "#0B0F14");
  EXPECT_EQ(darkText("#F43F5E"), "#FFFFFF");
  EXPECT_EQ(darkText("bogus"), "#FFFFFF");
}

TEST(OfficeProbe, FakeProcTree) {
  TempDir dir;
  // Builds a fake process directory: a comm file with the process name and one fd symlink per
  // target, numbered from 0.
  auto proc = [&](const std::string& pid, const std::string& comm,
                  const std::vector<std::string>& targets) {
    std::string p = dir.File(pid);
    std::filesystem::create_directories(p + "/fd");
    ASSERT_TRUE(base::WriteFileAtomic(p + "/comm", comm + "\n", 0644));
    for (size_t i = 0; i < targets.size(); ++i) {
      ASSERT_EQ(symlink(targets[i].c_str(), (p + "/fd/" + std::to_string(i)).c_str()), 0);
    }
  };
  // The self entry holds a capture node but is never counted.
  proc("self", "skipped", {"/dev/snd/pcmC0D0c"});
  // Playback nodes, names that only start with a video node's name and sockets are not devices in
  // use.
  proc("10", "player", {"/dev/snd/pcmC0D0p", "/dev/video0x", "socket:[1]"});
  EXPECT_EQ(probeProc(dir.path()), InUse{});
  proc("20", "cheese", {"/dev/null", "/dev/video2"});
  EXPECT_EQ(probeProc(dir.path()), (InUse{true, "cheese"}));
  proc("30", "pipewire", {"/dev/snd/pcmC1D7c"});
  // pid 30's capture node wins over pid 20's camera, so the microphone is reported first.
  EXPECT_EQ(probeProc(dir.path()), (InUse{true, "pipewire"})) << "the microphone comes first";
  // A proc root that does not exist reports nothing in use rather than failing.
  EXPECT_EQ(probeProc(dir.File("missing")), InUse{});
}

// The watch walks the descriptors only when a device was opened or closed, while one was in
// use, or at first; a quiet machine costs no walk.
TEST(OfficeProbe, WatchWalksOnlyAfterDeviceEvents) {
  TempDir dev, proc;
  std::filesystem::create_directories(dev.File("snd"));
  for (const char* node : {"snd/pcmC0D0c", "snd/pcmC0D0p", "video0", "null"}) {
    ASSERT_TRUE(base::WriteFileAtomic(dev.File(node), "", 0644));
  }
  // Gives the process one descriptor, fd 3, pointing at the target.
  auto holder = [&](const std::string& pid, const std::string& comm, const std::string& target) {
    std::filesystem::create_directories(proc.File(pid + "/fd"));
    ASSERT_TRUE(base::WriteFileAtomic(proc.File(pid + "/comm"), comm + "\n", 0644));
    ASSERT_EQ(symlink(target.c_str(), proc.File(pid + "/fd/3").c_str()), 0);
  };
  DeviceWatch w(dev.path(), proc.path());
  EXPECT_EQ(w.Probe(), InUse{});
  // The first probe always walks once.
  EXPECT_EQ(w.Walks(), 1);
  // Nothing opened: no walk, even if the tree changed behind the watch's back.
  holder("40", "recorder", "/dev/snd/pcmC0D0c");
  // The holder appeared without any device being opened, so the probe still reports nothing and
  // does not walk.
  EXPECT_EQ(w.Probe(), InUse{});
  { std::ifstream touch(dev.File("null")); }
  EXPECT_EQ(w.Probe(), InUse{});
  EXPECT_EQ(w.Walks(), 1);
  // The capture node is opened: the next probe walks and names the app, and keeps walking
  // while it is in use.
  { std::ifstream open(dev.File("snd/pcmC0D0c")); }
  EXPECT_EQ(w.Probe(), (InUse{true, "recorder"}));
  EXPECT_EQ(w.Probe(), (InUse{true, "recorder"}));
  // One walk when the node was opened and another while it stays in use: 1 + 2 = 3.
  EXPECT_EQ(w.Walks(), 3);
  std::filesystem::remove_all(proc.File("40"));
  EXPECT_EQ(w.Probe(), InUse{});
  EXPECT_EQ(w.Probe(), InUse{});
  // The walk after the holder is gone finds nothing, and the probe after that is quiet again, so
  // only one more walk.
  EXPECT_EQ(w.Walks(), 4);
  // A camera plugged in later is watched too.
  ASSERT_TRUE(base::WriteFileAtomic(dev.File("video1"), "", 0644));
  (void)w.Probe();
  const int before = w.Walks();
  holder("50", "cheese", "/dev/video1");
  { std::ifstream open(dev.File("video1")); }
  EXPECT_EQ(w.Probe(), (InUse{true, "cheese"}));
  // Opening the new camera costs exactly one walk, which finds its holder.
  EXPECT_EQ(w.Walks(), before + 1);
}

}  // namespace
}  // namespace vantorel::office
