// The player commands and the cover route over a real media hub.
#include <gtest/gtest.h>

#include "api/testing/fixture.h"
#include "base/json.h"
#include "media/hub.h"

namespace vantorel::api {
namespace {

using testing::Fixture;

// The player records each command name and always reports success.
struct player : media::Controller {
  std::vector<std::string> got;
  base::Status Command(const std::string& cmd) override {
    got.push_back(cmd);
    return base::Ok();
  }
};

TEST(Media, CommandsAndCover) {
  data::Store hubValues;
  media::Hub hub(hubValues);
  Fixture::Options o;
  o.engine = false;
  // The hub is passed in as an extra service; with the engine off, only the media routes are under
  // test.
  o.extra.Hub = &hub;
  Fixture f(o);

  // "stop" is not a media command, and "next" fails too while no player has reported a track.
  auto r = f.Post("/api/media/stop", "");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"unknown media command\"}\n");
  EXPECT_EQ(f.Post("/api/media/next", "").status, 400);
  // With no track, the art route answers with the plain-text not-found page, not a JSON error.
  r = f.Get("/api/media/art");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");

  auto p = std::make_shared<player>();
  // The PNG signature followed by a few bytes is enough for the sniffer to call it image/png.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  struct row {
    std::string mime, want;
  };
  // Only picture types go out; anything else is replaced by the sniffed type.
  const row rows[] = {
      {"image/jpeg", "image/jpeg"},
      {"", "image/png"},
      {"text/html", "image/png"},
  };
  for (const auto& c : rows) {
    media::Track t;
    t.Title = "Song";
    t.State = "Playing";
    t.Artwork = std::make_shared<const std::string>(png);
    t.ArtworkMime = c.mime;
    hub.Update("player", 1, p, t);
    r = f.Dispatch("GET", std::string("/api/media/art?token=") + testing::kToken);
    ASSERT_EQ(r.status, 200) << c.mime;
    EXPECT_EQ(r.headers["content-type"], c.want) << c.mime;
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(r.headers["cache-control"], "private, max-age=600");
    EXPECT_EQ(r.body, png);
  }
  EXPECT_EQ(f.Dispatch("GET", "/api/media/art").body, "unauthorized\n");

  // Each command reaches the player once, in the order sent.
  for (std::string cmd : {"play_pause", "play", "pause", "next", "previous"}) {
    EXPECT_EQ(f.Post("/api/media/" + cmd, "").status, 200) << cmd;
  }
  EXPECT_EQ(p->got, (std::vector<std::string>{"play_pause", "play", "pause", "next", "previous"}));
}

}  // namespace
}  // namespace vantorel::api
