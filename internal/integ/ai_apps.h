// Which AI apps are open and in front, from the desktop's window list.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::integ {

// What the window scan keeps of a title (another program sets it; a screen shows one line).
inline constexpr size_t kMaxWindowTitle = 1024;

// One top-level window as the window scan lists it.
struct Window {
  std::string Title;
  std::string Exe;  // lower-case file name of the window's program
  int64_t PID = 0;
};

struct AppsSeen {
  bool Claude = false;
  bool ChatGPT = false;
  bool Code = false;
  std::string Front;  // "claude", "chatgpt", "code" or empty
  bool operator==(const AppsSeen&) const = default;
};

// The three app ids, in the order the values list them.
extern const char* const aiApps[3];

bool claudeCodeMark(std::string_view title);
bool IsClaudeCodeWindow(std::string_view title, std::string_view exe);
std::string AIFront(const Window& w);
AppsSeen SeeWindows(const std::vector<Window>& windows, const Window& front, bool claudeRunning,
                    bool chatgptRunning);
// The lower-cased base name of a program path ("/usr/bin/Code" -> "code").
std::string ExeName(std::string_view path);

}  // namespace vantorel::integ
