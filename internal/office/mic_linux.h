// The Linux probe over a /proc tree, so tests can hand it a fake one.
#pragma once

#include <string>

#include "office/inuse.h"

namespace vantorel::office {

// Audio capture nodes (/dev/snd/pcmC*D*c) first, then video devices (/dev/video*); the app is
// the holder's /proc/<pid>/comm.
InUse probeProc(const std::string& procRoot);

}  // namespace vantorel::office
