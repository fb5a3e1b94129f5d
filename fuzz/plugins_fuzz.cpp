// Arbitrary bytes as plug-in frames handled by the host (with a stand-in engine and hub), as
// screen JSON through the picture extraction, and as a plug-in manifest.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/io.h"
#include "plugins/host.h"
#include "plugins/manager.h"
#include "plugins/testing/fakes.h"
#include "proto/frames.h"

namespace {

using namespace vantorel;

// A connection whose peer swallows everything and never says anything.
class nullConn : public plugins::Conn {
 public:
  base::Status Close() override { return base::Ok(); }
  int64_t PID() const override { return 1; }
  base::Result<size_t> Read(char*, size_t) override { return size_t{0}; }
  base::Result<size_t> Write(std::string_view b) override { return b.size(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  (void)plugins::Manifest::Parse(in);

  base::FakeClock clock;
  data::Store store(clock);
  plugins::testing::FakeEngine engine;
  plugins::testing::FakeHub hub;
  {
    plugins::Host host("1.0.2", store, &hub, nullptr, &engine, nullptr, {}, clock);
    (void)host.ForwardDisplay("fuzz", in);
    plugins::SessionInfo info;
    info.ID = "00000000";
    auto s = std::make_shared<plugins::session>(host, std::make_shared<nullConn>(), info);
    base::StringReader r(in);
    for (int i = 0; i < 32; ++i) {
      auto f = proto::QtlvRead(r);
      if (!f) break;
      host.handle(s, f->type, f->payload);
    }
    // Payloads as they are, under every frame type the host knows.
    for (uint8_t type : {proto::kHello, proto::kRequest, proto::kResponse, proto::kEvent}) {
      host.handle(s, type, in);
    }
  }
  return 0;
}
