/*
 * Failures get a fixed sentence as their outermost layer and are classified later by comparing
 * each layer's text with those same sentences.
 */
#include "zqv-core/http/errors.hpp"

#include <array>
#include <optional>
#include <utility>

namespace zqv::http {
namespace {

// Only a whole-string match counts: "timed out" and "timed out connecting" are separate rows, both
// giving timeout. A new sentence needs a row here, or error_kind passes over it.
std::optional<ErrorKind> kind_of_message(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, ErrorKind>, 12> kTable = {{
      {messages::cancelled, ErrorKind::cancelled},
      {messages::connect_timeout, ErrorKind::timeout},
      {messages::overall_timeout, ErrorKind::timeout},
      {messages::idle_timeout, ErrorKind::timeout},
      {messages::connect, ErrorKind::connect},
      {messages::address_refused, ErrorKind::address_refused},
      {messages::resolve, ErrorKind::resolve},
      {messages::too_many_redirects, ErrorKind::too_many_redirects},
      {messages::bad_redirect, ErrorKind::bad_redirect},
      {messages::tls, ErrorKind::tls},
      {messages::invalid_request, ErrorKind::invalid_request},
      {messages::transfer, ErrorKind::transfer},
  }};
  for (const auto& [message, kind] : kTable)
    if (message == text) return kind;
  return std::nullopt;
}

}  // namespace

Error make_error(std::string_view outer, std::string detail) {
  if (detail.empty()) return Error(std::string(outer));
  return Error(std::move(detail)).context(std::string(outer));
}

ErrorKind error_kind(const Error& error) {
  // Goes from the outermost layer inward, so the first known sentence decides: "transfer failed"
  // around "timed out" gives transfer.
  for (const Error* e = &error; e != nullptr; e = e->cause())
    if (auto kind = kind_of_message(e->message())) return *kind;
  return ErrorKind::transfer;
}

}  // namespace zqv::http
