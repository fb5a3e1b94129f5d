/*
 * Tests the weather fetcher against a loopback HTTP server that answers both the forecast and the
 * geocoding paths. A fake clock lets refresh and retry spacing be stepped exactly. Under m_, the
 * server's handlers record each request's target and the fake time it arrived, then notify cv_ so
 * tests can wait for a given number of requests. A mode switch makes the forecast handler answer
 * with the fixture, fail with 503, or block until release(). That lets a test reconfigure or
 * cancel while a fetch is in flight. Tests check the exact query text, the config's JSON form,
 * what is published to the store, timing, and geocode parsing.
 */
#include "data/weather.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "data/testing/task_thread.h"
#include "testutil/http_server.h"

namespace vantorel::data {
namespace {

namespace json = base::json;
using namespace std::chrono_literals;

// One current reading and one day. The fixture's 21.35 temperature is published as 21.4.
constexpr const char* kForecast = R"({"utc_offset_seconds":0,
  "current":{"temperature_2m":21.35,"relative_humidity_2m":64,"weather_code":3,"is_day":1},
  "daily":{"time":["2023-11-14"],"temperature_2m_max":[14.26],"precipitation_probability_max":[30]}})";

TEST(WeatherQuery, ExactText) {
  // Fields shared by every case. The expected text lists the keys in alphabetical order, so unit
  // keys fall between longitude and wind_speed_unit.
  const std::string common =
      "current=temperature_2m%2Capparent_temperature%2Crelative_humidity_2m%2Cweather_code%2C"
      "is_day%2Ccloud_cover%2Cpressure_msl%2Cwind_speed_10m%2Cwind_direction_10m%2C"
      "wind_gusts_10m%2Cuv_index%2Cvisibility%2Cdew_point_2m%2Cprecipitation"
      "&daily=temperature_2m_max%2Ctemperature_2m_min%2Cprecipitation_probability_max%2C"
      "precipitation_sum%2Csunrise%2Csunset%2Cuv_index_max%2Cdaylight_duration"
      "&forecast_days=2"
      "&hourly=temperature_2m%2Cprecipitation_probability%2Cweather_code%2Cis_day%2Cuv_index";
  struct Case {
    double lat, lon;
    const char* units;
    std::string want;
  };
  // "Imperial" with a capital gives the metric query, so only the exact "imperial" adds the unit
  // keys. Coordinates are written with four decimals: -33.86882 becomes -33.8688 and 151.20929
  // becomes 151.2093. An empty units string also gives metric.
  const Case cases[] = {
      {52.52, 13.41, "metric", common + "&latitude=52.5200&longitude=13.4100&timezone=auto"},
      {52.52, 13.41, "Imperial", common + "&latitude=52.5200&longitude=13.4100&timezone=auto"},
      {-33.86882, 151.20929, "imperial",
       common + "&latitude=-33.8688&longitude=151.2093&precipitation_unit=inch"
                "&temperature_unit=fahrenheit&timezone=auto&wind_speed_unit=mph"},
      {0, 10, "", common + "&latitude=0.0000&longitude=10.0000&timezone=auto"},
  };
  for (const auto& c : cases) {
    WeatherConfig cfg;
    cfg.lat = c.lat;
    cfg.lon = c.lon;
    cfg.units = c.units;
    // A city is set in every case, and none of the expected queries contains it.
    cfg.city = "never sent";
    EXPECT_EQ(base::FormEncode(weatherQuery(cfg)), c.want) << c.units;
  }
}

TEST(WeatherConfigRecord, JSONForm) {
  WeatherConfig c;
  EXPECT_EQ(json::Encode(c.ToJSON()),
            R"({"enabled":false,"city":"","lat":0,"lon":0,"units":"metric"})");
  WeatherConfig back;
  // A full round trip: every field read in is written back unchanged, including the non-ASCII
  // city.
  ASSERT_TRUE(WeatherConfigFromJSON(
      *json::Parse(R"({"enabled":true,"city":"Köln","lat":50.94,"lon":6.96,"units":"imperial"})"),
      "weather", back));
  EXPECT_EQ(json::Encode(back.ToJSON()),
            R"({"enabled":true,"city":"Köln","lat":50.94,"lon":6.96,"units":"imperial"})");
  // A string where a number belongs fails, and the error names the full path "weather.lat".
  auto bad = WeatherConfigFromJSON(*json::Parse(R"({"lat":"north"})"), "weather", back);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().What().find("weather.lat"), std::string::npos);
}

// Runs the weather loop on a thread of its own.
class Running : public testing::TaskThread {
 public:
  // The lambda receives the thread's context, so stopping the TaskThread cancels Run.
  explicit Running(Weather& w) : TaskThread([&w](const base::Context& ctx) { w.Run(ctx); }) {}
};

class WeatherTest : public ::testing::Test {
 protected:
  // kFixture answers with kForecast, kUnavailable answers 503, and kHold blocks the handler until
  // release().
  enum Mode { kFixture, kUnavailable, kHold };

  void SetUp() override {
    auto& s = srv_.server();
    s.Get("/v1/forecast", [this](const httplib::Request& req, httplib::Response& res) {
      // The lock is held across recording and the hold. cv_.wait releases it while blocked, so the
      // test thread can still call release(), setMode and the wait helpers.
      std::unique_lock lk(m_);
      targets_.push_back(req.target);
      // The time comes from the fake clock, so gap() measures simulated time, not real time.
      times_.push_back(clock_.Now());
      cv_.notify_all();
      // The mode is read once per request. A held request answers from the else branch, so it
      // sends the fixture whatever the mode is by the time it is released.
      const Mode mode = mode_;
      if (mode == kHold) {
        held_ = true;
        cv_.wait(lk, [&] { return released_; });
      }
      lk.unlock();
      if (mode == kUnavailable) {
        res.status = 503;
        // 3u << 20 is 3,145,728 bytes of filler. The test expects only the status line in
        // weather.error.
        res.set_content(std::string(3u << 20, 'x'), "text/plain");
      } else {
        res.set_content(kForecast, "application/json");
      }
    });
    s.Get("/v1/search", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lk(m_);
        search_targets_.push_back(req.target);
      }
      // Each name picks a reply shape: two results with one missing admin1, a wrong-typed
      // latitude, a non-JSON body, or an object with no results key.
      const std::string name = req.get_param_value("name");
      if (name == "Berlin") {
        res.status = 404;  // the status plays no part
        res.set_content(R"({"results":[{"id":1,"name":"Berlin","country":"Germany",)"
                        R"("admin1":"Land Berlin","latitude":52.52437,"longitude":13.41053},)"
                        R"({"name":"Berlin","country":"United States","latitude":44.46867,)"
                        R"("longitude":-71.18508}],"generationtime_ms":0.7})",
                        "application/json");
      } else if (name == "bad") {
        res.set_content(R"({"results":[{"latitude":"north"}]})", "application/json");
      } else if (name == "html") {
        res.set_content("<html></html>", "text/html");
      } else {
        res.set_content(R"({"generationtime_ms":0.4})", "application/json");
      }
    });
    srv_.Start();
    // Both services point at the same server; the request path tells them apart.
    services_.forecast = srv_.URL();
    services_.geocode = srv_.URL();
  }
  // Releases any handler still held, for example after a cancelled fetch, so the server can stop.
  // srv_ is declared last, so it is destroyed before the m_ and cv_ its handlers use.
  void TearDown() override { release(); }

  void release() {
    std::lock_guard lk(m_);
    released_ = true;
    cv_.notify_all();
  }
  void setMode(Mode m) {
    std::lock_guard lk(m_);
    mode_ = m;
  }
  void waitRequests(size_t n) {
    std::unique_lock lk(m_);
    ASSERT_TRUE(cv_.wait_for(lk, 20s, [&] { return times_.size() >= n; })) << n;
  }
  void waitHeld() {
    std::unique_lock lk(m_);
    ASSERT_TRUE(cv_.wait_for(lk, 20s, [&] { return held_; }));
  }
  size_t requests() {
    std::lock_guard lk(m_);
    return times_.size();
  }
  // i must be at least 1. times_.at throws when either index is out of range.
  base::Duration gap(size_t i) {
    std::lock_guard lk(m_);
    return times_.at(i) - times_.at(i - 1);
  }
  // After request n the task publishes and sleeps again; the sleeper of the round before left
  // before sending the request, so this sees the new sleep.
  void settle(size_t n) {
    waitRequests(n);
    ASSERT_TRUE(clock_.WaitForSleepers(1));
  }

  WeatherConfig place(double lat, double lon) {
    WeatherConfig c;
    c.enabled = true;
    c.city = "Berlin";
    c.lat = lat;
    c.lon = lon;
    return c;
  }

  base::FakeClock clock_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> targets_;
  std::vector<std::string> search_targets_;
  std::vector<base::WallTime> times_;
  Mode mode_ = kFixture;
  bool held_ = false;
  bool released_ = false;
  WeatherServices services_;
  testutil::LoopbackServer srv_;
};

TEST_F(WeatherTest, NothingAtZeroZeroThenFetchOnConfigure) {
  Store store(clock_);
  // Latitude 0 and longitude 0 together count as no place. The test expects no request and an
  // empty store.
  auto w = NewWeather(store, place(0, 0), services_, clock_);
  Running run(*w);
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(store.Snapshot().empty());

  WeatherConfig off = place(52.52, 13.41);
  off.enabled = false;
  w->Configure(off);
  // Ten simulated minutes pass while the config is disabled, and still no request arrives: the
  // first request seen is for (0, 10).
  clock_.Advance(10min);
  w->Configure(place(0, 10));
  settle(1);
  {
    std::lock_guard lk(m_);
    EXPECT_EQ(targets_[0], "/v1/forecast?" + base::FormEncode(weatherQuery(place(0, 10))));
  }
  auto temp = store.Snapshot().at("weather.temp");
  // 21.35 from the fixture, rounded to one decimal.
  EXPECT_EQ(temp.value.AsDouble(), 21.4);
  EXPECT_EQ(temp.source, "weather");
  EXPECT_EQ(temp.label, "Temperature");
  EXPECT_EQ(temp.unit, "°");
  EXPECT_EQ(store.Snapshot().at("weather.rain").label, "Rain chance today");
  EXPECT_EQ(store.Snapshot().at("weather.code").label, "");
  // An empty error after a successful fetch.
  EXPECT_EQ(store.Get("weather.error")->AsString(), "");
  EXPECT_EQ(store.Get("weather.city")->AsString(), "Berlin");
}

TEST_F(WeatherTest, FailureRetriesAfterTwoMinutesAndKeepsValues) {
  Store store(clock_);
  auto w = NewWeather(store, place(52.52, 13.41), services_, clock_);
  Running run(*w);
  settle(1);
  EXPECT_EQ(store.Get("weather.error")->AsString(), "");

  setMode(kUnavailable);
  // One millisecond short of the regular 10-minute refresh, nothing has been sent. The next
  // millisecond triggers the request.
  clock_.Advance(10min - 1ms);
  EXPECT_EQ(requests(), 1u);
  clock_.Advance(1ms);
  settle(2);
  EXPECT_EQ(gap(1), 10min);
  EXPECT_EQ(store.Get("weather.error")->AsString(),
            "weather service answered 503 Service Unavailable");
  // A failed fetch sets weather.error but leaves the last good values in place.
  EXPECT_EQ(store.Get("weather.temp")->AsDouble(), 21.4);

  setMode(kFixture);
  // After a failure the retry comes after 2 minutes, not 10, and a success clears the error again.
  clock_.Advance(2min - 1ms);
  EXPECT_EQ(requests(), 2u);
  clock_.Advance(1ms);
  settle(3);
  EXPECT_EQ(gap(2), 2min);
  EXPECT_EQ(store.Get("weather.error")->AsString(), "");
}

TEST_F(WeatherTest, ConfigureDuringAFetchCausesExactlyOneMore) {
  Store store(clock_);
  setMode(kHold);
  auto w = NewWeather(store, place(52.52, 13.41), services_, clock_);
  Running run(*w);
  waitHeld();
  // Two configurations arrive while the first fetch is held. They lead to a single further
  // request, and it uses the later place (48.85).
  w->Configure(place(48.14, 11.58));
  w->Configure(place(48.85, 2.35));
  setMode(kFixture);
  release();
  settle(2);
  // Zero simulated time passes between the held fetch and the follow-up, so the follow-up is sent
  // at once.
  EXPECT_EQ(gap(1), 0min);
  {
    std::lock_guard lk(m_);
    EXPECT_NE(targets_[1].find("latitude=48.8500"), std::string::npos) << targets_[1];
  }
  // No token is left: the next fetch is the regular one, 10 minutes on.
  clock_.Advance(10min);
  settle(3);
  EXPECT_EQ(gap(2), 10min);
}

TEST_F(WeatherTest, CancelledFetchPublishesNothing) {
  Store store(clock_);
  setMode(kHold);
  auto w = NewWeather(store, place(52.52, 13.41), services_, clock_);
  Running run(*w);
  waitHeld();
  // Stopping cancels the context while the server still holds the request. Nothing is published,
  // not even an error.
  run.Stop();
  EXPECT_TRUE(store.Snapshot().empty());
}

TEST_F(WeatherTest, Geocode) {
  auto found = Geocode(base::Context(), "Berlin", services_);
  ASSERT_TRUE(found) << found.error().What();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0], (GeoResult{"Berlin", "Germany", "Land Berlin", 52.52437, 13.41053}));
  EXPECT_EQ((*found)[1].Admin, "");
  EXPECT_EQ(json::Encode((*found)[0].ToJSON()),
            R"({"name":"Berlin","country":"Germany","admin1":"Land Berlin",)"
            R"("latitude":52.52437,"longitude":13.41053})");

  // A reply without a results key is an empty list, not an error.
  auto none = Geocode(base::Context(), "São Paulo, BR", services_);
  ASSERT_TRUE(none) << none.error().What();
  EXPECT_TRUE(none->empty());

  {
    std::lock_guard lk(m_);
    // count=6, format=json and language=en are fixed. The name is UTF-8 percent-encoded, with a
    // space as '+' and a comma as %2C.
    EXPECT_EQ(search_targets_.back(),
              "/v1/search?count=6&format=json&language=en&name=S%C3%A3o+Paulo%2C+BR");
  }
  struct Case {
    const char* name;
    const char* want;
  };
  // Each entry is a substring of the expected error: a type error located by its JSON path, and
  // the parser's error for HTML.
  const Case errors[] = {{"bad", "results[0].latitude: expected a number"},
                         {"html", "invalid character '<'"}};
  for (const auto& c : errors) {
    auto r = Geocode(base::Context(), c.name, services_);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().What().find(c.want), std::string::npos) << r.error().What();
  }
  WeatherServices nowhere;
  // An ftp scheme cannot be requested, so Geocode fails.
  nowhere.geocode = "ftp://127.0.0.1";
  EXPECT_FALSE(Geocode(base::Context(), "Berlin", nowhere));
}

}  // namespace
}  // namespace vantorel::data
