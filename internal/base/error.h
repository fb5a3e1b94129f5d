// Errors as values: a short lower-case text, an optional kind and an optional wrapped cause.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace vantorel::base {

// Kinds that callers branch on; most errors are Other and only carry text.
enum class ErrorKind {
  Other,
  NotFound,
  Busy,
  Permission,
  Timeout,
  Cancelled,
  EndOfFile,
  Invalid,
  TooLarge,
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Other)
      : text_(std::move(text)), kind_(kind) {}

  // "text: cause", keeping the cause's kind unless one is given.
  static Error Wrap(std::string text, const Error& cause);

  // The whole message including wrapped causes.
  std::string What() const;
  // This level's text only.
  const std::string& Text() const { return text_; }
  ErrorKind Kind() const { return kind_; }
  const Error* Cause() const { return cause_.get(); }
  // True when this error or one of its causes has the kind.
  bool Is(ErrorKind kind) const;

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::Other;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = tl::expected<T, Error>;

using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> Fail(std::string text, ErrorKind kind = ErrorKind::Other) {
  return tl::unexpected<Error>(Error(std::move(text), kind));
}
inline tl::unexpected<Error> Fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

inline Status Ok() { return {}; }

}  // namespace vantorel::base
