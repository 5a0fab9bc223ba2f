#pragma once
// The general error value: a message with an optional chain of causes.
// A `Problem` (the error record the front end understands) can ride along
// as one of the causes and is found again at the boundary.

#include <memory>
#include <string>

namespace zqv {

struct Problem;

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error carrying a Problem (see Problem::into_error).
  Error(std::string message, std::shared_ptr<const Problem> problem)
      : message_(std::move(message)), problem_(std::move(problem)) {}

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // The Problem carried by this layer itself (not by its causes).
  const Problem* problem() const { return problem_.get(); }

  // A new outer layer whose cause is this error: `err.context("reading settings")`.
  Error context(std::string outer) const&;
  Error context(std::string outer) &&;

  // The message followed by every cause's message, joined by ": ".
  std::string full_text() const;

  // The first Problem found walking from this layer inward, or null.
  const Problem* find_problem() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const Problem> problem_;
};

}  // namespace zqv
