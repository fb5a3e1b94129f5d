// The pad's serial port: a small byte-stream interface, opening with the link's fixed line
// settings, and finding the pad's ports among the system's serial ports.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantorel::device {

// What a read or write did: the bytes moved, and the error that stopped it (if any).
struct IOResult {
  size_t n = 0;
  base::Status status;
};

// Texts callers compare with.
inline constexpr std::string_view kErrClosed = "file already closed";
inline constexpr std::string_view kErrNoData = "the pad took no data for 12 s";

class Port {
 public:
  virtual ~Port() = default;
  // Blocks until at least one byte arrives, the port fails or it is closed.
  virtual IOResult Read(char* buf, size_t n) = 0;
  // Writes all bytes, or stops at an error (kErrNoData, kind Timeout, when the pad stalls).
  virtual IOResult Write(std::string_view bytes) = 0;
  // Safe from any thread, also while another one is blocked in Read or Write; idempotent.
  virtual base::Status Close() = 0;
};

struct PortOptions {
  // One write attempt gives up after this long; four empty attempts in a row fail the write.
  std::chrono::milliseconds write_timeout{3000};
};

// Opens a port with 460800 8N1, raw, no flow control, exclusively. A bare name ("ttyACM0")
// is looked up under /dev. A port held by another program fails with an error of kind Busy,
// a port the user may not open with kind Permission.
base::Result<std::shared_ptr<Port>> OpenPort(const std::string& name);
base::Result<std::shared_ptr<Port>> OpenPortWith(const std::string& name, const PortOptions& opt);

// True when the error says another program holds the port.
bool isBusy(const base::Error& err);

// Where discovery looks: the sysfs root and the folder of device nodes.
struct PortRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
};

// The pad's ports (USB vendor 0x303A), as device paths sorted by bytes. Never fails.
std::vector<std::string> FindPorts(const PortRoots& roots = {});
// Every serial port, sorted by bytes; nullopt when the system's list cannot be read at all
// (an empty list means there are none).
std::optional<std::vector<std::string>> ListAllPorts(const PortRoots& roots = {});

}  // namespace vantorel::device
