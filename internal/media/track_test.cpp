/*
 * Table-driven tests for the Track methods and the free functions beside them; each row is checked
 * on its own, and its input is printed on failure.
 */
#include "media/track.h"

#include <gtest/gtest.h>

namespace vantorel::media {
namespace {

TEST(Track, NormalizeState) {
  struct Row {
    std::string_view in, want;
  };
  // The rows cover trimming, case folding, both the verb and the adjective forms, and the fallback
  // to Stopped for unknown or empty text.
  for (const Row& r :
       {Row{"  PLAYING\t", "Playing"}, Row{"play", "Playing"}, Row{"paused", "Paused"},
        Row{"Pause", "Paused"}, Row{"buffering", "Stopped"}, Row{"", "Stopped"}}) {
    EXPECT_EQ(NormalizeState(r.in), r.want) << r.in;
  }
}

TEST(Track, FriendlySource) {
  struct Row {
    std::string_view id, want;
  };
  // The rows cover plain exe names, packaged ids cut at '!', Windows paths with and without a
  // trailing separator, a mixed-case .Exe that is kept, and an empty result when nothing follows
  // '!'.
  for (const Row& r : {
           Row{"Spotify.exe", "Spotify"},
           Row{"msedge.exe", "Edge"},
           Row{"Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic", "Media Player"},
           Row{"C:\\Program Files\\Foo\\MyPlayer.EXE", "MyPlayer"},
           Row{"C:\\Tools\\Player.exe\\", "Player"},
           Row{"308046B0AF4A39CB!firefox.exe", "Firefox"},
           Row{"org.videolan.VLC", "VLC"},
           Row{"AppleInc.AppleMusicWin_nzyj5cx40ttqa!AppleMusic", "Apple Music"},
           Row{"chrome.exe", "Chrome"},
           Row{"Vendor!App", "App"},
           Row{"weird.Exe", "weird.Exe"},
           Row{"", ""},
           Row{"a!", ""},
       }) {
    EXPECT_EQ(FriendlySource(r.id), r.want) << r.id;
  }
}

TEST(Track, ArtKind) {
  using namespace std::string_literals;
  struct Row {
    std::string bytes;
    std::string_view want;
  };
  // Each format has a matching row and a near miss or a too-short row, which shows the length
  // guards and that the PNG check looks only at bytes 1 to 3.
  for (const Row& r : {
           Row{"\xFF\xD8\xFF"s, "jpeg"},
           Row{"\x89PNG\r\n\x1a\n"s, "png"},
           Row{"xPNGxxxx"s, "png"},
           Row{"\x89PNG\r\n\x1a"s, "unknown"},  // 7 bytes: too short
           Row{"GIF89a"s, "gif"},
           Row{"GIF89"s, "unknown"},
           Row{"BM"s, "bmp"},
           Row{"RIFF\0\0\0\0WEBP"s, "webp"},
           Row{"RIFF\0\0\0\0WAVE"s, "unknown"},
           Row{""s, "unknown"},
       }) {
    EXPECT_EQ(ArtKind(r.bytes), r.want);
  }
}

TEST(Track, PosCountsMonotonicTimeWhilePlaying) {
  base::FakeClock clock;
  const auto at = clock.Mono();
  // The clock runs 10 s past At, so each Playing row with a time point adds 10000 ms.
  clock.Advance(std::chrono::seconds(10));
  struct Row {
    std::string state;
    int64_t pos, dur;
    bool hasAt;
    int64_t want;
  };
  // Traced rows: 5000 + 10000 gives 15000, capped to 12000 when that is the length. -20000 + 10000
  // = -10000, which clamps to 0. INT64_MAX - 5 + 10000 overflows and saturates.
  for (const Row& r : {
           Row{"Playing", 5000, 12000, true, 12000},  // held to the length
           Row{"Playing", 5000, 0, true, 15000},      // unknown length: no cap
           Row{"Paused", 5000, 12000, true, 5000},
           Row{"Playing", 5000, 60000, false, 5000},  // no time point: as read
           Row{"Playing", -20000, 60000, true, 0}, Row{"Paused", -5, 0, true, 0},
           Row{"Playing", INT64_MAX - 5, 0, true, INT64_MAX},  // saturates
       }) {
    Track t;
    t.State = r.state;
    t.PositionMs = r.pos;
    t.DurationMs = r.dur;
    if (r.hasAt) t.At = at;
    EXPECT_EQ(t.Pos(clock), r.want) << r.state << " " << r.pos;
  }
}

// Checks the field order Source|Title|Artist|Album, that HashArt clears the hash without artwork,
// and that the JSON leaves out the empty artworkMime and artFrom.
TEST(Track, KeyHashAndJSON) {
  Track t;
  t.Title = "T";
  t.Artist = "A";
  t.Album = "L";
  t.Source = "S";
  EXPECT_EQ(t.Key(), "S|T|A|L");
  t.HashArt();
  EXPECT_EQ(t.ArtHash, "");
  t.Artwork = std::make_shared<const std::string>("abc");
  t.HashArt();
  // The first 8 bytes of SHA-256("abc").
  EXPECT_EQ(t.ArtHash, "ba7816bf8f01cfea");
  t.State = "Playing";
  t.PositionMs = 5;
  base::json::EncodeOptions plain;
  // HTML escaping is turned off so the encoding can be compared as plain text.
  plain.escape_html = false;
  EXPECT_EQ(base::json::Encode(t.ToJSON(), plain),
            R"({"title":"T","artist":"A","album":"L","source":"S","state":"Playing",)"
            R"("position":5,"duration":0,"artHash":"ba7816bf8f01cfea"})");
}

}  // namespace
}  // namespace vantorel::media
