/*
 * Drives listening through its public calls with an explicit wall time on every tick, then checks
 * what values(), encode() and the saved file report. The play helper ticks once a second, so a
 * song gets exactly the seconds passed to it. A following tick with another song, or one with
 * chosen false, settles the current song into the recent list. The tests cover counting
 * thresholds, the recent list's limits, the day change at local midnight, clock jumps, the text
 * helpers, saving and reloading, rejected files and the cap on artists.
 */
#include "media/listening.h"

#include <gtest/gtest.h>

#include <ctime>

#include "base/file.h"
#include "testutil/local_time.h"
#include "testutil/temp_dir.h"

namespace vantorel::media {
namespace {

using namespace std::chrono_literals;
using base::json::Value;

// Local noon of a fixed day, so a few hours either way stay on that day.
base::WallTime localNoon(int year, int mon, int day, int hour = 12) {
  return testutil::LocalAt(year, mon, day, hour);
}

// Every field the diary reads is set, so only title, artist, length and state vary between tests;
// Playing is the only state the tests see credited.
Track song(std::string title, std::string artist, int64_t durMs, std::string state = "Playing") {
  Track t;
  t.Title = std::move(title);
  t.Artist = std::move(artist);
  t.Album = "Album";
  t.Source = "builtin-app";
  t.State = std::move(state);
  t.DurationMs = durMs;
  return t;
}

// Plays a track for the given whole seconds, one tick a second.
void play(listening& l, base::WallTime& now, const Track& t, int seconds) {
  // seconds + 1 ticks span exactly seconds: play(l, now, t, 31) ticks at t0 through t0+31,
  // crediting 31 s and leaving now 31 s later, where the next play starts without a gap.
  for (int i = 0; i < seconds; ++i) {
    l.tick(true, now, t);
    now += 1s;
  }
  l.tick(true, now, t);
}

// at() throws std::out_of_range when values() lacks the key, which fails the test instead of
// reading a default.
double num(const listening::Values& v, std::string_view key) {
  return v.at(std::string(key)).AsDouble();
}
std::string text(const listening::Values& v, std::string_view key) {
  return v.at(std::string(key)).AsString();
}

TEST(Listening, CountingThresholds) {
  struct Row {
    const char* name;
    int64_t durMs;
    int played;
    std::string state;
    int64_t songs;
  };
  for (const Row& r : {
           // The rows bracket each threshold: a 40 s song counts at 20 s but not at 19, a 5 min
           // song at 30 s but not at 29, and a song of unknown length (0 ms) at 30 s; a paused
           // song neither counts nor gets time.
           Row{"40 s song after 19 s", 40'000, 19, "Playing", 0},
           Row{"40 s song after 20 s", 40'000, 20, "Playing", 1},
           Row{"5 min song after 29 s", 300'000, 29, "Playing", 0},
           Row{"5 min song after 30 s", 300'000, 30, "Playing", 1},
           Row{"unknown length after 30 s", 0, 30, "Playing", 1},
           Row{"4 min song skipped after 10 s", 240'000, 10, "Playing", 0},
           Row{"paused for a minute", 240'000, 60, "Paused", 0},
       }) {
    listening l;
    auto now = localNoon(2026, 3, 10);
    play(l, now, song("Song", "Artist", r.durMs, r.state), r.played);
    // The song's outcome is read only after this tick, once the next song has replaced it.
    l.tick(true, now, song("Next", "Other", 200'000));  // the next song replaces it
    const auto v = l.values();
    EXPECT_EQ(num(v, "media.today_songs"), double(r.songs)) << r.name;
    EXPECT_EQ(text(v, "media.recent"),
              r.songs == 1 ? "Song - Artist" : "Songs you play show up here")
        << r.name;
    EXPECT_EQ(num(v, "media.today_secs"), r.state == "Playing" ? double(r.played) : 0) << r.name;
  }
}

TEST(Listening, RecentListKeepsOneEntryPerSongAndTwelveInAll) {
  listening l;
  auto now = localNoon(2026, 3, 10);
  play(l, now, song("A", "X", 60'000), 31);
  play(l, now, song("B", "Y", 60'000), 31);
  play(l, now, song("A", "X", 60'000), 31);
  // A tick with chosen false and an empty track closes A's second play; A still shows once, newest
  // first.
  l.tick(false, now, Track{});
  EXPECT_EQ(text(l.values(), "media.recent"), "A - X\nB - Y");

  listening full;
  now = localNoon(2026, 3, 10);
  // Thirteen counted songs of 31 s each: the file keeps twelve, so S1 falls out and S2 is the
  // oldest left.
  for (int i = 1; i <= 13; ++i) play(full, now, song("S" + std::to_string(i), "", 60'000), 31);
  full.tick(false, now, Track{});
  // Five shown, newest first; the title alone when the artist is empty.
  EXPECT_EQ(text(full.values(), "media.recent"), "S13\nS12\nS11\nS10\nS9");
  const auto doc = base::json::Parse(full.encode());
  ASSERT_TRUE(doc);
  const auto& recent = doc->Find("recent")->AsArray();
  ASSERT_EQ(recent.size(), 12u);
  EXPECT_EQ(recent.back().Find("title")->AsString(), "S2");
}

TEST(Listening, MidnightStartsANewDayButKeepsRecentSongs) {
  listening l;
  // 23:59:40 plus 40 s of play ends at 00:00:20: 20 s fall before midnight, and the song reaches
  // its 30 s count on the new day.
  auto now = localNoon(2026, 3, 10, 23) + 59min + 40s;
  play(l, now, song("Late", "Owl", 60'000), 40);  // crosses midnight after 20 s
  l.tick(false, now, Track{});
  auto v = l.values();
  // Ticks from 00:00:00 to 00:00:20 each credit their second to the new day.
  EXPECT_EQ(num(v, "media.today_secs"), 21);
  // The song's progress survives the day change: counted at 30 s, on the new day.
  EXPECT_EQ(text(v, "media.today_count"), "1 song");
  EXPECT_EQ(text(v, "media.recent"), "Late - Owl");

  listening m;
  now = localNoon(2026, 3, 10, 23) + 58min;
  play(m, now, song("Song", "Owl", 60'000), 31);  // counted before midnight
  // One minute into the next day, this tick alone moves the diary on, clearing time, songs and top
  // artist but not recent.
  now = localNoon(2026, 3, 11, 0) + 1min;
  m.tick(false, now, Track{});
  v = m.values();
  EXPECT_EQ(num(v, "media.today_secs"), 0);
  EXPECT_EQ(text(v, "media.today_count"), "0 songs");
  EXPECT_EQ(text(v, "media.top_artist"), "");
  EXPECT_EQ(text(v, "media.recent"), "Song - Owl");
}

TEST(Listening, ClockJumpsCreditNothing) {
  listening l;
  auto now = localNoon(2026, 3, 10);
  const Track t = song("Song", "A", 240'000);
  // Only the last step, from 1 s to 3.5 s, is credited; the 6 s leap and the step back add
  // nothing, for a total of 2.5.
  l.tick(true, now, t);
  l.tick(true, now + 6s, t);      // forward jump
  l.tick(true, now + 1s, t);      // backwards
  l.tick(true, now + 3500ms, t);  // 2.5 s: credited
  EXPECT_EQ(num(l.values(), "media.today_secs"), 2.5);
}

TEST(Listening, TopArtistTiesGoToTheFirstName) {
  listening l;
  auto now = localNoon(2026, 3, 10);
  // Both artists get 10 s. The tie goes to Abba, first by name though played second, and its
  // 32-character name is cut to 17: "Abba and a very" plus "..". The 20 s in all still show as 0
  // min.
  play(l, now, song("One", "Zed", 240'000), 10);
  play(l, now, song("Two", "Abba and a very long artist name", 240'000), 10);
  EXPECT_EQ(text(l.values(), "media.top_artist"), "Abba and a very..");
  EXPECT_EQ(text(l.values(), "media.today_time"), "0 min");
}

TEST(Listening, TextHelpers) {
  struct Time {
    double secs;
    std::string_view want;
  };
  for (const Time& t :
       {Time{0, "0 min"}, Time{59.9, "0 min"}, Time{3599, "59 min"}, Time{3600, "1 h 00 min"},
        Time{3725, "1 h 02 min"}, Time{36000 * 3 + 59, "30 h 00 min"}}) {
    EXPECT_EQ(listenTime(t.secs), t.want) << t.secs;
  }
  const std::string forty = "Abcdefghijklmnopqrstuvwxyz012345 - 789";  // 38 characters
  struct Clip {
    std::string in;
    size_t n;
    std::string want;
  };
  for (const Clip& c : {
           Clip{std::string(36, 'x'), 36, std::string(36, 'x')},
           Clip{std::string(40, 'x'), 36, std::string(34, 'x') + ".."},
           Clip{forty, 36, "Abcdefghijklmnopqrstuvwxyz012345.."},
           Clip{"Über-Überschall-Ähre und mehr Wörter da", 18, "Über-Überschall.."},
           Clip{"ab - cd", 6, "ab.."},
       }) {
    EXPECT_EQ(clipRunes(c.in, c.n), c.want) << c.in;
  }
}

TEST(Listening, FileRoundTripAndInvalidFiles) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "/listening.json";
  base::FakeClock clock;
  {
    listening l(clock);
    l.load(path);  // missing: empty statistics
    auto now = localNoon(2026, 3, 10);
    play(l, now, song("Song", "Zed", 60'000), 31);
    play(l, now, song("Other", "Abba", 60'000), 2);
    // The first save writes the file. The FakeClock never moves, so the unforced save below still
    // falls within a minute of it.
    l.save(false);
    play(l, now, song("Other", "Abba", 60'000), 1);
    // Within a minute of the last save an unforced save writes nothing; a forced one does.
    auto before = base::ReadFile(path);
    ASSERT_TRUE(before);
    l.save(false);
    EXPECT_EQ(*base::ReadFile(path), *before);
    l.save(true);
  }
  auto file = base::ReadFile(path);
  ASSERT_TRUE(file);
  // 31 s of Song plus 3 s of Other make 34 s; only Song, at 31 s of its 60 s, counts.
  EXPECT_EQ(file->rfind("{\n  \"day\": \"2026-03-10\",\n  \"seconds\": 34,\n  \"songs\": 1,\n", 0),
            0u)
      << *file;
  // Abba comes before Zed though Zed was heard first and longer: the artists are written in name
  // order.
  EXPECT_NE(file->find("\"artists\": {\n    \"Abba\": 3,\n    \"Zed\": 31\n  },"),
            std::string::npos)
      << *file;
  EXPECT_NE(
      file->find("\"recent\": [\n    {\n      \"title\": \"Song\",\n      \"artist\": \"Zed\",\n"
                 "      \"at\": "),
      std::string::npos)
      << *file;

  listening back;
  back.load(path);
  // Loading and encoding again reproduces the file byte for byte.
  EXPECT_EQ(back.encode(), *file);

  struct Bad {
    const char* name;
    const char* body;
  };
  // No body here may be taken in: after each, the diary has no songs and an empty recent list, as
  // with a missing file.
  for (const Bad& b : {Bad{"not JSON", "{"}, Bad{"day is a number", R"({"day":5})"},
                       Bad{"artists hold a text", R"({"day":"x","artists":{"a":"b"}})"},
                       Bad{"recent is an object", R"({"recent":{}})"},
                       Bad{"songs is a fraction", R"({"songs":1.5})"}}) {
    ASSERT_TRUE(base::WriteFileAtomic(path, b.body, 0644));
    listening l;
    l.load(path);
    const auto v = l.values();
    EXPECT_EQ(num(v, "media.today_songs"), 0) << b.name;
    EXPECT_EQ(text(v, "media.recent"), "Songs you play show up here") << b.name;
  }
}

// A player naming a new artist every few seconds all day: the diary keeps the most heard artists
// alone, so the favourite stays on top, a newcomer heard long enough still climbs, and the file
// stays small; an older file with more artists is read back to its most heard.
TEST(Listening, TheDayKeepsItsMostHeardArtists) {
  testutil::TempDir dir;
  const std::string path = dir.File("listening.json");
  base::FakeClock clock;
  listening l(clock);
  l.load(path);
  // Starting at 03:00, 10000 one-second songs and ten 5 s plays of Favourite take 10050 s, about 2
  // h 48 min, so all of it stays on one day.
  auto now = localNoon(2026, 3, 10, 3);
  // As long as the hub keeps a name.
  const std::string filler(1000, 'x');
  for (int i = 0; i < 10'000; ++i) {
    // Favourite's ten plays add up to 50 s, above every 1 s artist, so it is never the one
    // replaced.
    if (i % 1000 == 0) play(l, now, song("Hit", "Favourite", 240'000), 5);
    play(l, now, song("Song", std::to_string(i) + filler, 240'000), 1);
  }
  auto artists = [&] {
    auto doc = base::json::Parse(l.encode());
    return doc->Find("artists")->AsObject();
  };
  EXPECT_EQ(artists().size(), listening::kMaxArtists);
  EXPECT_EQ(text(l.values(), "media.top_artist"), "Favourite");
  EXPECT_EQ(artists().Find("Favourite")->AsDouble(), 50);
  EXPECT_NE(artists().Find("9999" + filler), nullptr) << "the newest is kept";
  // 60 s beats Favourite's 50 s, so a newcomer still reaches the top while the list is full.
  play(l, now, song("New", "Latecomer", 240'000), 60);
  EXPECT_EQ(text(l.values(), "media.top_artist"), "Latecomer");
  l.save(true);
  auto file = base::ReadFile(path);
  ASSERT_TRUE(file);
  // 500 names of about 1004 bytes each keep the file under 1 MiB.
  EXPECT_LT(file->size(), size_t(1) << 20);

  base::json::Object many;
  for (int i = 1; i <= 2000; ++i) many.Set("a" + std::to_string(i), double(i));
  ASSERT_TRUE(base::WriteFileAtomic(
      path,
      base::json::Encode(base::json::Record(
          {{"day", "2026-03-10"}, {"artists", base::json::Value(std::move(many))}})),
      0644));
  listening back;
  // The file holds a1 = 1 s up to a2000 = 2000 s; loading keeps the 500 most heard, a1501 to
  // a2000.
  back.load(path);
  const auto kept = base::json::Parse(back.encode())->Find("artists")->AsObject();
  EXPECT_EQ(kept.size(), listening::kMaxArtists);
  EXPECT_NE(kept.Find("a1501"), nullptr);
  EXPECT_EQ(kept.Find("a1500"), nullptr);
  EXPECT_EQ(text(back.values(), "media.top_artist"), "a2000");
}

TEST(Listening, PausedMusicSavesNothing) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "/listening.json";
  listening l;
  l.load(path);
  auto now = localNoon(2026, 3, 10);
  l.tick(true, now, song("Song", "A", 60'000, "Paused"));
  l.save(true);  // the day change marked it dirty
  ASSERT_TRUE(base::ReadFile(path));
  std::remove(path.c_str());
  // Paused ticks change nothing, so the forced save writes nothing and the removed file stays
  // gone.
  play(l, now, song("Song", "A", 60'000, "Paused"), 10);
  l.save(true);
  EXPECT_FALSE(base::ReadFile(path));
}

}  // namespace
}  // namespace vantorel::media
