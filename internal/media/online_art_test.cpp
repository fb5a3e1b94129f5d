/*
 * Tests the online cover lookup: the text helpers that normalise titles and artists, the choice
 * among search results, the lookup across two services, its caches, and the hub that shows the
 * found cover. Services answers iTunes- and Deezer-shaped searches and serves pictures on a
 * loopback server. Each test can swap its handlers, read its request log, or park every request
 * until release. FakeClock moves time only when a test steps it, covering the gap between lookups,
 * the hour before a failed song is retried and each lookup's deadline. Ended counts finished
 * lookups so a test can wait for each one before the next.
 */
#include "media/online_art.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "base/file.h"
#include "base/log.h"
#include "gfx/png.h"
#include "media/hub.h"
#include "testutil/eventually.h"
#include "testutil/http_server.h"
#include "testutil/local_time.h"
#include "testutil/temp_dir.h"

namespace vantorel::media {
namespace {

using namespace std::chrono_literals;

// Builds a playing track. The source defaults to "app"; some tests pass another source to show
// that the cache does not care which player asked.
Track song(std::string title, std::string artist, std::string album = "",
           std::string source = "app") {
  Track t;
  t.Title = std::move(title);
  t.Artist = std::move(artist);
  t.Album = std::move(album);
  t.Source = std::move(source);
  t.State = "Playing";
  return t;
}

TEST(OnlineText, Helpers) {
  struct Strip {
    std::string_view in, want;
  };
  for (const Strip& s : {
           // stripExtras drops bracketed parts, dash suffixes about remasters and edits, and
           // feat./FT credits, but keeps "- Part Two". "Dancing With Myself" becomes "Dancing", so
           // a word "With" cuts the title too.
           Strip{"Song (Live) [2011 Remaster]", "Song"},
           Strip{"Song - 2011 Remastered Version", "Song"},
           Strip{"Song - Radio Edit", "Song"},
           Strip{"Song - Part Two", "Song - Part Two"},
           Strip{"Song feat. Someone", "Song"},
           Strip{"Song FT Someone", "Song"},
           Strip{"Dancing With Myself", "Dancing"},
           Strip{"  Plain  ", "Plain"},
       }) {
    EXPECT_EQ(stripExtras(s.in), s.want) << s.in;
  }
  // normTitle strips extras, lowercases, and drops punctuation and spaces: "Don't Stop Me Now!"
  // becomes "dontstopmenow".
  EXPECT_EQ(normTitle("Song (Live) [2011 Remaster]"), "song");
  EXPECT_EQ(normTitle("Don't Stop Me Now!"), "dontstopmenow");
  // alnum keeps lowercased letters and digits of any script and drops spaces and dashes.
  EXPECT_EQ(alnum("Sigur Rós – Ágætis byrjun 1999"), "sigurróságætisbyrjun1999");
  EXPECT_EQ(alnum("Beyonce\xCC\x81"), "beyonce");  // a combining accent is dropped
  EXPECT_EQ(alnum("ΑΒΓ ٣"), "αβγ٣");               // Greek letters, an Arabic-Indic digit
  // normName spells "&" as "and" before reducing the name to letters and digits.
  EXPECT_EQ(normName("Simon & Garfunkel"), "simonandgarfunkel");

  struct First {
    std::string_view in, want;
  };
  for (const First& f : {
           // firstArtist cuts at "&", a comma, "feat.", a lone "x", "/" and ";", then trims. A
           // leading comma leaves the text whole, so an empty first part is never taken.
           First{"Artist A & Artist B", "Artist A"},
           First{"Artist A, Artist B", "Artist A"},
           First{"Artist A feat. Artist B", "Artist A"},
           First{"Artist A x Artist B", "Artist A"},
           First{"Artist A / Artist B; C", "Artist A"},
           First{",Leading", ",Leading"},
           First{"  Solo  ", "Solo"},
       }) {
    EXPECT_EQ(firstArtist(f.in), f.want) << f.in;
  }

  struct Same {
    std::string_view a, b;
    bool want;
  };
  // sameArtist accepts equal names or one name contained in the other. It refuses one-letter names
  // and an empty side.
  for (const Same& s : {Same{"artista", "artista", true}, Same{"artista", "theartistaband", true},
                        Same{"artistaandartistb", "artista", true}, Same{"a", "a", false},
                        Same{"artista", "", false}, Same{"artista", "other", false}}) {
    EXPECT_EQ(sameArtist(s.a, s.b), s.want) << s.a << " / " << s.b;
  }
}

TEST(OnlineText, BestCandidate) {
  const Track t = song("Song (Live) [2011 Remaster]", "Artist A & Artist B", "The Album");
  struct Row {
    const char* name;
    std::vector<candidate> cands;
    std::string want;  // the chosen art, or the error
  };
  // The track's title normalises to "song", its first artist is "Artist A" and its album is "The
  // Album". The rows show that an exact album beats another album, the first of equal scores wins,
  // and a contained album such as "The Album (Deluxe)" beats an unrelated one. Results without a
  // picture, or with another title or artist, are refused, and the error counts every result.
  const std::vector<Row> rows = {
      {"later exact album wins",
       {{"Song", "Artist A", "Other", "p1"}, {"Song", "Artist A", "The Album", "p2"}},
       "p2"},
      {"first of two exact albums",
       {{"Song", "Artist A", "The Album", "p1"}, {"Song", "Artist A", "The Album", "p2"}},
       "p1"},
      {"contained album beats unrelated",
       {{"Song", "The Artist A Band", "Unrelated", "p1"},
        {"Song", "Artist A and Artist B", "The Album (Deluxe)", "p2"}},
       "p2"},
      {"no picture or wrong title or artist",
       {{"Song", "Artist A", "The Album", ""},
        {"Other Song", "Artist A", "The Album", "p2"},
        {"Song", "Someone Else", "The Album", "p3"}},
       "no result matches the title and artist (3 results)"},
      {"nothing", {}, "no result matches the title and artist (0 results)"},
  };
  for (const Row& r : rows) {
    // best gives either the chosen candidate, whose art is compared, or an error, whose What()
    // text is compared.
    auto got = best(r.cands, t);
    EXPECT_EQ(got ? got->art : got.error().What(), r.want) << r.name;
  }
  // A track artist that normalises to one letter never matches.
  EXPECT_FALSE(best({{"Song", "X", "", "p"}}, song("Song", "X!")));
  // Without an album every acceptable result scores the same: the first wins.
  EXPECT_EQ(
      best({{"Song", "Artist", "A", "p1"}, {"Song", "Artist", "B", "p2"}}, song("Song", "Artist"))
          ->art,
      "p1");
}

// A 4x4 PNG with every channel 200, so it decodes as a real picture.
std::string pngBytes() {
  gfx::Image img(4, 4);
  for (auto& b : img.pix) b = 200;
  return *gfx::EncodePNGRGBA(img);
}

// Two search services and a picture host on 127.0.0.1; each answer can be replaced per test.
class Services {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // The routes are registered before Start. Each route forwards to call with its service name, and
  // the picture route takes any path under /pic/.
  Services() {
    auto& s = srv_.server();
    s.Get("/itunes/search",
          [this](const httplib::Request& q, httplib::Response& r) { call("itunes", q, r); });
    s.Get("/deezer/search",
          [this](const httplib::Request& q, httplib::Response& r) { call("deezer", q, r); });
    s.Get(R"(/pic/(.*))",
          [this](const httplib::Request& q, httplib::Response& r) { call("pic", q, r); });
    srv_.Start();
  }
  // Release comes first so that no server thread is still parked on cv_ when srv_, the last
  // member, stops during destruction.
  ~Services() { Release(); }

  void On(const std::string& name, Handler h) {
    std::lock_guard lk(m_);
    handlers_[name] = std::move(h);
  }
  // A copy of every request target, path and query, in arrival order.
  std::vector<std::string> Requests() {
    std::lock_guard lk(m_);
    return requests_;
  }
  // Holds every request until Release.
  void Hold() {
    std::lock_guard lk(m_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lk(m_);
      held_ = false;
    }
    cv_.notify_all();
  }
  std::string URL(const std::string& path) const { return srv_.URL(path); }
  // Both search URLs point at this server; the other options keep their defaults.
  OnlineArtOptions Options() const {
    OnlineArtOptions o;
    o.ITunesURL = URL("/itunes/search");
    o.DeezerURL = URL("/deezer/search");
    return o;
  }

 private:
  // The target is logged before the wait, so a test can see a held request arrive. The handler is
  // read after the wait, so a handler set while the request was held is the one that answers.
  void call(const std::string& name, const httplib::Request& q, httplib::Response& r) {
    Handler h;
    {
      std::unique_lock lk(m_);
      requests_.push_back(q.target);
      cv_.wait(lk, [&] { return !held_; });
      h = handlers_[name];
    }
    // A name with no handler, or one set to nullptr, gets an empty Handler from the map and
    // answers 404.
    if (h) {
      h(q, r);
    } else {
      r.status = 404;
    }
  }

  // m_ guards held_, handlers_ and requests_. cv_ wakes the requests parked while held_ is true.
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> requests_;
  // Last: it stops, and a request released late has been answered, before what it uses goes.
  testutil::LoopbackServer srv_;
};

// One iTunes-shaped result by Artist A on The Album, with art as its artworkUrl100.
std::string itunesAnswer(const std::string& art, const std::string& title = "Song") {
  return R"({"resultCount":1,"results":[{"trackName":")" + title +
         R"(","artistName":"Artist A","collectionName":"The Album","artworkUrl100":")" + art +
         R"("}]})";
}

// Answers iTunes' search for any song of Artist A with a picture named after the title.
Services::Handler anySongOfArtistA(Services& svc) {
  return [&svc](const httplib::Request& q, httplib::Response& r) {
    // The decoded term is "Artist A " followed by the title, as the query checked in the first
    // lookup test shows, so cutting that prefix leaves the title.
    const std::string title = q.get_param_value("term").substr(std::string("Artist A ").size());
    std::string file = title;
    // Spaces become underscores in the file name: "Song C" asks for "/pic/Song_C.png", and "Big 3"
    // gives a path containing "Big".
    std::replace(file.begin(), file.end(), ' ', '_');
    r.set_content(itunesAnswer(svc.URL("/pic/" + file + ".png"), title), "application/json");
  };
}

// Counts the lookups that ended and waits for them.
class Ended {
 public:
  // Each call of the returned callback counts one ended lookup. The callback captures this, so the
  // Ended must outlive the lookups it counts.
  std::function<void()> Callback() {
    return [this] {
      {
        std::lock_guard lk(m_);
        ++n_;
      }
      cv_.notify_all();
    };
  }
  bool WaitFor(size_t want) {
    std::unique_lock lk(m_);
    // Gives false if the count has not reached want within 10 seconds of real time, so a test
    // fails instead of hanging.
    return cv_.wait_for(lk, 10s, [&] { return n_ >= want; });
  }
  size_t Count() {
    std::lock_guard lk(m_);
    return n_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  size_t n_ = 0;
};

// The log quiet while a test makes thousands of lines.
struct QuietLog {
  QuietLog() { base::SetLogToStderr(false); }
  ~QuietLog() { base::SetLogToStderr(true); }
};

// n identical Deezer-shaped results, each by Artist A on The Album with art as cover_big.
std::string deezerAnswer(int n, const std::string& art, const std::string& title = "Song") {
  std::string items;
  for (int i = 0; i < n; ++i) {
    if (i > 0) items += ",";
    items += R"({"title":")" + title + R"(","artist":{"name":"Artist A"},)" +
             R"("album":{"title":"The Album","cover_big":")" + art + R"("}})";
  }
  return R"({"data":[)" + items + "]}";
}

TEST(OnlineArtLookup, JoinedErrorsQueriesAndPictureKinds) {
  Services svc;
  base::FakeClock clock;
  OnlineArt art(svc.Options(), clock);
  const Track t = song("Song (Live)", "Artist A & Artist B", "The Album");
  // The clock never advances in this test, so this deadline never passes.
  const auto deadline = clock.Mono() + 15s;

  svc.On("itunes", [](const httplib::Request&, httplib::Response& r) {
    r.status = 503;
    r.set_content("busy", "text/plain");
  });
  svc.On("deezer", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(deezerAnswer(3, "x", "Another Song"), "application/json");
  });
  auto res = art.lookup({}, deadline, t);
  ASSERT_FALSE(res);
  // Both services are asked, and their errors are joined in order with iTunes first. Deezer's 3
  // results are refused because they all carry another title.
  EXPECT_EQ(res.error().What(),
            "iTunes: HTTP 503; Deezer: no result matches the title and artist (3 results)");
  const auto reqs = svc.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // iTunes gets the first artist and the whole title, "(Live)" included. Deezer gets the first
  // artist and the stripped title, each quoted. Both ask for 25 results.
  EXPECT_EQ(reqs[0],
            "/itunes/search?entity=song&limit=25&media=music&term=Artist+A+Song+%28Live%29");
  EXPECT_EQ(reqs[1], "/deezer/search?limit=25&q=artist%3A%22Artist+A%22+track%3A%22Song%22");

  // iTunes points at a GIF: refused, and Deezer's PNG is taken instead.
  const std::string png = pngBytes();
  svc.On("itunes", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(itunesAnswer(svc.URL("/pic/100x100bb.gif")), "application/json");
  });
  svc.On("deezer", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(deezerAnswer(1, svc.URL("/pic/big.png")), "application/json");
  });
  svc.On("pic", [&](const httplib::Request& q, httplib::Response& r) {
    if (q.path.find(".gif") != std::string::npos) {
      r.set_content("GIF89a-------", "image/gif");
    } else {
      r.set_content(png, "image/png");
    }
  });
  res = art.lookup({}, deadline, t);
  ASSERT_TRUE(res) << res.error().What();
  EXPECT_EQ(res->from, "Deezer");
  EXPECT_EQ(*res->art, png);
  EXPECT_EQ(res->mime, "image/png");
  const auto all = svc.Requests();
  // In the second lookup, after its iTunes search at index 2, the picture fetched for iTunes'
  // answer asks for 600x600bb in place of the 100x100bb in the artwork URL.
  EXPECT_EQ(all[3], "/pic/600x600bb.gif") << "the 600-pixel picture is asked for";

  // The GIF error text, and a JSON answer that is not JSON.
  svc.On("deezer", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("{oops", "application/json");
  });
  res = art.lookup({}, deadline, t);
  ASSERT_FALSE(res);
  // rfind with position 0 only checks that the message starts with this prefix, because the
  // parser's own text follows "Deezer: ".
  EXPECT_EQ(
      res.error().What().rfind("iTunes picture: not a picture Studio can read (gif); Deezer: ", 0),
      0u)
      << res.error().What();
}

TEST(OnlineArtCache, PendingFoundAndMissing) {
  Services svc;
  base::FakeClock clock;
  OnlineArt art(svc.Options(), clock);
  const std::string png = pngBytes();
  svc.On("itunes", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(itunesAnswer(svc.URL("/pic/a.png")), "application/json");
  });
  svc.On("pic",
         [&](const httplib::Request&, httplib::Response& r) { r.set_content(png, "image/png"); });
  std::atomic<int> calls{0};
  auto cb = [&] { ++calls; };

  // Nothing to look up.
  EXPECT_FALSE(art.cover(cb, song("   ", "Artist A")).pending);
  EXPECT_FALSE(art.cover(cb, song("Song", "")).pending);
  EXPECT_TRUE(svc.Requests().empty());

  // While requests are held, the first lookup stays in flight as the clock moves.
  svc.Hold();
  const Track t = song("Song", "Artist A", "The Album", "one");
  EXPECT_TRUE(art.cover(cb, t).pending);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return svc.Requests().size(); }, 1));
  // Five seconds in, another player's call for the same song still reports pending. At seven
  // seconds the same call reports neither pending nor found, and no second lookup starts.
  clock.Advance(5s);
  EXPECT_TRUE(art.cover(cb, song("Song", "Artist A", "The Album", "another player")).pending);
  clock.Advance(2s);
  auto late = art.cover(cb, t);
  EXPECT_FALSE(late.pending);
  EXPECT_FALSE(late.found);
  svc.Release();
  ASSERT_TRUE(testutil::EventuallyCount([&] { return calls.load(); }, 1));
  EXPECT_EQ(svc.Requests().size(), 2u) << "one search and one picture: no second lookup";

  // The cover is cached per song, not per player: source "another player" finds the cover fetched
  // for source "one".
  auto hit = art.cover(cb, song("Song", "Artist A", "The Album", "another player"));
  EXPECT_TRUE(hit.found);
  EXPECT_EQ(hit.cover.from, "iTunes");
  EXPECT_EQ(hit.cover.mime, "image/png");
  EXPECT_EQ(hit.cover.hash.size(), 16u);

  // A different album is a different song; it fails on both services.
  svc.On("itunes", nullptr);
  std::vector<std::string> logs;
  std::mutex lm;
  // Only lines mentioning "online cover" are kept, and the listener is removed before the list is
  // read.
  const uint64_t id = base::AddLogListener([&](std::string_view s) {
    if (s.find("online cover") != std::string_view::npos) {
      std::lock_guard lk(lm);
      logs.emplace_back(s);
    }
  });
  const Track other = song("Song", "Artist A", "Live Album");
  EXPECT_TRUE(art.cover(cb, other).pending);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return calls.load(); }, 2));
  base::RemoveLogListener(id);
  {
    std::lock_guard lk(lm);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0],
              "media: no online cover for \"Song\" by Artist A: iTunes: HTTP 404; Deezer: HTTP 404 "
              "(using the player's picture)");
  }
  // The failure is remembered. At 59 minutes no request is made; at 60 minutes a new lookup
  // starts.
  const size_t before = svc.Requests().size();
  clock.Advance(59min);
  auto miss = art.cover(cb, other);
  EXPECT_FALSE(miss.pending || miss.found);
  EXPECT_EQ(svc.Requests().size(), before);
  clock.Advance(1min);
  EXPECT_TRUE(art.cover(cb, other).pending) << "a new lookup after an hour";
  ASSERT_TRUE(testutil::EventuallyCount([&] { return calls.load(); }, 3));
}

// Only the song shown now is looked up, one lookup at a time and none waiting behind it: a newer
// song cancels the running lookup, whose answer is then neither kept nor told.
TEST(OnlineArtCache, OnlyTheSongShownNowIsLookedUp) {
  Services svc;
  base::FakeClock clock;
  OnlineArt art(svc.Options(), clock);
  const std::string png = pngBytes();
  svc.On("itunes", anySongOfArtistA(svc));
  svc.On("pic",
         [&](const httplib::Request&, httplib::Response& r) { r.set_content(png, "image/png"); });
  auto searches = [&] {
    std::vector<std::string> out;
    for (const auto& r : svc.Requests()) {
      if (r.starts_with("/itunes/")) out.push_back(r.substr(r.find("Song")));
    }
    return out;
  };
  Ended a, b, c;
  svc.Hold();
  // A's search reaches the server and stays held there.
  EXPECT_TRUE(art.cover(a.Callback(), song("Song A", "Artist A")).pending);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return searches().size(); }, 1));
  // B takes A's place and C takes B's; the next lookup waits until a second after A's began, so
  // B, gone before, is never asked.
  EXPECT_TRUE(art.cover(b.Callback(), song("Song B", "Artist A")).pending);
  EXPECT_TRUE(art.cover(c.Callback(), song("Song C", "Artist A")).pending);
  // WaitForSleepers waits until a lookup sleeps on the fake clock, waiting out the gap.
  // AdvanceToNext jumps to its wake time and returns the step, which is kLookupGap.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(clock.AdvanceToNext(), OnlineArt::kLookupGap);
  // C's search reaches the server while A's is still held, so a superseded lookup does not block
  // the next one.
  ASSERT_TRUE(testutil::Eventually([&] { return searches().back() == "Song+C"; }));
  svc.Release();
  ASSERT_TRUE(c.WaitFor(1));
  // Only A and C were searched; B was replaced before its turn.
  EXPECT_EQ(searches(), std::vector<std::string>({"Song+A", "Song+C"}));
  EXPECT_TRUE(art.cover(nullptr, song("Song C", "Artist A")).found);
  // Neither A's callback nor B's ran.
  EXPECT_EQ(a.Count() + b.Count(), 0u);
  EXPECT_EQ(art.cached().missing, 0u) << "a cancelled lookup is no failure";
  // A's answer was dropped: asked for again, A is looked up again.
  EXPECT_TRUE(art.cover(a.Callback(), song("Song A", "Artist A")).pending);
  // The repeated lookup of A also waits out the gap after C's began.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.AdvanceToNext();
  ASSERT_TRUE(a.WaitFor(1));
  EXPECT_TRUE(art.cover(nullptr, song("Song A", "Artist A")).found);
  EXPECT_EQ(b.Count(), 0u);
}

// However many songs players invent, the caches keep their bounds: the oldest go first, a
// failed song is asked again after an hour, and the pictures kept stay within their bytes.
TEST(OnlineArtCache, TenThousandSongsStayWithinTheBounds) {
  QuietLog quiet;
  base::FakeClock clock;
  {
    // With no time left every lookup fails before it asks anyone.
    OnlineArtOptions o;
    o.ITunesURL = o.DeezerURL = "http://127.0.0.1:9";
    o.deadline = 0ms;
    OnlineArt art(o, clock);
    Ended ended;
    auto name = [](int i) { return song("Song " + std::to_string(i), "Artist A"); };
    for (int i = 0; i < 10'000; ++i) {
      // The clock is stepped by the gap before each call so that each lookup starts at least
      // kLookupGap after the previous one.
      clock.Advance(OnlineArt::kLookupGap);
      ASSERT_TRUE(art.cover(ended.Callback(), name(i)).pending) << i;
      ASSERT_TRUE(ended.WaitFor(i + 1)) << i;
    }
    // Failures kept are capped at kMaxMissing.
    EXPECT_EQ(art.cached().missing, OnlineArt::kMaxMissing);
    auto last = art.cover(nullptr, name(9'999));
    EXPECT_FALSE(last.pending || last.found) << "the newest failure is kept";
    clock.Advance(OnlineArt::kLookupGap);
    // name(0) was dropped as the oldest failure, so it is looked up again instead of being
    // reported missing.
    EXPECT_TRUE(art.cover(ended.Callback(), name(0)).pending) << "the oldest went";
    ASSERT_TRUE(ended.WaitFor(10'001));
    // An hour on, every failure kept is due again and goes with the next one.
    clock.Advance(OnlineArt::kRetryMissing);
    EXPECT_TRUE(art.cover(ended.Callback(), name(10'000)).pending);
    ASSERT_TRUE(ended.WaitFor(10'002));
    EXPECT_EQ(art.cached().missing, 1u);
  }

  // A second OnlineArt on the same clock, this time answered by a real server.
  Services svc;
  OnlineArt art(svc.Options(), clock);
  svc.On("itunes", anySongOfArtistA(svc));
  // A big song's picture is 1 MiB: a PNG's signature, then filler.
  const std::string png = pngBytes();
  svc.On("pic", [&](const httplib::Request& q, httplib::Response& r) {
    std::string pic = png;
    // resize keeps the encoded PNG bytes first and pads with 'p' up to 1 MiB.
    if (q.path.find("Big") != std::string::npos) pic.resize(1 << 20, 'p');
    r.set_content(pic, "image/png");
  });
  Ended ended;
  size_t n = 0;
  // Looks a song up and answers whether its cover was found (and not there before).
  auto lookUp = [&](const std::string& title) -> testing::AssertionResult {
    clock.Advance(OnlineArt::kLookupGap);
    if (!art.cover(ended.Callback(), song(title, "Artist A")).pending) {
      return testing::AssertionFailure() << title << " was not looked up";
    }
    // n counts every ended lookup so far, so each call waits for exactly one more.
    if (!ended.WaitFor(++n)) return testing::AssertionFailure() << title << " never ended";
    if (!art.cover(nullptr, song(title, "Artist A")).found) {
      return testing::AssertionFailure() << title << " was not found";
    }
    return testing::AssertionSuccess();
  };
  // 400 songs push the found cache to its cap, kMaxFound. "Song 99" is no longer cached, so lookUp
  // sees a new lookup start for it.
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(lookUp("Song " + std::to_string(i)));
  EXPECT_EQ(art.cached().found, OnlineArt::kMaxFound);
  ASSERT_TRUE(lookUp("Song 99")) << "the oldest went";
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(lookUp("Big " + std::to_string(i)));
  const auto kept = art.cached();
  // Forty 1 MiB pictures overflow kMaxFoundBytes. The kept bytes stay under the cap but within 2
  // MiB of it, and fewer than 40 entries remain.
  EXPECT_LE(kept.foundBytes, OnlineArt::kMaxFoundBytes);
  EXPECT_GT(kept.foundBytes, OnlineArt::kMaxFoundBytes - (2u << 20));
  EXPECT_LT(kept.found, 40u);
}

TEST(OnlineArtHub, TheShownTrackCarriesTheOnlineCover) {
  Services svc;
  base::FakeClock clock;
  const std::string png = pngBytes();
  svc.On("itunes", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(itunesAnswer(svc.URL("/pic/a.png")), "application/json");
  });
  svc.On("pic",
         [&](const httplib::Request&, httplib::Response& r) { r.set_content(png, "image/png"); });
  data::Store store(clock);
  Hub hub(store, clock);
  std::atomic<bool> on{false};
  // The second argument is asked whether online covers are on; here that flag starts false.
  hub.UseOnlineArt(std::make_shared<OnlineArt>(svc.Options(), clock), [&] { return on.load(); });
  std::mutex m;
  std::vector<std::string> froms;
  auto heard = hub.OnChange([&](const Track& t, bool) {
    std::lock_guard lk(m);
    froms.push_back(t.ArtFrom);
  });
  Track t = song("Song", "Artist A", "The Album");
  t.Artwork = std::make_shared<const std::string>("player picture");
  // The player's own picture is shown first, with an empty ArtFrom.
  hub.Update("builtin", 1, nullptr, t);
  EXPECT_EQ(hub.Current().track.ArtFrom, "");
  EXPECT_TRUE(svc.Requests().empty()) << "online covers off: no lookup";

  on = true;
  // Once the flag turns on, Current already shows the track as pending.
  EXPECT_TRUE(hub.Current().track.ArtPending);
  // Listeners hear the track again when the cover arrives, now with ArtFrom "iTunes".
  ASSERT_TRUE(testutil::Eventually([&] {
    std::lock_guard lk(m);
    return !froms.empty() && froms.back() == "iTunes";
  }));
  const Track cur = hub.Current().track;
  EXPECT_EQ(cur.ArtFrom, "iTunes");
  EXPECT_EQ(*cur.Artwork, png);
  EXPECT_FALSE(cur.ArtPending);
}

// The exit's order: the hub closes before a listener's owner goes (the API server is one). A
// lookup still running is cancelled; its answer, coming later, reaches no listener, and the
// hub's end still writes the day's diary.
TEST(OnlineArtHub, AnAnswerAfterTheCloseReachesNoListener) {
  Services svc;
  testutil::TempDir dir;
  base::FakeClock clock;
  clock.SetWall(testutil::LocalAt(2026, 3, 10));
  const std::string png = pngBytes();
  svc.On("itunes", anySongOfArtistA(svc));
  svc.On("pic",
         [&](const httplib::Request&, httplib::Response& r) { r.set_content(png, "image/png"); });
  data::Store store(clock);
  std::atomic<int> heard{0};
  {
    Hub hub(store, clock);
    hub.SetStatsDir(dir.path());
    hub.UseOnlineArt(std::make_shared<OnlineArt>(svc.Options(), clock), [] { return true; });
    // The listener writes through owner's pointer, and owner is destroyed right after Close, as a
    // listener's owner goes at exit.
    auto owner = std::make_unique<std::atomic<int>>(0);
    auto listening = hub.OnChange([o = owner.get(), &heard](const Track&, bool) {
      ++*o;
      ++heard;
    });
    svc.Hold();
    hub.Update("plugin:1", 2, nullptr, song("Song", "Artist A"));
    ASSERT_TRUE(testutil::EventuallyCount([&] { return svc.Requests().size(); }, 1));
    // A second update with the same song two seconds later is heard too, so heard is 2 before the
    // close.
    clock.Advance(2s);
    hub.Update("plugin:1", 2, nullptr, song("Song", "Artist A"));
    const int before = heard;
    EXPECT_EQ(before, 2);
    hub.Close();
    owner.reset();
    // The held search now completes after both the close and the end of owner.
    svc.Release();
    // Later changes reach the values alone.
    clock.Advance(1s);
    // After Close, Update and Tick still write the store, but they start no lookup and call no
    // listener.
    hub.Update("plugin:1", 2, nullptr, song("Song 2", "Artist A"));
    hub.Tick();
    EXPECT_EQ(store.Get("media.title")->AsString(), "Song 2");
    EXPECT_EQ(svc.Requests().size(), 1u) << "no lookup after the close";
    EXPECT_EQ(heard, before);
  }
  auto diary = base::ReadFile(dir.File("listening.json"));
  ASSERT_TRUE(diary) << "the hub's end writes the diary";
  auto doc = base::json::Parse(*diary);
  ASSERT_TRUE(doc) << *diary;
  // The diary, written when the hub goes out of scope, records 3 for Artist A, one for each of the
  // three updates.
  EXPECT_EQ(doc->Find("artists")->Find("Artist A")->AsDouble(), 3);
  EXPECT_EQ(heard, 2);
}

// A plug-in naming a new song by a new artist every second for 10,000 seconds, its texts as long
// as the hub keeps, with covers on: each new song supersedes the last one's lookup, and the
// diary and the lookup's caches keep their bounds.
TEST(OnlineArtHub, TenThousandSongsKeepTheDiaryAndCachesBounded) {
  QuietLog quiet;
  testutil::TempDir dir;
  base::FakeClock clock;
  clock.SetWall(testutil::LocalAt(2026, 3, 10, 3));
  data::Store store(clock);
  // No time for a lookup: each fails before asking anyone.
  OnlineArtOptions o;
  o.ITunesURL = o.DeezerURL = "http://127.0.0.1:9";
  o.deadline = 0ms;
  auto online = std::make_shared<OnlineArt>(o, clock);
  Hub hub(store, clock);
  hub.SetStatsDir(dir.path());
  hub.UseOnlineArt(online, [] { return true; });
  // Each title and artist is a distinct number followed by filler as long as kMaxTrackText, so
  // every update is a new song by a new artist.
  const std::string filler(Hub::kMaxTrackText, 'x');
  for (int i = 0; i < 10'000; ++i) {
    const std::string n = std::to_string(i);
    hub.Update("plugin:1", 2, nullptr, song(n + filler, n + filler));
    clock.Advance(1s);
  }
  hub.SaveStats();
  auto file = base::ReadFile(dir.File("listening.json"));
  ASSERT_TRUE(file);
  // The diary stays under 1 MiB and keeps exactly kMaxArtists artists.
  EXPECT_LT(file->size(), size_t(1) << 20);
  auto doc = base::json::Parse(*file);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Find("artists")->AsObject().size(), listening::kMaxArtists);
  const auto kept = online->cached();
  EXPECT_LE(kept.missing, OnlineArt::kMaxMissing);
  // With a zero deadline no lookup can succeed, so nothing is found.
  EXPECT_EQ(kept.found, 0u);
}

}  // namespace
}  // namespace vantorel::media
