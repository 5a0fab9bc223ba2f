#pragma once
// The readable text of a service's failed reply: the error's message, code
// and metadata, else the body itself, cut to a byte limit on a character
// boundary (with "…" appended when cut).

#include <cstddef>
#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::net {

std::string service_error_text(const json::Value& reply, std::string_view body, std::size_t limit);

// The longest prefix of at most `limit` bytes that ends on a character
// boundary, with "…" appended when anything was cut.
std::string cut_with_ellipsis(std::string_view text, std::size_t limit);

}  // namespace zqv::net
