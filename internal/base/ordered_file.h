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
  // who names the owner in the log; limit: the most the owner reads back at start, a larger
  // snapshot is refused.
  OrderedFile(std::string who, std::string path, mode_t mode = 0600, size_t limit = size_t(1) << 20)
      : who_(std::move(who)), path_(std::move(path)), mode_(mode), limit_(limit) {}

  const std::string& Path() const { return path_; }
  // Taken under the owner's lock, together with the snapshot.
  uint64_t Ticket();
  // Creates the folder (0755) and writes through a temporary file, unless a later ticket was
  // already written. Writes of one file never overlap. A failure is logged, again only when
  // its text changes or after a write succeeded, so a save retried every minute logs once.
  Status Write(uint64_t ticket, std::string_view bytes);

 private:
  std::string who_;
  std::string path_;
  mode_t mode_;
  size_t limit_;
  std::mutex ticketMu_;
  uint64_t next_ = 0;
  std::mutex writeMu_;
  uint64_t written_ = 0;
  bool any_ = false;
  std::string failed_;  // the last failure logged; empty once a write succeeded
};

// The form every state file is written in: one space a level.
std::string EncodeState(const json::Value& state);

// Takes a ticket and the state's JSON while mu is held, then writes after mu is let go, so a
// slow disk never holds up the owner. For changes that time makes (a countdown ending): the
// owner keeps them even when the write fails.
template <class Snapshot>
Status WriteJSONState(OrderedFile& file, std::mutex& mu, Snapshot&& snapshot) {
  uint64_t ticket;
  std::string bytes;
  {
    std::lock_guard lk(mu);
    ticket = file.Ticket();
    bytes = EncodeState(snapshot());
  }
  return file.Write(ticket, bytes);
}

// Writes a changed state at once, the owner's lock held so that no other change comes between:
// for changes asked for, which the owner keeps only when this succeeded, so the running program
// and its file never disagree.
Status WriteJSONNow(OrderedFile& file, const json::Value& state);

}  // namespace vantorel::base
