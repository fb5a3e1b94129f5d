// Action texts from keys, shortcuts, the API and plug-ins through the four desk handlers.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/desk_actions.h"
#include "base/clock.h"
#include "data/store.h"

namespace {

using namespace vantorel;

struct quietEngine : app::screenEngine {
  display::Status st;
  display::Status Status() override { return st; }
  base::Status ActivateScene(const std::string& id) override {
    st.Mode.Kind = "scene";
    st.Mode.SceneID = id;
    return {};
  }
  base::Status SetMode(const std::string& name) override {
    if (name != "off" && name != "idle" && name != "nowplaying") return base::Fail("unknown mode");
    st.Mode.Kind = name;
    return {};
  }
};

struct desk {
  std::string dir;
  base::FakeClock clock;
  data::Store values{clock};
  timer::Timer tm{values, nullptr, "", clock};
  office::Office sign;
  pet::Pet pet;
  quietEngine eng;
  app::padScreen screen{eng, tm};
  saver::Saver sv{values, screen, [] { return saver::Config{}; }, [] { return base::Duration(0); },
                  clock};
  explicit desk(std::string d)
      : dir(std::move(d)),
        sign(values, dir + "/office.json", clock),
        pet(values, dir + "/pet.json", pet::Inputs{}, clock, 1) {
    sign.SetProbe(nullptr);
  }
};

desk& theDesk() {
  static desk d([] {
    char tmpl[] = "/tmp/desk-actions-fuzz-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return std::string(made != nullptr ? made : "/tmp");
  }());
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  desk& d = theDesk();
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      (void)app::timerAction(d.tm, text);
      break;
    case 1:
      (void)app::statusAction(d.sign, text);
      break;
    case 2:
      (void)app::petAction(d.pet, text);
      break;
    default:
      (void)app::saverAction(d.sv, text);
      break;
  }
  d.clock.Advance(std::chrono::seconds(data[0]));
  d.tm.Tick(d.clock.Now());
  return 0;
}
