// A fake /proc and /sys tree in a temporary folder for the Linux collectors.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/clock.h"
#include "data/machine_roots.h"
#include "testutil/temp_dir.h"

namespace vantorel::data::testing {

// Points every MachineRoots path into one temporary folder; tests write the files a collector
// reads before running it.
class FakeMachine {
 public:
  // Only the clock's address is kept, so the clock must outlive every use of roots. etc is a path
  // only, not a folder; mounts starts as an empty file.
  explicit FakeMachine(base::Clock& clock) {
    roots.proc = dir_.File("proc");
    roots.sys = dir_.File("sys");
    roots.etc = dir_.File("etc");
    roots.fsRoot = dir_.File("root");
    roots.mounts = dir_.File("mounts");
    // A path with no file behind it, so loading the GPU library fails.
    roots.nvml = dir_.File("no-such-library.so");
    roots.clock = &clock;
    std::filesystem::create_directories(roots.proc);
    std::filesystem::create_directories(roots.sys);
    std::filesystem::create_directories(roots.fsRoot);
    write("mounts", "");
  }

  // Writes a file under the tree, creating its folders.
  void write(const std::string& rel, const std::string& content) const {
    const std::filesystem::path p = dir_.File(rel);
    std::filesystem::create_directories(p.parent_path());
    // trunc replaces any earlier content.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(dir_.File(rel)); }
  void symlink(const std::string& rel, const std::string& target) const {
    const std::filesystem::path p = dir_.File(rel);
    std::filesystem::create_directories(p.parent_path());
    // create_symlink fails on an existing path, so any old entry goes first.
    std::filesystem::remove(p);
    std::filesystem::create_symlink(target, p);
  }
  void remove(const std::string& rel) const { std::filesystem::remove_all(dir_.File(rel)); }
  std::string path(const std::string& rel) const { return dir_.File(rel); }

  MachineRoots roots;

 private:
  testutil::TempDir dir_;
};

}  // namespace vantorel::data::testing
