// What the pad link's texts call things on Linux, where Studio alone talks to the pad over its
// serial port.
#include "device/manager.h"

namespace vantorel::device {

const BusyWords& PortBusyWords() {
  static constexpr BusyWords kWords{
      .message =
          "The pad's serial port is in use by another program (a serial terminal or another copy "
          "of Studio?); Studio connects by itself once it is free.",
      .advice =
          "Close the program that has its serial port open (fuser -v on the port names it); "
          "Studio connects by itself once it is free.",
      .tip = "serial port in use by another program",
      .hint = "If another program has the pad's serial port open (a serial terminal?), close it.",
      .drive =
          "Another program has the pad's serial port open, and Studio can't see the pad's "
          "USB drive either.",
  };
  return kWords;
}

}  // namespace vantorel::device
