#pragma once
// Addresses and host names that belong to this computer or the networks
// around it rather than to the public internet: loopback, the private and
// shared ranges, link-local, multicast and reserved blocks, IPv6 forms that
// carry such an IPv4 address inside, and names such as "localhost",
// "printer.local" or a single label. The web tools keep away from all of
// them; a remote add-on's sign-in reaches only the one its server is on.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zqv-core/url/url.hpp"

namespace zqv::url {

using IpAddress = std::variant<Ipv4, Ipv6>;

// One block of addresses off the public internet. Addresses of one block
// count as one network; loopback, link-local and multicast are one each
// whichever the family.
enum class LocalNetwork {
  this_network,   // 0.0.0.0/8 and ::
  private_10,     // 10.0.0.0/8
  shared,         // 100.64.0.0/10, carrier-grade NAT
  loopback,       // 127.0.0.0/8 and ::1
  link_local,     // 169.254.0.0/16 and fe80::/10
  private_172,    // 172.16.0.0/12
  protocol,       // 192.0.0.0/24
  private_192,    // 192.168.0.0/16
  benchmarking,   // 198.18.0.0/15
  multicast,      // 224.0.0.0/4 and ff00::/8
  reserved,       // 240.0.0.0/4, the broadcast address included
  site_local,     // fec0::/10, deprecated but still routed locally
  unique_local,   // fc00::/7
  documentation,  // 2001:db8::/32
};

// The block the address lies in; none for an address on the public
// internet. An IPv6 address that carries an IPv4 one and may reach it
// (mapped, compatible, NAT64, 6to4) lies in the block of that IPv4 address.
std::optional<LocalNetwork> local_network_of(const IpAddress& address);
inline bool is_local_address(const IpAddress& address) { return local_network_of(address).has_value(); }

// The host's address when the host is an IPv4 or IPv6 address.
std::optional<IpAddress> host_address(const Host& host);

// "localhost" and names under ".localhost", ".local" or ".internal", any
// name of a single label (an intranet host), and the empty name; trailing
// dots and letter case don't matter.
bool is_local_host_name(std::string_view name);

// Dotted IPv4; compressed IPv6 without brackets, an IPv4-mapped one as
// "::ffff:a.b.c.d".
std::string address_text(const IpAddress& address);

}  // namespace zqv::url
