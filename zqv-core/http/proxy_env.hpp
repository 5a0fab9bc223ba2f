#pragma once
// The proxy that the standard variables name for one request, decided as
// curl decides it, so that a caller can tell a proxied request from a direct
// one before it is sent (and then hand the choice to the request).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zqv::http {

// A variable's value, or null when it isn't set.
using Environment = std::function<const char*(const char* name)>;

// The proxy for a request to `host` (as an address writes it: a name, a
// dotted IPv4 address or a bracketed IPv6 one) by `scheme`: "http_proxy"
// (lower case only) for http, "https_proxy" or "HTTPS_PROXY" for https,
// else "all_proxy" or "ALL_PROXY". None when none of them holds a value, or
// when "no_proxy" (else "NO_PROXY") covers the host.
std::optional<std::string> environment_proxy(std::string_view scheme, std::string_view host,
                                             const Environment& environment);

// Whether a no_proxy list covers the host. "*" alone covers every host.
// Otherwise entries are separated by commas: a name covers itself and the
// names under it (a leading or trailing dot, and letter case, don't count);
// an IP address covers itself, or with "/bits" the addresses of its block.
bool no_proxy_covers(std::string_view list, std::string_view host);

}  // namespace zqv::http
