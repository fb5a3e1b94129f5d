// A private X server for one test: Xvfb picks a free display number itself (-displayfd), so
// tests running side by side never meet on one display.
#pragma once

#include <memory>
#include <string>

// Declared only: X11's headers, included beside this one, define Status as a macro.
namespace vantorel::base {
class Process;
}

namespace vantorel::testutil {

class Xvfb {
 public:
  // Starts the server with one screen of the given size ("800x600x24"); Display() is empty
  // when it could not start.
  explicit Xvfb(const std::string& screen = "800x600x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& Display() const { return display_; }
  // Whether the Xvfb program is on PATH (Debian package xvfb).
  static bool Installed();
  // Whether the run asks for Xvfb (VANTOREL_REQUIRE_XVFB=1, set by .ci/run): a test that skips
  // without it fails instead.
  static bool Required();

 private:
  std::unique_ptr<base::Process> server_;
  std::string display_;
};

}  // namespace vantorel::testutil
