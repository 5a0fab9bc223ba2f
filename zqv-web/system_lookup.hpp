#pragma once
// Name lookup by the operating system, in the guard's terms.

#include "zqv-web/guard.hpp"

namespace zqv::web {

// getaddrinfo: every address of the name, or none when the lookup failed.
std::optional<std::vector<IpAddress>> system_lookup(const std::string& host, std::uint16_t port);

}  // namespace zqv::web
