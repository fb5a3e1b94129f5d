/*
 * Starts dbus-daemon on a configuration written into dir and reads back the address the daemon
 * prints; the destructor kills and reaps it.
 */
#include "media/testing/session_bus.h"

#include <signal.h>

#include "base/file.h"

namespace vantorel::media::testing {

base::Result<std::unique_ptr<SessionBus>> SessionBus::Start(const std::string& dir) {
  const std::string conf = dir + "/bus.conf";
  // The default policy lets any connection own any name and send anywhere, as FakePlayer and
  // SilentNames need.
  const std::string text =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <listen>unix:path=" +
      dir +
      "/bus</listen>\n"
      "  <auth>EXTERNAL</auth>\n"
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n";
  if (auto st = base::WriteFileAtomic(conf, text, 0600); !st) return base::Fail(st.error());
  base::ProcessSpec spec;
  // --print-address=1 writes the address to the daemon's stdout, which is read below.
  spec.argv = {"dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"};
  spec.pipe_stdin = false;
  spec.death_signal = SIGKILL;  // ends with the test however it ends
  auto p = base::Process::Start(spec);
  if (!p) return base::Fail(p.error());
  std::unique_ptr<SessionBus> bus(new SessionBus());
  bus->daemon_ = std::move(*p);
  // The daemon prints its address once it listens.
  std::string line;
  char c;
  // Reading one byte at a time stops at the first newline, so nothing past the address line is
  // consumed. End of stream or a read error before that newline means the daemon failed.
  for (;;) {
    auto n = bus->daemon_->Read(&c, 1);
    if (!n || *n == 0) return base::Fail("dbus-daemon ended before printing its address");
    if (c == '\n') break;
    line += c;
  }
  bus->address_ = line;
  return bus;
}

SessionBus::~SessionBus() {
  if (daemon_) {
    // Wait after Kill reaps the daemon, so no zombie outlives the test.
    daemon_->Kill();
    daemon_->Wait();
  }
}

}  // namespace vantorel::media::testing
