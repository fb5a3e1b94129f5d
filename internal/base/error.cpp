/*
 * Walks the cause chain that Wrap builds: What joins the non-empty texts with ": ", and Is looks
 * for a kind at every level.
 */
#include "base/error.h"

namespace vantorel::base {

Error Error::Wrap(std::string text, const Error& cause) {
  Error e(std::move(text), cause.kind_);
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

std::string Error::What() const {
  std::string out = text_;
  for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
    // For example, Wrap("load", Error("")).What() gives just "load".
    if (c->text_.empty()) continue;
    if (!out.empty()) out += ": ";
    out += c->text_;
  }
  return out;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* c = this; c != nullptr; c = c->cause_.get()) {
    if (c->kind_ == kind) return true;
  }
  return false;
}

}  // namespace vantorel::base
