// Standard Base64 with padding.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantorel::base {

std::string EncodeBase64(std::string_view bytes);
// Strict: the standard alphabet, padding to a multiple of four and nothing after it; line
// breaks are skipped. Errors name the offset of the first bad byte.
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace vantorel::base
