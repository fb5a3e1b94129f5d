// The words of a Windows machine that a Linux user must not read from the program: the system,
// its data folder, serial ports, drive letters, the maker's programs, "This PC".
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace vantorel::testutil {

inline const char* const kWindowsWords[] = {
    "Windows",         "APPDATA",        "C:",       "Drive C", "Drive D", "This PC",
    "Vantorel Config", "Vantorel Basic", "Tolvaquin"};

// The Windows words in text, a serial port name such as "COM5" among them.
inline std::vector<std::string> WindowsWordsIn(const std::string& text) {
  std::vector<std::string> out;
  for (const char* w : kWindowsWords) {
    if (text.find(w) != std::string::npos) out.emplace_back(w);
  }
  for (size_t at = text.find("COM"); at != std::string::npos; at = text.find("COM", at + 1)) {
    if (at + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 3]))) {
      out.push_back(text.substr(at, 4));
    }
  }
  return out;
}

}  // namespace vantorel::testutil
