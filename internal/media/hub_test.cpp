/*
 * Tests the hub with a fake clock and a real store. They cover key descriptions, the choice among
 * sources, the published texts and numbers, and text bounds. They also check how cover pictures
 * are kept, shared and logged, how silent sources are forgotten, where commands go, the bound on
 * the palette cache and the saving of the listening totals. Each TEST_F gets a fresh clock, store
 * and hub from HubTest, and the table test builds its own for each row so rows share no sources.
 */
#include "media/hub.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/log.h"
#include "testutil/temp_dir.h"

namespace vantorel::media {
namespace {

using namespace std::chrono_literals;

// Records every command it receives and answers with result, so a test can see which controller
// the hub called and that its failure comes back unchanged.
struct RecordingCtl : Controller {
  std::string name;
  base::Status result = base::Ok();
  std::vector<std::string> got;
  explicit RecordingCtl(std::string n) : name(std::move(n)) {}
  base::Status Command(const std::string& cmd) override {
    got.push_back(cmd);
    return result;
  }
};

// Artist and album are fixed, so the readings built here differ only in title, state and source.
Track track(std::string title, std::string state, std::string source = "app.exe") {
  Track t;
  t.Title = std::move(title);
  t.Artist = "Artist";
  t.Album = "Album";
  t.Source = std::move(source);
  t.State = std::move(state);
  return t;
}

// Holding the bytes in a shared pointer lets tests compare pointers and watch through weak_ptrs
// when the hub lets go of them.
Bytes bytes(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

class HubTest : public ::testing::Test {
 protected:
  // The store and the hub share this clock, so Advance moves both the ages of the sources and the
  // positions of the readings.
  base::FakeClock clock;
  data::Store store{clock};
  Hub hub{store, clock};

  std::string str(std::string_view key) { return store.Get(key)->AsString(); }
  double num(std::string_view key) { return store.Get(key)->AsDouble(); }
};

TEST_F(HubTest, DescribesTheMediaKeys) {
  // Removing an unknown id still publishes.
  hub.Remove("nothing");  // one publish writes every key
  const auto all = store.Snapshot();
  EXPECT_EQ(all.at("media.today_count").label, "Songs played today (\"18 songs\")");
  EXPECT_EQ(all.at("media.pos").unit, "s");
  EXPECT_EQ(all.at("media.progress").unit, "%");
  EXPECT_EQ(all.at("media.provider").label, "");
  EXPECT_EQ(all.at("media.title").source, "media");
  size_t described = 0;
  for (const auto& [k, e] : all) {
    if (k.rfind("media.", 0) == 0 && !e.label.empty()) ++described;
  }
  // The 22 labelled keys from the hub's table plus the unlabelled media.provider make 23.
  EXPECT_EQ(described, 22u);
  EXPECT_EQ(all.size(), 23u);
}

TEST_F(HubTest, PicksByPriorityStateAndAge) {
  struct Feed {
    std::string id;
    int prio;
    std::string state;
    std::string title;
    bool stale;  // last reported 16 s before the others
  };
  struct Row {
    const char* name;
    std::vector<Feed> feeds;
    std::string want;
  };
  // Scores are prio × 10 plus 100 for playing or 50 for a title: 110 against 120; 110 each, where
  // "builtin" sorts first; 100 against 70; 10 against 50; the stale feed is skipped; a lone 10
  // still wins; and with nothing recent the id is empty.
  const std::vector<Row> rows = {
      {"higher priority wins",
       {{"builtin", 1, "Playing", "a", false}, {"plugin:7", 2, "Playing", "b", false}},
       "plugin:7"},
      {"equal: smaller id",
       {{"demo", 1, "Playing", "a", false}, {"builtin", 1, "Playing", "b", false}},
       "builtin"},
      {"playing demo over paused plug-in",
       {{"demo", 0, "Playing", "a", false}, {"plugin:1", 2, "Paused", "b", false}},
       "demo"},
      {"a paused title over a stopped one",
       {{"builtin", 1, "Stopped", "", false}, {"demo", 0, "Paused", "x", false}},
       "demo"},
      {"silent source passed over",
       {{"plugin:1", 2, "Playing", "a", true}, {"demo", 0, "Paused", "b", false}},
       "demo"},
      {"only a stopped empty one", {{"builtin", 1, "Stopped", "", false}}, "builtin"},
      {"only silent ones", {{"builtin", 1, "Playing", "a", true}}, ""},
  };
  for (const Row& r : rows) {
    base::FakeClock c;
    data::Store s(c);
    Hub h(s, c);
    for (const auto& f : r.feeds) {
      // Stale feeds report first, then the clock moves 16 s, one more than the 15 s a source stays
      // considered.
      if (f.stale) h.Update(f.id, f.prio, nullptr, track(f.title, f.state));
    }
    c.Advance(16s);
    for (const auto& f : r.feeds) {
      if (!f.stale) h.Update(f.id, f.prio, nullptr, track(f.title, f.state));
    }
    // The last row needs this: no fresh feed publishes after the clock moves, so media.provider
    // would still hold the choice made before.
    h.Remove("none");  // publishes with the clock as it is now
    const CurrentTrack cur = h.Current();
    EXPECT_EQ(cur.source, r.want) << r.name;
    EXPECT_EQ(cur.chosen, !r.want.empty()) << r.name;
    EXPECT_EQ(s.Get("media.provider")->AsString(), r.want) << r.name;
  }
}

TEST_F(HubTest, StoppedAndNothingValues) {
  // "weird" becomes "Stopped" and the empty title scores nothing, yet the lone source is still
  // chosen, so the text is STOPPED rather than NOTHING PLAYING, and "app.exe" shows as "app".
  hub.Update("builtin", 1, nullptr, track("", "weird"));
  EXPECT_EQ(str("media.state"), "Stopped");
  EXPECT_EQ(str("media.state_text"), "STOPPED");
  EXPECT_EQ(str("media.hint"), "PUSH = PLAY");
  EXPECT_EQ(str("media.source"), "app");
  hub.Remove("builtin");
  const CurrentTrack none = hub.Current();
  EXPECT_FALSE(none.chosen);
  EXPECT_EQ(none.track.State, "Stopped");
  EXPECT_EQ(str("media.state_text"), "NOTHING PLAYING");
  EXPECT_EQ(str("media.source"), "");
  // With nothing chosen, the default palette supplies these colours.
  EXPECT_EQ(str("media.color"), "#A78BFA");
  EXPECT_EQ(str("media.color_bg"), "#140E2A");
  EXPECT_EQ(store.Get("media.playing")->AsBool(), false);
  // Lowercase "paused" is recognised, and the hint stays PUSH = PLAY because only a playing track
  // offers pause.
  hub.Update("demo", 0, nullptr, track("Song", "paused"));
  EXPECT_EQ(str("media.state_text"), "|| PAUSED");
  EXPECT_EQ(str("media.hint"), "PUSH = PLAY");
}

TEST_F(HubTest, TrackValuesUseWholeSeconds) {
  Track t = track("Song", "Playing", "Spotify.exe");
  // 59 999 ms counts as 59 s, so progress is trunc(59 / 180 × 100) = 32 and time left is 180 − 59
  // = 121.
  t.PositionMs = 59'999;
  t.DurationMs = 180'000;
  hub.Update("builtin", 1, nullptr, t);
  EXPECT_EQ(num("media.pos"), 59);
  EXPECT_EQ(num("media.dur"), 180);
  EXPECT_EQ(num("media.progress"), 32);
  EXPECT_EQ(num("media.remaining"), 121);
  EXPECT_EQ(store.Get("media.playing")->AsBool(), true);
  EXPECT_EQ(str("media.state_text"), "> PLAYING");
  EXPECT_EQ(str("media.hint"), "PUSH = PAUSE");
  EXPECT_EQ(str("media.source"), "Spotify");
  EXPECT_EQ(str("media.provider"), "builtin");
  EXPECT_EQ(str("media.title"), "Song");
}

// Whatever a player sends, the hub keeps each text to its bound, cut at a character boundary;
// a source of 100 characters of any width is kept whole, as the pad shows it.
TEST_F(HubTest, TextsAreKeptToTheirBounds) {
  // Repeats unit n times.
  const auto times = [](int n, std::string_view unit) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
  };
  const std::string four = "𝄞", three = "源";
  struct Row {
    const char* name;
    std::string Track::*field;
    std::string in, want;
  };
  // The source bound is 400 bytes: 100 four-byte characters fit exactly and 101 lose one; "a" plus
  // 100 is 401 bytes, and a cut at 400 would split a character, so 397 remain; "ab" plus 341
  // three-byte characters is 1025 bytes, cut back to 1022.
  const std::vector<Row> rows = {
      {"source of 100 four-byte characters", &Track::Source, times(100, four), times(100, four)},
      {"source of 100 three-byte characters", &Track::Source, times(100, three), times(100, three)},
      {"source of 101 four-byte characters", &Track::Source, times(101, four), times(100, four)},
      {"source cut inside a character", &Track::Source, "a" + times(100, four),
       "a" + times(99, four)},
      {"title of 1024 bytes", &Track::Title, std::string(1024, 't'), std::string(1024, 't')},
      {"title cut inside a character", &Track::Title, "ab" + times(341, three),
       "ab" + times(340, three)},
      {"artist", &Track::Artist, std::string(1025, 'a'), std::string(1024, 'a')},
      {"album", &Track::Album, std::string(4000, 'b'), std::string(1024, 'b')},
      {"picture type", &Track::ArtworkMime, std::string(257, 'm'), std::string(256, 'm')},
  };
  for (const Row& r : rows) {
    Track t = track("Song", "Playing");
    t.*r.field = r.in;
    hub.Update("builtin", 1, nullptr, t);
    EXPECT_EQ(hub.Current().track.*r.field, r.want) << r.name;
    if (r.field == &Track::Source) {
      EXPECT_EQ(str("media.source"), r.want) << r.name;
    }
  }
}

TEST_F(HubTest, ArtworkStaysWithTheSongAndNewPicturesAreLogged) {
  std::mutex m;
  std::vector<std::string> lines;
  // Only cover-art lines are kept; they are collected under a mutex and read after the listener is
  // removed.
  const uint64_t id = base::AddLogListener([&](std::string_view s) {
    if (s.find("cover art") != std::string_view::npos) {
      std::lock_guard lk(m);
      lines.emplace_back(s);
    }
  });
  Track t = track("Say \"hi\"", "Playing", "C:\\Apps\\Spotify.exe");
  // 1025 bytes of filler: not a known picture type, so the line says "unknown", and the size
  // rounds up to 2 KB.
  t.Artwork = bytes(std::string(1025, 'x'));
  t.ArtworkMime = "image/png";
  hub.Update("builtin", 1, nullptr, t);
  const std::string hash = hub.Current().track.ArtHash;
  EXPECT_EQ(hash.size(), 16u);

  // The same song without a picture keeps the earlier one, and the bytes are shared rather than
  // copied.
  hub.Update("builtin", 1, nullptr, track("Say \"hi\"", "Playing", "C:\\Apps\\Spotify.exe"));
  Track cur = hub.Current().track;
  EXPECT_EQ(cur.ArtHash, hash);
  EXPECT_EQ(cur.ArtworkMime, "image/png");
  EXPECT_EQ(cur.Artwork.get(), t.Artwork.get()) << "the bytes are shared, not copied";

  // The same bytes give the same hash, so no second line is logged; a different title without a
  // picture then drops it.
  hub.Update("builtin", 1, nullptr, t);  // the same picture again: no second line
  Track other = track("Other", "Playing", "C:\\Apps\\Spotify.exe");
  hub.Update("builtin", 1, nullptr, other);
  EXPECT_FALSE(hub.Current().track.HasArtwork());
  EXPECT_EQ(hub.Current().track.ArtHash, "");
  base::RemoveLogListener(id);
  std::lock_guard lk(m);
  ASSERT_EQ(lines.size(), 1u);
  // The title is quoted with its inner quotes escaped, and the path is reduced to the player's
  // name.
  EXPECT_EQ(lines[0],
            "media: cover art for \"Say \\\"hi\\\"\" from Spotify: 2 KB unknown (" + hash + ")");
}

// A player that sends a new picture on every reading leaves the hub holding only the last one,
// whatever the values and listeners were given of the earlier ones.
TEST_F(HubTest, OnlyTheShownPictureIsHeld) {
  int heard = 0;
  auto listening = hub.OnChange([&](const Track&, bool) { ++heard; });
  std::vector<std::weak_ptr<const std::string>> sent;
  for (char c : std::string("abcdef")) {
    Track t = track("Song", "Playing");
    // The PNG signature followed by 64 KiB of one letter, so every picture differs and each is
    // large.
    t.Artwork = bytes("\x89PNG\r\n\x1a\n" + std::string(64u << 10, c));
    t.ArtworkMime = "image/png";
    sent.push_back(t.Artwork);
    hub.Update("builtin", 1, nullptr, std::move(t));
    // Tick only rewrites values here, so heard counts the six Updates alone.
    hub.Tick();
  }
  EXPECT_EQ(heard, 6);
  // Every earlier picture has expired, so nothing the hub published, nor its palette cache, kept a
  // reference to those bytes.
  for (size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_TRUE(sent[i].expired()) << i;
  ASSERT_FALSE(sent.back().expired());
  EXPECT_EQ(hub.Current().track.Artwork, sent.back().lock());

  hub.Update("builtin", 1, nullptr, track("Next Song", "Playing"));
  EXPECT_TRUE(sent.back().expired()) << "a new song without a picture holds none";
}

TEST_F(HubTest, TickForgetsSilentSourcesAndListenersHear) {
  int heard = 0;
  bool lastChosen = true;
  auto listening = hub.OnChange([&](const Track&, bool chosen) {
    // Listeners run without the hub's lock: calling back in is fine.
    (void)hub.Current();
    lastChosen = chosen;
    ++heard;
  });
  hub.Update("demo", 0, nullptr, track("Song", "Playing"));
  EXPECT_EQ(heard, 1);
  // Age counts from the single Update: still chosen at 15 s, passed over at 16 s. Tick only
  // rewrites values until the source is erased after 20 s, so the listeners hear the second change
  // at 21 s.
  for (int s = 1; s <= 21; ++s) {
    clock.Advance(1s);
    hub.Tick();
    if (s == 15) {
      EXPECT_TRUE(hub.Current().chosen) << "15 s is still recent";
    }
    if (s == 16) {
      EXPECT_FALSE(hub.Current().chosen) << "passed over after 15 s";
    }
    if (s <= 20) {
      EXPECT_EQ(heard, 1) << s;
    }
  }
  EXPECT_EQ(heard, 2);
  EXPECT_FALSE(lastChosen);
  EXPECT_EQ(str("media.state_text"), "NOTHING PLAYING");
}

TEST_F(HubTest, TickRefreshesThePosition) {
  Track t = track("Song", "Playing");
  t.DurationMs = 100'000;
  hub.Update("builtin", 1, nullptr, t);
  // Three one-second ticks move the playing position from 0 to 3 s, leaving 100 − 3 = 97.
  for (int s = 0; s < 3; ++s) {
    clock.Advance(1s);
    hub.Tick();
  }
  EXPECT_EQ(num("media.pos"), 3);
  EXPECT_EQ(num("media.remaining"), 97);
}

TEST_F(HubTest, CommandsGoToTheChosenController) {
  EXPECT_EQ(hub.Command("next").error().What(), "no media player is reporting right now");
  hub.Update("builtin", 1, nullptr, track("Song", "Playing"));
  // A source that gave no controller yields the same error as no source.
  EXPECT_EQ(hub.Command("next").error().What(), "no media player is reporting right now");
  auto low = std::make_shared<RecordingCtl>("low");
  auto high = std::make_shared<RecordingCtl>("high");
  high->result = base::Fail("media reader is not running");
  hub.Update("demo", 0, low, track("Song", "Paused"));
  // plugin:1, playing at prio 2, scores 120 against the paused demo's 50, so only high is called
  // and its failure is returned.
  hub.Update("plugin:1", 2, high, track("Song", "Playing"));
  EXPECT_EQ(hub.Command("play_pause").error().What(), "media reader is not running");
  EXPECT_EQ(high->got, std::vector<std::string>{"play_pause"});
  EXPECT_TRUE(low->got.empty());
}

TEST_F(HubTest, PaletteCacheIsEmptiedPastSixtyFour) {
  for (int i = 1; i <= 66; ++i) {
    Track t = track("Song " + std::to_string(i), "Playing");
    // These bytes cannot be decoded, so the colour stays the default, yet each hash is cached; the
    // 66th finds 65 entries, more than 64, clears them and holds one.
    t.Artwork = bytes("not a picture " + std::to_string(i));
    hub.Update("builtin", 1, nullptr, t);
    EXPECT_EQ(str("media.color"), "#A78BFA");
    const size_t want = i <= 65 ? size_t(i) : 1;
    EXPECT_EQ(hub.paletteCacheSize(), want) << i;
  }
}

TEST_F(HubTest, StatsAreSavedOnRequest) {
  testutil::TempDir dir;
  hub.SetStatsDir(dir.path());
  hub.Update("builtin", 1, nullptr, track("Song", "Playing"));
  // save(true) writes at once despite the once-a-minute limit; nothing is written until
  // SetStatsDir sets a path.
  hub.SaveStats();
  auto doc = base::ReadFile(dir.File("listening.json"));
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->find("\"day\""), std::string::npos);
  EXPECT_EQ(statsPath("/data"), "/data/listening.json");
}

}  // namespace
}  // namespace vantorel::media
