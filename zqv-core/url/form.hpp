#pragma once
// application/x-www-form-urlencoded bodies, as browsers write them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zqv::url {

// A space as "+"; letters, digits and "-._*" as they are; every other byte
// as "%XX".
std::string form_encode(std::string_view text);

// The pairs joined as "name=value&...", in their order.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace zqv::url
