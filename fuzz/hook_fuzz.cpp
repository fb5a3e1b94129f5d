// Arbitrary bytes as a hook payload and as status-line data: the desk decodes them or refuses
// them, never crashes, and always publishes its whole set of values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "data/store.h"
#include "integ/ai.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  static base::FakeClock clock;
  static data::Store store(clock);
  static integ::AI ai(store, nullptr, {}, clock, [] { return false; });
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)ai.HookEvent(size % 2 == 0 ? "" : "Fuzz", in);
  (void)ai.StatusLine(in);
  if (auto d = integ::ParseStatusLineData(in)) (void)integ::StatusLineText(clock.Now(), *d);
  clock.Advance(std::chrono::seconds(7));
  ai.Tick();
  if (ai.values().size() != 64) std::abort();
  if (ai.Log().size() > 60) std::abort();
  return 0;
}
