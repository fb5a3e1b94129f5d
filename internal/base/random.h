// Bytes from the system's cryptographic random source.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace vantorel::base {

// getrandom, else /dev/urandom; fails only when neither gives every byte.
Status RandomBytes(unsigned char* buf, size_t n);

// n random bytes in lower-case hexadecimal, for names that must not clash. Without any random
// source the clock fills them: still apart, though guessable (never use it for secrets).
std::string RandomHex(size_t n);

}  // namespace vantorel::base
