#include "probe.h"
#include "run.h"

namespace vantorel::probe {

// The pad is a USB ACM device on Linux.
std::string_view portExample() { return "/dev/ttyACM0"; }

// Only Studio talks to the pad here, or a serial terminal someone left open on its port.
const holderWords& holders() {
  static constexpr holderWords kWords{
      .quit_first = " Vantorel Studio first (its tray icon > Quit, or stop it):",
      .port_free =
          "nothing came from the pad's keys or knobs. If you turned them: the serial port must "
          "be free (quit Studio), or the knob is set to send nothing.",
      .held =
          ". If another program holds it (Vantorel Studio?), quit it, or click Release pad in "
          "Studio, to see the pad's own messages.",
  };
  return kWords;
}

}  // namespace vantorel::probe
