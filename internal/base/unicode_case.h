// Unicode case mapping and folding for texts from scenes and live values.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::base {

// Simple one-to-one case mappings; invalid bytes become U+FFFD.
std::string UpperText(std::string_view s);
std::string LowerText(std::string_view s);
// The first character in upper case, the rest as it is.
std::string TitleText(std::string_view s);
// Equal under simple case folding; invalid bytes compare as U+FFFD.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace vantorel::base
