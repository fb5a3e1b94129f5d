/*
 * Tests the pad link's Manager: the model table and the JSON form of Info, the checks a Manager
 * makes before it has any port, and, through PadLinkFixture's fake pad on a pseudo-terminal, the
 * search, identification, paced writes, stalled writes, session ends, pause and reconnect. The
 * fixture records published Info records, log lines, traffic lines, key events and the pad's
 * received frames, and the tests assert on counts of these. Time is the fixture's fake clock:
 * nothing that sleeps moves on until a test advances, steps or pumps it, so tests wait for the
 * expected number of sleepers before advancing. StallingPort wraps each opened port so that one
 * chosen write can take 12 s and then succeed or fail.
 */
#include "device/manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "base/json.h"
#include "base/text.h"
#include "device/frame_gap.h"
#include "device/pad_link_fixture.h"

namespace vantorel::device {
namespace {

using namespace std::chrono_literals;

// Each row is one input to applyModel (type code, firmware, forced custom display) and the five
// fields it must derive. The rows pin the edges: code "6" gains NowPlaying between firmware 5 and
// 6, and "7" between 35 and 36. "6" has a custom display only when forced, "7" and "1" have it
// unforced, and "a" does not. An unknown one-character code gets "Pad type <code>", and an empty
// code leaves everything empty.
TEST(Model, TableAndCapabilities) {
  struct Row {
    std::string code;
    int64_t fw;
    bool force;
    std::string label;
    int64_t keys, knobs;
    bool now_playing, custom;
  };
  const Row rows[] = {
      {"6", 5, false, "Vantorel 12-key + 2 knobs", 12, 2, false, false},
      {"6", 5, true, "Vantorel 12-key + 2 knobs", 12, 2, false, true},
      {"6", 6, false, "Vantorel 12-key + 2 knobs", 12, 2, true, false},
      {"7", 35, false, "Vantorel 8-key pad", 8, 0, false, true},
      {"7", 36, false, "Vantorel 8-key pad", 8, 0, true, true},
      {"1", 36, false, "Vantorel 8-key pad", 8, 0, true, true},
      {"4", 50, true, "Vantorel 8-key slim pad", 8, 0, false, true},
      {"a", 50, false, "Vantorel 8-key slim pad", 8, 0, false, false},
      {"3", 1, false, "Vantorel 4-key pad", 4, 0, false, false},
      {"9", 1, false, "Vantorel 4-key pad", 4, 0, false, false},
      {"c", 1, false, "Vantorel 4-key pad", 4, 0, false, false},
      {"5", 1, false, "Vantorel knob", 0, 1, false, false},
      {"b", 1, false, "Vantorel knob", 0, 1, false, false},
      {"2", 1, false, "Vantorel hub", 0, 0, false, false},
      {"8", 1, false, "Vantorel hub", 0, 0, false, false},
      {"z", 99, true, "Pad type z", 0, 0, false, true},
      {"zz", 99, false, "Pad type zz", 0, 0, false, false},
      {"", 0, false, "", 0, 0, false, false},
  };
  // A fresh Info per row, so no field carries over from the row before; the failure messages name
  // the code, firmware and force flag, so the failing row can be read off.
  for (const auto& r : rows) {
    Info i;
    i.TypeCode = r.code;
    i.Firmware = r.fw;
    applyModel(i, r.force);
    EXPECT_EQ(i.Model, r.label) << r.code;
    EXPECT_EQ(i.Keys, r.keys) << r.code;
    EXPECT_EQ(i.Knobs, r.knobs) << r.code;
    EXPECT_EQ(i.NowPlaying, r.now_playing) << r.code << " fw " << r.fw;
    EXPECT_EQ(i.CustomDisplay, r.custom) << r.code << " force " << r.force;
  }
}

// ToJSON always writes the fixed keys in API order, and writes error, warning and profiles only
// when they are set, placing them between via and since.
TEST(Model, InfoJSONKeysAndOmissions) {
  Info i;
  EXPECT_EQ(base::json::Encode(i.ToJSON()),
            R"({"status":"searching","port":"","type":"","typeCode":"","model":"","firmware":0,)"
            R"("id":"","drive":"","via":"","since":0,"nowPlaying":false,"customDisplay":false,)"
            R"("keys":0,"knobs":0})");
  // Setting all three optional fields at once shows where each of them falls in the key order.
  i.Error = "e";
  i.Warning = "w";
  i.Profiles = 3;
  EXPECT_EQ(base::json::Encode(i.ToJSON()),
            R"({"status":"searching","port":"","type":"","typeCode":"","model":"","firmware":0,)"
            R"("id":"","drive":"","via":"","error":"e","warning":"w","profiles":3,"since":0,)"
            R"("nowPlaying":false,"customDisplay":false,"keys":0,"knobs":0})");
}

// A Manager that was never Run has no port, so every valid request fails with the not-connected
// text, while argument checks come first and report their own errors. The batch row is 1496 bytes
// plus the 5 bytes each payload gains in its frame, which makes 1501 against kBatchMax 1500.
// Profiles outside 1 to 9 are refused before the link is looked at.
TEST(Model, NothingIsSentWithoutAPad) {
  Manager m(Options{});
  EXPECT_EQ(m.Info().Status, "searching");
  EXPECT_EQ(m.Via(), "usb");
  EXPECT_FALSE(m.Busy());
  struct Row {
    const char* name;
    base::Status got;
    std::string want;
  };
  // The statuses are taken in order as the array is built, so each send runs once, with nothing
  // connected.
  const Row rows[] = {
      {"cus", m.SendCus("{}"), "pad not connected"},
      {"empty cus comes first", m.SendCus(""), "empty payload"},
      {"batch size comes first", m.SendCusBatch({std::string(1496, 'x')}),
       "batch of 1501 bytes is too big for the pad's buffer"},
      {"pcs", m.SendPcs("{}"), "pad not connected"},
      {"tvq too long", m.SendTvq(std::string(256, 'x')), "tvq command too long (256 bytes)"},
      {"profile 0", m.SetProfile(0), "profile 0: profiles are numbered 1 to 9"},
      {"profile 10", m.SetProfile(10), "profile 10: profiles are numbered 1 to 9"},
      {"profile 3", m.SetProfile(3), "pad not connected"},
      {"raw", m.Send("tvq\x01x", "tvq x"), "pad not connected"},
  };
  for (const auto& r : rows) {
    ASSERT_FALSE(r.got) << r.name;
    EXPECT_EQ(r.got.error().What(), r.want) << r.name;
  }
  // IsNotConnected must recognise the very error SendCus returns, since callers compare with it
  // rather than with the text.
  EXPECT_TRUE(IsNotConnected(m.SendCus("{}").error()));
}

// Wraps the real port so a test can make one write stall as a full pad would.
class StallingPort : public Port {
 public:
  // Holds a raw pointer to the test's fake clock, which must outlive this port and the Manager
  // that uses it.
  StallingPort(std::shared_ptr<Port> real, base::FakeClock* clock)
      : real_(std::move(real)), clock_(clock) {}
  IOResult Read(char* b, size_t n) override { return real_->Read(b, n); }
  // slow_next is checked before stall_next, and each flag is cleared by exchange, so one flag
  // affects exactly one write. Both branches advance the fake clock by 12 s, so the Manager sees a
  // write that took that long.
  IOResult Write(std::string_view bytes) override {
    if (slow_next.exchange(false)) {
      clock_->Advance(12s);
      return real_->Write(bytes);
    }
    if (stall_next.exchange(false)) {
      clock_->Advance(12s);
      // Clamped to the frame's size and reset to zero, so a later stall with no count set writes
      // nothing. The return reports those bytes as written together with a Timeout error, as a
      // real port would on a partial write.
      const size_t part = std::min(stall_after.exchange(0), bytes.size());
      if (part > 0) (void)real_->Write(bytes.substr(0, part));
      return {part, base::Fail(std::string(kErrNoData), base::ErrorKind::Timeout)};
    }
    return real_->Write(bytes);
  }
  base::Status Close() override { return real_->Close(); }
  // Set from the test thread and read on whichever thread writes, hence atomic.
  std::atomic<bool> stall_next{false};  // the next write takes 12 s and then fails
  std::atomic<size_t> stall_after{0};   // … after this many bytes went out
  std::atomic<bool> slow_next{false};   // the next write takes 12 s and then succeeds

 private:
  std::shared_ptr<Port> real_;
  base::FakeClock* clock_;
};

// Opens every port through a StallingPort; stalling follows the one opened last.
auto openStalling(std::shared_ptr<StallingPort>& stalling, base::FakeClock& clock) {
  // Captures the test's shared_ptr and clock by reference, so both must outlive the Manager. Each
  // successful open replaces the shared_ptr, so flags set after a reconnect apply to the new
  // session's port; a failed open is returned unchanged.
  return [&stalling, &clock](const std::string& n) -> base::Result<std::shared_ptr<Port>> {
    auto p = OpenPort(n);
    if (!p) return p;
    stalling = std::make_shared<StallingPort>(*p, &clock);
    return std::shared_ptr<Port>(stalling);
  };
}

using PadLink = testfix::PadLinkFixture;

// A full connect: the four identification queries e, 5, f and l go out in that order, and Since
// equals the fake clock's current Unix seconds. Exactly one "connecting" record is published
// before the connected one.
TEST_F(PadLink, FindsIdentifiesAndConnects) {
  MakePad();
  Start(Found());
  ASSERT_TRUE(WaitConnected());
  const Info i = m_->Info();
  EXPECT_EQ(base::json::Encode(i.ToJSON()),
            R"({"status":"connected","port":")" + PortName() +
                R"(","type":"6","typeCode":"6","model":"Vantorel 12-key + 2 knobs",)"
                R"("firmware":41,"id":"A1B2C3D4","drive":"","via":"usb","profiles":3,"since":)" +
                std::to_string(i.Since) +
                R"(,"nowPlaying":true,"customDisplay":false,"keys":12,"knobs":2})");
  EXPECT_EQ(
      i.Since,
      std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count());
  EXPECT_TRUE(CommandsAre({"e", "5", "f", "l"}));
  EXPECT_EQ(Lines("tx"), (std::vector<std::string>{"tvq e", "tvq 5", "tvq f", "tvq l"}));
  // The queries are paced: each is written only after the gap the one before set.
  {
    std::lock_guard lk(mu_);
    ASSERT_EQ(tx_at_.size(), 4u);
    // tx_at_ holds the fixture's time stamp of each sent query; each gap of at least 15 ms shows
    // that every query waited for the quiet time set by the one before it.
    for (size_t k = 1; k < tx_at_.size(); ++k) EXPECT_GE(tx_at_[k] - tx_at_[k - 1], 15ms) << k;
  }
  EXPECT_EQ(CountLogs("device: connected Vantorel 12-key + 2 knobs on " + PortName() +
                      " fw=41 id=A1B2C3D4 drive=\"\""),
            1u);
  EXPECT_EQ(CountInfos("connecting"), 1u);
}

// The pad answers only the type query. Firmware, id and profiles stay zero or empty, firmware 0
// gives no NowPlaying, and a zero profile count is left out of the JSON.
TEST_F(PadLink, PadAnsweringOnlyTheType) {
  MakePad({.type = "6", .firmware = "", .id = "", .profiles = ""});
  Start(Found());
  ASSERT_TRUE(WaitConnected());
  const Info i = m_->Info();
  EXPECT_EQ(i.Firmware, 0);
  EXPECT_EQ(i.ID, "");
  EXPECT_EQ(i.Profiles, 0);
  EXPECT_FALSE(i.NowPlaying);
  EXPECT_EQ(base::json::Encode(i.ToJSON()).find("profiles"), std::string::npos);
  // Every unanswered query is tried twice, and all four are sent.
  EXPECT_TRUE(CommandsAre({"e", "5", "5", "f", "f", "l", "l"}));

  // Without a profile count any profile from 1 to 9 is sent.
  Quiet();
  // With no profile count the 1 to 9 range alone decides; profile 4 goes out as the payload
  // "94.0", in the same way profile 3 gives "93.0" in WritePathRules.
  EXPECT_TRUE(m_->SetProfile(4));
  ASSERT_TRUE(pad_->WaitFor([](auto& f) { return f.back().payload == "94.0"; }));
}

// A pad that never answers: "e" is sent twice and the pass then gives up. The Error names the port
// and the query, and the status falls back to searching.
TEST_F(PadLink, SilentPadIsNotConnected) {
  MakePad();
  pad_->SetSilent(true);
  Start(Found());
  ASSERT_TRUE(
      PumpCount([this] { return CountLogs("did not answer"); }, 1, testutil::Reach::AtLeast));
  ASSERT_TRUE(WaitStatus("searching"));
  EXPECT_EQ(m_->Info().Error, PortName() + ": no reply to query \"e\"");
  EXPECT_EQ(FindLog("did not answer"),
            "device: " + PortName() + " did not answer: no reply to query \"e\"");
  EXPECT_TRUE(CommandsAre({"e", "e"}));
  // The port was given back.
  auto p = OpenPort(PortName());
  EXPECT_TRUE(p) << p.error().What();
}

// Twelve key events with a noise line among them must reach the key listener in order. The noise
// line is logged as text the pad sent and does not disturb the order.
TEST_F(PadLink, KeyEventsArriveInOrder) {
  MakePad();
  Start(Found());
  ASSERT_TRUE(WaitConnected());
  std::vector<std::pair<int64_t, int64_t>> want;
  for (int k = 1; k <= 12; ++k) {
    pad_->SendKey(k, k % 2);
    want.emplace_back(k, k % 2);
    if (k == 6) pad_->SendLine("noise");
  }
  // A key record with text before and after it still yields key 13, state -1: the key event is
  // taken from the middle of the line.
  pad_->SendLine("xx tvq.k.13.-1.extra");
  want.emplace_back(13, -1);
  ASSERT_TRUE(testutil::Eventually([&] {
    std::lock_guard lk(mu_);
    return keys_.size() >= want.size();
  }));
  std::lock_guard lk(mu_);
  EXPECT_EQ(keys_, want);
  EXPECT_NE(std::find(logs_.begin(), logs_.end(), "device: the pad sent \"noise\""), logs_.end());
}

// After a hang-up the end line names the port and the cause. The drive is forgotten, but the model
// of the last pad stays in Info.
TEST_F(PadLink, ReconnectsAfterHangUp) {
  MakePad();
  Start(Found());
  ASSERT_TRUE(WaitConnected());
  pad_->HangUp();
  ASSERT_TRUE(testutil::EventuallyCount([&] { return CountLogs(" disconnected after "); }, 1));
  EXPECT_EQ(m_->Info().Status, "searching");
  const std::string end = FindLog(" disconnected after ");
  EXPECT_EQ(end.rfind("device: " + PortName() + " disconnected after ", 0), 0u) << end;
  EXPECT_NE(end.find("(the port hung up). If the pad's screen went black and came back, the pad "
                     "restarted."),
            std::string::npos)
      << end;
  EXPECT_EQ(m_->Info().Drive, "");
  EXPECT_EQ(m_->Info().Model, "Vantorel 12-key + 2 knobs");  // the last pad stays described

  pad_->Replug();
  pad_->ClearFrames();
  // The next pass comes 2 s after the last one.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.Advance(1900ms);
  // The lambda only builds the failure message: the frames, log lines and statuses seen so far.
  EXPECT_FALSE(pad_->WaitFrames(1, 100ms)) << [&] {
    std::string s;
    for (auto& f : pad_->Frames()) s += f.kind + ":" + f.payload + "\n";
    std::lock_guard lk(mu_);
    for (auto& l : logs_) s += l + "\n";
    for (auto& i : infos_) s += i.Status + "\n";
    return s;
  }();
  ASSERT_TRUE(WaitConnected());
  EXPECT_EQ(CountLogs("device: connected "), 2u);
}

// Another handle holds the port open, so every pass ends busy with the Linux wording. The loud log
// line is written once per unbroken run of busy passes.
TEST_F(PadLink, BusyPortIsLoggedOncePerTurn) {
  MakePad();
  auto holder = OpenPort(PortName());
  ASSERT_TRUE(holder);
  Start(Found());
  ASSERT_TRUE(WaitStatus("busy"));
  EXPECT_EQ(m_->Info().Error,
            "The pad's serial port is in use by another program (a serial terminal or another "
            "copy of Studio?); Studio connects by itself once it is free.");
  // The line is written after the status changes.
  ASSERT_TRUE(testutil::EventuallyCount([&] { return CountLogs("ANOTHER PROGRAM"); }, 1));
  const std::string log = FindLog("ANOTHER PROGRAM");
  EXPECT_EQ(log.rfind("device: ANOTHER PROGRAM IS USING THE PAD (open " + PortName(), 0), 0u)
      << log;
  EXPECT_NE(log.find("). Close the program that has its serial port open (fuser -v on the port "
                     "names it); Studio connects by itself once it is free."),
            std::string::npos)
      << log;

  // One pass: wait for the search to sleep, move 2 s, then wait for two new records, the
  // connecting one and the outcome.
  auto nextPass = [this](size_t infos_before) {
    EXPECT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(2s);
    return testutil::Eventually([&] {
      std::lock_guard lk(mu_);
      return infos_.size() >= infos_before + 2;  // connecting, then the outcome
    });
  };
  auto infos = [this] {
    std::lock_guard lk(mu_);
    return infos_.size();
  };
  // A second busy pass in a row publishes busy again but writes no new log line.
  ASSERT_TRUE(nextPass(infos()));
  EXPECT_EQ(CountInfos("busy"), 2u);
  EXPECT_EQ(CountLogs("ANOTHER PROGRAM"), 1u);

  // A pass that ends otherwise, then busy again: logged again.
  (void)(*holder)->Close();
  // With the device file renamed away the open fails with no such file, so this pass ends as
  // searching; that breaks the busy run, and the next busy pass logs again.
  std::filesystem::rename(PortName(), PortName() + ".away");
  ASSERT_TRUE(nextPass(infos()));
  EXPECT_EQ(m_->Info().Status, "searching");
  EXPECT_EQ(m_->Info().Error, "open " + PortName() + ": no such file or directory");
  std::filesystem::rename(PortName() + ".away", PortName());
  holder = OpenPort(PortName());
  ASSERT_TRUE(holder);
  ASSERT_TRUE(nextPass(infos()));
  EXPECT_EQ(m_->Info().Status, "busy");
  EXPECT_TRUE(testutil::EventuallyCount([&] { return CountLogs("ANOTHER PROGRAM"); }, 2));

  (void)(*holder)->Close();
  clock_.Advance(2s);
  ASSERT_TRUE(WaitConnected());
}

// With no ports found, each pass publishes searching with an empty Error. The count Advance
// returns is 0 at 1900 ms and 1 at 2 s, so the pass is due exactly 2 s after the last; FindPorts
// runs once per pass.
TEST_F(PadLink, NoPadSearchesEveryTwoSeconds) {
  std::atomic<int> finds{0};
  Options o;
  o.FindPorts = [&] {
    ++finds;
    return std::vector<std::string>{};
  };
  Start(o);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return CountInfos("searching"); }, 1));
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(clock_.Advance(1900ms), 0u);  // no pass is due yet
  EXPECT_EQ(CountInfos("searching"), 1u);
  EXPECT_EQ(clock_.Advance(100ms), 1u);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return CountInfos("searching"); }, 2));
  std::lock_guard lk(mu_);
  for (const auto& i : infos_) EXPECT_EQ(i.Error, "");
  EXPECT_EQ(finds.load(), 2);
}

// A fixed port is opened directly: FindPorts is never called, and both Port and Error name the
// fixed path on every pass.
TEST_F(PadLink, FixedPortThatDoesNotExist) {
  std::atomic<int> finds{0};
  Options o;
  o.Port = tmp_.File("dev/ttyACM9");
  o.FindPorts = [&] {
    ++finds;
    return std::vector<std::string>{};
  };
  Start(o);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return CountInfos("searching"); }, 1));
  EXPECT_EQ(m_->Info().Error, "open " + o.Port + ": no such file or directory");
  EXPECT_EQ(m_->Info().Port, o.Port);
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.Advance(2s);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return CountInfos("searching"); }, 2));
  EXPECT_EQ(finds.load(), 0);
}

// One frame sets a quiet time of FrameGap of its bytes, and Busy holds during it. A second writer
// sleeps on the clock until that time: at gap minus 1 ms it has sent nothing, and the last
// millisecond releases it.
TEST_F(PadLink, SecondWriterWaitsForTheGap) {
  MakePad();
  Start(Found());
  ASSERT_TRUE(WaitConnected());
  Quiet();
  pad_->ClearFrames();
  const std::string build = R"({"cmd":"start","widgets":[]})";
  const auto gap = FrameGap(*proto::Cus(build));
  ASSERT_TRUE(m_->SendCus(build));
  EXPECT_TRUE(m_->Busy());
  ASSERT_TRUE(pad_->WaitFrames(1));

  auto second = std::async(std::launch::async, [&] { return m_->SendCus(R"({"cmd":"update"})"); });
  // Two sleepers: the session's ticker and the waiting writer, so the clock is advanced only after
  // the writer is really waiting.
  ASSERT_TRUE(clock_.WaitForSleepers(2));  // the session's ticker and the waiting writer
  clock_.Advance(gap - 1ms);
  EXPECT_FALSE(pad_->WaitFrames(2, 100ms));
  EXPECT_TRUE(m_->Busy());
  clock_.Advance(1ms);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(second.get());
  ASSERT_TRUE(pad_->WaitFrames(2));
  const auto f = pad_->Frames();
  EXPECT_GE(f[1].at - f[0].at, gap);
  EXPECT_EQ(f[1].payload, R"({"cmd":"update"})");
  // Once 1 s more has passed, no quiet time is left, so Busy is false.
  clock_.Advance(1s);
  EXPECT_FALSE(m_->Busy());
}

// Batch limit, traffic trimming and profile range. Three payloads of 495 bytes, each with 5 bytes
// of framing, make exactly kBatchMax (3 × 500 = 1500), so they go in one write, and the traffic
// listener sees one line joined by " + ".
TEST_F(PadLink, WritePathRules) {
  MakePad();
  Start(Found());
  ASSERT_TRUE(WaitConnected());
  pad_->ClearFrames();
  {
    std::lock_guard lk(mu_);
    lines_.clear();
  }
  // Three payloads of 495 bytes make 1500 with their headers: one write.
  const std::string a = "{\"a\":\"" + std::string(487, 'a') + "\"}";
  const std::string b = "{\"b\":\"" + std::string(487, 'b') + "\"}";
  const std::string c = "{\"c\":\"" + std::string(487, 'c') + "\"}";
  ASSERT_EQ(a.size(), 495u);
  Quiet();
  ASSERT_TRUE(m_->SendCusBatch({a, b, c}));
  ASSERT_TRUE(pad_->WaitFrames(3));
  EXPECT_EQ(Lines("tx"), std::vector<std::string>{"cus " + a + " + " + b + " + " + c});

  Quiet();
  // One extra byte gives 1501, which is refused whole before anything is written.
  auto big = m_->SendCusBatch({a + " ", b, c});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().What(), "batch of 1501 bytes is too big for the pad's buffer");

  // The traffic line of a long record is cut: "pcs " plus 400 bytes becomes its first 300 bytes
  // and an ellipsis.
  const std::string rec = "{\"r\":\"" + std::string(392, 'r') + "\"}";
  ASSERT_EQ(rec.size(), 400u);
  Quiet();
  ASSERT_TRUE(m_->SendPcs(rec));
  EXPECT_EQ(Lines("tx").back(), ("pcs " + rec).substr(0, 300) + "…");

  Quiet();
  // The pad reported 3 profiles, so 4 is refused by that count and 3 is sent as "93.0".
  auto four = m_->SetProfile(4);
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().What(), "the pad has 3 profiles, so there is no profile 4");
  ASSERT_TRUE(m_->SetProfile(3));
  ASSERT_TRUE(pad_->WaitFrames(5));
  const auto f = pad_->Frames();
  // Three cus frames from the single batch write, one pcs and one tvq; the refused batch and
  // profile added nothing.
  EXPECT_EQ(f.size(), 5u);  // the refused batch and profile sent nothing
  EXPECT_EQ(f[3].kind, "pcs");
  EXPECT_EQ(f[4].payload, "93.0");
  EXPECT_EQ(Lines("tx").back(), "tvq 93.0");
}

// The pad stops reading, so the pseudo-terminal fills partway through a 30 000-byte record. The
// write fails with kErrNoData after some bytes went out, and a partial write ends the session. The
// logged total is the record plus 5 framing bytes, and the count written is never 0.
TEST_F(PadLink, PartialWriteEndsTheSession) {
  MakePad();
  Options o = Found();
  o.OpenPort = [](const std::string& n) { return OpenPortWith(n, {20ms}); };
  Start(o);
  ASSERT_TRUE(WaitConnected());
  Quiet();
  pad_->StopReading(true);
  // More than the pseudo-terminal holds while nobody reads it.
  const std::string rec = "{\"cmd\":1230,\"x\":\"" + std::string(30'000, 'x') + "\"}";
  auto st = m_->SendPcs(rec);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), kErrNoData);
  ASSERT_TRUE(WaitStatus("searching"));
  const std::string failed = FindLog("device: write failed after ");
  EXPECT_NE(failed.find(" of " + std::to_string(rec.size() + 5) +
                        " bytes: the pad took no data for 12 s; closing the port"),
            std::string::npos)
      << failed;
  EXPECT_EQ(failed.find("write failed after 0 of"), std::string::npos) << failed;
  // Either the kick or the reader's end is taken first; one end line is written.
  ASSERT_TRUE(testutil::Eventually([&] {
    return CountLogs("Studio closed " + PortName()) + CountLogs(" disconnected after ") == 1;
  }));
  const std::string end = FindLog(" disconnected after ");
  if (!end.empty()) {
    EXPECT_NE(end.find("; last write error: "), std::string::npos) << end;
    EXPECT_NE(end.find(" the pad took no data for 12 s (pcs {\"cmd\":1230"), std::string::npos)
        << end;
  }
}

// A stall with nothing taken skips just that frame: the error is returned, one line says so, and
// the link stays up. No busy line is logged alongside it. The skip sets the quiet time a full
// second ahead, so Busy holds at 999 ms and clears at 1000 ms.
TEST_F(PadLink, StalledFrameIsSkippedAndTheLinkStays) {
  MakePad();
  std::shared_ptr<StallingPort> stalling;
  Options o = Found();
  o.OpenPort = openStalling(stalling, clock_);
  Start(o);
  ASSERT_TRUE(WaitConnected());
  Quiet();
  stalling->stall_next = true;
  const std::string payload = R"({"cmd":"update","texts":[]})";
  auto st = m_->SendCus(payload);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), kErrNoData);
  // The failure is logged, not also the slowness that led to it.
  EXPECT_EQ(CountLogs("(it was busy)"), 0u);
  EXPECT_EQ(CountLogs("device: the pad took no data for 12s; skipped one frame and kept the "
                      "connection (cus " +
                      payload + ")"),
            1u);
  EXPECT_TRUE(m_->Connected());
  // The next frame waits at least 1 s.
  EXPECT_TRUE(m_->Busy());
  clock_.Advance(999ms);
  EXPECT_TRUE(m_->Busy());
  clock_.Advance(1ms);
  EXPECT_FALSE(m_->Busy());
  ASSERT_TRUE(m_->SendCus(payload));
  ASSERT_TRUE(pad_->WaitFor([&](auto& f) { return f.back().payload == payload; }));
}

// One slow write gives one line: the slowness when it went through, the failure when it did not.
TEST_F(PadLink, SlowWritesAreLoggedOnce) {
  MakePad();
  std::shared_ptr<StallingPort> stalling;
  Options o = Found();
  o.OpenPort = openStalling(stalling, clock_);
  Start(o);
  ASSERT_TRUE(WaitConnected());
  const std::string payload = R"({"cmd":"update","texts":[]})";
  const std::string n = std::to_string(payload.size() + 5);
  // busy, skipped and failed are running totals over the cases taken so far. "Part taken" ends the
  // session, so it must come last.
  struct Case {
    const char* what;
    bool slow, stall;
    size_t after;
    size_t busy, skipped, failed;  // the three lines, counted so far
  };
  const Case cases[] = {
      {"slow but through", true, false, 0, 1, 0, 0},
      {"nothing taken", false, true, 0, 1, 1, 0},
      {"part taken", false, true, 3, 1, 1, 1},  // ends the session: the last case
  };
  // Quiet before each case keeps pacing out of the way; only the slow case returns success, and
  // each case adds at most one of the three lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Quiet();
    stalling->slow_next = c.slow;
    stalling->stall_next = c.stall;
    stalling->stall_after = c.after;
    auto st = m_->SendCus(payload);
    EXPECT_EQ(bool(st), c.slow);
    EXPECT_EQ(CountLogs("device: the pad took 12s to accept " + n + " bytes (it was busy)"),
              c.busy);
    EXPECT_EQ(CountLogs("(it was busy)"), c.busy);
    EXPECT_EQ(CountLogs("device: the pad took no data for 12s; skipped one frame"), c.skipped);
    EXPECT_EQ(CountLogs("device: write failed after 3 of " + n + " bytes: "), c.failed);
  }
}

// A write that fails on an old session must not end the new one. The first writer holds the write
// lock inside its own traffic listener, while the second has already taken the old session's port
// and waits for that lock.
TEST_F(PadLink, StaleWriteFailureKeepsTheNewSession) {
  MakePad();
  Start(Found());
  ASSERT_TRUE(WaitConnected());
  Quiet();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  auto heard = m_->OnLine([&](const std::string& d, const std::string& t) {
    if (d == "tx" && t == R"(cus {"hold":1})") {
      holding = true;
      released.wait();
    }
  });
  // The first writer keeps the write lock inside its traffic listener.
  auto first = std::async(std::launch::async, [&] { return m_->SendCus(R"({"hold":1})"); });
  ASSERT_TRUE(testutil::Eventually([&] { return holding.load(); }));
  // The second takes this session's port and waits for the lock.
  auto second = std::async(std::launch::async, [&] { return m_->SendCus(R"({"late":1})"); });
  // The link stops, and the first writer is let go, before the futures are waited for, so an
  // assertion that leaves early fails the test instead of holding it.
  bool let_go = false;
  // Destroyed on any exit: it lets the first writer go if the test left early and cancels the
  // link, because the futures from std::async block in their destructors until their tasks end.
  struct endWriters {
    std::promise<void>& release;
    bool& let_go;
    base::CancelSource& link;
    ~endWriters() {
      if (!let_go) release.set_value();
      link.Cancel();
    }
  } end_writers{release, let_go, cancel_};
  // The second writer is counted as waiting before Reconnect, so it really holds the old session's
  // port.
  ASSERT_TRUE(testutil::EventuallyCount([&] { return ManagerPeer::WaitingWriters(*m_); }, 1));
  m_->Reconnect();
  ASSERT_TRUE(testutil::EventuallyCount([&] { return CountLogs("device: Studio closed "); }, 1));
  let_go = true;
  release.set_value();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get());
  // The new session is up before the second writer's stale write is let through.
  ASSERT_TRUE(WaitConnected());
  // Its pacing after the first write sleeps on the clock, which the pump moves.
  ASSERT_TRUE(Pump([&] { return second.wait_for(0s) == std::future_status::ready; }));
  (void)second.get();  // written to the old, closed port: fails, or finds no port at all
  // The new session stays up through its next pass (a tick at the latest 5 s on), stepped to
  // once it sleeps for it: the connect line can come before that sleep.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  // Step moves through the next 5 s tick. The session must still be connected afterwards, with no
  // disconnect line, so the stale failure was not charged to it.
  EXPECT_EQ(Step(5s), 1u);
  EXPECT_TRUE(m_->Connected());
  EXPECT_EQ(CountLogs("device: Studio closed "), 1u);
  EXPECT_EQ(CountLogs(" disconnected after "), 0u);
}

// Pause closes the session with a disconnect line, sets the status to paused and frees the port.
// Passes that run while paused never open the port; Resume starts a pass at once, without the
// clock moving.
TEST_F(PadLink, PauseAndResume) {
  MakePad();
  Start(Found());
  ASSERT_TRUE(WaitConnected());
  m_->Pause();
  ASSERT_TRUE(testutil::EventuallyCount([&] { return CountLogs(" disconnected after "); }, 1));
  EXPECT_EQ(m_->Info().Status, "paused");
  auto p = OpenPort(PortName());  // the port is free
  ASSERT_TRUE(p) << p.error().What();
  (void)(*p)->Close();
  const size_t connecting = CountInfos("connecting");
  // Two passes of the search, each over before the next: neither opens the port.
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    EXPECT_EQ(Step(2s), 1u);
  }
  EXPECT_EQ(m_->Info().Status, "paused");
  EXPECT_EQ(CountInfos("connecting"), connecting);
  m_->Resume();  // no clock movement needed
  ASSERT_TRUE(testutil::EventuallyCount([&] { return CountInfos("connecting"); }, connecting + 1));
  ASSERT_TRUE(WaitConnected());
}

// Pause arrives after the port opened but before the session began. No connected record and no
// frame may appear, the port must be given back, and paused must stay.
TEST_F(PadLink, PauseWhileThePortOpensIsKept) {
  MakePad();
  Options o = Found();
  o.OpenPort = [this](const std::string& n) {
    auto p = OpenPort(n);
    m_->Pause();  // lands between the open and the session
    return p;
  };
  Start(o);
  ASSERT_TRUE(WaitStatus("paused"));
  ASSERT_TRUE(testutil::Eventually([&] { return static_cast<bool>(OpenPort(PortName())); }));
  EXPECT_EQ(CountInfos("connected"), 0u);
  EXPECT_TRUE(pad_->Frames().empty());
  EXPECT_EQ(m_->Info().Status, "paused");
}

// Reconnect skips the 2 s wait, and the close line reads "after 0s" because the fake clock did not
// move. Twenty quick rounds must never show busy: the reader of the old session still leaving is
// not mistaken for another program holding the port.
TEST_F(PadLink, ReconnectClosesAndRetriesAtOnce) {
  MakePad();
  Start(Found());
  ASSERT_TRUE(WaitConnected());
  m_->Reconnect();
  ASSERT_TRUE(
      testutil::EventuallyCount([&] { return CountInfos("connecting"); }, 2));  // without the 2 s
  EXPECT_EQ(FindLog("Studio closed"), "device: Studio closed " + PortName() + " after 0s");
  ASSERT_TRUE(WaitConnected());
  // The reopen comes at once, while the reader of the old session may still be leaving: the
  // program's own lock on the port is never taken for another program's.
  for (int round = 0; round < 20; ++round) {
    m_->Reconnect();
    ASSERT_TRUE(WaitConnected()) << round;
  }
  EXPECT_EQ(CountInfos("busy"), 0u);
  EXPECT_EQ(CountLogs("ANOTHER PROGRAM"), 0u);
}

// The display engine tells a port the program closed on request from the pad going away by the
// link's sessions: Reconnect and Pause mark the session they close, a hang-up marks none.
TEST_F(PadLink, TheLinkTellsACloseOnRequestFromAHangUp) {
  MakePad();
  Start(Found());
  ASSERT_TRUE(WaitConnected());
  // The first session was closed by nobody, so asked is below its id.
  const LinkState first = m_->Link();
  EXPECT_TRUE(first.connected);
  EXPECT_GT(first.session, 0u);
  EXPECT_LT(first.asked, first.session);

  m_->Reconnect();
  ASSERT_TRUE(WaitConnected());
  const LinkState second = m_->Link();
  EXPECT_TRUE(second.connected);
  EXPECT_GT(second.session, first.session);
  EXPECT_EQ(second.asked, first.session);

  // Pause marks the session it closes and drops connected at once, before the disconnect line is
  // logged.
  m_->Pause();
  EXPECT_EQ(m_->Link().asked, second.session);
  EXPECT_FALSE(m_->Link().connected);
  ASSERT_TRUE(testutil::Eventually([&] { return CountLogs(" disconnected after ") == 1; }));
  m_->Resume();
  ASSERT_TRUE(WaitConnected());
  const LinkState third = m_->Link();
  EXPECT_GT(third.session, second.session);
  EXPECT_EQ(third.asked, second.session);

  // A hang-up ends the session without marking it: session keeps the third id and asked stays
  // below it.
  pad_->HangUp();
  ASSERT_TRUE(testutil::Eventually([&] { return CountLogs(" disconnected after ") == 2; })) << [&] {
    std::lock_guard lk(mu_);
    std::string all;
    for (const auto& l : logs_) all += l + "\n";
    return all;
  }();
  EXPECT_FALSE(m_->Link().connected);
  EXPECT_EQ(m_->Link().session, third.session);
  EXPECT_LT(m_->Link().asked, third.session);
}

// Seventeen reply lines, all with code x, go to a queue of kReplyQueue 16. The queue holds 16, and
// the oldest reply is still "1", so the seventeenth is the one dropped.
TEST_F(PadLink, ReplyQueueKeepsSixteen) {
  MakePad();
  Start(Found());
  ASSERT_TRUE(WaitConnected());
  for (int k = 1; k <= 17; ++k) pad_->SendLine("x=" + std::to_string(k));
  ASSERT_TRUE(Received("x=17"));
  EXPECT_EQ(ManagerPeer::Replies(*m_), 16u);
  EXPECT_EQ(ManagerPeer::TakeReply(*m_, 'x'), "1");
}

// Unknown lines are logged at most 30 times before the clock moves. The first line of 300 bytes is
// logged as its first 200 bytes and an ellipsis; "junk 31" is the 31st and is not logged. After 61
// s a new line is logged again.
TEST_F(PadLink, UnknownLinesAreLoggedThirtyPerWindow) {
  MakePad();
  Start(Found());
  ASSERT_TRUE(WaitConnected());
  pad_->SendLine(std::string(300, 'u'));
  for (int k = 2; k <= 31; ++k) pad_->SendLine("junk " + std::to_string(k));
  ASSERT_TRUE(Received("junk 31"));
  EXPECT_EQ(CountLogs("device: the pad sent "), 30u);
  EXPECT_EQ(CountLogs("device: the pad sent \"" + std::string(200, 'u') + "…\""), 1u);
  EXPECT_EQ(CountLogs("\"junk 30\""), 1u);
  EXPECT_EQ(CountLogs("\"junk 31\""), 0u);
  clock_.Advance(61s);
  pad_->SendLine("late");
  ASSERT_TRUE(Received("late"));
  // The line is logged after the traffic listener saw it.
  EXPECT_TRUE(
      testutil::EventuallyCount([&] { return CountLogs("device: the pad sent \"late\""); }, 1));
}

// A line of 200 000 bytes is cut at 65536 bytes, with one log line, and the rest is dropped up to
// the newline. The key event after it is still read, so the reader keeps going.
TEST_F(PadLink, EndlessLineIsCapped) {
  MakePad();
  Start(Found());
  ASSERT_TRUE(WaitConnected());
  pad_->SendRaw(std::string(200'000, 'a'));
  pad_->SendRaw("\n");
  pad_->SendKey(5, 1);
  ASSERT_TRUE(testutil::Eventually([&] {
    std::lock_guard lk(mu_);
    return !keys_.empty();
  }));
  EXPECT_EQ(CountLogs("device: the pad sent a line longer than 65536 bytes; dropped the rest"), 1u);
  auto rx = Lines("rx");
  ASSERT_GE(rx.size(), 2u);
  EXPECT_EQ(rx[rx.size() - 2].size(), 65536u);
}

// SetWarning publishes a record only when the text changes: two identical calls add one record
// after the first searching one. Since stays 0 because the status did not change.
TEST_F(PadLink, WarningOnlyWhenItChanges) {
  Options o;
  o.FindPorts = [] { return std::vector<std::string>{}; };
  Start(o);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return CountInfos("searching"); }, 1));
  m_->SetWarning("close the config app");
  m_->SetWarning("close the config app");
  std::lock_guard lk(mu_);
  ASSERT_EQ(infos_.size(), 2u);
  EXPECT_EQ(infos_[1].Warning, "close the config app");
  EXPECT_EQ(infos_[1].Since, 0);  // the status did not change
}

}  // namespace
}  // namespace vantorel::device
