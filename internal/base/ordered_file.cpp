/*
 * Saves snapshots in ticket order. Write, one at a time under writeMu_, drops a ticket older than
 * the last one saved and logs each distinct failure text once.
 */
#include "base/ordered_file.h"

#include <filesystem>

#include "base/file.h"
#include "base/log.h"
#include "base/state_file.h"

namespace vantorel::base {

uint64_t OrderedFile::Ticket() {
  std::lock_guard lk(ticketMu_);
  return next_++;
}

Status OrderedFile::Write(uint64_t ticket, std::string_view bytes) {
  std::unique_lock lk(writeMu_);
  // A ticket equal to the last one written is written again.
  if (any_ && ticket < written_) return Ok();
  std::string dir = std::filesystem::path(path_).parent_path().string();
  Status st = Ok();
  if (!dir.empty()) st = MakeDirs(dir, 0755);
  if (st) st = SaveState(path_, bytes, limit_, "the state", mode_);
  if (st) {
    written_ = ticket;
    any_ = true;
    failed_.clear();
    return st;
  }
  if (st.error().What() == failed_) return st;
  failed_ = st.error().What();
  // Unlocked before logging, so the log's file write holds up no other save.
  lk.unlock();
  Logf("{}: {} was not saved: {}", who_, std::filesystem::path(path_).filename().string(),
       st.error().What());
  return st;
}

std::string EncodeState(const json::Value& state) {
  json::EncodeOptions o;
  o.indent = " ";
  return json::Encode(state, o);
}

Status WriteJSONNow(OrderedFile& file, const json::Value& state) {
  return file.Write(file.Ticket(), EncodeState(state));
}

}  // namespace vantorel::base
