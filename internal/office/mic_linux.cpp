/*
 * Finds the process that holds a microphone capture node or a video device open by walking the
 * /proc/<pid>/fd links. DeviceWatch saves most of those walks: Probe first drains the inotify
 * queue, whose watches are kept up to date by rescanning after creations, and then walks only when
 * the rules allow it. MicOrCameraInUse shares one watch over the real /dev and /proc behind a
 * mutex.
 */
#include "office/mic_linux.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <mutex>
#include <string_view>

namespace vantorel::office {

namespace {

bool isCapture(std::string_view t) {
  // /dev/snd/pcmC<card>D<device>c: the trailing c is a capture stream, p would be playback.
  constexpr std::string_view pre = "/dev/snd/pcmC";
  // At least a card digit, D and c must follow the prefix. /dev/snd/pcmC0D0c passes, while
  // /dev/snd/pcmC0D0p and /dev/snd/controlC0 do not.
  if (!t.starts_with(pre) || t.size() < pre.size() + 3 || t.back() != 'c') return false;
  return t.find('D', pre.size()) != std::string_view::npos;
}

bool isVideo(std::string_view t) {
  constexpr std::string_view pre = "/dev/video";
  // /dev/video0 and /dev/video12 pass; a bare /dev/video and /dev/video-x do not.
  if (!t.starts_with(pre) || t.size() == pre.size()) return false;
  for (char c : t.substr(pre.size())) {
    if (!std::isdigit(uint8_t(c))) return false;
  }
  return true;
}

std::string comm(const std::string& dir) {
  std::ifstream f(dir + "/comm");
  std::string name;
  // Only the first line, the process name; it is empty when the file cannot be read.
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
    // Only entries whose names start with a digit are taken as processes.
    if (pid.empty() || !std::isdigit(uint8_t(pid[0]))) continue;
    std::string pdir = procRoot + "/" + std::string(pid);
    DIR* fds = opendir((pdir + "/fd").c_str());
    if (fds == nullptr) continue;  // another user's process
    bool capture = false, video = false;
    while (dirent* f = readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      char buf[256];
      // readlink writes no terminator, so the target is built from the returned length n.
      ssize_t n = readlink((pdir + "/fd/" + f->d_name).c_str(), buf, sizeof buf - 1);
      if (n <= 0) continue;
      std::string_view target(buf, size_t(n));
      capture = capture || isCapture(target);
      video = video || isVideo(target);
    }
    closedir(fds);
    // The first process found holding each kind names it. The walk stops at the first microphone
    // holder, because the microphone outranks the camera in the answer.
    if (capture && mic.empty()) mic = comm(pdir);
    if (video && cam.empty()) cam = comm(pdir);
    if (!mic.empty()) break;
  }
  closedir(d);
  if (!mic.empty()) return {true, mic};
  if (!cam.empty()) return {true, cam};
  return {};
}

DeviceWatch::DeviceWatch(std::string devRoot, std::string procRoot)
    : dev_(std::move(devRoot)), proc_(std::move(procRoot)) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  // New devices (a webcam plugged in) appear in these folders.
  for (const std::string& dir : {dev_, dev_ + "/snd"}) {
    (void)::inotify_add_watch(fd_, dir.c_str(), IN_CREATE);
  }
  watchDevices();
}

DeviceWatch::~DeviceWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void DeviceWatch::watchDevices() {
  for (const std::string& dir : {dev_ + "/snd", dev_}) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    while (dirent* e = ::readdir(d)) {
      const std::string path = dir + "/" + e->d_name;
      // Names are matched as if they sat under /dev, so nodes under a test's device root still
      // pass isCapture and isVideo.
      const std::string asDev = (dir == dev_ ? "/dev/" : "/dev/snd/") + std::string(e->d_name);
      if (!isCapture(asDev) && !isVideo(asDev)) continue;
      // watched_ keeps a node from being watched twice when a rescan follows a creation.
      if (!watched_.insert(path).second) continue;
      (void)::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE);
    }
    ::closedir(d);
  }
}

// Reads every pending event; true when a device was opened or closed (or a new one appeared).
bool DeviceWatch::drain() {
  if (fd_ < 0) return true;  // no inotify: walk as before
  bool any = false, created = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // The descriptor is non-blocking, so read returns -1 once the queue is empty and the loop
    // ends.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      if (ev->mask & (IN_OPEN | IN_CLOSE)) any = true;
      if (ev->mask & IN_CREATE) created = true;
      // Each event is followed by its name field of ev->len bytes.
      at += ssize_t(sizeof(inotify_event) + ev->len);
    }
  }
  // Rescan so that a newly created node gets its open and close watch.
  if (created) watchDevices();
  return any || created;
}

InUse DeviceWatch::Probe() {
  const bool events = drain();
  // The last answer is reused only when no event arrived and nothing was in use. While a device is
  // in use, every probe walks again, so the answer follows the holder.
  if (!first_ && !events && !last_.inUse) return last_;
  first_ = false;
  ++walks_;
  last_ = probeProc(proc_);
  return last_;
}

InUse MicOrCameraInUse() {
  static std::mutex mu;
  static DeviceWatch watch("/dev", "/proc");
  std::lock_guard lk(mu);
  return watch.Probe();
}

}  // namespace vantorel::office
