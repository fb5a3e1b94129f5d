// The pad link under test: a Manager on a fake clock, its listeners recorded, and the fake pad on
// a pseudo-terminal found through a fake sysfs tree. Shared by the Manager's test files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "device/manager.h"
#include "testutil/eventually.h"
#include "testutil/fake_pad.h"
#include "testutil/temp_dir.h"

namespace vantorel::device {

// Reaches the reply queue, which nothing public shows.
struct ManagerPeer {
  static size_t Replies(Manager& m) { return m.replies_.Size(); }
  static std::optional<std::string> TakeReply(Manager& m, char code) {
    return m.waitReply(base::Context{}, code, base::Duration(0));
  }
  // Writers that hold their session's port and wait for the one before them.
  static int WaitingWriters(Manager& m) { return m.write_waiting_.load(); }
};

namespace testfix {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program's port as the pad sees it: every write and every read that was acted on is told
// to the pad, so a test knows when nothing is on its way (FakePad::Settled).
class toldPort : public Port {
 public:
  toldPort(std::shared_ptr<Port> real, testutil::FakePad& pad, uint64_t gen)
      : real_(std::move(real)), pad_(pad), gen_(gen) {}
  // One reader per port: a new read means the reader is done with what the last one gave.
  IOResult Read(char* b, size_t n) override {
    pad_.ProgramHandled(gen_, std::exchange(held_, 0));
    IOResult r = real_->Read(b, n);
    held_ = r.n;
    return r;
  }
  IOResult Write(std::string_view bytes) override {
    pad_.ProgramWriting(gen_, bytes.size());
    IOResult r = real_->Write(bytes);
    pad_.ProgramWrote(gen_, bytes.size(), r.n);
    return r;
  }
  base::Status Close() override { return real_->Close(); }

 private:
  std::shared_ptr<Port> real_;
  testutil::FakePad& pad_;
  const uint64_t gen_;
  size_t held_ = 0;
};

class PadLinkFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (runner_.joinable()) {
      cancel_.Cancel();
      runner_.join();
    }
  }

  std::string Dev() {
    std::filesystem::create_directories(tmp_.File("dev"));
    return tmp_.File("dev");
  }
  std::string PortName() { return tmp_.File("dev/ttyACM0"); }

  // A pad whose port is found through a fake sysfs tree.
  void MakePad(testutil::PadModel model = {}) {
    pad_ = std::make_unique<testutil::FakePad>(Dev(), model, &clock_);
    testutil::AddSysTty(tmp_.File("sys"), "ttyACM0", "303a");
  }

  Options Found() {
    Options o;
    o.FindPorts = [this] { return FindPorts({tmp_.File("sys"), tmp_.File("dev")}); };
    return o;
  }

  // Starts Run; hooks, when given, are in place before the first pass.
  void Start(Options o, AppLink app = {}) {
    o.Clock = &clock_;
    if (pad_) {
      auto open = std::move(o.OpenPort);
      if (!open) open = [](const std::string& n) { return OpenPort(n); };
      o.OpenPort = [this, open = std::move(open)](
                       const std::string& n) -> base::Result<std::shared_ptr<Port>> {
        // The open flushes the port: what the last session wrote reaches the pad first, or
        // it would count as on its way for ever.
        pad_->WaitProgramBytesRead();
        const uint64_t gen = pad_->Generation();
        auto p = open(n);
        if (!p) return p;
        return std::shared_ptr<Port>(std::make_shared<toldPort>(std::move(*p), *pad_, gen));
      };
    }
    // The machine's own drives stay out of these tests.
    if (!o.FindDrive) o.FindDrive = [](const std::string&) { return std::string(); };
    o.Logf = [this](std::string_view l) {
      std::lock_guard lk(mu_);
      logs_.emplace_back(l);
    };
    m_ = New(std::move(o));
    heard_.push_back(m_->OnInfo([this](const Info& i) {
      std::lock_guard lk(mu_);
      infos_.push_back(i);
    }));
    heard_.push_back(m_->OnKey([this](int64_t k, int64_t s) {
      std::lock_guard lk(mu_);
      keys_.emplace_back(k, s);
    }));
    heard_.push_back(m_->OnLine([this](const std::string& d, const std::string& t) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(d, t);
      if (d == "tx") tx_at_.push_back(clock_.Mono());
    }));
    if (app.Via || app.Dial || app.Running) m_->SetAppLink(std::move(app));
    runner_ = std::jthread([this] { m_->Run(cancel_.Ctx()); });
  }

  // Lets the link run until pred holds, moving the fake clock to the next sleeper's deadline
  // each time the link has done all it can at the present time: a task sleeps on the clock, no
  // sleep began or ended since pred was last looked at, and nothing is on its way between the
  // pad and the program. A reply on its way is so never overtaken by a time-out, and the clock
  // takes one step per wake-up however long the waits are, so a slow machine only makes each
  // step slower. Traffic the pad does not see (the companion app's) is over before a pump.
  bool Pump(const std::function<bool()>& pred) {
    const auto end = Clock::now() + 20s;
    for (;;) {
      const uint64_t turns = clock_.Turns();
      if (pred()) return true;
      if (Clock::now() > end) return false;
      if (!pad_ || pad_->Settled()) clock_.AdvanceToNext(turns);
      std::this_thread::sleep_for(200us);
    }
  }
  // Pumps until count() equals want (or reaches it); a failure says the count it saw last.
  ::testing::AssertionResult PumpCount(const std::function<size_t()>& count, size_t want,
                                       testutil::Reach reach) {
    size_t seen = 0;
    if (Pump([&] {
          seen = count();
          return reach == testutil::Reach::AtLeast ? seen >= want : seen == want;
        })) {
      return ::testing::AssertionSuccess();
    }
    // The pump moves the clock only while a task sleeps on it and the pad is settled.
    return ::testing::AssertionFailure()
           << "counted " << seen << ", waited for " << want << " (" << clock_.Sleepers()
           << " asleep on the clock, pad settled " << (!pad_ || pad_->Settled()) << ")";
  }
  // Until the next session is up and its connect line is written; a failure says how far the
  // link got.
  ::testing::AssertionResult WaitConnected() {
    const size_t before = CountLogs("device: connected ");
    if (Pump([&] { return m_->Connected() && CountLogs("device: connected ") > before; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "connected " << m_->Connected() << ", status " << base::Quote(m_->Info().Status)
           << ", connect lines " << CountLogs("device: connected ") << " (" << before << " before)";
  }
  ::testing::AssertionResult WaitStatus(std::string_view s) {
    std::string seen;
    if (testutil::Eventually([&] {
          seen = m_->Info().Status;
          return seen == s;
        })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the status stayed " << base::Quote(seen);
  }
  // Passes the quiet time left by earlier frames, so the next write starts at once.
  void Quiet() { clock_.Advance(2s); }
  // Moves the clock and waits until the tasks the step woke sleep again, so whatever the step
  // set off is over; answers how many it woke.
  size_t Step(base::Duration d) {
    const size_t asleep = clock_.Sleepers();
    const size_t woke = clock_.Advance(d);
    EXPECT_TRUE(clock_.WaitForSleepers(asleep));
    return woke;
  }

  // Waits until the pad has read exactly these commands, so a frame still on its way is not
  // taken for a missing one; a failure lists what it read.
  ::testing::AssertionResult CommandsAre(const std::vector<std::string>& want) {
    const bool met = testutil::Eventually([&] { return pad_->Commands() == want; });
    if (met) return ::testing::AssertionSuccess();
    std::string got;
    for (const auto& c : pad_->Commands()) got += (got.empty() ? "" : ", ") + base::Quote(c);
    return ::testing::AssertionFailure() << "the pad read [" << got << "]";
  }

  size_t CountLogs(std::string_view part) {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (const auto& l : logs_) n += l.find(part) != std::string::npos;
    return n;
  }
  std::string FindLog(std::string_view part) {
    std::lock_guard lk(mu_);
    for (const auto& l : logs_) {
      if (l.find(part) != std::string::npos) return l;
    }
    return "";
  }
  size_t CountInfos(std::string_view status) {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (const auto& i : infos_) n += i.Status == status;
    return n;
  }
  std::vector<std::string> Lines(std::string_view dir) {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& [d, t] : lines_) {
      if (d == dir) out.push_back(t);
    }
    return out;
  }
  bool Received(const std::string& line) {
    return testutil::Eventually([&] {
      auto rx = Lines("rx");
      return std::find(rx.begin(), rx.end(), line) != rx.end();
    });
  }

  testutil::TempDir tmp_;
  base::FakeClock clock_;
  std::unique_ptr<testutil::FakePad> pad_;
  std::unique_ptr<Manager> m_;
  base::CancelSource cancel_;
  std::jthread runner_;
  std::mutex mu_;
  std::vector<Info> infos_;
  std::vector<std::string> logs_;
  std::vector<std::pair<int64_t, int64_t>> keys_;
  std::vector<std::pair<std::string, std::string>> lines_;
  std::vector<base::MonoTime> tx_at_;  // fake time of every written frame
  // The listeners above, dropped before what they fill.
  std::vector<base::Subscription> heard_;
};

}  // namespace testfix
}  // namespace vantorel::device
