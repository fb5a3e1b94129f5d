/*
 * Runs an httplib server on a loopback port chosen at bind time, serving on its own thread from
 * Start until the destructor stops it and joins.
 */
#include "testutil/http_server.h"

#include <httplib.h>

#include <stdexcept>

namespace vantorel::testutil {

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_timeout(1);
}

LoopbackServer::~LoopbackServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::Start() {
  // bind_to_any_port returns the port it chose, or a value not above zero when binding fails.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server: no free port");
  thread_ = std::jthread([this] { server_->listen_after_bind(); });
  // stop() does nothing until the loop runs, so the destructor could otherwise hang.
  while (!server_->is_running()) std::this_thread::yield();
}

std::string LoopbackServer::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace vantorel::testutil
