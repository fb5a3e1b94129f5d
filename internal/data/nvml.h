// The NVIDIA Management Library, bound by name at run time to the first GPU. The system sampler
// and the details sampler each open their own binding.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/system.h"

namespace vantorel::data {

// A loaded shared library; symbols are looked up by name.
class SharedLib {
 public:
  virtual ~SharedLib() = default;
  // nullptr when the library has no such symbol.
  virtual void* Symbol(const char* name) = 0;
};

// The platform's loader (dlopen on Linux); nullptr when the library cannot be loaded.
std::unique_ptr<SharedLib> loadLibrary(const std::string& name);

class nvml {
 public:
  // Overwrites the GPU fields of a reading with what the library answers.
  void sample(SystemSample& s);
  // The details page's extras: numbers and texts of the first GPU.
  void deep(std::map<std::string, double, std::less<>>& num,
            std::map<std::string, std::string, std::less<>>& text);
  const std::string& name() const { return name_; }

 private:
  friend std::unique_ptr<nvml> openNVML(const std::vector<std::string>& names);
  void* proc(const char* fn);  // cached per binding

  std::unique_ptr<SharedLib> dll_;
  void* h_ = nullptr;  // the device handle of GPU 0
  std::string name_;
  std::map<std::string, void*, std::less<>> procs_;
  std::string driver_;
};

// Loads the first of the names that loads, initialises it and binds GPU 0; nullptr when the
// library is missing, fails to initialise or has no GPU.
std::unique_ptr<nvml> openNVML(const std::vector<std::string>& names);

// The words of the clock-limit reason bits ("none (full boost)", "idle", "THERMAL + POWER CAP").
std::string ThrottleText(uint64_t bits);

}  // namespace vantorel::data
