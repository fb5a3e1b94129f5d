// The one write path to the pad: one frame at a time, then a quiet gap set by the frame.
#include <fmt/core.h>

#include <ctime>
#include <functional>
#include <optional>
#include <thread>

#include "base/text.h"
#include "device/frame_gap.h"
#include "device/manager.h"

namespace vantorel::device {

using namespace std::chrono_literals;

namespace {

std::string firstBytes(const std::string& s, size_t n) {
  return s.substr(0, std::min(n, s.size()));
}

base::Duration roundTo(base::Duration d, base::Duration m) { return (d + m / 2) / m * m; }

std::string clockText(base::WallTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

constexpr auto kAppNoData = 10s;

// Calls fire once d has passed on the clock, unless it is dropped first.
class Watchdog {
 public:
  Watchdog(base::Clock& clock, base::Context ctx, base::Duration d, std::function<void()> fire)
      : thread_([this, &clock, ctx, d, fire = std::move(fire)] {
          if (clock.Sleep(ctx, d, &stop_) == base::WaitResult::Elapsed) fire();
        }) {}
  ~Watchdog() {
    stop_.Send();
    thread_.join();
  }

 private:
  base::Wake stop_;
  std::thread thread_;
};

}  // namespace

int64_t Manager::monoNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.Mono().time_since_epoch())
      .count();
}

bool Manager::Busy() const { return monoNs() < quiet_.load(); }

base::Status Manager::writeWire(std::string_view frame, base::Duration gap,
                                const std::string& label, bool for_app) {
  std::shared_ptr<device::Port> port;
  uint64_t tag;
  base::Context ctx;
  bool app;
  {
    std::lock_guard lk(mu_);
    port = port_;
    tag = session_;
    ctx = run_ctx_;
    app = link_ == "app";
  }
  if (!port) return base::Fail(NotConnected());
  // Bytes framed for one route would garble the other's stream; the route changed meanwhile.
  if (app && !for_app) return base::Fail(std::string(kErrNotViaApp));
  if (!app && for_app) return base::Fail(NotConnected());

  ++write_waiting_;
  std::lock_guard wl(write_mu_);
  --write_waiting_;
  // Pacing runs on the monotonic clock so a wall-clock step neither stalls nor skips a gap.
  if (const int64_t wait = quiet_.load() - monoNs(); wait > 0) {
    if (clock_.Sleep(ctx, base::Duration(wait)) == base::WaitResult::Cancelled) {
      return base::Fail("the pad link stopped", base::ErrorKind::Cancelled);
    }
  }
  // The companion app gets 10 s to take a frame; then the connection is dropped and made anew.
  std::optional<Watchdog> watchdog;
  if (app) {
    watchdog.emplace(clock_, ctx, kAppNoData, [this, port] {
      log("device: Vantorel Config took no data for 10 s; reconnecting");
      (void)port->Close();
    });
  }
  const base::MonoTime t0 = clock_.Mono();
  IOResult r = port->Write(frame);
  const base::Duration took = clock_.Mono() - t0;
  watchdog.reset();
  // A slow write that failed is logged once, as the failure it was.
  if (took > 1s && r.status) {
    log(fmt::format("device: the pad took {} to accept {} bytes (it was busy)",
                    base::FormatDuration(roundTo(took, 100ms)), frame.size()));
  }
  if (!r.status) {
    const base::Error err = r.status.error();
    if (err.Text() == kErrNoData && r.n == 0) {
      log(fmt::format(
          "device: the pad took no data for {}; skipped one frame and kept the connection ({})",
          base::FormatDuration(roundTo(took, 1s)), firstBytes(label, 60)));
      quiet_.store(monoNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(1s).count());
      return base::Fail(err);
    }
    std::string text =
        fmt::format("{} {} ({})", clockText(clock_.Now()), err.What(), firstBytes(label, 60));
    // Stored before the close, so the session's end line can carry it.
    (void)noteWriteError(tag, std::move(text));
    log(fmt::format("device: write failed after {} of {} bytes: {}; closing the port", r.n,
                    frame.size(), err.What()));
    (void)port->Close();
    endSession(tag);
    return base::Fail(err);
  }
  quiet_.store(monoNs() + gap.count());
  emitLine("tx", label);
  return base::Ok();
}

base::Status Manager::writeRaw(std::string_view frame, const std::string& label) {
  return writeWire(frame, FrameGap(frame), label);
}

base::Status Manager::Send(std::string_view frame, const std::string& label) {
  if (!Connected()) return base::Fail(NotConnected());
  return writeRaw(frame, label);
}

base::Result<Manager::Wire> Manager::wireCus(const std::vector<std::string_view>& payloads) {
  std::string joined;
  for (std::string_view p : payloads) {
    auto frame = proto::Cus(p);
    if (!frame) return base::Fail(frame.error());
    joined += *frame;
  }
  Wire w;
  // The app passes each command on to the pad as a cus frame, so the pad needs the same gap.
  w.gap = FrameGap(joined);
  w.app = viaApp();
  if (w.app) {
    for (std::string_view p : payloads) w.bytes += proto::QtlvEncode(proto::kEvent, p);
  } else {
    w.bytes = std::move(joined);
  }
  return w;
}

base::Status Manager::SendCus(std::string_view payload) {
  auto wire = wireCus({payload});
  if (!wire) return base::Fail(wire.error());
  if (!Connected()) return base::Fail(NotConnected());
  return writeWire(wire->bytes, wire->gap, "cus " + std::string(payload), wire->app);
}

base::Status Manager::SendCusBatch(const std::vector<std::string>& payloads) {
  size_t total = 0;
  for (const auto& p : payloads) total += p.size() + 5;
  if (total > kBatchMax) {
    return base::Fail(fmt::format("batch of {} bytes is too big for the pad's buffer", total),
                      base::ErrorKind::TooLarge);
  }
  std::string label = "cus";
  for (size_t i = 0; i < payloads.size(); ++i) {
    label += i == 0 ? " " : " + ";
    label += payloads[i];
  }
  auto wire = wireCus(std::vector<std::string_view>(payloads.begin(), payloads.end()));
  if (!wire) return base::Fail(wire.error());
  if (!Connected()) return base::Fail(NotConnected());
  return writeWire(wire->bytes, wire->gap, label, wire->app);
}

base::Status Manager::SendPcs(std::string_view payload) {
  auto frame = proto::Pcs(payload);
  if (!frame) return base::Fail(frame.error());
  // The app has no way to pass a pcs record on; dropping it keeps the display engine's ticks
  // quiet.
  if (viaApp()) return base::Ok();
  std::string label = "pcs " + std::string(payload);
  if (label.size() > 300) label = label.substr(0, 300) + "…";
  return Send(*frame, label);
}

base::Status Manager::SendTvq(std::string_view command) {
  auto frame = proto::Tvq(command);
  if (!frame) return base::Fail(frame.error());
  if (viaApp()) return base::Fail(std::string(kErrNotViaApp));
  return Send(*frame, "tvq " + std::string(command));
}

base::Status Manager::SetProfile(int64_t n) {
  if (n < 1 || n > 9) {
    return base::Fail(fmt::format("profile {}: profiles are numbered 1 to 9", n),
                      base::ErrorKind::Invalid);
  }
  const int64_t have = Info().Profiles;
  if (have > 0 && have < n) {
    return base::Fail(fmt::format("the pad has {} profiles, so there is no profile {}", have, n),
                      base::ErrorKind::Invalid);
  }
  return SendTvq(proto::ChangeProfile(n));
}

}  // namespace vantorel::device
