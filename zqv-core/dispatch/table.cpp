#include "zqv-core/dispatch/table.hpp"

#include <string>

#include "zqv-core/text/utf8.hpp"

namespace zqv::dispatch {

Problem unavailable_problem(const Unavailable& words, std::string_view name) {
  std::string detail(words.what);
  detail.append(" '").append(text::quoted_input(name)).append("' is not available").append(words.to_whom);
  return Problem::bad_request_owned(std::move(detail));
}

}  // namespace zqv::dispatch
