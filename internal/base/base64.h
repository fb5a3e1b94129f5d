// Standard Base64 (RFC 4648 alphabet with padding).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantorel::base {

std::string EncodeBase64(std::string_view bytes);
// Refuses anything but complete, padded groups of the standard alphabet (line breaks are
// skipped): "illegal base64 data at input byte N".
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace vantorel::base
