#include "media/reader.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/base64.h"
#include "base/file.h"
#include "base/log.h"
#include "base/process.h"
#include "gfx/png.h"
#include "media/builtin.h"
#include "media/hub.h"
#include "media/mpris_linux.h"
#include "media/testing/fake_player.h"
#include "media/testing/session_bus.h"
#include "media/testing/wait.h"
#include "testutil/eventually.h"
#include "testutil/http_server.h"
#include "testutil/temp_dir.h"

namespace vantorel::media {
namespace {

using testing::CancelOnExit;

using namespace std::chrono_literals;

TEST(ReaderChoice, ChoosesThePlayerToFollow) {
  struct Row {
    const char* name;
    std::vector<playerSeen> players;
    std::string last;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"none", {}, "", ""},
      {"last one still playing", {{"b", true}, {"a", true}}, "b", "b"},
      {"first playing by name", {{"c", true}, {"b", false}, {"a", true}}, "b", "a"},
      {"last one when nothing plays", {{"c", false}, {"b", false}}, "c", "c"},
      {"first by name otherwise", {{"c", false}, {"b", false}}, "gone", "b"},
  };
  for (const Row& r : rows) EXPECT_EQ(choosePlayer(r.players, r.last), r.want) << r.name;

  const base::MonoTime start(100s);
  EXPECT_EQ(nextPictureRead(start + 11s, start), start + 12s);
  EXPECT_EQ(nextPictureRead(start + 12s, start), start + 27s);

  EXPECT_EQ(playerMethod("play_pause"), "PlayPause");
  EXPECT_EQ(playerMethod("previous"), "Previous");
  EXPECT_EQ(playerMethod("stop"), "");

  struct Url {
    std::string_view in, want;
  };
  for (const Url& u :
       {Url{"file:///tmp/a%20b.png", "/tmp/a b.png"}, Url{"file://localhost/x.jpg", "/x.jpg"},
        Url{"file://host/x.jpg", ""}, Url{"file:///a%00b", ""}, Url{"https://x/y.png", ""},
        Url{"file:///p.png?v=2", "/p.png"}}) {
    EXPECT_EQ(filePathOfURL(u.in), u.want) << u.in;
  }
}

class ReaderBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = testing::SessionBus::Start(dir.path());
    ASSERT_TRUE(b) << b.error().What();
    bus = std::move(*b);
    gfx::Image img(8, 8);
    for (auto& p : img.pix) p = 90;
    cover = *gfx::EncodePNGRGBA(img);
    ASSERT_TRUE(base::WriteFileAtomic(dir.File("cover art.png"), cover, 0644));
    ASSERT_TRUE(base::WriteFileAtomic(dir.File("notes.txt"), "secret notes", 0644));
  }

  testing::PlayerState playing() {
    testing::PlayerState st;
    st.title = "Bus Song";
    st.artists = {"Artist A", "Artist B"};
    st.album = "Bus Album";
    st.lengthUs = 200'000'000;
    st.positionUs = 5'000'000;
    st.artUrl = "file://" + dir.path() + "/cover%20art.png";
    st.desktopEntry = "testplayer-app";
    return st;
  }

  std::vector<std::string> env() { return {"DBUS_SESSION_BUS_ADDRESS=" + bus->Address()}; }
  // The reader child run for hub until the run goes (it is cancelled and joined then).
  struct readerRun {
    std::shared_ptr<Builtin> reader;
    base::CancelSource stop;
    std::jthread run;
    ~readerRun() {
      stop.Cancel();
      if (run.joinable()) run.join();
    }
  };
  std::unique_ptr<readerRun> startReader(Hub& hub, base::Clock& clock) {
    auto r = std::make_unique<readerRun>();
    r->reader = std::make_shared<Builtin>(
        hub, BuiltinOptions{.argv = {READER_CHILD_PATH}, .env = env()}, clock);
    r->run = std::jthread([r = r.get()] { r->reader->Run(r->stop.Ctx()); });
    return r;
  }

  testutil::TempDir dir;
  std::unique_ptr<testing::SessionBus> bus;
  std::string cover;
};

// Reads lines of the child until n arrived (or the stream ends).
std::vector<std::string> readLines(base::Process& p, size_t n) {
  std::vector<std::string> out;
  LineSplitter s;
  char buf[4096];
  while (out.size() < n) {
    auto got = p.Read(buf, sizeof buf);
    if (!got || *got == 0) break;
    (void)s.Feed(std::string_view(buf, *got), [&](std::string_view l) { out.emplace_back(l); });
  }
  return out;
}

// A busy machine can make a reading miss a player's answer (it then comes with a later one):
// tests that are not about timing read the child's lines until the one carrying the title.
// The lines read, that one last; the test fails when none carries it within kMostLines (a
// player passed over is asked again after its wait, a reading a second at least).
constexpr size_t kMostLines = 90;
::testing::AssertionResult readUntilTitle(base::Process& p, std::string_view title,
                                          std::vector<psLine>& lines) {
  lines.clear();
  while (lines.size() < kMostLines) {
    const auto got = readLines(p, 1);
    if (got.empty()) return ::testing::AssertionFailure() << "the reader's output ended";
    auto l = decodePsLine(got[0]);
    if (!l) return ::testing::AssertionFailure() << "not a reader line: " << got[0].substr(0, 200);
    lines.push_back(std::move(*l));
    if (lines.back().title == title) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no line carried \"" << title << "\" in " << kMostLines;
}

TEST_F(ReaderBusTest, ProtocolLinesAndThePictureOnce) {
  auto player = testing::FakePlayer::Start(bus->Address(), "testplayer", playing());
  ASSERT_TRUE(player) << player.error().What();
  auto child =
      base::Process::Start({.argv = {READER_CHILD_PATH}, .env = env(), .death_signal = SIGKILL});
  ASSERT_TRUE(child);
  std::vector<psLine> read;
  ASSERT_TRUE(readUntilTitle(**child, "Bus Song", read));
  const auto first = read.back();
  EXPECT_EQ(first.artist, "Artist A, Artist B");
  EXPECT_EQ(first.album, "Bus Album");
  EXPECT_EQ(first.source, "testplayer-app");
  EXPECT_EQ(first.state, "Playing");
  EXPECT_EQ(first.duration, 200000);
  EXPECT_EQ(first.position, 5000);
  EXPECT_EQ(*base::DecodeBase64(first.artworkBase64), cover);
  EXPECT_EQ(first.artworkMime, "image/png");
  for (const auto& line : readLines(**child, 2)) {
    auto l = decodePsLine(line);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->artworkBase64, "") << "an unchanged picture is not sent again";
  }

  // A file that is not a picture is never sent as artwork; the bus name names the source.
  auto st = playing();
  st.title = "Other Song";
  st.artUrl = "file://" + dir.path() + "/notes.txt";
  st.desktopEntry = "";
  (*player)->Set(st);
  ASSERT_TRUE(readUntilTitle(**child, "Other Song", read));
  EXPECT_EQ(read.back().source, "testplayer");
  for (const auto& l : read) EXPECT_EQ(l.artworkBase64, "") << l.title;

  (*child)->CloseStdin();
  EXPECT_EQ((*child)->Wait(), 0) << "end of input ends the reader";
}

// got is whole cut to at most bound bytes, at the last character boundary within it.
::testing::AssertionResult cutAt(const std::string& got, const std::string& whole, size_t bound) {
  const bool boundary = got.size() == whole.size() || (uint8_t(whole[got.size()]) & 0xC0) != 0x80;
  if (whole.starts_with(got) && got.size() <= bound && got.size() + 4 > bound && boundary) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << got.size() << " bytes of " << whole.size() << " for a bound of " << bound;
}

// Any program on the bus can name itself a player: its texts are cut where the reader reads
// them, at a character boundary, and the line it prints stays small.
TEST_F(ReaderBusTest, APlayersTextsAreCutWhereTheyAreRead) {
  const auto repeat = [](std::string_view head, std::string_view unit, size_t bytes) {
    std::string s(head);
    while (s.size() < bytes) s += unit;
    return s;
  };
  auto st = playing();
  st.title = repeat("ab", "源", 2u << 20);
  st.album = repeat("a", "𝄞", 2u << 20);
  st.desktopEntry = repeat("a", "é", 2u << 20);
  st.artists.assign(20000, "Ann Ö");
  auto player = testing::FakePlayer::Start(bus->Address(), "testplayer", st);
  ASSERT_TRUE(player) << player.error().What();
  auto child =
      base::Process::Start({.argv = {READER_CHILD_PATH}, .env = env(), .death_signal = SIGKILL});
  ASSERT_TRUE(child);
  // The answer is some 6 MB: the line that carries the song is the one looked at, whichever it is.
  std::vector<std::string> lines;
  std::optional<psLine> l;
  while (!l && lines.size() < kMostLines) {
    const auto got = readLines(**child, 1);
    ASSERT_EQ(got.size(), 1u) << "the reader's output ended";
    lines.push_back(got[0]);
    auto line = decodePsLine(got[0]);
    ASSERT_TRUE(line) << got[0].substr(0, 200);
    if (!line->title.empty()) l = std::move(*line);
  }
  ASSERT_TRUE(l) << "no line carried the song in " << kMostLines;
  EXPECT_LT(lines.back().size(), 64u << 10);
  EXPECT_TRUE(cutAt(l->title, st.title, Hub::kMaxTrackText));
  EXPECT_TRUE(cutAt(l->album, st.album, Hub::kMaxTrackText));
  EXPECT_TRUE(cutAt(l->source, st.desktopEntry, Hub::kMaxTrackSource));
  std::string artists;
  for (const auto& a : st.artists) artists += (artists.empty() ? "" : ", ") + a;
  EXPECT_TRUE(cutAt(l->artist, artists, Hub::kMaxTrackText));
  (*child)->CloseStdin();
  EXPECT_EQ((*child)->Wait(), 0);
}

TEST_F(ReaderBusTest, WebPicturesAreFetchedOncePerSong) {
  testutil::LoopbackServer srv;
  std::atomic<int> hits{0};
  srv.server().Get("/cover.png", [&](const httplib::Request&, httplib::Response& r) {
    ++hits;
    r.set_content(cover, "image/png");
  });
  srv.server().Get("/page", [&](const httplib::Request&, httplib::Response& r) {
    ++hits;
    r.set_content("<html></html>", "text/html");
  });
  srv.Start();
  auto st = playing();
  st.artUrl = srv.URL("/cover.png");
  auto player = testing::FakePlayer::Start(bus->Address(), "webplayer", st);
  ASSERT_TRUE(player) << player.error().What();
  base::ProcessSpec spec;
  spec.argv = {READER_CHILD_PATH};
  spec.env = env();
  spec.death_signal = SIGKILL;
  auto child = base::Process::Start(spec);
  ASSERT_TRUE(child);
  std::vector<psLine> read;
  ASSERT_TRUE(readUntilTitle(**child, "Bus Song", read));
  EXPECT_EQ(*base::DecodeBase64(read.back().artworkBase64), cover);
  EXPECT_EQ(read.back().artworkMime, "image/png");
  ASSERT_EQ(readLines(**child, 2).size(), 2u);
  EXPECT_EQ(hits, 1);

  // A page that is not a picture is fetched once for the new song and never sent.
  st.title = "Next Song";
  st.artUrl = srv.URL("/page");
  (*player)->Set(st);
  ASSERT_TRUE(readUntilTitle(**child, "Next Song", read));
  for (const auto& line : readLines(**child, 3)) {
    auto l = decodePsLine(line);
    ASSERT_TRUE(l);
    read.push_back(*l);
  }
  for (const auto& l : read) EXPECT_EQ(l.artworkBase64, "") << l.title;
  EXPECT_EQ(hits, 2);
  (*child)->CloseStdin();
  EXPECT_EQ((*child)->Wait(), 0);
}

// A player that keeps its song and names a new picture address on every read cannot make the
// reader hold more than the picture of the last read; a new song still fetches its picture.
TEST_F(ReaderBusTest, ANewPictureAddressOnEveryReadKeepsOnePicture) {
  constexpr size_t kPicture = 256u << 10;
  testutil::LoopbackServer srv;
  std::atomic<int> hits{0};
  std::mutex m;
  std::string lastAddress;
  srv.server().Get("/cover.png", [&](const httplib::Request& req, httplib::Response& r) {
    {
      std::lock_guard lk(m);
      lastAddress = req.target;
    }
    // Every answer another picture of the same size.
    std::string pic = cover;
    pic.resize(kPicture, char('a' + hits++ % 26));
    r.set_content(pic, "image/png");
  });
  srv.Start();
  auto st = playing();
  st.artUrl = srv.URL("/cover.png");
  auto player = testing::FakePlayer::Start(bus->Address(), "webplayer", st);
  ASSERT_TRUE(player) << player.error().What();
  base::FakeClock clock;
  auto reader = mprisReader::Open(clock, bus->Address());
  ASSERT_TRUE(reader);
  // Past a song's first 12 s the picture is read every 15 s: each read below reads it.
  const auto read = [&] {
    psLine l = reader->Read();
    clock.Advance(15s);
    return l;
  };

  EXPECT_EQ(read().title, "Bus Song");
  read();
  EXPECT_EQ(hits, 1) << "one address is fetched once for the song";

  st.artUrlPerRead = true;
  (*player)->Set(st);
  const size_t bound = kPicture + 1024;
  for (int i = 0; i < 60; ++i) {
    const psLine l = read();
    ASSERT_EQ(base::DecodeBase64(l.artworkBase64).value_or("").size(), kPicture) << "read " << i;
    ASSERT_LE(reader->KeptPictureBytes(), bound) << "read " << i;
  }
  EXPECT_EQ(hits, 61);

  // Another song at the address of the last read: fetched anew, and sent.
  st.artUrlPerRead = false;
  {
    std::lock_guard lk(m);
    st.artUrl = srv.URL(lastAddress);
  }
  st.title = "Next Song";
  (*player)->Set(st);
  const psLine next = read();
  EXPECT_EQ(next.title, "Next Song");
  EXPECT_EQ(hits, 62);
  EXPECT_EQ(base::DecodeBase64(next.artworkBase64).value_or("").size(), kPicture);
  EXPECT_LE(reader->KeptPictureBytes(), bound);
}

TEST_F(ReaderBusTest, TheHubFollowsThePlayerThroughTheChild) {
  base::FakeClock clock;
  data::Store store(clock);
  Hub hub(store, clock);
  auto player = testing::FakePlayer::Start(bus->Address(), "testplayer", playing());
  ASSERT_TRUE(player) << player.error().What();
  auto run = startReader(hub, clock);

  ASSERT_TRUE(
      testutil::Eventually([&] { return hub.Current().track.Title == "Bus Song"; }, 20s, 10ms));
  const CurrentTrack cur = hub.Current();
  EXPECT_EQ(cur.source, "builtin");
  EXPECT_EQ(cur.track.Artist, "Artist A, Artist B");
  EXPECT_EQ(cur.track.State, "Playing");
  ASSERT_TRUE(cur.track.HasArtwork());
  EXPECT_EQ(*cur.track.Artwork, cover);

  ASSERT_TRUE(hub.Command("next"));
  const auto cmds = (*player)->WaitForCommand(10s);
  EXPECT_EQ(cmds, std::vector<std::string>{"Next"});

  player->reset();  // the player leaves the bus
  ASSERT_TRUE(testutil::Eventually([&] { return !hub.Current().chosen; }, 20s, 10ms));
  run->stop.Cancel();
}

// A program that owns 100 player names and never answers on them does not hold back a real
// player: its track shows, its next song too, and a command reaches it, each within seconds.
TEST_F(ReaderBusTest, SilentPlayerNamesDoNotHoldBackARealOne) {
  // Asked first: their names sort before the real player's.
  auto silent = testing::SilentNames::Start(bus->Address(), "silent", 100);
  ASSERT_TRUE(silent) << silent.error().What();
  auto st = playing();
  auto player = testing::FakePlayer::Start(bus->Address(), "testplayer", st);
  ASSERT_TRUE(player) << player.error().What();
  base::FakeClock clock;
  data::Store store(clock);
  Hub hub(store, clock);
  auto run = startReader(hub, clock);

  // Each a few seconds at most; the bounds leave room for a loaded machine.
  constexpr auto kShows = 20s;
  ASSERT_TRUE(
      testutil::Eventually([&] { return hub.Current().track.Title == "Bus Song"; }, kShows));
  st.title = "Second Song";
  (*player)->Set(st);
  ASSERT_TRUE(
      testutil::Eventually([&] { return hub.Current().track.Title == "Second Song"; }, kShows));
  ASSERT_TRUE(hub.Command("next"));
  EXPECT_EQ((*player)->WaitForCommand(kShows), std::vector<std::string>{"Next"});
  run->stop.Cancel();
}

// Names that stay silent are asked again each time their wait is over: the calls that the bus
// keeps open for them never shut the real player out, and a command still reaches it.
TEST_F(ReaderBusTest, SilentNamesAskedAgainNeverShutOutTheRealPlayer) {
  auto silent = testing::SilentNames::Start(bus->Address(), "silent", 100);
  ASSERT_TRUE(silent) << silent.error().What();
  auto player = testing::FakePlayer::Start(bus->Address(), "testplayer", playing());
  ASSERT_TRUE(player) << player.error().What();
  base::FakeClock clock;
  auto reader = mprisReader::Open(clock, bus->Address());
  ASSERT_TRUE(reader);
  // On a busy machine the first reading can end before its batches reach the real player (the
  // silent names sort first, and each batch of them is waited for); the next one asks it first.
  bool shown = false;
  for (int i = 0; i < 5 && !shown; ++i) shown = reader->Read().title == "Bus Song";
  ASSERT_TRUE(shown);
  for (int pass = 0; pass < 5; ++pass) {
    for (const psLine& l : {reader->Read(), reader->Read()}) {
      EXPECT_EQ(l.title, "Bus Song") << "pass " << pass;
      EXPECT_EQ(l.state, "Playing") << "pass " << pass;
    }
    clock.Advance(11min);  // past the longest wait
  }
  reader->Command("next");
  EXPECT_EQ((*player)->WaitForCommand(10s), std::vector<std::string>{"Next"});
}

// The followed player's state comes late now and then (on a busy machine): it stays the one
// shown in every reading. One that stops answering keeps its last track for a reading or two,
// is then passed over for a short while, and is followed again once it answers.
TEST_F(ReaderBusTest, ALateAnswerNeverHidesTheFollowedPlayer) {
  auto st = playing();
  st.delays = {0ms, 0ms, 500ms};
  auto player = testing::FakePlayer::Start(bus->Address(), "testplayer", st);
  ASSERT_TRUE(player) << player.error().What();
  base::FakeClock clock;
  auto reader = mprisReader::Open(clock, bus->Address());
  ASSERT_TRUE(reader);
  for (int i = 0; i < 9; ++i) {
    const psLine l = reader->Read();
    EXPECT_EQ(l.title, "Bus Song") << "reading " << i;
    EXPECT_EQ(l.state, "Playing") << "reading " << i;
    clock.Advance(1s);
  }

  // Past the time an ask is waited for, on every answer: as good as silent.
  st.delays = {10s};
  (*player)->Set(st);
  for (int i = 0; i < 2; ++i) {
    const psLine l = reader->Read();
    EXPECT_EQ(l.title, "Bus Song") << "missed reading " << i << " keeps the track";
    EXPECT_EQ(l.source, "testplayer-app") << "missed reading " << i;
    clock.Advance(1s);
  }
  EXPECT_EQ(reader->Read().title, "") << "the third missed reading in a row passes it over";
  st.delays = {};
  (*player)->Set(st);
  EXPECT_EQ(reader->Read().title, "") << "not asked while passed over";
  clock.Advance(5s);
  EXPECT_EQ(reader->Read().title, "Bus Song") << "a short wait at first";
}

// A player whose answers come just after a reading's wait is slow, not silent: each late answer
// counts at the next reading, the player is not passed over, and it is shown within seconds and
// stays shown. The bus is real, so the answers' delays are; the reader's own time is faked at
// the reader child's pace. The rows run side by side, each on a bus of its own.
TEST_F(ReaderBusTest, APlayerAnsweringJustAfterTheWaitIsShownAndStaysShown) {
  struct Row {
    const char* name;
    std::vector<std::chrono::milliseconds> delays;  // its answers' delays, in turn
  };
  const std::vector<Row> rows = {
      {"2.1 s every time", {2100ms}},
      {"2.1 s and 1.9 s in turn", {2100ms, 1900ms}},
  };
  // The child reads a second after its last reading ended, and a reading that waits for an
  // answer waits up to 2 s.
  constexpr auto kPace = 2s;
  const auto run = [&](const Row& r, const std::string& busDir) {
    SCOPED_TRACE(r.name);
    auto rowBus = testing::SessionBus::Start(busDir);
    ASSERT_TRUE(rowBus) << rowBus.error().What();
    auto st = playing();
    st.delays = r.delays;
    auto player = testing::FakePlayer::Start((*rowBus)->Address(), "lateplayer", st);
    ASSERT_TRUE(player) << player.error().What();
    base::FakeClock clock;
    auto reader = mprisReader::Open(clock, (*rowBus)->Address());
    ASSERT_TRUE(reader);
    const auto start = clock.Mono();
    const auto at = [&] {
      return std::to_string(
                 std::chrono::duration_cast<std::chrono::seconds>(clock.Mono() - start).count()) +
             " s";
    };
    // Shown within 10 s, then in every reading for 30 s.
    std::optional<base::Duration> first;
    const auto until = [&] { return first ? *first + 30s : base::Duration(10s); };
    for (; clock.Mono() - start <= until(); clock.Advance(kPace)) {
      const psLine l = reader->Read();
      if (l.title == "Bus Song" && !first) first = clock.Mono() - start;
      if (first) {
        EXPECT_EQ(l.title, "Bus Song") << "shown, then gone at " << at();
        EXPECT_EQ(l.state, "Playing") << at();
      }
    }
    EXPECT_TRUE(first) << "not shown in 10 s";
  };
  std::vector<std::jthread> side;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string busDir = dir.File("row" + std::to_string(i));
    ASSERT_EQ(::mkdir(busDir.c_str(), 0700), 0);
    side.emplace_back([&run, &row = rows[i], busDir] { run(row, busDir); });
  }
}

// A slow player's commands cannot pile up: a burst of them never holds back the readings.
TEST_F(ReaderBusTest, CommandsToASlowPlayerNeverHoldBackTheReadings) {
  auto st = playing();
  st.commandDelay = 1s;
  auto player = testing::FakePlayer::Start(bus->Address(), "testplayer", st);
  ASSERT_TRUE(player) << player.error().What();
  base::FakeClock clock;
  data::Store store(clock);
  Hub hub(store, clock);
  // How many commands the player had got when each title first showed: a command takes it a
  // second, so this counts how far the readings fell behind the commands.
  std::mutex m;
  std::map<std::string, size_t> commandsWhenShown;
  auto heard = hub.OnChange([&](const Track& t, bool chosen) {
    if (!chosen) return;
    const size_t n = (*player)->CommandCount();
    std::lock_guard lk(m);
    commandsWhenShown.emplace(t.Title, n);
  });
  auto run = startReader(hub, clock);
  // Waits until the title shows; the player's commands by then.
  const auto shown = [&](const char* title) -> std::optional<size_t> {
    std::optional<size_t> n;
    testutil::Eventually(
        [&] {
          std::lock_guard lk(m);
          if (const auto it = commandsWhenShown.find(title); it != commandsWhenShown.end()) {
            n = it->second;
          }
          return n.has_value();
        },
        20s);
    return n;
  };
  ASSERT_TRUE(shown("Bus Song"));

  // 100 commands at once, each taken (a full queue refuses one only until its writer moves on).
  const size_t atBurst = (*player)->CommandCount();
  st.title = "Second Song";
  (*player)->Set(st);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(
        testutil::Eventually([&] { return hub.Command("play_pause").has_value(); }, 10s, 1ms))
        << "command " << i;
  }
  // Each of the next readings comes within a command or two, however the burst reached it; a
  // reader that carried out the waiting commands first would show it only dozens later.
  constexpr size_t kFew = 6;
  const auto second = shown("Second Song");
  ASSERT_TRUE(second);
  EXPECT_LE(*second - atBurst, kFew);
  const size_t atThird = (*player)->CommandCount();
  st.title = "Third Song";
  (*player)->Set(st);
  const auto third = shown("Third Song");
  ASSERT_TRUE(third);
  EXPECT_LE(*third - atThird, kFew);
  EXPECT_FALSE((*player)->WaitForCommand(20s).empty());
  run->stop.Cancel();
}

// Names that answer their state at once but never their song are passed over like silent ones:
// the real player's track shows and none of them is ever shown.
TEST_F(ReaderBusTest, NamesThatNeverGiveTheirSongArePassedOver) {
  std::vector<std::unique_ptr<testing::FakePlayer>> songless;
  for (int i = 0; i < 20; ++i) {
    testing::PlayerState st;  // playing, and sorted before the real player
    st.songless = true;
    st.desktopEntry = "songless-app";
    auto p = testing::FakePlayer::Start(bus->Address(), "songless" + std::to_string(i), st);
    ASSERT_TRUE(p) << p.error().What();
    songless.push_back(std::move(*p));
  }
  auto player = testing::FakePlayer::Start(bus->Address(), "testplayer", playing());
  ASSERT_TRUE(player) << player.error().What();
  base::FakeClock clock;
  data::Store store(clock);
  Hub hub(store, clock);
  std::mutex m;
  std::vector<std::string> shown;  // every source the hub showed, in order
  std::atomic<size_t> readings{0};
  auto heard = hub.OnChange([&](const Track& t, bool chosen) {
    ++readings;
    std::lock_guard lk(m);
    if (chosen && (shown.empty() || shown.back() != t.Source)) shown.push_back(t.Source);
  });
  auto run = startReader(hub, clock);
  ASSERT_TRUE(testutil::Eventually([&] { return hub.Current().track.Title == "Bus Song"; }, 20s));
  // The names stay passed over in the next readings.
  const size_t seen = readings;
  ASSERT_TRUE(testutil::EventuallyCount([&] { return readings.load(); }, seen + 3,
                                        testutil::Reach::AtLeast, 20s));
  run->stop.Cancel();
  run->run.join();
  std::lock_guard lk(m);
  EXPECT_EQ(shown, std::vector<std::string>{"testplayer-app"});
}

TEST_F(ReaderBusTest, NoBusGivesTheErrorLineAndTheProgramWaitsForOne) {
  const std::vector<std::string> noBus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.path() +
                                          "/no-bus"};
  auto child =
      base::Process::Start({.argv = {READER_CHILD_PATH}, .env = noBus, .death_signal = SIGKILL});
  ASSERT_TRUE(child);
  const auto lines = readLines(**child, 2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(R"({"error":")") + kNoSessionsError + R"("})");
  EXPECT_EQ((*child)->Wait(), 2);

  // The program itself does not start the reader while no bus exists: one line says so, and
  // the bus is looked for again a minute later.
  base::FakeClock clock;
  data::Store store(clock);
  Hub hub(store, clock);
  std::mutex m;
  std::vector<std::string> logs;
  const uint64_t id = base::AddLogListener([&](std::string_view s) {
    std::lock_guard lk(m);
    if (s.rfind("media: ", 0) == 0) logs.emplace_back(s);
  });
  int looks = 0;
  Builtin reader(hub,
                 {.argv = {READER_CHILD_PATH},
                  .env = noBus,
                  .busPresent =
                      [&] {
                        ++looks;
                        return SessionBusPresent(noBus);
                      }},
                 clock);
  base::CancelSource stop;
  std::jthread run([&] { reader.Run(stop.Ctx()); });
  CancelOnExit guard{stop};
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(clock.Waits(), std::vector<base::Duration>{60s});
  clock.Advance(60s);
  ASSERT_TRUE(testutil::Eventually([&] { return looks == 2 && clock.Sleepers() == 1; }, 20s, 10ms));
  stop.Cancel();
  run.join();
  base::RemoveLogListener(id);
  EXPECT_EQ(logs, std::vector<std::string>{"media: no session bus; Now Playing waits for one"});
  EXPECT_FALSE(hub.Current().chosen);
}

}  // namespace
}  // namespace vantorel::media
