// One state file written by several tasks: each snapshot takes a ticket while the owner's lock
// is held, and a snapshot is never written over a later one, so the last state taken is the
// one that stays on disk.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace vantorel::base {

class OrderedFile {
 public:
  // limit: the most the owner reads back at start; a larger snapshot is refused.
  explicit OrderedFile(std::string path, mode_t mode = 0600, size_t limit = size_t(1) << 20)
      : path_(std::move(path)), mode_(mode), limit_(limit) {}

  const std::string& Path() const { return path_; }
  // Taken under the owner's lock, together with the snapshot.
  uint64_t Ticket();
  // Creates the folder (0755) and writes through a temporary file, unless a later ticket was
  // already written. Writes of one file never overlap.
  Status Write(uint64_t ticket, std::string_view bytes);

 private:
  std::string path_;
  mode_t mode_;
  size_t limit_;
  std::mutex ticketMu_;
  uint64_t next_ = 0;
  std::mutex writeMu_;
  uint64_t written_ = 0;
  bool any_ = false;
};

// Takes a ticket and the state's JSON (one space a level) while mu is held, then writes after
// mu is let go, so a slow disk never holds up the owner.
template <class Snapshot>
Status WriteJSONState(OrderedFile& file, std::mutex& mu, Snapshot&& snapshot) {
  uint64_t ticket;
  std::string bytes;
  {
    std::lock_guard lk(mu);
    ticket = file.Ticket();
    json::EncodeOptions o;
    o.indent = " ";
    bytes = json::Encode(snapshot(), o);
  }
  return file.Write(ticket, bytes);
}

}  // namespace vantorel::base
