// A minimal byte stream interface for the frame readers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantorel::base {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes; 0 bytes means the end of the stream (or an error).
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// Reads exactly n bytes. Ending before any byte gives "EOF", ending midway "unexpected EOF"
// (both of kind EndOfFile).
Status ReadFull(Reader& r, char* buf, size_t n);

// A reader over bytes held in memory (tests, fuzzing, pipes read whole).
class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override;
  size_t Consumed() const { return pos_; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace vantorel::base
