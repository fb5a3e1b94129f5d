// The desktop's visible top-level windows with their titles and programs.
#pragma once

#include <string>
#include <vector>

#include "integ/ai_apps.h"

namespace vantorel::integ {

struct WindowList {
  std::vector<Window> Windows;  // in the system's order
  std::string FgTitle;
  std::string FgExe;
  int64_t FgPID = 0;
};

// Visible, unowned, titled top-level windows and the foreground window (not filtered). No
// desktop gives an empty list.
WindowList ListWindows();

}  // namespace vantorel::integ
