// The two routes into the application shell: show the window, quit.
#include <gtest/gtest.h>

#include <atomic>

#include "api/testing/fixture.h"
#include "testutil/eventually.h"

namespace vantorel::api {
namespace {

using testing::Fixture;

TEST(ShellRoutes, ShowWindowAndQuitAnswerAtOnceAndRunOnTasks) {
  std::atomic<int> shows{0}, quits{0};
  Fixture::Options o;
  o.engine = false;
  o.extra.OnShow = [&] { ++shows; };
  o.extra.Quit = [&] { ++quits; };
  Fixture f(o);

  auto shown = f.Post("/api/show-window", "");
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body, "{\"ok\":true}\n");
  // The show runs on a task of its own; wait for it through the task's effect.
  EXPECT_TRUE(testutil::Eventually([&] { return shows > 0; }));
  EXPECT_EQ(shows.load(), 1);

  // Quit answers before anything stops; the quit itself waits 300 ms on the server's clock.
  auto q = f.Post("/api/quit", "");
  EXPECT_EQ(q.status, 200);
  EXPECT_EQ(q.body, "{\"ok\":true}\n");
  ASSERT_TRUE(f.clock.WaitForSleepers(1));
  EXPECT_EQ(quits.load(), 0);
  f.clock.Advance(std::chrono::milliseconds(299));
  EXPECT_EQ(quits.load(), 0);
  f.clock.Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(testutil::Eventually([&] { return quits > 0; }));
  EXPECT_EQ(quits.load(), 1);

  // Without the token neither runs.
  auto denied = f.Dispatch("POST", "/api/quit", {}, "");
  EXPECT_EQ(denied.status, 401);
}

TEST(ShellRoutes, AbsentCallbacksStillAnswer) {
  Fixture::Options o;
  o.engine = false;
  Fixture f(o);
  EXPECT_EQ(f.Post("/api/show-window", "{}").status, 200);
  EXPECT_EQ(f.Post("/api/quit", "{}").status, 200);
}

}  // namespace
}  // namespace vantorel::api
