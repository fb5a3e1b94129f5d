// Texts squeezed onto one line for live values, cards and feed lines.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::integ {

// Runs of white space become one blank, the ends are trimmed, and a result longer than n
// characters keeps n-1 of them followed by "…".
std::string oneLine(std::string_view text, size_t n);

}  // namespace vantorel::integ
