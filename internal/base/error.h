// Errors as values: a short lower-case text, an optional kind and an optional wrapped cause.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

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

// Facts a package attaches to an error for callers that word their own messages (a JSON
// reader's byte offset, say). Immutable once attached.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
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

  Error& SetDetail(std::shared_ptr<const ErrorDetail> d) {
    detail_ = std::move(d);
    return *this;
  }
  // The detail of type T on this error or on the nearest cause that carries one.
  template <class T>
  const T* Detail() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (const T* d = dynamic_cast<const T*>(e->detail_.get())) return d;
    }
    return nullptr;
  }

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::Other;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorDetail> detail_;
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
