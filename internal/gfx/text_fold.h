// Unicode case and blank handling for the kinds that match words from scenes and live values
// (AI state words, office status ids, state matches). Package-internal.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::gfx {

// Equal under simple one-to-one case folding; invalid bytes compare as U+FFFD.
bool equalFold(std::string_view a, std::string_view b);
// Simple lower-case mapping of every character.
std::string lowerText(std::string_view s);
// Without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);

}  // namespace vantorel::gfx
