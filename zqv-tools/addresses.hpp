#pragma once
// The network addresses a sandboxed tool may be granted, in the one text form
// in which they are written and compared: "scheme://host:port". The manifest
// reader, the outbound guard and the add-on catalog all use these.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zqv::tools {

// "{scheme}://{host}:{port}" with scheme and host in ASCII lower case; the port
// defaults to 80 for "http" and 443 for "https". None for an empty host, one
// holding a space, "#", "/", "?" or "@", or another scheme without a port.
std::optional<std::string> format_canonical_address(std::string_view scheme, std::string_view host,
                                                    std::optional<std::uint16_t> port);

// The canonical form of a written address (cut at its path, query or
// fragment), or none when it can't be read.
std::optional<std::string> canonical_address(std::string_view text);

// Whether a tool may be granted the address: "https" with a host name of two
// or more labels, or "http" on a loopback literal; always with a port from 1.
bool is_allowed_address(std::string_view text);

struct Loopback {
  std::uint16_t port = 0;
  friend bool operator==(const Loopback&, const Loopback&) = default;
};
using AddressHost = std::variant<Loopback, std::string>;

// The loopback marker for "http://127.0.0.1:P" and "http://[::1]:P", else the
// host as written; none when the address has no readable port.
std::optional<AddressHost> address_host(std::string_view text);

}  // namespace zqv::tools
