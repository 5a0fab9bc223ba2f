/*
 * Builds and walks a chain of errors in which a layer holds its cause through a shared pointer to
 * a const Error.
 */
#include "zqv-core/base/error.hpp"

namespace zqv {

Error Error::context(std::string outer) const& {
  Error e(std::move(outer));
  // Copies this layer alone: its causes and its Problem are shared by pointer.
  e.cause_ = std::make_shared<const Error>(*this);
  return e;
}

Error Error::context(std::string outer) && {
  Error e(std::move(outer));
  e.cause_ = std::make_shared<const Error>(std::move(*this));
  return e;
}

std::string Error::full_text() const {
  std::string text = message_;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    text += ": ";
    text += c->message();
  }
  return text;
}

const Problem* Error::find_problem() const {
  for (const Error* e = this; e != nullptr; e = e->cause())
    if (e->problem()) return e->problem();
  return nullptr;
}

}  // namespace zqv
