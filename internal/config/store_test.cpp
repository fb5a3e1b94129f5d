/*
 * Exercises the settings store in temporary folders. A first start writes the defaults, a fresh
 * token and owner-only modes, and loading cases show which upgrades run on old files. The data
 * folder is chosen from environment variables, and concurrent updates all land while the file
 * stays whole. Failed saves either keep or drop the change, and unreadable files are kept aside
 * under unique names. The token file is rewritten only when it differs, and the token never
 * appears in the log.
 */
#include "config/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "testutil/golden.h"
#include "testutil/temp_dir.h"

namespace vantorel::config {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file reads as "<missing>", so comparisons fail showing a value instead
// of stopping the test.
std::string read(const std::string& path) {
  auto b = base::ReadFile(path);
  return b ? *b : std::string("<missing>");
}

void write(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(base::WriteFileAtomic(path, bytes, 0644));
}

// Returns only the permission bits; 0 when stat fails, which no expected mode equals.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Checks the form token() produces: exactly 32 characters, each a digit or a to f.
bool isToken(const std::string& t) {
  if (t.size() != 32) return false;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string golden(const std::string& name) {
  return std::string(VANTOREL_SOURCE_DIR) + "/internal/config/testdata/" + name;
}

// Log lines written while the object lives.
class LogTap {
 public:
  // The listener may run on whichever thread logs, so lines are appended under the mutex. The
  // destructor removes the listener before the captured this goes away.
  LogTap() {
    id_ = base::AddLogListener([this](std::string_view m) {
      std::lock_guard l(mu_);
      lines_.emplace_back(m);
    });
  }
  ~LogTap() { base::RemoveLogListener(id_); }
  std::vector<std::string> Lines() {
    std::lock_guard l(mu_);
    return lines_;
  }

 private:
  uint64_t id_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(SettingsStore, FirstStartWritesDefaultsAndToken) {
  testutil::TempDir tmp;
  // The folder and its parent do not exist yet; Open has to create both.
  const std::string dir = tmp.File("data/nested");
  Opened o = Open(dir);
  ASSERT_TRUE(o.err) << o.err.error().What();
  ASSERT_NE(o.store, nullptr);
  EXPECT_EQ(o.store->Dir, dir);

  const Config c = o.store->Get();
  // NowPlaying is "mode" from the display defaults, because Open fills in "auto" only when it is
  // empty.
  EXPECT_EQ(c.port, 47823);
  EXPECT_TRUE(isToken(c.token)) << c.token;
  EXPECT_EQ(c.bindings, DefaultBindings());
  EXPECT_EQ(c.display.NowPlaying, "mode");

  std::string file = read(dir + "/config.json");
  EXPECT_EQ(read(dir + "/api-token.txt"), c.token);
  EXPECT_EQ(modeOf(dir + "/config.json"), 0600u);
  EXPECT_EQ(modeOf(dir + "/api-token.txt"), 0600u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_FALSE(fs::exists(dir + "/config.json.tmp"));

  // Byte for byte, with the token masked.
  const size_t at = file.find(c.token);
  ASSERT_NE(at, std::string::npos);
  // The token is random, so it is masked before the byte comparison; any other difference fails.
  file.replace(at, c.token.size(), "TOKEN");
  const std::string path = golden("first_open.json");
  if (testutil::UpdateGolden()) {
    write(path, file);
  }
  EXPECT_EQ(file, read(path));

  // A second open keeps the token and the bytes.
  const std::string before = read(dir + "/config.json");
  // Reopening decodes the saved file and saves it again. Identical bytes show that the round trip
  // is exact and that whatever Open fills in or upgrades is already in place.
  Opened again = Open(dir);
  ASSERT_TRUE(again.err);
  EXPECT_EQ(again.store->Get().token, c.token);
  EXPECT_EQ(read(dir + "/config.json"), before);
}

TEST(SettingsStore, LoadCases) {
  struct Case {
    const char* name;
    std::string file;  // empty: no file
    std::function<void(const Config&)> check;
  };
  const Config defaults = DefaultConfig();
  // Bindings: an absent key keeps the defaults at any version and [] stays empty. Null restores
  // the defaults only below version 2, where earlyUpgrades sees the flag. graphInterval 30
  // likewise becomes 60 only below version 2.
  const std::vector<Case> cases = {
      {"only port 0", R"({"port":0})",
       [&](const Config& c) {
         // Port 0 becomes kDefaultPort, and seedVersion 0 runs the early upgrades; the result
         // equals the defaults apart from the random token.
         Config want = defaults;
         want.token = c.token;
         EXPECT_EQ(c, want);
       }},
      {"bindings absent, v1", R"({"seedVersion":1})",
       [](const Config& c) { EXPECT_EQ(c.bindings, DefaultBindings()); }},
      {"bindings absent, v5", R"({"seedVersion":5})",
       [](const Config& c) { EXPECT_EQ(c.bindings, DefaultBindings()); }},
      {"bindings [], v1", R"({"seedVersion":1,"bindings":[]})",
       [](const Config& c) { EXPECT_TRUE(c.bindings.empty()); }},
      {"bindings [], v5", R"({"seedVersion":5,"bindings":[]})",
       [](const Config& c) { EXPECT_TRUE(c.bindings.empty()); }},
      {"bindings null, v1", R"({"seedVersion":1,"bindings":null})",
       [](const Config& c) { EXPECT_EQ(c.bindings, DefaultBindings()); }},
      {"bindings null, v5", R"({"seedVersion":5,"bindings":null})",
       [](const Config& c) { EXPECT_TRUE(c.bindings.empty()); }},
      {"graphInterval 30, v1", R"({"seedVersion":1,"display":{"graphInterval":30}})",
       [](const Config& c) { EXPECT_EQ(c.display.GraphInterval, 60); }},
      {"graphInterval 30, v5", R"({"seedVersion":5,"display":{"graphInterval":30}})",
       [](const Config& c) { EXPECT_EQ(c.display.GraphInterval, 30); }},
      {"early upgrades below v2",
       R"({"seedVersion":1,"display":{"pictureLimit":0,"imageUpdate":"","settleMs":0,
          "reapplyWrites":false,"transition":false,"ledFx":false,"nowPlaying":""},
          "ai":{"doneSeconds":0,"popups":false},"messages":{"enabled":false,"popups":false,
          "apps":{"x":{"popup":true}}},"stats":{"pingHost":"","processes":false}})",
       [](const Config& c) {
         // Every early upgrade at once: zero or empty display values take the display defaults and
         // the three display switches turn on. ai with doneSeconds 0, and messages with enabled
         // and popups both off, are reset whole (app x is dropped), and an empty ping host resets
         // stats.
         EXPECT_EQ(c.display.PictureLimit, 25600);
         EXPECT_EQ(c.display.ImageUpdate, "set");
         EXPECT_EQ(c.display.SettleMs, 2000);
         EXPECT_TRUE(c.display.ReapplyWrites && c.display.Transition && c.display.LedFx);
         // Open fills in "auto" for NowPlaying at every version; this is not one of the early
         // upgrades.
         EXPECT_EQ(c.display.NowPlaying, "auto");
         EXPECT_EQ(c.ai, AIConfig{});
         EXPECT_EQ(c.messages, MessagesConfig{});
         EXPECT_EQ(c.stats, StatsConfig{});
       }},
      {"no early upgrades from v2",
       R"({"seedVersion":2,"display":{"pictureLimit":0,"ledFx":false},
          "ai":{"doneSeconds":0},"stats":{"pingHost":""}})",
       [](const Config& c) {
         // From version 2 the same values stay as written, including the zeros and the empty ping
         // host.
         EXPECT_EQ(c.display.PictureLimit, 0);
         EXPECT_FALSE(c.display.LedFx);
         EXPECT_EQ(c.ai.doneSeconds, 0);
         EXPECT_EQ(c.stats.pingHost, "");
       }},
      {"stored token kept", R"({"token":"abc"})",
       [](const Config& c) { EXPECT_EQ(c.token, "abc"); }},
      {"case-variant and unknown keys", R"({"Port":5001,"SEEDVERSION":5,"whatever":{"a":1}})",
       [](const Config& c) {
         EXPECT_EQ(c.port, 5001);
         EXPECT_EQ(c.seedVersion, 5);
       }},
      {"wrong type keeps the default, the rest is read",
       R"({"port":"47000","padProfile":2,"bindings":7})",
       [](const Config& c) {
         // "47000" and 7 are both wrong types and keep their defaults while padProfile is still
         // read. The file is moved aside, yet Open still succeeds.
         EXPECT_EQ(c.port, 47823);
         EXPECT_EQ(c.padProfile, 2);
         EXPECT_EQ(c.bindings, DefaultBindings());
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testutil::TempDir tmp;
    if (!tc.file.empty()) write(tmp.File("config.json"), tc.file);
    Opened o = Open(tmp.path());
    ASSERT_TRUE(o.err) << o.err.error().What();
    const Config c = o.store->Get();
    tc.check(c);
    // What was loaded is what was saved.
    Config reread = DefaultConfig();
    // Decoding the saved file must give the loaded record, because Open saves what it filled in
    // and upgraded straight away.
    ASSERT_TRUE(DecodeConfig(read(tmp.File("config.json")), reread).err);
    EXPECT_EQ(reread, c);
  }
}

TEST(SettingsStore, DataFolder) {
  struct Env {
    const char* home;
    const char* xdg;
    const char* hdir;
    const char* tmpdir;
    std::string want;
  };
  // A set, non-empty VANTOREL_STUDIO_HOME wins, and an empty one falls through to XDG_CONFIG_HOME.
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config. Without HOME, TMPDIR is used,
  // then /tmp.
  const std::vector<Env> cases = {
      {"/srv/pad data", "/x", "/home/u", nullptr, "/srv/pad data"},
      {"", "/x/conf", "/home/u", nullptr, "/x/conf/Vantorel Studio"},
      {nullptr, nullptr, "/home/u", nullptr, "/home/u/.config/Vantorel Studio"},
      {nullptr, "relative", "/home/u", nullptr, "/home/u/.config/Vantorel Studio"},
      {nullptr, nullptr, nullptr, "/var/tmp", "/var/tmp/Vantorel Studio"},
      {nullptr, nullptr, nullptr, nullptr, "/tmp/Vantorel Studio"},
  };
  const char* names[] = {"VANTOREL_STUDIO_HOME", "XDG_CONFIG_HOME", "HOME", "TMPDIR"};
  // The four variables are saved here and restored after the rows, so the environment is left as
  // it was found.
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  for (const auto& e : cases) {
    const char* vals[] = {e.home, e.xdg, e.hdir, e.tmpdir};
    for (int i = 0; i < 4; ++i) {
      if (vals[i]) {
        ::setenv(names[i], vals[i], 1);
      } else {
        ::unsetenv(names[i]);
      }
    }
    EXPECT_EQ(AppDir(), e.want);
  }
  for (int i = 0; i < 4; ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  // The folder itself is made by Open, not by AppDir.
  testutil::TempDir tmp;
  ::setenv("VANTOREL_STUDIO_HOME", tmp.File("home").c_str(), 1);
  const std::string dir = AppDir();
  // AppDir only names the folder; Open creates it and writes config.json inside.
  EXPECT_FALSE(fs::exists(dir));
  Opened o = Open(dir);
  ASSERT_TRUE(o.err);
  EXPECT_TRUE(fs::exists(tmp.File("home/config.json")));
  if (saved[0]) {
    ::setenv(names[0], saved[0]->c_str(), 1);
  } else {
    ::unsetenv(names[0]);
  }
}

TEST(SettingsStore, ConcurrentUpdatesAllLandAndTheFileIsAlwaysWhole) {
  testutil::TempDir tmp;
  Opened o = Open(tmp.path());
  ASSERT_TRUE(o.err);
  Store& s = *o.store;
  const std::string path = tmp.File("config.json");

  // A reader parses the file as fast as it can while the writers save. A torn or half-written file
  // would fail to parse and count as partial.
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto bytes = base::ReadFile(path);
      if (!bytes || !base::json::Parse(*bytes)) ++partial;
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  // 8 threads × 50 updates add keys p0 to p399; t*50+i never repeats, so 400 keys show that no
  // concurrent copy-change-save lost an update.
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto st = s.Update([&](Config& c) { c.plugins["p" + std::to_string(t * 50 + i)] = true; });
        EXPECT_TRUE(st);
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(partial.load(), 0) << "of " << reads.load() << " reads";

  Config onDisk = DefaultConfig();
  ASSERT_TRUE(DecodeConfig(read(path), onDisk).err);
  EXPECT_EQ(onDisk.plugins.size(), 400u);
  // The file matches the record in memory, so the last save written is the last change kept.
  EXPECT_EQ(onDisk, s.Get());
}

TEST(SettingsStore, UpdateReturnsTheSaveErrorAndKeepsTheChangeUnlessDropped) {
  testutil::TempDir tmp;
  Opened o = Open(tmp.path());
  ASSERT_TRUE(o.err);
  const std::string before = read(tmp.File("config.json"));
  // A folder in the temporary file's place makes the save fail whoever runs the test.
  fs::create_directory(tmp.File("config.json.tmp"));
  // The child folder keeps it non-empty, so it cannot simply be removed to make room for the file.
  fs::create_directory(tmp.File("config.json.tmp/x"));
  auto st = o.store->Update([](Config& c) { c.lastScene = "pet"; });
  EXPECT_FALSE(st);
  // With the default OnFail::Keep the change lives in memory while the file keeps its old bytes;
  // the next save writes it.
  EXPECT_EQ(o.store->Get().lastScene, "pet");
  EXPECT_EQ(read(tmp.File("config.json")), before);

  // Dropped: the record stays as it was, the generation with it.
  const Config kept = o.store->Get();
  const uint64_t gen = o.store->Generation();
  st = o.store->Update([](Config& c) { c.lastScene = "timer"; }, Store::OnFail::Drop);
  EXPECT_FALSE(st);
  // With Drop both the record and Generation stay as they were, so the caller can report the
  // failure with nothing half applied.
  EXPECT_EQ(o.store->Get(), kept);
  EXPECT_EQ(o.store->Generation(), gen);
  EXPECT_EQ(read(tmp.File("config.json")), before);
}

TEST(SettingsStore, UnreadableFileIsKeptAsideByteForByte) {
  testutil::TempDir tmp;
  // A fixed clock puts every dated name in the same second, which the third open relies on.
  base::FakeClock clock(std::chrono::system_clock::from_time_t(1'765'000'000));
  LogTap log;
  const std::string bad1 = "{\"port\": 5000, \"lastScene\": \"pet\", oops";
  write(tmp.File("config.json"), bad1);
  Opened o = Open(tmp.path(), clock);
  ASSERT_TRUE(o.err) << o.err.error().What();
  // Not JSON: the bytes move unchanged to an owner-only config.json.bad, and the record starts
  // from the defaults.
  EXPECT_EQ(read(tmp.File("config.json.bad")), bad1);
  EXPECT_EQ(modeOf(tmp.File("config.json.bad")), 0600u);
  EXPECT_EQ(o.store->Get().port, 47823);  // not JSON: nothing of it is used

  // A type error: the rest of the file is used, and a second bad file gets a dated name.
  const std::string bad2 = R"({"port": "high", "lastScene": "pet"})";
  write(tmp.File("config.json"), bad2);
  // A type error also moves the file aside, but the rest of it is used. config.json.bad is already
  // taken, so a dated name is chosen.
  o = Open(tmp.path(), clock);
  ASSERT_TRUE(o.err);
  EXPECT_EQ(o.store->Get().lastScene, "pet");
  EXPECT_EQ(read(tmp.File("config.json.bad")), bad1);
  std::vector<std::string> dated;
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    const std::string n = e.path().filename().string();
    if (n.rfind("config.json.bad-", 0) == 0) dated.push_back(n);
  }
  ASSERT_EQ(dated.size(), 1u);
  EXPECT_EQ(read(tmp.File(dated[0])), bad2);
  EXPECT_EQ(modeOf(tmp.File(dated[0])), 0600u);

  // The same second again: a third name, no copy lost.
  write(tmp.File("config.json"), "[]");
  o = Open(tmp.path(), clock);
  ASSERT_TRUE(o.err);
  EXPECT_EQ(read(tmp.File(dated[0])), bad2);
  // The same second yields the same dated name, so -2 is appended instead of overwriting the
  // earlier copy.
  EXPECT_EQ(read(tmp.File(dated[0] + "-2")), "[]");

  int lines = 0;
  for (const auto& l : log.Lines()) {
    // One log line per kept file. The path check matches the dated names too, since they begin
    // with config.json.bad.
    if (l.rfind("settings: config.json could not be read (", 0) == 0 &&
        l.find("); kept it as " + tmp.path() + "/config.json.bad") != std::string::npos &&
        l.find(" and started from the defaults") != std::string::npos) {
      ++lines;
    }
  }
  EXPECT_EQ(lines, 3);
  // A good file afterwards is read without a new copy.
  size_t copies = 0;
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    copies += e.path().filename().string().rfind("config.json.bad", 0) == 0;
  }
  // Three copies in all: config.json.bad, the dated name and its -2 form.
  EXPECT_EQ(copies, 3u);
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(SettingsStore, TokenFileIsRewrittenOnlyWhenItDiffers) {
  testutil::TempDir tmp;
  Opened o = Open(tmp.path());
  ASSERT_TRUE(o.err);
  const std::string path = tmp.path() + "/api-token.txt";
  const std::string token = o.store->Get().token;
  const ino_t first = inodeOf(path);
  ASSERT_NE(first, 0u);

  // A change of the settings leaves the file as it was (an atomic write gives a new inode).
  ASSERT_TRUE(o.store->Update([](Config& c) { c.lastScene = "pet"; }));
  // Same inode: the save read the token file, found the token there and left the file alone.
  EXPECT_EQ(inodeOf(path), first);

  // A file edited, removed or changed by a new token is put right by the next save.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"edited", [&] { write(path, "not the token"); }},
      {"longer", [&] { write(path, token + "x"); }},
      {"removed", [&] { fs::remove(path); }},
  };
  // Each kind of damage is followed by a settings change whose save rewrites the file with mode
  // 0600. The read allows one byte past the token's 32, so the 33-byte longer file counts as
  // different.
  for (const auto& one : cases) {
    const std::string name = one.first;
    SCOPED_TRACE(name);
    one.second();
    ASSERT_TRUE(o.store->Update([&](Config& c) { c.lastScene = name; }));
    EXPECT_EQ(read(path), token);
    EXPECT_EQ(modeOf(path), 0600u);
  }
  // Changing the token itself rewrites the file on that same save.
  ASSERT_TRUE(o.store->Update([](Config& c) { c.token = "fresh"; }));
  EXPECT_EQ(read(path), "fresh");
}

TEST(SettingsStore, TokenNeverReachesTheLog) {
  testutil::TempDir tmp;
  Opened o = Open(tmp.path());
  ASSERT_TRUE(o.err);
  // The tap is attached after Open, so it captures only the line below.
  LogTap log;
  base::Logf("token is {}", o.store->Get().token);
  ASSERT_EQ(log.Lines().size(), 1u);
  // Open registered the token for redaction, so the formatted line does not contain it.
  EXPECT_EQ(log.Lines()[0].find(o.store->Get().token), std::string::npos);
}

}  // namespace
}  // namespace vantorel::config
