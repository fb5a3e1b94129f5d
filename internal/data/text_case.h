// Unicode upper and lower case for the template filters and condition comparisons.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::data {

// Simple one-to-one case mappings; invalid bytes become U+FFFD.
std::string upperText(std::string_view s);
std::string lowerText(std::string_view s);
// The first character in upper case, the rest as it is.
std::string titleText(std::string_view s);
// Equal under simple case folding.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace vantorel::data
