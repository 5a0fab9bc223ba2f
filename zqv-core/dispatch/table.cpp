/*
 * Holds the table's code that needs no template: ending the process over a wrongly declared entry,
 * and wording the refusal of a name.
 */
#include "zqv-core/dispatch/table.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zqv-core/text/utf8.hpp"

namespace zqv::dispatch {

namespace detail {

void refuse_entry(std::string_view name, const char* why) {
  // A view needn't end in NUL, so its length is passed along.
  std::fprintf(stderr, "the entry '%.*s': %s\n", int(name.size()), name.data(), why);
  std::abort();
}

}  // namespace detail

Problem unavailable_problem(const Unavailable& words, std::string_view name) {
  std::string detail(words.what);
  // `to_whom` follows directly, so it must bring its own leading space.
  detail.append(" '").append(text::quoted_input(name)).append("' is not available").append(words.to_whom);
  return Problem::bad_request_owned(std::move(detail));
}

}  // namespace zqv::dispatch
