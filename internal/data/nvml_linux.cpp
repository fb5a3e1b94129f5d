// Shared libraries through dlopen.
#include <dlfcn.h>

#include "data/nvml.h"

namespace vantorel::data {
namespace {

class dlLib : public SharedLib {
 public:
  explicit dlLib(void* h) : h_(h) {}
  // The library stays loaded until the process ends: the GPU library is never shut down.
  ~dlLib() override = default;
  void* Symbol(const char* name) override { return ::dlsym(h_, name); }

 private:
  void* h_;
};

}  // namespace

std::unique_ptr<SharedLib> loadLibrary(const std::string& name) {
  void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return nullptr;
  return std::make_unique<dlLib>(h);
}

}  // namespace vantorel::data
