// A store's state file (notes, scenes, settings, the desk's small files): read at start under
// a size limit and written only when the store could read it back. A file that exists but
// cannot be used is moved aside, never over an earlier copy, so no later save can lose it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"

namespace vantorel::base {

// Moves path aside to the first free name of path.bad, path.bad-<YYYYmmdd-HHMMSS>,
// path.bad-<stamp>-2, ... (local time of now). Returns the name it took.
Result<std::string> KeepAside(const std::string& path, WallTime now);

// Reads a state file at start. Nothing when it does not exist, or when it exists and cannot be
// read (over the limit, an I/O error): then it is moved aside and one line names `who`, the file
// and the copy. A path.tmp left by a save that was cut short is removed first.
std::optional<std::string> LoadState(const std::string& path, size_t limit, std::string_view who,
                                     WallTime now = SystemClock().Now());

// LoadState, then the bytes as JSON; a file that is not JSON is kept aside as well.
std::optional<json::Value> LoadStateJSON(const std::string& path, size_t limit,
                                         std::string_view who,
                                         WallTime now = SystemClock().Now());

// For a file that was read but not understood (not JSON, say): moved aside and logged once.
void KeepBadState(const std::string& path, std::string_view who, std::string_view why,
                  WallTime now = SystemClock().Now());

// Writes bytes over path atomically unless they are over the limit the store reads back, which
// is refused with a text naming both sizes; the old file then stays as it was.
Status SaveState(const std::string& path, std::string_view bytes, size_t limit,
                 std::string_view what, mode_t mode = 0600);

// "94.2 MiB", "512 KiB", "17 bytes".
std::string ByteSize(uint64_t n);

}  // namespace vantorel::base
