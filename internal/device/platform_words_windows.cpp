// What the pad link's texts call things on Windows, where the maker's programs take the pad's
// port.
#include "device/manager.h"

namespace vantorel::device {

const BusyWords& PortBusyWords() {
  static constexpr BusyWords kWords{
      .message =
          "The pad is in use by another program (close Vantorel Config / Vantorel Basic / "
          "Tolvaquin first).",
      .advice = "Close Vantorel Config, Vantorel Basic or Tolvaquin.",
      .tip = "close Vantorel Config",
      .hint = "If Vantorel Config is open, close it: it holds the pad's port.",
      .drive =
          "Another app holds the pad (Vantorel Config?), and Studio can't see the pad's USB "
          "drive either.",
  };
  return kWords;
}

}  // namespace vantorel::device
