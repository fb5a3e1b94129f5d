// Every door where JSON comes from outside parses it within one bound of values: a plug-in's
// requests, responses and events on the host's real pipe, a web source's page from a loopback
// server and an AI tool's hook payload. Past the bound each is refused in the bound's words with
// little memory spent; at the bound it is handled.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <mutex>

#include "base/json_outside.h"
#include "data/http_source.h"
#include "data/store.h"
#include "integ/ai.h"
#include "plugins/host.h"
#include "plugins/testing/fakes.h"
#include "plugins/testing/runtime_dir.h"
#include "proto/frames.h"
#include "testutil/eventually.h"
#include "testutil/http_server.h"
#include "testutil/resident.h"

namespace vantorel {
namespace {

namespace json = base::json;
using plugins::testing::Client;

constexpr size_t kMiB = 1u << 20;

// One door: its JSON is prefix, a list of zeros, suffix; fixed counts the values beside the
// zeros. send hands one such text to the door and tells what came of it.
struct door {
  const char* name;
  std::string prefix, suffix;
  size_t fixed;
  size_t bomb;  // the bytes of the refused text of zeros
  std::string refused, handled;
  std::function<std::string(const std::string& text)> send;
};

// prefix 0,0,... suffix with n zeros (n at least 1).
std::string zeros(const door& d, size_t n) {
  std::string s;
  s.reserve(d.prefix.size() + 2 * n + d.suffix.size());
  s += d.prefix;
  s += '0';
  for (size_t i = 1; i < n; ++i) s += ",0";
  s += d.suffix;
  return s;
}

class OutsideJSON : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<plugins::Host>(
        "1.0.0", store_, &hub_, [] { return device::Info{}; }, &engine_,
        [] { return std::vector<display::Scene>{}; }, plugins::Extras{}, clock_);
    host_->Start(root_.Ctx());
    page_.server().Get("/page", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lk(pageMu_);
      res.set_content(pageText_, "application/json");
    });
    page_.Start();
  }
  void TearDown() override {
    root_.Cancel();
    host_.reset();
  }

  // The texts of the activity lines logged since from lines.
  std::string linesSince(size_t from) {
    const auto log = host_->ActivityLog();
    std::string out;
    for (size_t i = from; i < log.size(); ++i) out += (out.empty() ? "" : "; ") + log[i].Text;
    return out;
  }
  void closeAll(Client& c) {
    c.Close();
    ASSERT_TRUE(testutil::Eventually([&] { return host_->Sessions().empty(); }));
  }

  plugins::testing::RuntimeDir rt_;
  base::FakeClock clock_;
  data::Store store_{clock_};
  plugins::testing::FakeEngine engine_;
  plugins::testing::FakeHub hub_;
  base::CancelSource root_;
  std::unique_ptr<plugins::Host> host_;
  testutil::LoopbackServer page_;
  std::mutex pageMu_;
  std::string pageText_;
  int sources_ = 0;
};

TEST_F(OutsideJSON, EveryDoorRefusesPastTheValueBound) {
  const std::string bound = json::TooManyValues();
  integ::AI ai(
      store_, nullptr, [] { return integ::AIOptions{}; }, clock_);
  const door doors[] = {
      {"plug-in request", R"({"id":7,"command":"values.get","parameters":{"keys":["-"],"pad":[)",
       "]}}", 7, 32 * kMiB,
       R"({"error":")" + bound + R"(","id":0,"status":"error"} request refused: )" + bound,
       R"({"id":7,"result":{},"status":"ok"} )",
       [&](const std::string& text) {
         auto c = Client::Dial();
         const size_t from = host_->ActivityLog().size();
         c.SendUncopied(proto::kRequest, text);
         const std::string answer = c.Next(proto::kResponse);
         const std::string lines = linesSince(from);
         closeAll(c);
         return answer + " " + lines;
       }},
      {"plug-in event", R"({"event":"vantorel.values","values":{"custom.ev":1},"pad":[)", "]}", 5,
       32 * kMiB, "event dropped: " + bound + " stored: no", " stored: yes",
       [&](const std::string& text) {
         store_.DeletePrefix("");
         auto c = Client::Dial();
         const size_t from = host_->ActivityLog().size();
         c.SendUncopied(proto::kEvent, text);
         c.Sync();
         const std::string out =
             linesSince(from) + " stored: " + (store_.Get("custom.ev").has_value() ? "yes" : "no");
         closeAll(c);
         return out;
       }},
      {"plug-in response",
       R"({"id":1,"status":"ok","result":{"track":{"title":"t","state":"Playing"},"pad":[)", "]}}",
       8, 32 * kMiB, "response dropped: " + bound, "track t",
       [&](const std::string& text) {
         auto c = Client::Dial();
         c.Hello(R"({"app":"TolvaquinMusicPlugin"})");
         // The host asks a media plug-in for its track at once: this is the answer.
         const auto asked = json::Parse(c.Next(proto::kRequest));
         EXPECT_TRUE(asked && asked->Find("id") != nullptr && *asked->Find("id") == json::Value(1));
         const size_t from = host_->ActivityLog().size();
         c.SendUncopied(proto::kResponse, text);
         c.Sync();
         std::string out = linesSince(from);
         if (out.empty() &&
             testutil::Eventually([&] { return hub_.Current().track.Title == "t"; })) {
           out = "track t";
         }
         closeAll(c);
         return out;
       }},
      {"web-source page", R"({"v":1,"pad":[)", "]}", 3, 4 * kMiB, bound + " v: none", " v: 1",
       [&](const std::string& text) {
         {
           std::lock_guard lk(pageMu_);
           pageText_ = text;
         }
         data::HTTPSource src;
         src.ID = "s" + std::to_string(++sources_);
         src.URL = page_.URL("/page");
         src.Interval = 60;
         src.Fields = {{"v", "v"}};
         src.Enabled = true;
         const std::string prefix = "custom." + src.ID + ".";
         base::CancelSource stop;
         std::jthread task([&] { data::RunHTTPSource(stop.Ctx(), store_, src, clock_); });
         EXPECT_TRUE(
             testutil::Eventually([&] { return store_.Get(prefix + "_error").has_value(); }));
         stop.Cancel();
         task.join();
         const auto err = store_.Get(prefix + "_error");
         const auto v = store_.Get(prefix + "v");
         {
           std::lock_guard lk(pageMu_);
           pageText_.clear();
           pageText_.shrink_to_fit();
         }
         return (err && err->IsString() ? err->AsString() : "?") +
                " v: " + (v ? json::Encode(*v) : "none");
       }},
      {"AI hook payload", R"({"session_id":"s","hook_event_name":"UserPromptSubmit","pad":[)", "]}",
       4, 2 * kMiB, bound, "ok",
       [&](const std::string& text) {
         auto st = ai.HookEvent("Claude Code", text);
         return st ? std::string("ok") : st.error().What();
       }},
  };
  for (const auto& d : doors) {
    SCOPED_TRACE(d.name);
    // At the bound, and one value past it.
    EXPECT_EQ(d.send(zeros(d, json::kMaxOutsideValues - d.fixed)), d.handled);
    EXPECT_EQ(d.send(zeros(d, json::kMaxOutsideValues - d.fixed + 1)), d.refused);
    // A text of zeros of the door's size: refused, with its own copy and little beside it
    // (parsed whole, 32 MiB of zeros takes about 800 MB).
    const std::string bomb = zeros(d, (d.bomb - d.prefix.size() - d.suffix.size()) / 2);
    ASSERT_LE(bomb.size(), d.bomb);
    const bool peaks = testutil::resetPeak();
    const size_t before = testutil::resident().now;
    EXPECT_EQ(d.send(bomb), d.refused);
    if (peaks) {
      EXPECT_LT(testutil::resident().peak, before + bomb.size() + 32 * kMiB);
    }
  }
}

}  // namespace
}  // namespace vantorel
