// Bytes from the system's cryptographic random source.
#pragma once

#include <cstddef>

#include "base/error.h"

namespace vantorel::config {

base::Status randomBytes(unsigned char* buf, size_t n);

}  // namespace vantorel::config
