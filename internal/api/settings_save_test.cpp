// Routes that change settings on a data folder whose settings file cannot be written: each one
// answers the save's error, and the settings in memory and on disk stay as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/testing/fixture.h"
#include "api/testing/json.h"
#include "config/config.h"
#include "office/office.h"
#include "timer/timer.h"

namespace vantorel::api {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using testing::errorOf;
using testing::Fixture;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SettingsRoutes, AFailedSaveIsAnsweredAndChangesNothing) {
  testutil::TempDir dir;
  base::FakeClock clock;
  data::Store values;
  timer::Timer timer{values, nullptr, dir.File("timer.json"), clock};
  office::Office office{values, dir.File("office.json"), clock};
  office.SetProbe({});
  Fixture::Options o{.engine = false};
  o.extra.Timer = &timer;
  o.extra.Office = &office;
  Fixture f(o);

  // Each route with a change, and a second change that differs from the first.
  const struct {
    std::string path;
    std::string body;
    std::string other;
  } routes[] = {
      {"/api/settings", R"({"port":47999,"drive":"E:"})", R"({"port":47000,"drive":"F:"})"},
      {"/api/ai/settings", R"({"popups":false,"switchToAI":true,"doneSeconds":5})", "{}"},
      {"/api/messages/settings", R"({"enabled":true,"quiet":true})", "{}"},
      {"/api/rotation", R"({"rotation":[{"kind":"scene","id":"abc"}],"autoRotate":30})", "{}"},
      {"/api/bindings", R"({"bindings":[{"action":"next","kind":"pad","key":3,"state":1}]})",
       R"({"bindings":[]})"},
      {"/api/email", R"({"accounts":[{"name":"Work","host":"imap.example.org","user":"me"}]})",
       R"({"accounts":[]})"},
      {"/api/timer", R"({"noSound":true,"noSwitch":true})", R"({"noSound":false})"},
      {"/api/saver", R"({"on":true,"after":12,"pick":"saver-rain"})", R"({"after":40})"},
      {"/api/office", R"({"noSwitch":true})", R"({"noSwitch":false})"},
      {"/api/notes/settings", R"({"source":"both","cycle":30})", R"({"source":"studio"})"},
      {"/api/lab/result", R"({"test":"stay","ok":true})", R"({"test":"stay","ok":false})"},
  };

  // Every route takes its change while the file can be written.
  const config::Config start = f.cfg->Get();
  for (const auto& r : routes) {
    SCOPED_TRACE(r.path);
    auto ok = f.Post(r.path, r.body);
    EXPECT_EQ(ok.status, 200) << ok.body;
  }
  const config::Config changed = f.cfg->Get();
  EXPECT_NE(config::EncodeConfig(changed), config::EncodeConfig(start));

  // A folder in the temporary file's place makes every save fail, for root too.
  const std::string data = f.cfg->Dir;
  fs::create_directories(data + "/config.json.tmp/x");
  // Other callers still keep their change for the next save.
  EXPECT_FALSE(f.cfg->Update([](config::Config& c) { c.lastScene = "kept"; }));
  const config::Config before = f.cfg->Get();
  const std::string onDisk = fileText(data + "/config.json");

  std::string first;
  for (const auto& r : routes) {
    SCOPED_TRACE(r.path);
    auto bad = f.Post(r.path, r.other);
    EXPECT_EQ(bad.status, 400) << bad.body;
    const std::string err = errorOf(bad);
    EXPECT_FALSE(err.empty()) << bad.body;
    if (first.empty()) first = err;
    EXPECT_EQ(err, first) << "every route answers the save's own error";
    EXPECT_EQ(config::EncodeConfig(f.cfg->Get()), config::EncodeConfig(before));
    EXPECT_EQ(fileText(data + "/config.json"), onDisk);
  }
}

}  // namespace
}  // namespace vantorel::api
