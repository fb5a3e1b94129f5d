// A private D-Bus session bus for tests: dbus-daemon with its own configuration in a temporary
// folder, killed when the object goes.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/process.h"

namespace vantorel::media::testing {

class SessionBus {
 public:
  // dir: an existing private folder for the socket and the configuration.
  static base::Result<std::unique_ptr<SessionBus>> Start(const std::string& dir);
  ~SessionBus();
  // The bus address, as DBUS_SESSION_BUS_ADDRESS takes it.
  const std::string& Address() const { return address_; }

 private:
  std::unique_ptr<base::Process> daemon_;
  std::string address_;
};

}  // namespace vantorel::media::testing
