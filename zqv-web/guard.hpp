#pragma once
// The address guard: keeps the web tools and the page renderer away from
// this computer and its network. It refuses other schemes, addresses with a
// user name or password, local host names, and addresses that are loopback,
// private, link-local or otherwise not on the public internet.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/url/local_network.hpp"
#include "zqv-core/url/url.hpp"

namespace zqv::web {

struct GuardError {
  enum class Kind { scheme, local, unusable };
  Kind kind;
  std::string text;  // the scheme, the host or address, or the reason
  std::string display() const;
};

// Which addresses and names are refused is url::is_local_address and
// url::is_local_host_name; refusals name an address by url::address_text.
using IpAddress = url::IpAddress;

// The static check: no lookup.
std::optional<GuardError> guard_check_scheme(const url::Url& url, bool allow_loopback);

// A name lookup: the addresses, or none when the lookup failed.
using Lookup = std::function<std::optional<std::vector<IpAddress>>(const std::string& host, std::uint16_t port)>;

// The full check of an address text: "about:blank" passes; else parse, the
// static check, then every address a domain resolves to must pass. A failed
// lookup passes (opening the address fails on its own).
std::optional<GuardError> guard_check_url(std::string_view text, bool allow_loopback, const Lookup& lookup);

// The resolver's filter: the addresses that may be connected to, or the
// failure text when the lookup found some and every one was refused.
using Filtered = std::variant<std::vector<IpAddress>, std::string>;
Filtered filter_resolved(const std::string& host, const std::vector<IpAddress>& found);

}  // namespace zqv::web
