// The Linux probe over a /proc tree, so tests can hand it a fake one.
#pragma once

#include <set>
#include <string>

#include "office/inuse.h"

namespace vantorel::office {

// Audio capture nodes (/dev/snd/pcmC*D*c) first, then video devices (/dev/video*); the app is
// the holder's /proc/<pid>/comm.
InUse probeProc(const std::string& procRoot);

// The probe without the walk while nothing happens: inotify tells when a capture node or a
// video device is opened or closed, and the descriptor walk (which names the app) runs only
// after such an event, while a device was last found in use, or at the first probe.
class DeviceWatch {
 public:
  DeviceWatch(std::string devRoot, std::string procRoot);
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  InUse Probe();
  // How many descriptor walks ran (tests).
  int Walks() const { return walks_; }

 private:
  void watchDevices();
  bool drain();

  const std::string dev_, proc_;
  int fd_ = -1;
  std::set<std::string> watched_;
  bool first_ = true;
  InUse last_;
  int walks_ = 0;
};

}  // namespace vantorel::office
