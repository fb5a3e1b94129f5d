/*
 * Tests the reader's line format, line splitting and backoff directly, then runs Builtin against
 * small shell scripts that stand in for the child reader. The scripts talk back through files
 * under $OUT, which is passed in the child's environment. The fixture's fake clock means Run's
 * backoff sleeps end only when a test advances it. Each guard is declared after its run thread, so
 * it is destroyed first: Run is cancelled before the jthread joins, even when an assertion returns
 * early.
 */
#include "media/builtin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/base64.h"
#include "base/file.h"
#include "base/log.h"
#include "media/testing/wait.h"
#include "testutil/eventually.h"
#include "testutil/temp_dir.h"

namespace vantorel::media {
namespace {

// The scripted readers here need no session bus.
const std::function<bool()> bus = [] { return true; };

using testing::CancelOnExit;

using namespace std::chrono_literals;

// Twice the usual wait.
TEST(ReaderLine, DecodesReadings) {
  // One full reading, with every field set, so that both the decode and the encode of each field
  // are checked.
  auto l = decodePsLine(
      R"({"title":"T","artist":"A","album":"L","source":"Spotify.exe","state":"Playing",)"
      R"("position":1500,"duration":200000,"artworkBase64":"AQID","artworkMime":"image/png"})");
  ASSERT_TRUE(l);
  const Track t = trackFromLine(*l, base::MonoTime(1s));
  EXPECT_EQ(t.Title, "T");
  EXPECT_EQ(t.Source, "Spotify.exe");
  EXPECT_EQ(t.PositionMs, 1500);
  EXPECT_EQ(t.DurationMs, 200000);
  ASSERT_TRUE(t.HasArtwork());
  EXPECT_EQ(*t.Artwork, "\x01\x02\x03");
  EXPECT_EQ(t.ArtworkMime, "image/png");
  // Encoding gives back the exact input text, so the encoder writes keys in the same order and
  // escapes nothing in this text.
  EXPECT_EQ(
      encodePsLine(*l),
      R"({"title":"T","artist":"A","album":"L","source":"Spotify.exe","state":"Playing",)"
      R"("position":1500,"duration":200000,"artworkBase64":"AQID","artworkMime":"image/png"})");

  // "!!" is not Base64, but decoding the line still succeeds: trackFromLine drops the picture, and
  // its MIME type with it.
  auto bad =
      decodePsLine(R"({"title":"T","state":"Paused","artworkBase64":"!!","artworkMime":"x"})");
  ASSERT_TRUE(bad);
  const Track nb = trackFromLine(*bad, base::MonoTime(1s));
  EXPECT_FALSE(nb.HasArtwork());
  EXPECT_EQ(nb.ArtworkMime, "");

  EXPECT_EQ(decodePsLine(R"({"error":"boom"})")->error, "boom");
  psLine failure;
  failure.error = "boom";
  EXPECT_EQ(encodePsLine(failure), R"({"error":"boom"})");
  // An empty line, non-JSON text and a JSON array all fail, and so does a field of the wrong type:
  // a string or a fraction where an integer is read.
  for (std::string_view junk :
       {"", "not json", "[1]", R"({"position":"soon"})", R"({"duration":1.5})"}) {
    EXPECT_FALSE(decodePsLine(junk)) << junk;
  }
}

// "a\r\n" emits "a" with its carriage return dropped, and "b" is held until "c\n" completes "bc".
// The next "\n" emits an empty line, and Finish then has nothing left to emit.
TEST(ReaderLine, SplitsLinesUpToTheLimit) {
  LineSplitter s;
  std::vector<std::string> got;
  auto emit = [&](std::string_view l) { got.emplace_back(l); };
  ASSERT_TRUE(s.Feed("a\r\nb", emit));
  ASSERT_TRUE(s.Feed("c\n\n", emit));
  s.Finish(emit);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "bc", ""}));
  LineSplitter big;
  const std::string chunk(1 << 20, 'x');
  // Sixteen 1 MiB chunks reach exactly kLineMax, which is still allowed because the check is a
  // strict greater-than. The one extra byte after them fails.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(big.Feed(chunk, emit));
  auto st = big.Feed("y", emit);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "media reader line is longer than 16 MiB");
}

// Runs of 60 s or less double the wait while it is below 60 s, so 32 s becomes 64 s and 64 s
// stays. Exactly 60 s is not over the limit, so 16 s still doubles, and only 61 s resets the wait
// to 2 s.
TEST(ReaderBackoff, NextWait) {
  struct Row {
    base::Duration wait, ran, want;
  };
  for (const Row& r : {Row{2s, 1s, 4s}, Row{4s, 0s, 8s}, Row{32s, 10s, 64s}, Row{64s, 1s, 64s},
                       Row{64s, 61s, 2s}, Row{16s, 60s, 32s}}) {
    EXPECT_EQ(nextWait(r.wait, r.ran), r.want);
  }
}

// Counts "media: reader stopped: " lines.
class StopLines {
 public:
  StopLines() {
    // The prefix check is rfind with a start of 0, which matches only at the start of the line.
    // The mutex is needed because the listener runs on Run's thread while the test reads from
    // another.
    id_ = base::AddLogListener([this](std::string_view s) {
      if (s.rfind("media: reader stopped: ", 0) == 0) {
        std::lock_guard lk(m_);
        lines_.emplace_back(s);
      }
    });
  }
  ~StopLines() { base::RemoveLogListener(id_); }
  size_t Count() {
    std::lock_guard lk(m_);
    return lines_.size();
  }
  std::string Last() {
    std::lock_guard lk(m_);
    return lines_.empty() ? "" : lines_.back();
  }

 private:
  uint64_t id_;
  std::mutex m_;
  std::vector<std::string> lines_;
};

// Run's backoff sleeps use the FakeClock, so they end only when a test advances it. script writes
// an executable shell script into the temp dir.
class BuiltinTest : public ::testing::Test {
 protected:
  base::FakeClock clock;
  data::Store store{clock};
  Hub hub{store, clock};
  testutil::TempDir dir;

  std::string script(const std::string& body) {
    const std::string path = dir.File("reader.sh");
    EXPECT_TRUE(base::WriteFileAtomic(path, "#!/bin/sh\n" + body, 0755));
    return path;
  }
  // Each run of a script appends a line to "runs", so the line count is the number of runs. A
  // missing file means none yet.
  size_t runs() {
    auto t = base::ReadFile(dir.File("runs"));
    if (!t) return 0;
    return size_t(std::count(t->begin(), t->end(), '\n'));
  }
};

TEST_F(BuiltinTest, FeedsTheHubAndTakesCommands) {
  const std::string b64 = base::EncodeBase64("\x89PNG\r\n\x1a\nrest");
  // The script prints two readings with a junk line between them; the second ends in "\r\n" and
  // carries bad Base64. It then blocks on a command and writes it to $OUT/cmd. Last it prints a
  // Stopped reading with an empty title, which makes onLine remove "builtin" from the hub, and it
  // waits again.
  const std::string path = script(
      "printf '%s\\n' "
      "'{\"title\":\"A\",\"artist\":\"X\",\"album\":\"L\",\"source\":\"Spotify.exe\","
      "\"state\":\"Playing\",\"position\":1000,\"duration\":200000,\"artworkBase64\":\"" +
      b64 +
      "\",\"artworkMime\":\"image/png\"}'\n"
      "printf 'not json\\n'\n"
      "printf '%s\\r\\n' "
      "'{\"title\":\"A\",\"artist\":\"X\",\"album\":\"L\",\"source\":\"Spotify.exe\","
      "\"state\":\"Paused\",\"position\":2000,\"duration\":200000,\"artworkBase64\":\"!!bad\","
      "\"artworkMime\":\"image/png\"}'\n"
      "read cmd\n"
      "echo \"$cmd\" > \"$OUT/cmd\"\n"
      "printf '%s\\n' '{\"title\":\"\",\"artist\":\"\",\"album\":\"\",\"source\":\"\","
      "\"state\":\"Stopped\",\"position\":0,\"duration\":0}'\n"
      "read more\n");
  auto reader = std::make_shared<Builtin>(
      hub, BuiltinOptions{.argv = {path}, .env = {"OUT=" + dir.path()}, .busPresent = bus}, clock);
  // commands_ is null until runOnce starts a child.
  EXPECT_EQ(reader->Command("next").error().What(), "media reader is not running");

  base::CancelSource stop;
  std::jthread run([&] { reader->Run(stop.Ctx()); });
  CancelOnExit guard{stop};
  ASSERT_TRUE(testutil::Eventually([&] { return hub.Current().track.State == "Paused"; }, 20s));
  const CurrentTrack cur = hub.Current();
  EXPECT_EQ(cur.source, "builtin");
  EXPECT_EQ(cur.track.PositionMs, 2000);
  ASSERT_TRUE(cur.track.HasArtwork()) << "bad Base64 keeps the song's picture";
  EXPECT_EQ(cur.track.ArtworkMime, "image/png");

  // A line break would split this into two commands for the child, so it must be refused.
  EXPECT_FALSE(hub.Command("next\nquit")) << "one command per line";
  ASSERT_TRUE(hub.Command("next"));
  ASSERT_TRUE(testutil::Eventually([&] { return !hub.Current().chosen; }, 20s))
      << "nothing playing: removed";
  // echo adds the line feed.
  EXPECT_EQ(*base::ReadFile(dir.File("cmd")), "next\n");
  stop.Cancel();
  run.join();
  // finish cleared commands_ when the run ended.
  EXPECT_EQ(reader->Command("next").error().What(), "media reader is not running");
}

// A reader that stops taking its input never holds up a caller: once its input and the queue
// are full, a command is dropped with an error at once.
TEST_F(BuiltinTest, ACommandNeverWaitsForAReaderThatDoesNotRead) {
  // The child prints one reading and then sleeps without ever reading its input. Its pipe fills,
  // the writer blocks, and then the queue of kCommandQueue fills.
  const std::string path = script(
      "printf '%s\\n' '{\"title\":\"A\",\"artist\":\"X\",\"album\":\"L\",\"source\":\"S\","
      "\"state\":\"Playing\",\"position\":0,\"duration\":0}'\n"
      "exec sleep 600\n");
  auto reader = std::make_shared<Builtin>(
      hub, BuiltinOptions{.argv = {path}, .env = {}, .busPresent = bus}, clock);
  base::CancelSource stop;
  std::jthread run([&] { reader->Run(stop.Ctx()); });
  CancelOnExit guard{stop};
  ASSERT_TRUE(testutil::Eventually([&] { return hub.Current().chosen; }, 20s));

  // The pipe takes 64 KiB: far fewer commands than these fill it.
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::optional<base::Error> refused;
  // The loop ends at the first refusal. If a command blocked instead, done would never be set.
  std::jthread sender([&] {
    for (int i = 0; i < 1'000'000; ++i) {
      if (auto st = hub.Command("play_pause"); !st) {
        refused = st.error();
        break;
      }
      ++sent;
    }
    done = true;
  });
  const bool returned = testutil::Eventually([&] { return done.load(); }, 20s);
  // Killing the child makes a blocked write fail, so the sender can return and be joined.
  if (!returned) stop.Cancel();  // kills the reader, which ends a blocked write
  sender.join();
  ASSERT_TRUE(returned) << "a command blocked after " << sent << " were taken";
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->What(), "media reader is busy, the command was dropped");
  EXPECT_TRUE(refused->Is(base::ErrorKind::Busy));
  stop.Cancel();
}

// A throw in the reading loop still ends the run's writer and child, so nothing is left that
// would hold the program's shutdown, and commands are refused again.
TEST_F(BuiltinTest, AThrowInTheReadLoopStillEndsTheRun) {
  const std::string path = script(
      "printf '%s\\n' '{\"title\":\"A\",\"artist\":\"X\",\"album\":\"L\",\"source\":\"S\","
      "\"state\":\"Playing\",\"position\":0,\"duration\":0}'\n"
      "read x\n");
  // Every hub change throws, and the test relies on that throw leaving runOnce through the first
  // reading's Update, so only the cleanup struct ends the writer and the child.
  auto throws =
      hub.OnChange([](const Track&, bool) { throw std::runtime_error("listener failed"); });
  auto reader = std::make_shared<Builtin>(
      hub, BuiltinOptions{.argv = {path}, .env = {}, .busPresent = bus}, clock);
  base::CancelSource stop;
  std::atomic<bool> threw{false};
  std::jthread run([&] {
    try {
      reader->Run(stop.Ctx());
    } catch (const std::runtime_error&) {
      threw = true;
    }
  });
  CancelOnExit guard{stop};
  ASSERT_TRUE(testutil::Eventually([&] { return threw.load(); }, 20s));
  // The cleanup ran during the throw and cleared commands_.
  EXPECT_EQ(reader->Command("next").error().What(), "media reader is not running");
}

TEST_F(BuiltinTest, BacksOffOnTheClock) {
  StopLines lines;
  // Every run records itself; the second one stays up until it gets a line.
  const std::string path = script(
      "echo run >> \"$OUT/runs\"\n"
      "n=$(wc -l < \"$OUT/runs\")\n"
      "if [ \"$n\" = 2 ]; then read x; fi\n");
  Builtin reader(hub, {.argv = {path}, .env = {"OUT=" + dir.path()}, .busPresent = bus}, clock);
  base::CancelSource stop;
  std::jthread run([&] { reader.Run(stop.Ctx()); });
  CancelOnExit guard{stop};

  // A short run waits 4 s.
  ASSERT_TRUE(
      testutil::EventuallyCount([&] { return lines.Count(); }, 1, testutil::Reach::Exactly, 20s));
  EXPECT_EQ(lines.Last(), "media: reader stopped: media reader exited");
  // Advancing before Run is in Sleep would move the clock past a sleep that has not started yet.
  // The first run ended at once, so the wait is nextWait(2 s, 0) = 4 s.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(3999ms);
  EXPECT_EQ(runs(), 1u);
  clock.Advance(1ms);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return runs(); }, 2, testutil::Reach::Exactly, 20s));

  // The second run lasts 61 s on the clock, so the next wait is back at 2 s.
  clock.Advance(61s);
  // The command fails until the second run has set commands_. Once it is taken, the script's read
  // returns and the run ends.
  ASSERT_TRUE(testutil::Eventually([&] { return reader.Command("bye").has_value(); }, 20s));
  ASSERT_TRUE(
      testutil::EventuallyCount([&] { return lines.Count(); }, 2, testutil::Reach::Exactly, 20s));
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(1999ms);
  EXPECT_EQ(runs(), 2u);
  clock.Advance(1ms);
  // The third run is short, so the following waits double from 2 s: 4 s, then 8 s.
  ASSERT_TRUE(
      testutil::EventuallyCount([&] { return lines.Count(); }, 3, testutil::Reach::Exactly, 20s));

  // Then short runs again: 4 s, 8 s.
  for (auto wait : {4s, 8s}) {
    ASSERT_TRUE(clock.WaitForSleepers(1));
    const size_t before = runs();
    clock.Advance(wait - 1ms);
    EXPECT_EQ(runs(), before);
    clock.Advance(1ms);
    ASSERT_TRUE(testutil::EventuallyCount([&] { return runs(); }, before + 1,
                                          testutil::Reach::Exactly, 20s));
  }
  stop.Cancel();
}

TEST_F(BuiltinTest, RunEndings) {
  struct Row {
    const char* name;
    std::string body;  // empty: a program that does not exist
    std::string line;
  };
  // The expected ends are an error line, a line past the limit (end of input is never reached), a
  // plain exit that keeps the default result, and a Start failure.
  const std::vector<Row> rows = {
      {"error line", "printf '{\"error\":\"boom\"}\\n'; read x\n", "media: reader stopped: boom"},
      {"line over 16 MiB", "head -c 17000000 /dev/zero | tr '\\0' a; echo\n",
       "media: reader stopped: media reader line is longer than 16 MiB"},
      {"early exit", "exit 3\n", "media: reader stopped: media reader exited"},
      {"missing program", "",
       "media: reader stopped: start /nonexistent/reader: No such file or directory"},
  };
  for (const Row& r : rows) {
    StopLines lines;
    const std::string path = r.body.empty() ? "/nonexistent/reader" : script(r.body);
    Builtin reader(hub, {.argv = {path}, .env = {}, .busPresent = bus}, clock);
    base::CancelSource stop;
    std::jthread run([&] { reader.Run(stop.Ctx()); });
    CancelOnExit guard{stop};
    ASSERT_TRUE(
        testutil::EventuallyCount([&] { return lines.Count(); }, 1, testutil::Reach::Exactly, 20s))
        << r.name;
    EXPECT_EQ(lines.Last(), r.line) << r.name;
    // A sleeper means Run reached its backoff after logging, so the run ended before the cancel.
    ASSERT_TRUE(clock.WaitForSleepers(1)) << r.name;
    stop.Cancel();
  }
}

}  // namespace
}  // namespace vantorel::media
