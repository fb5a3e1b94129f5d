/*
 * Chooses the process-wide shortcut service once and builds the shared text for a refused combo.
 * An unset or empty DISPLAY gives a service whose Start fails with the given reason; any other
 * value goes to the X11 service.
 */
#include "hotkey/service.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "hotkey/x11_service.h"

namespace vantorel::hotkey {

std::string TakenText(Combo c, const std::string& why) {
  return fmt::format("{} is already used by another app ({})", Label(c), why);
}

namespace {

// Keeps nothing: SetCombos and Learn discard their input, and Failures is always empty.
class noDisplay : public Service {
 public:
  explicit noDisplay(std::string why) : why_(std::move(why)) {}
  base::Status Start(Handler) override { return base::Fail(why_); }
  void SetCombos(std::vector<Combo>) override {}
  std::vector<std::string> Failures() override { return {}; }
  void Learn(Handler) override {}

 private:
  std::string why_;
};

}  // namespace

std::unique_ptr<Service> NewNoDisplay(std::string why) {
  return std::make_unique<noDisplay>(std::move(why));
}

Service& Default() {
  // Built once, on the first call, with thread-safe static initialization, so later changes to
  // DISPLAY are not seen.
  static std::unique_ptr<Service> svc = [] {
    const char* d = std::getenv("DISPLAY");
    if (d == nullptr || *d == 0) {
      return NewNoDisplay(
          "no X display (DISPLAY is not set): keyboard shortcuts need an X11 session");
    }
    return NewX11(d);
  }();
  return *svc;
}

}  // namespace vantorel::hotkey
