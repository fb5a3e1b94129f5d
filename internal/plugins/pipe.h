// The transport under the plug-in host: a listener that hands out one connection per client and
// connections whose blocked reads and writes another task can end by closing them. On Linux these
// are Unix domain stream sockets in one folder that only this user can enter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace vantorel::plugins {

inline constexpr std::string_view kErrPipeInUse = "pipe already in use by another program";
inline constexpr std::string_view kErrListenerClosed = "file already closed";

class Conn : public base::Reader {
 public:
  // Safe while another task is blocked in Read or Write; a second call does nothing.
  virtual base::Status Close() = 0;
  // The client's process id; 0 when the system did not report it.
  virtual int64_t PID() const = 0;
  // Returns what arrived (at least one byte); 0 at end of stream, also after Close.
  base::Result<size_t> Read(char* buf, size_t n) override = 0;
  // Writes every byte or fails.
  virtual base::Result<size_t> Write(std::string_view bytes) = 0;
  // Bytes that arrived and wait to be read; 0 also where the transport cannot tell.
  virtual size_t Unread() const { return 0; }
};

class Listener {
 public:
  virtual ~Listener() = default;
  // Blocks until a client of this user connects; after Close fails with kErrListenerClosed.
  virtual base::Result<std::shared_ptr<Conn>> Accept() = 0;
  virtual base::Status Close() = 0;
};

// The folder that holds the sockets: $XDG_RUNTIME_DIR/vantorel, else /tmp/vantorel-<uid>. It is
// made 0700 when missing and refused when another user owns it or others may enter it.
base::Result<std::string> PipeDir();

// Where the socket of a pipe name lives (the folder is not checked here).
std::string PipePath(std::string_view name);

// Binds the socket of the name. A socket that still answers belongs to a running program
// (kErrPipeInUse); one that does not is a leftover and is replaced.
base::Result<std::unique_ptr<Listener>> Listen(std::string_view name);

// Blocks until a client of this user connects to one of the listeners: its index and the
// connection. Fails when any of them is closed (kErrListenerClosed) or cannot accept.
base::Result<std::pair<size_t, std::shared_ptr<Conn>>> AcceptAny(
    const std::vector<Listener*>& listeners);

// A client connection to a pipe name, checked to be served by this user (tests, tools).
base::Result<std::shared_ptr<Conn>> Dial(std::string_view name);

}  // namespace vantorel::plugins
