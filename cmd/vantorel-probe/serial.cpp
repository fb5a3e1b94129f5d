#include "serial.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "device/line_reader.h"
#include "display/fixed_frames.h"
#include "proto/frames.h"

namespace vantorel::probe {
namespace {

using namespace std::chrono_literals;

constexpr auto kQueryGap = 150ms;
constexpr auto kTick = 500ms;
constexpr size_t kKeyLines = 16;
constexpr size_t kShownKeys = 5;

enum class PortState { Unknown, None, Busy, Closed };

}  // namespace

SerialDeps SystemSerial() {
  return {[] { return device::FindPorts(); },
          [](const std::string& name) { return device::OpenPort(name); }};
}

DeviceType deviceType(std::string_view v) {
  if (v.empty()) return {"", 0};
  if (v == "6") return {"Vantorel 12-key + 2 knobs", 2};
  if (v == "1" || v == "7") return {"Vantorel 8-key pad", 0};
  if (v == "2" || v == "8") return {"Vantorel wireless receiver", 0};
  if (v == "3" || v == "9" || v == "c") return {"Vantorel 4-key pad", 0};
  if (v == "4" || v == "a") return {"Vantorel wireless 8-key pad", 0};
  if (v == "5" || v == "b") return {"Vantorel knob", 1};
  return {fmt::format("Pad type {}", v), 0};
}

std::string explainLine(std::string_view line) {
  proto::Reply r;
  if (!proto::ParseReply(line, r)) return "";
  switch (r.Code) {
    case 'c':
      return "  -> key / knob settings";
    case 'e': {
      DeviceType t = deviceType(r.Value);
      return fmt::format("  -> device type {} ({}, {} knobs)", r.Value, t.label, t.knobs);
    }
    case 'f':
      return "  -> device id " + r.Value;
    case 'k':
      return fmt::format(
          "  -> key/knob event: key {}, state {} (bind it in Studio: Screens & knob > Learn)",
          r.Key, r.State);
    case 'n':
      return "  -> profiles " + r.Value;
    case 'v':
      return "  -> firmware version " + r.Value;
    default:
      return "";
  }
}

std::string StopFrameWire() { return *proto::Cus(R"({"cmd":"stop"})"); }

std::string testScreenText(std::string_view step, const std::vector<std::string>* keys) {
  std::string text = fmt::format("VANTOREL PROBE\n\n{}", step);
  if (keys != nullptr) {
    text += "\n\n";
    for (size_t i = 0; i < keys->size(); ++i) {
      if (i > 0) text += '\n';
      text += (*keys)[i];
    }
  }
  return text;
}

void readPad(Probe& p, device::Port& port) {
  std::mutex write_mu;
  auto write = [&](const std::string& frame, std::string_view what) {
    std::lock_guard lk(write_mu);
    device::IOResult r = port.Write(frame);
    if (!r.status) {
      p.logf("SERIAL", "writing {} failed: {}", what, r.status.error().What());
      return false;
    }
    return true;
  };

  base::Chan<std::string> key_lines(kKeyLines);
  base::Wake wake;  // a key line or the reader's end
  std::atomic<bool> reader_done{false};

  std::jthread reader([&] {
    device::LineSplitter split;
    auto on_line = [&](std::string_view line) {
      p.logf("PAD", "[PAD] serial: {}{}", base::Quote(line), explainLine(line));
      proto::Reply r;
      if (proto::ParseReply(line, r) && r.Code == 'k') {
        if (key_lines.TrySend(fmt::format("key {}  state {}", r.Key, r.State))) wake.Send();
        p.noteInput(fmt::format("pad serial key {} state {}", r.Key, r.State), true);
        p.count("serial key");
        p.count(fmt::format("serial:key {} state {}", r.Key, r.State));
      }
    };
    char buf[4096];
    for (;;) {
      device::IOResult res = port.Read(buf, sizeof buf);
      if (res.n > 0) split.Feed(std::string_view(buf, res.n), on_line);
      if (!res.status) break;
    }
    split.Flush(on_line);
    reader_done = true;
    wake.Send();
  });
  // Closing the port ends a reader still waiting, whichever way the session ends.
  struct CloseOnExit {
    device::Port& port;
    std::jthread& reader;
    ~CloseOnExit() {
      (void)port.Close();
      if (reader.joinable()) reader.join();
    }
  } close_on_exit{port, reader};

  base::Clock& clock = p.clock();
  bool stopped = false;
  for (const char* q : {"5", "e", "f", "l", "8"}) {
    if (auto frame = proto::Tvq(q)) {
      if (!write(*frame, "a query")) return;
    }
    if (clock.Sleep(p.stop(), kQueryGap) == base::WaitResult::Cancelled) {
      stopped = true;
      break;
    }
  }

  std::vector<std::string> kept;
  std::string drawn;
  bool redrawn = false;
  auto draw = [&](const std::string& step) {
    auto json = display::MessageFrame(testScreenText(step, redrawn ? &kept : nullptr), "#39FF7A",
                                      "#000000", true);
    if (!json) return;
    auto frame = proto::Cus(*json);
    if (!frame) return;
    (void)write(*frame, "the test screen");
  };

  if (!stopped) {
    drawn = p.currentStep();
    draw(drawn);
    p.logf("SERIAL", "the pad shows the probe's test screen: turn and press the knobs now");
  }

  bool keys_arrived = false;
  auto next_tick = clock.Mono() + kTick;
  while (!stopped) {
    auto now = clock.Mono();
    base::WaitResult w =
        now < next_tick ? clock.Sleep(p.stop(), next_tick - now, &wake) : base::WaitResult::Elapsed;
    if (w == base::WaitResult::Cancelled) {
      stopped = true;
      break;
    }
    while (auto line = key_lines.TryReceive()) {
      kept.push_back(std::move(*line));
      if (kept.size() > kShownKeys) kept.erase(kept.begin());
      keys_arrived = true;
    }
    if (reader_done) return;  // the pad went away: no stop frame
    if (clock.Mono() >= next_tick) {
      next_tick += kTick;
      if (clock.Mono() >= next_tick) next_tick = clock.Mono() + kTick;
      std::string step = p.currentStep();
      if (step != drawn || keys_arrived) {
        redrawn = true;
        draw(step);
        drawn = step;
        keys_arrived = false;
      }
    }
  }
  // A pad that hung up just before the stop gets no stop frame either.
  if (reader_done) return;
  (void)write(StopFrameWire(), "stop");
  p.logf("SERIAL", "the pad is back on its own screen");
}

void serialLoop(Probe& p, const std::string& port, const SerialDeps& deps) {
  PortState state = PortState::Unknown;
  base::Clock& clock = p.clock();
  while (!p.stop().Cancelled()) {
    std::string name;
    if (!port.empty()) {
      name = port;
    } else if (auto found = deps.findPorts(); !found.empty()) {
      name = found.front();
    }
    if (name.empty()) {
      if (state != PortState::None) {
        p.logf("SERIAL", "no Vantorel USB serial port found (is the pad plugged in?)");
      }
      state = PortState::None;
      clock.Sleep(p.stop(), std::chrono::seconds(3));
      continue;
    }
    auto opened = deps.openPort(name);
    if (!opened) {
      if (state != PortState::Busy) {
        p.logf("SERIAL", "{} can't be opened ({}){}", name, opened.error().What(), holders().held);
      }
      state = PortState::Busy;
      clock.Sleep(p.stop(), std::chrono::seconds(3));
      continue;
    }
    p.logf("SERIAL", "listening on {}", name);
    readPad(p, **opened);
    (void)(*opened)->Close();
    p.logf("SERIAL", "{} closed", name);
    state = PortState::Closed;
    clock.Sleep(p.stop(), std::chrono::seconds(1));
  }
}

}  // namespace vantorel::probe
