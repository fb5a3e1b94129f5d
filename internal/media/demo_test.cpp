#include "media/demo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "gfx/image_decode.h"
#include "media/testing/wait.h"
#include "testutil/eventually.h"

namespace vantorel::media {
namespace {

using testing::CancelOnExit;

using namespace std::chrono_literals;

TEST(Demo, CoverPicture) {
  const std::string png = demoCover(0);
  ASSERT_EQ(ArtKind(png), "png");
  auto img = gfx::DecodeImage(png);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->w, 300);
  ASSERT_EQ(img->h, 300);
  // Pixel (0, 0): d = hypot(0.5, 0.5), s = sin(28 d); blue dims with the distance.
  const double d = std::hypot(0.5, 0.5);
  const uint8_t* p = img->At(0, 0);
  EXPECT_EQ(p[0], uint8_t((0.5 * std::sin(28 * d) + 0.5) * 0.4 * (0.78 * 255)));
  EXPECT_EQ(p[1], uint8_t(0.3 * (0.55 * 255)));
  EXPECT_EQ(p[2], uint8_t((1 - 0.5 * d) * (0.95 * 255)));
  EXPECT_EQ(p[3], 255);
  // Song 3 uses song 0's colours with its rings in another phase.
  EXPECT_NE(demoCover(3), png);
  auto again = gfx::DecodeImage(demoCover(3));
  EXPECT_EQ(again->At(150, 299)[1], img->At(150, 299)[1]);
  EXPECT_EQ(demoCtl().Command("next").has_value(), true);
}

TEST(Demo, PlaysTheSongsInTurn) {
  base::FakeClock clock;
  data::Store store(clock);
  Hub hub(store, clock);
  base::CancelSource stop;
  std::jthread run([&] { RunDemo(stop.Ctx(), hub, clock); });
  CancelOnExit guard{stop};
  ASSERT_TRUE(testutil::Eventually([&] {
    auto v = store.Get("media.source");
    return v && v->IsString() && v->AsString() == "Spotify";
  }));
  CurrentTrack cur = hub.Current();
  EXPECT_EQ(cur.source, "demo");
  EXPECT_EQ(cur.track.Title, "Midnight Circuit");
  EXPECT_EQ(cur.track.Artist, "Neon Atlas");
  EXPECT_EQ(cur.track.PositionMs, 0);
  EXPECT_EQ(cur.track.ArtworkMime, "image/png");
  const std::string firstHash = cur.track.ArtHash;
  ASSERT_FALSE(firstHash.empty());

  // One-second steps, each over when the demo sleeps again after its update (a count of the
  // hub's listener calls could run ahead of it): the song changes at the first step after 214 s.
  auto step = [&] {
    ASSERT_TRUE(clock.WaitForSleepers(1));
    ASSERT_EQ(clock.Advance(1s), 1u);
    ASSERT_TRUE(clock.WaitForSleepers(1));
  };
  for (int s = 0; s < 214; ++s) step();
  EXPECT_EQ(hub.Current().track.Title, "Midnight Circuit");
  EXPECT_EQ(hub.Current().track.ArtHash, firstHash) << "the picture stays with the song";
  step();
  EXPECT_EQ(hub.Current().track.Title, "Paper Satellites");
  cur = hub.Current();
  EXPECT_EQ(cur.track.PositionMs, 0);
  EXPECT_NE(cur.track.ArtHash, firstHash);
  EXPECT_TRUE(hub.Command("play_pause"));
  stop.Cancel();
}

TEST(Demo, ARealPlayerWinsWhilePlaying) {
  base::FakeClock clock;
  data::Store store(clock);
  Hub hub(store, clock);
  base::CancelSource stop;
  std::jthread run([&] { RunDemo(stop.Ctx(), hub, clock); });
  CancelOnExit guard{stop};
  ASSERT_TRUE(testutil::Eventually([&] { return hub.Current().chosen; }));
  Track reader;
  reader.Title = "Real";
  reader.State = "Paused";
  hub.Update("builtin", 1, nullptr, reader);
  EXPECT_EQ(hub.Current().source, "demo");
  reader.State = "Playing";
  hub.Update("builtin", 1, nullptr, reader);
  EXPECT_EQ(hub.Current().source, "builtin");
  stop.Cancel();
}

}  // namespace
}  // namespace vantorel::media
