// The connection to the maker's companion app. It is the same byte stream as the serial port
// (read, write, close), so the one paced write path serves both routes. On Linux it is a stream
// descriptor, normally a connected Unix domain socket; a named pipe takes its place on Windows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "device/serial_port.h"

namespace vantorel::device {

// Takes ownership of a connected stream descriptor. Read blocks until data arrives and gives an
// error of kind EndOfFile ("EOF") when the peer closed; Close wakes a blocked Read or Write and
// then closes the descriptor, so the peer sees the end at once.
base::Result<std::shared_ptr<Port>> NewFdConn(int fd);

// Connects to a Unix domain socket and accepts it only when the process behind it runs as this
// user: a socket that anyone could have created must not receive the pad's screens.
base::Result<std::shared_ptr<Port>> DialUnix(const std::string& path);

// The user id a connected Unix socket's peer runs as must equal want.
base::Status checkPeer(int fd, uint32_t want);

// This process's id, sent in the hello.
int64_t processID();

// QtlvRead reads through this: a Port seen as a plain reader.
class ConnReader : public base::Reader {
 public:
  explicit ConnReader(Port& conn) : conn_(conn) {}
  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  Port& conn_;
};

}  // namespace vantorel::device
