// Whether an app uses the microphone or the webcam right now, and which.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::office {

struct InUse {
  bool inUse = false;
  std::string app;
  bool operator==(const InUse&) const = default;
};

// The system's answer: on Linux, the processes that hold an audio capture node or a video
// device open (a sound server that holds the device is named as itself).
InUse MicOrCameraInUse();

// The name of the app behind a consent-store key name: "Vendor.Camera_8abc" gives "Camera",
// "C:#Program Files#Meet#Meet.exe" gives "Meet".
std::string appName(std::string_view key);

}  // namespace vantorel::office
