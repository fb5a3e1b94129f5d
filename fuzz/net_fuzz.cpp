// Socket tables, sock_diag replies and trace answers come from the system or the network: the
// readers must take any bytes. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "data/conn_tables.h"
#include "data/conn_tables_linux.h"
#include "data/net_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel::data;
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const std::span<const uint8_t> rest(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (pick % 8) {
    case 0:
      (void)parseTCP4(rest);
      break;
    case 1:
      (void)parseTCP6(rest);
      break;
    case 2:
      (void)parseUDP4(rest);
      break;
    case 3:
      (void)parseUDP6(rest);
      break;
    case 4:
      (void)linuxnet::parseProcNetLine(text, (pick & 8) != 0, (pick & 16) != 0);
      break;
    case 5: {
      linuxnet::DiagWalk w;
      (void)linuxnet::walkDiag(rest, (pick & 8) != 0, 0, w);
      break;
    }
    case 6:
      (void)parseTrace(text);
      break;
    case 7:
      (void)linuxnet::parseProcNet(text, (pick & 8) != 0, (pick & 16) != 0);
      break;
  }
  return 0;
}
