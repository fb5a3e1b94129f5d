// An HTTP server on 127.0.0.1 at a free port, for tests of outgoing requests. Test files include
// <httplib.h> themselves to register handlers on server(); this header stays light.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
}

namespace vantorel::testutil {

class LoopbackServer {
 public:
  LoopbackServer();
  // Stops listening and joins the thread; handlers still blocked must be released first.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }
  // Binds a free port and serves on a thread of its own; returns once the server listens.
  void Start();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string URL(std::string_view path = "") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::jthread thread_;
  int port_ = 0;
};

}  // namespace vantorel::testutil
