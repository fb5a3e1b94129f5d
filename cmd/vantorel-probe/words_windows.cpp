#include "probe.h"
#include "run.h"

namespace vantorel::probe {

std::string_view portExample() { return "COM5"; }

const holderWords& holders() {
  static constexpr holderWords kWords{
      .quit_first = " Vantorel Studio AND Vantorel Config first (icons near the clock > Quit):",
      .port_free =
          "nothing came from the pad's keys or knobs. If you turned them: the serial port must "
          "be free (quit Studio and Vantorel Config), or the knob is set to send nothing "
          "(Vantorel Config).",
      .held =
          ": Vantorel Studio or Vantorel Config is holding it. Quit them (or click Release "
          "pad in Studio) to see the pad's own messages.",
  };
  return kWords;
}

}  // namespace vantorel::probe
