// The session bus's players as the reader child follows them, one reading at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "media/builtin.h"

namespace vantorel::media {

class mprisReader {
 public:
  // address: a bus address as DBUS_SESSION_BUS_ADDRESS takes it; empty: the user's session
  // bus. Null when no bus can be reached. The clock times the picture reads.
  static std::unique_ptr<mprisReader> Open(base::Clock& clock, const std::string& address = {});
  ~mprisReader();
  mprisReader(const mprisReader&) = delete;
  mprisReader& operator=(const mprisReader&) = delete;

  // One reading: the line to print.
  psLine Read();
  // A player command line ("next", ...): carried out on the followed player.
  void Command(std::string_view line);
  // The picture bytes held from one reading to the next.
  size_t KeptPictureBytes() const;

  struct Impl;

 private:
  explicit mprisReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::media
