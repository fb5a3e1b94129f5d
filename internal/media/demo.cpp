/*
 * Runs a fake player for demos: RunDemo cycles through three fixed songs and posts a Playing track
 * to the hub under "demo" once per clock second. The position is the number of milliseconds since
 * the song started. When a song runs out, the loop moves to the next one without sleeping, and
 * each song carries a generated cover only during its first 1.5 s.
 */
#include "media/demo.h"

#include <cmath>

#include "gfx/png.h"

namespace vantorel::media {

namespace {

struct demoSong {
  const char* title;
  const char* artist;
  const char* album;
  const char* source;
  int64_t lengthMs;
};

constexpr demoSong kSongs[] = {
    {"Midnight Circuit", "Neon Atlas", "Signals", "Spotify.exe", 214000},
    {"Paper Satellites", "Low Orbit Club", "Ground Control", "Spotify.exe", 187000},
    {"Glasshouse", "Orchard Static", "Greenlight", "msedge.exe", 243000},
};

constexpr double kColours[3][3] = {{0.78, 0.55, 0.95}, {0.52, 0.85, 0.95}, {0.33, 0.85, 0.55}};

}  // namespace

// Builds a 300×300 RGBA PNG with rings spreading out from the centre, tinted by one of three
// colours. n picks the colour and shifts the phase of the rings.
std::string demoCover(int64_t n) {
  constexpr int kSide = 300;
  // This keeps the index in 0..2 for a negative n: for n = -1, -1 % 3 is -1, +3 gives 2, and % 3
  // leaves 2.
  const double* c = kColours[((n % 3) + 3) % 3];
  gfx::Image img(kSide, kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double fx = double(x) / kSide;
      const double fy = double(y) / kSide;
      const double d = std::hypot(fx - 0.5, fy - 0.5);
      const double s = std::sin(28 * d - double(n));
      uint8_t* p = img.At(x, y);
      // Each factor stays within [0, 1], so a channel never goes past c*255, which is at most 255.
      p[0] = uint8_t((0.5 * s + 0.5) * (0.6 * fy + 0.4) * (c[0] * 255));
      p[1] = uint8_t((0.7 * fx + 0.3) * (c[1] * 255));
      p[2] = uint8_t((1 - 0.5 * d) * (c[2] * 255));
      p[3] = 255;
    }
  }
  auto png = gfx::EncodePNGRGBA(img);
  // If encoding fails, the result is an empty string.
  return png ? std::move(*png) : std::string();
}

void RunDemo(const base::Context& ctx, Hub& hub, base::Clock& clock) {
  const auto ctl = std::make_shared<demoCtl>();
  int64_t n = 0;
  auto start = clock.Mono();
  while (!ctx.Cancelled()) {
    // n starts at 0 and only grows, so n % 3 is never negative.
    const demoSong& song = kSongs[n % 3];
    const auto now = clock.Mono();
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    // The continue skips the sleep, so the next song is posted straight away at position 0.
    if (elapsed > song.lengthMs) {
      ++n;
      start = now;
      continue;
    }
    Track t;
    t.Title = song.title;
    t.Artist = song.artist;
    t.Album = song.album;
    t.Source = song.source;
    t.DurationMs = song.lengthMs;
    t.State = "Playing";
    t.PositionMs = elapsed;
    t.At = now;
    // With 1 s sleeps, the updates at about 0 ms and 1000 ms both carry the picture.
    if (elapsed < 1500) {
      t.Artwork = std::make_shared<const std::string>(demoCover(n));
      t.ArtworkMime = "image/png";
    }
    hub.Update("demo", 0, ctl, std::move(t));
    if (clock.Sleep(ctx, std::chrono::seconds(1)) == base::WaitResult::Cancelled) return;
  }
}

}  // namespace vantorel::media
