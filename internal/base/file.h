// State files: written whole or not at all.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantorel::base {

// Whether the path names anything, or a folder, following links.
bool PathExists(const std::string& path);
bool IsDir(const std::string& path);

// "what: <the system's text>", kind NotFound or Permission where errno says so.
Error ErrnoError(const std::string& what, int err);

// Opens a file that must be a regular one without ever waiting on what is there: a named pipe,
// a device, a socket or a folder in its place is refused ("<path> is not a regular file")
// instead of holding the caller until someone writes to it. flags as for open(2), O_CLOEXEC
// added; other failures read "<verb> <path>: <the system's text>". Returns the descriptor.
Result<int> OpenRegular(const std::string& path, int flags, mode_t mode = 0600,
                        std::string_view verb = "open");

// Writes path.tmp with its final mode at creation, syncs it and renames it over path.
// The folder must exist.
Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// Writes bytes to a new file, never replacing one: the first of name(0), name(1), ... that does
// not exist yet (up to 1000 tries), with the mode at creation, synced. Returns its path.
Result<std::string> WriteNewFile(const std::function<std::string(int)>& name,
                                 std::string_view bytes, mode_t mode = 0600);

// Reads a whole regular file (OpenRegular); NotFound when it does not exist.
Result<std::string> ReadFile(const std::string& path, size_t max_bytes = size_t(1) << 30);

// The last bytes of a regular file (OpenRegular), at most `last` of them, and the file's size
// when it was opened; for a log that grows while it is read.
struct FileTail {
  std::string text;
  uint64_t size = 0;
};
Result<FileTail> ReadFileTail(const std::string& path, size_t last);

// Creates a folder and its parents with the mode (0755 by default).
Status MakeDirs(const std::string& path, mode_t mode = 0755);

}  // namespace vantorel::base
