#include "office/mic_linux.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string_view>

namespace vantorel::office {

namespace {

bool isCapture(std::string_view t) {
  // /dev/snd/pcmC<card>D<device>c: the trailing c is a capture stream, p would be playback.
  constexpr std::string_view pre = "/dev/snd/pcmC";
  if (!t.starts_with(pre) || t.size() < pre.size() + 3 || t.back() != 'c') return false;
  return t.find('D', pre.size()) != std::string_view::npos;
}

bool isVideo(std::string_view t) {
  constexpr std::string_view pre = "/dev/video";
  if (!t.starts_with(pre) || t.size() == pre.size()) return false;
  for (char c : t.substr(pre.size())) {
    if (!std::isdigit(uint8_t(c))) return false;
  }
  return true;
}

std::string comm(const std::string& dir) {
  std::ifstream f(dir + "/comm");
  std::string name;
  std::getline(f, name);
  return name;
}

}  // namespace

InUse probeProc(const std::string& procRoot) {
  DIR* d = opendir(procRoot.c_str());
  if (d == nullptr) return {};
  std::string mic, cam;
  while (dirent* e = readdir(d)) {
    std::string_view pid(e->d_name);
    if (pid.empty() || !std::isdigit(uint8_t(pid[0]))) continue;
    std::string pdir = procRoot + "/" + std::string(pid);
    DIR* fds = opendir((pdir + "/fd").c_str());
    if (fds == nullptr) continue;  // another user's process
    bool capture = false, video = false;
    while (dirent* f = readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      char buf[256];
      ssize_t n = readlink((pdir + "/fd/" + f->d_name).c_str(), buf, sizeof buf - 1);
      if (n <= 0) continue;
      std::string_view target(buf, size_t(n));
      capture = capture || isCapture(target);
      video = video || isVideo(target);
    }
    closedir(fds);
    if (capture && mic.empty()) mic = comm(pdir);
    if (video && cam.empty()) cam = comm(pdir);
    if (!mic.empty()) break;
  }
  closedir(d);
  if (!mic.empty()) return {true, mic};
  if (!cam.empty()) return {true, cam};
  return {};
}

InUse MicOrCameraInUse() { return probeProc("/proc"); }

}  // namespace vantorel::office
