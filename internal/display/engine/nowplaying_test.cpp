/*
 * Tests the engine's Now Playing records and its canvas album covers against a fake pad, a fake
 * media hub and a fake clock. The NowPlaying fixture drives single record ticks on a worker thread
 * so the fake clock can be moved over the cover wait, and reads back the pad's calls. AlbumCovers
 * adds a canvas scene with an art cell and checks which covers are copied, kept, deleted, shown
 * and pushed again. Each test builds its engine from default settings, edited as the case needs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "display/picture_cache.h"
#include "display/testing/engine_fixture.h"
#include "display/testing/fake_hub.h"
#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"
#include "gfx/png.h"
#include "testutil/log_lines.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;

// A w × h PNG of one colour; n picks the colour, so every n gives other bytes.
std::string artPNG(int n, int w = 300, int h = 300) {
  // Red and blue come from n alone while green also varies with x % 7; n = 1 gives red 37 and blue
  // 250.
  gfx::Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.At(x, y);
      p[0] = uint8_t(n * 37);
      p[1] = uint8_t(n * 11 + x % 7);
      p[2] = uint8_t(255 - n * 5);
      p[3] = 255;
    }
  }
  // Assumes the encoding succeeds.
  return *gfx::EncodePNGRGBA(img);
}

// A three-minute track with a fixed artist and source; the state defaults to "Playing".
media::Track song(const std::string& title, const std::string& state = "Playing") {
  media::Track t;
  t.Title = title;
  t.Artist = "Band";
  t.Album = "Album " + title;
  t.Source = "Spotify.exe";
  t.State = state;
  t.DurationMs = 180'000;
  return t;
}

media::Track withArt(media::Track t, std::string bytes) {
  // HashArt fills ArtHash from the artwork, which the engine compares to decide on new files.
  t.Artwork = std::make_shared<const std::string>(std::move(bytes));
  t.HashArt();
  return t;
}

// The record for a track as the pad gets it, fields in the record's order.
std::string rec(const std::string& state, const std::string& title, const std::string& artist,
                const std::string& album, int64_t pos, int64_t dur, const std::string& source,
                const std::string& art) {
  // Builds the expected JSON in the record's field order, with command 1231 and no HTML escaping,
  // to match the engine's encoding byte for byte.
  return base::json::Encode(base::json::Record({{"cmd", 1231},
                                                {"state", state},
                                                {"title", title},
                                                {"artist", artist},
                                                {"album", album},
                                                {"pos", pos},
                                                {"dur", dur},
                                                {"source", source},
                                                {"art", art}}),
                            {.escape_html = false});
}

std::string field(const std::string& record, const char* key) {
  auto v = base::json::Parse(record);
  // Gives "?" for unparseable records or absent keys; non-string values come back as their JSON
  // text, so a position reads "102".
  if (!v || v->Find(key) == nullptr) return "?";
  const base::json::Value& f = *v->Find(key);
  return f.IsString() ? f.AsString() : base::json::Encode(f);
}

class NowPlaying : public EngineFixture {
 protected:
  // The picture cache lives in a temporary folder and runs on the fixture's clock.
  NowPlaying() : pics(cacheDir.path(), clock) {}
  void SetUp() override {
    // A fixed time zone, so nothing depends on the host's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    // The clock's sleepers before any tick; npTick sees the cover wait as one more sleeper than
    // this.
    idle = clock.Sleepers();
    engine = withHub(DefaultSettings());
  }
  // The engine reads the hub and the cache, so it goes first.
  void TearDown() override { engine.reset(); }

  std::unique_ptr<Engine> withHub(const Settings& s) {
    return NewEngine(&dev, &values, nullptr, &pics, &scenes, &hub, s, clock);
  }
  // Builds a fresh engine, so nothing such as npActive_ or the cover state carries over from the
  // last case.
  void remake(const std::function<void(Settings&)>& edit) {
    engine.reset();
    Settings s = DefaultSettings();
    edit(s);
    engine = withHub(s);
  }
  // Changes settings on the running engine and runs its queued jobs so the change takes effect
  // before the next check.
  void settings(const std::function<void(Settings&)>& edit) {
    Settings s = engine->Settings();
    edit(s);
    engine->SetSettings(s);
    EnginePeer::runJobs(*engine);
  }

  // One Now Playing tick; the clock moves over the 50 ms wait after a cover file, if any.
  void npTick() {
    // The tick runs on its own thread because the cover wait sleeps on the fake clock, which only
    // this thread can move; the jthread joins at the end of the scope.
    std::atomic<bool> done{false};
    std::jthread t([&] {
      EnginePeer::nowPlayingTick(*engine);
      done = true;
    });
    bool waited = false;
    while (!done) {
      // The clock is moved once, by exactly the 50 ms wait, and only when a new sleeper appears.
      if (!waited && clock.Sleepers() > idle) {
        clock.Advance(50ms);
        waited = true;
      } else {
        std::this_thread::yield();
      }
    }
  }
  // One tick per second of fake time, the cadence the pacing tests count on.
  void second() {
    clock.Advance(1s);
    npTick();
  }

  // The payload of each record sent to the pad, in order.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const auto& c : dev.Calls()) {
      if (c.kind == "pcs") out.push_back(c.payloads.at(0));
    }
    return out;
  }
  std::vector<base::MonoTime> recordTimes() const {
    std::vector<base::MonoTime> out;
    for (const auto& c : dev.Calls()) {
      if (c.kind == "pcs") out.push_back(c.at);
    }
    return out;
  }

  void settle() { EngineFixture::settle(idle); }

  testutil::TempDir cacheDir;
  PictureCache pics;
  testing::FakeHub hub;
  size_t idle = 0;
  testutil::LogLines logs;
};

// Tests which combinations of setting, mode, pad screen and track state lead to a record.
TEST_F(NowPlaying, WhenARecordIsSent) {
  struct Case {
    const char* name;
    const char* setting;
    const char* mode;
    bool padScreen;
    const char* state;  // empty: no source reports
    bool sent;
  } cases[] = {
      {"auto, playing, pad with the screen", "auto", "idle", true, "Playing", true},
      {"auto over a scene", "auto", "scene", true, "Playing", true},
      {"auto, paused", "auto", "idle", true, "Paused", false},
      {"auto, pad without the screen", "auto", "idle", false, "Playing", false},
      {"auto, user picked it, pad without the screen", "auto", "nowplaying", false, "Paused", true},
      {"auto under a message", "auto", "notify", true, "Playing", false},
      {"auto under a plug-in's screen", "auto", "external", true, "Playing", false},
      {"mode, idle", "mode", "idle", true, "Playing", false},
      {"mode, user picked it", "mode", "nowplaying", true, "Stopped", true},
      {"unknown word works as mode", "always", "nowplaying", false, "Playing", true},
      {"unknown word, idle", "always", "idle", true, "Playing", false},
      {"off", "off", "nowplaying", true, "Playing", false},
      {"no source reports", "mode", "nowplaying", true, "", false},
  };
  // Each case starts from a fresh engine and a cleared pad, so exactly one tick's calls are
  // counted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remake([&](Settings& s) { s.NowPlaying = c.setting; });
    EnginePeer::mode(*engine).Kind = c.mode;
    dev.SetNowPlaying(c.padScreen);
    if (std::string(c.state).empty()) {
      hub.Clear();
    } else {
      hub.Set(song("Song", c.state));
    }
    dev.Clear();
    npTick();
    EXPECT_EQ(records().size(), c.sent ? 1u : 0u);
    EXPECT_EQ(engine->Status().NowPlaying, c.sent);
  }

  // A pad away gets nothing and forgets that it was told.
  remake([](Settings& s) { s.NowPlaying = "auto"; });
  dev.SetNowPlaying(true);
  hub.Set(song("Song"));
  npTick();
  ASSERT_TRUE(EnginePeer::npActive(*engine));
  // After a record went out, the pad goes away for one tick.
  dev.SetConnected(false);
  dev.Clear();
  second();
  EXPECT_FALSE(EnginePeer::npActive(*engine));
  EXPECT_TRUE(engine->Status().NowPlaying) << "the status is left as it was";
  EXPECT_TRUE(dev.Calls().empty());
}

// Tests the record's fields and how often records of an unchanged track go out.
TEST_F(NowPlaying, TheRecordAndItsPace) {
  remake([](Settings& s) { s.NowPlaying = "mode"; });
  EnginePeer::mode(*engine).Kind = "nowplaying";
  media::Track t = song("Rock & Roll <Live>");
  t.Source = "C:\\Program Files\\VideoLAN\\vlc.exe";
  // The title is lengthened by 70 characters; the expected record keeps 46 of them, 64 characters
  // in all.
  t.Title += std::string(70, 'x');
  t.PositionMs = 42'500;
  t.DurationMs = 200'900;
  // The position counts from now, so 42 500 ms reads as 42 s.
  t.At = clock.Mono();
  hub.Set(t);
  const base::MonoTime t0 = clock.Mono();
  npTick();
  ASSERT_EQ(records().size(), 1u);
  // The player's full path reaches the pad as a short name.
  EXPECT_EQ(records()[0], rec("Playing", "Rock & Roll <Live>" + std::string(46, 'x'), "Band",
                              "Album Rock & Roll <Live>", 42, 200, "VLC", ""));

  // The same song for a minute: a record when more than 5 s passed, and one at a change.
  for (int i = 0; i < 60; ++i) second();
  std::vector<int64_t> at;
  for (auto w : recordTimes()) at.push_back((w - t0) / 1s);
  // Ticks come every second and records only after more than 5 s, so they are 6 s apart: 11
  // records over the minute.
  EXPECT_EQ(at, (std::vector<int64_t>{0, 6, 12, 18, 24, 30, 36, 42, 48, 54, 60}));
  // 42.5 s plus 60 s of playing gives 102.5 s, cut to 102.
  EXPECT_EQ(field(records().back(), "pos"), "102") << "the position runs while playing";

  t.State = "Paused";
  hub.Set(t);
  dev.Clear();
  second();
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(field(records()[0], "state"), "Paused");

  // A send that fails is tried again the next second, as if it never happened.
  t.Title = "Next";
  hub.Set(t);
  dev.Clear();
  // Only the next send fails.
  dev.FailSends(1);
  second();
  EXPECT_TRUE(records().empty());
  second();
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(field(records()[0], "title"), "Next");
}

// Tests the one record sent when records stop, and whether the scene is applied again.
TEST_F(NowPlaying, TheClosingRecord) {
  const std::string stopped = rec("Stopped", "", "", "", 0, 0, "", "");
  struct Case {
    const char* name;
    const char* mode;
    std::function<void()> change;
    std::string closing;
    bool reapply;
  } cases[] = {
      {"paused", "scene", [this] { hub.Set(song("Song", "Paused")); },
       rec("Paused", "Song", "Band", "Album Song", 0, 180, "Spotify", ""), true},
      {"the player went away", "idle", [this] { hub.Clear(); }, stopped, false},
      {"a message over the scene", "scene", [this] { EnginePeer::mode(*engine).Kind = "notify"; },
       rec("Playing", "Song", "Band", "Album Song", 0, 180, "Spotify", ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remake([](Settings& s) { s.NowPlaying = "auto"; });
    dev.SetNowPlaying(true);
    EnginePeer::mode(*engine).Kind = c.mode;
    hub.Set(song("Song"));
    dev.Clear();
    npTick();
    ASSERT_EQ(records().size(), 1u);
    ASSERT_TRUE(engine->Status().NowPlaying);

    c.change();
    second();
    ASSERT_EQ(records().size(), 2u);
    EXPECT_EQ(records()[1], c.closing);
    EXPECT_FALSE(engine->Status().NowPlaying);
    // Only a closing record in scene mode schedules the reapply; the message case has already left
    // scene mode.
    EXPECT_EQ(EnginePeer::reapplyAt(*engine), c.reapply ? clock.Mono() + 1500ms : base::MonoTime{});
    // Ten more seconds bring no further record.
    for (int i = 0; i < 10; ++i) second();
    EXPECT_EQ(records().size(), 2u) << "one closing record only";
  }

  // The message ends while the music plays: records resume at once.
  EnginePeer::mode(*engine).Kind = "scene";
  second();
  ASSERT_EQ(records().size(), 3u);
  EXPECT_EQ(field(records()[2], "state"), "Playing");
  EXPECT_TRUE(engine->Status().NowPlaying);
}

// Tests the pad's own cover file: when it is written, what it holds and how failures and bad
// artwork are handled.
TEST_F(NowPlaying, TheCoverFile) {
  remake([](Settings& s) { s.NowPlaying = "mode"; });
  EnginePeer::mode(*engine).Kind = "nowplaying";
  // A 320 × 200 picture; the expected file is 160 wide.
  const std::string png = artPNG(1, 320, 200);
  const std::string want = *gfx::CoverBin(*gfx::DecodeImage(png));

  // The online cover arrives 3 s after the song started: a record with it follows at once.
  hub.Set(song("Song"));
  npTick();
  second();
  second();
  // The time of the next tick, which is when the artwork shows up.
  const base::MonoTime arrived = clock.Mono() + 1s;
  hub.Set(withArt(song("Song"), png));
  second();
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(field(records()[0], "art"), "");
  EXPECT_EQ(field(records()[1], "art"), "cover.bin");
  // The record follows that tick's 50 ms wait after the file.
  EXPECT_EQ(recordTimes()[1], arrived + 50ms) << "the record waits 50 ms after the file";
  ASSERT_EQ(dev.Files().count("player/cover.bin"), 1u);
  EXPECT_EQ(dev.Files().at("player/cover.bin"), want);
  EXPECT_EQ(gfx::DecodeLVGL(want)->w, 160);

  // Once per artwork.
  const int64_t writes = dev.Writes();
  // Six more seconds bring more records but no further writes.
  for (int i = 0; i < 6; ++i) second();
  EXPECT_EQ(dev.Writes(), writes);
  EXPECT_EQ(field(records().back(), "art"), "cover.bin");

  // A failed write leaves the record without the cover and is tried with the next one.
  hub.Set(withArt(song("Other"), artPNG(2)));
  dev.Clear();
  // The first write fails; the record goes without its cover, and the next second retries because
  // the hash still differs.
  dev.FailWrites(1, "disk full");
  second();
  EXPECT_EQ(logs.With("display: cover:"), std::vector<std::string>{"display: cover: disk full"});
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(field(records()[0], "art"), "");
  second();
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(field(records()[1], "art"), "cover.bin");
  EXPECT_EQ(dev.Files().at("player/cover.bin"), *gfx::CoverBin(*gfx::DecodeImage(artPNG(2))));

  // Bytes that are no picture, or too large a one, are skipped without a word.
  struct Bad {
    const char* name;
    std::string bytes;
  } bad[] = {{"text", "not a picture at all"}, {"4001 pixels wide", artPNG(3, 4001, 2)}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    hub.Set(withArt(song(b.name), b.bytes));
    dev.Clear();
    second();
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(field(records()[0], "art"), "");
    EXPECT_EQ(EnginePeer::npArt(*engine), "");
  }
  // Only the disk-full line was logged; bad artwork stays silent.
  EXPECT_EQ(logs.With("display: cover:").size(), 1u);
}

// A canvas-drawn scene whose first cell shows the album cover.
Scene artScene() {
  // Two equal columns with the art graphic in the first cell and text in the second; the black
  // background is the one covers are built on.
  Scene s;
  s.ID = "np";
  s.Name = "Now";
  s.Layout = "grid";
  s.Background = "#000000";
  s.Grid.Cols = {"*", "*"};
  s.Grid.Rows = {"*"};
  Widget art;
  art.Type = "graphic";
  art.Graphic = gfx::Spec{};
  art.Graphic->Kind = "art";
  Widget text;
  text.Type = "text";
  text.Col = 1;
  text.Text = "Now";
  s.Widgets = {art, text};
  s.Normalize();
  return s;
}

// Adds the art scene to the NowPlaying fixture for canvas cover tests.
class AlbumCovers : public NowPlaying {
 protected:
  void SetUp() override {
    NowPlaying::SetUp();
    save(artScene());
  }
  // Shows the scene with album n's cover, copied by the scene's preparation.
  void showWith(int n) {
    hub.Set(album(n));
    ASSERT_TRUE(activate("np"));
    for (int i = 0; i < 10 && !EnginePeer::applied(*engine); ++i) {
      tick();
      settle();
    }
    ASSERT_TRUE(EnginePeer::applied(*engine));
    ASSERT_TRUE(EnginePeer::canvas(*engine));
  }
  media::Track album(int n) { return withArt(song("Song " + std::to_string(n)), artPNG(n)); }
  // The drive name of album n's cover at side.
  std::string coverOf(int n, int64_t side = 200) {
    const media::Track t = album(n);
    return *pics.CoverPicture(t.ArtworkBytes(), t.ArtHash, side, "#000000");
  }
  // Album n plays: the cover tick copies its cover and the push shows it.
  void play(int n) {
    hub.Set(album(n));
    tick();
    ASSERT_TRUE(EnginePeer::cover(*engine).busy) << "album " << n;
    settle();
    ASSERT_FALSE(EnginePeer::cover(*engine).busy);
    run(2200ms);
  }
  bool onPad(const std::string& name) const { return dev.Files().count("customised/" + name) > 0; }
  // Panels sent that show the picture.
  int panelsWith(const std::string& name) const {
    int n = 0;
    for (const auto& p : payloads()) n += p.find(name) != std::string::npos;
    return n;
  }
};

// Tests that only the newest covers and the shown one stay on the drive.
TEST_F(AlbumCovers, TheNewestCoversStayBesidesTheShownOne) {
  showWith(1);
  ASSERT_EQ(EnginePeer::coverShown(*engine), coverOf(1));
  const int64_t files = engine->Status().FilesWritten;
  for (int n = 2; n <= 30; ++n) play(n);
  EXPECT_EQ(EnginePeer::coverShown(*engine), coverOf(30));
  std::vector<std::string> want;
  // Albums 7 to 30: the newest 23 earlier copies plus the last one, 24 entries.
  for (int n = 7; n <= 30; ++n) want.push_back(coverOf(n));
  EXPECT_EQ(EnginePeer::cover(*engine).written, want);
  for (int n = 2; n <= 30; ++n) {
    EXPECT_EQ(onPad(coverOf(n)), n >= 7) << "album " << n;
    EXPECT_EQ(EnginePeer::onDrive(*engine).count(coverOf(n)) > 0, n >= 7) << "album " << n;
  }
  // Album 1's file came from the preparation, not from a cover copy, so it never enters the
  // written list and is never deleted.
  EXPECT_TRUE(onPad(coverOf(1))) << "the preparation's copy is the preparation's";
  // One file counted per album from 2 to 30.
  EXPECT_EQ(engine->Status().FilesWritten, files + 29);
  EXPECT_EQ(logs.With("display: album cover for \"Song 30\"").back(),
            "display: album cover for \"Song 30\" (from the player) copied to the pad (" +
                std::to_string(pics.Bytes(coverOf(30))->size()) + " bytes, 200 x 200)");

  // The oldest one plays again: it is on the drive, so it shows without a copy, and it stays
  // while the next album's cover comes.
  hub.Set(album(7));
  tick();
  EXPECT_FALSE(EnginePeer::cover(*engine).busy);
  run(2200ms);
  EXPECT_EQ(EnginePeer::coverShown(*engine), coverOf(7));
  // Album 7 is shown, so it is kept although it is the oldest, and the list grows to 25 entries.
  play(31);
  want.push_back(coverOf(31));
  EXPECT_EQ(EnginePeer::cover(*engine).written, want);
  for (int n = 7; n <= 31; ++n) EXPECT_TRUE(onPad(coverOf(n))) << "album " << n;
}

// Tests that a freshly copied cover is pushed once right after the copy and once more 4 s later.
TEST_F(AlbumCovers, ShownAgainFourSecondsAfterACopy) {
  showWith(1);
  hub.Set(album(2));
  tick();
  ASSERT_TRUE(EnginePeer::cover(*engine).busy);
  // While the copy runs the old cover shows and the screen is left alone.
  EXPECT_EQ(EnginePeer::coverShown(*engine), coverOf(1));
  const size_t sent = dev.Count();
  settle();
  const base::MonoTime copied = clock.Mono();
  // No call reaches the pad while the copy finishes.
  EXPECT_EQ(dev.Count(), sent);
  EXPECT_EQ(EnginePeer::cover(*engine).resend, copied + 4s);

  const std::string name = coverOf(2);
  while (clock.Mono() + Engine::kStepEvery < copied + 4s) tick();
  EXPECT_EQ(panelsWith(name), 1) << "the push after the copy";
  // Crosses the resend time, which brings the second push.
  run(2400ms);
  EXPECT_EQ(panelsWith(name), 2) << "and once more after 4 s";
  EXPECT_EQ(EnginePeer::cover(*engine).resend, base::MonoTime{});
  // Ten more seconds bring no third push.
  run(10s);
  EXPECT_EQ(panelsWith(name), 2);
}

// Tests that the cover side follows the settings but never exceeds the art cell, which is 200 wide
// here.
TEST_F(AlbumCovers, TheSideFollowsTheSettings) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> edit;
    int64_t side;
  } cases[] = {
      {"coverSize 300", [](Settings& s) { s.CoverSize = 300; }, 200},
      {"coverSize 0", [](Settings& s) { s.CoverSize = 0; }, 200},
      {"coverSize 150", [](Settings& s) { s.CoverSize = 150; }, 150},
      {"smallCovers", [](Settings& s) { s.CoverSize = 150, s.SmallCovers = true; }, 88},
  };
  showWith(1);
  int n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings(c.edit);
    // The cover of the old side is not shown any more, and the new one replaces it.
    const std::string shown = EnginePeer::coverShown(*engine);
    // The shown cover is dropped only when the side actually changes.
    if (EnginePeer::cover(*engine).side != c.side) {
      EXPECT_EQ(shown, "");
    }
    play(++n);
    const std::string name = EnginePeer::coverShown(*engine);
    ASSERT_EQ(name, coverOf(n, c.side));
    auto pic = gfx::DecodeImage(dev.Files().at("customised/" + name));
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->w, c.side);
    EXPECT_EQ(pic->h, c.side);
  }

  // noAlbumArt: the widget's own picture.
  settings([](Settings& s) { s.NoAlbumArt = true; });
  EXPECT_EQ(EnginePeer::coverShown(*engine), "");
  hub.Set(album(99));
  EXPECT_FALSE(EnginePeer::coverTick(*engine));
}

// Tests that undecodable artwork and failed copies are not tried again, and that a running lookup
// keeps the current cover.
TEST_F(AlbumCovers, CoversThatFailAreNotTriedAgain) {
  showWith(1);
  // Artwork that does not decode: logged once, the old cover gives way to the widget's own.
  hub.Set(withArt(song("Broken"), "not a picture"));
  // The first tick logs and marks the artwork failed; the second returns at the failed-hash check,
  // so there is one log line.
  EXPECT_FALSE(EnginePeer::coverTick(*engine));
  EXPECT_FALSE(EnginePeer::coverTick(*engine));
  EXPECT_EQ(logs.With("display: album cover:").size(), 1u);
  EXPECT_EQ(EnginePeer::coverShown(*engine), "");

  // A copy that fails.
  hub.Set(album(2));
  dev.FailWrites(1, "disk full");
  // The copy starts and fails in the background.
  ASSERT_TRUE(EnginePeer::coverTick(*engine));
  settle();
  EXPECT_EQ(
      logs.With("display: could not copy the album cover"),
      std::vector<std::string>{"display: could not copy the album cover to the pad: disk full"});
  EXPECT_EQ(EnginePeer::cover(*engine).failed, album(2).ArtHash);
  // The failed hash keeps the next tick from trying again.
  EXPECT_FALSE(EnginePeer::coverTick(*engine));
  EXPECT_EQ(EnginePeer::coverShown(*engine), "");

  // A lookup still running keeps what shows.
  hub.Set(album(3));
  ASSERT_TRUE(EnginePeer::coverTick(*engine));
  settle();
  ASSERT_EQ(EnginePeer::coverShown(*engine), coverOf(3));
  // A track whose artwork is still being looked up keeps album 3's cover.
  media::Track pending = song("Song 4");
  pending.ArtPending = true;
  hub.Set(pending);
  EXPECT_FALSE(EnginePeer::coverTick(*engine));
  EXPECT_EQ(EnginePeer::coverShown(*engine), coverOf(3));
  // The same track without artwork clears the cover.
  hub.Set(song("Song 4"));
  EXPECT_EQ(EnginePeer::coverShown(*engine), "");
}

// The pad restarts under a big cover: covers get smaller, 200 -> 140 -> 88, and stop there.
TEST_F(AlbumCovers, PadRestartsMakeCoversSmaller) {
  // Each restart drops the pad, waits 5 s, brings it back and ticks until the scene is applied
  // again.
  showWith(1);
  auto restart = [&] {
    dev.SetConnected(false);
    tick();
    clock.Advance(5s);
    dev.SetConnected(true);
    tick();
    for (int i = 0; i < 10 && !EnginePeer::applied(*engine); ++i) {
      settle();
      tick();
    }
    ASSERT_TRUE(EnginePeer::applied(*engine));
  };
  struct Step {
    int64_t before, after;
  } steps[] = {{200, 140}, {140, 88}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.before);
    ASSERT_EQ(EnginePeer::cover(*engine).side, s.before);
    ASSERT_FALSE(EnginePeer::coverShown(*engine).empty());
    restart();
    // The settings' cover side shrinks by one step per restart.
    EXPECT_EQ(engine->Settings().CoverSide(), s.after);
    const auto lines = logs.With("display: COVERS SMALLER:");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(
        lines.back().find("while a " + std::to_string(s.before) + " x " + std::to_string(s.before) +
                          " album cover showed, so Studio made "
                          "covers " +
                          std::to_string(s.after) + " x " + std::to_string(s.after) + "."),
        std::string::npos)
        << lines.back();
    // The shown cover is copied again at the smaller side.
    EXPECT_EQ(EnginePeer::cover(*engine).side, s.after) << "copied again at the new side";
    EXPECT_EQ(EnginePeer::coverShown(*engine), coverOf(1, s.after));
  }
  // A third restart at 88 shrinks nothing more: still two log lines, with small covers on.
  restart();
  EXPECT_EQ(logs.With("display: COVERS SMALLER:").size(), 2u) << "88 is small enough";
  EXPECT_TRUE(engine->Settings().SmallCovers);
}

}  // namespace
}  // namespace vantorel::display
