#include "base/ordered_file.h"

#include <filesystem>

#include "base/file.h"
#include "base/state_file.h"

namespace vantorel::base {

uint64_t OrderedFile::Ticket() {
  std::lock_guard lk(ticketMu_);
  return next_++;
}

Status OrderedFile::Write(uint64_t ticket, std::string_view bytes) {
  std::lock_guard lk(writeMu_);
  if (any_ && ticket < written_) return Ok();
  std::string dir = std::filesystem::path(path_).parent_path().string();
  if (!dir.empty()) {
    auto st = MakeDirs(dir, 0755);
    if (!st) return st;
  }
  auto st = SaveState(path_, bytes, limit_, "the state", mode_);
  if (st) {
    written_ = ticket;
    any_ = true;
  }
  return st;
}

}  // namespace vantorel::base
