/*
 * Asks getaddrinfo for the IPv4 and IPv6 addresses of a host and converts them from network byte
 * order into the guard's own address types.
 */
#include "zqv-web/system_lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>

namespace zqv::web {

std::optional<std::vector<IpAddress>> system_lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return std::nullopt;
  // Frees the whole list on every way out, including an exception from the vector.
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, ::freeaddrinfo);
  std::vector<IpAddress> addresses;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      addresses.emplace_back(url::Ipv4{ntohl(in->sin_addr.s_addr)});
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      url::Ipv6 v6;
      // Each piece joins two bytes, high byte first: 0x20 and 0x01 give 0x2001.
      for (int i = 0; i < 8; ++i)
        v6.pieces[i] =
            static_cast<std::uint16_t>(in6->sin6_addr.s6_addr[2 * i] << 8 | in6->sin6_addr.s6_addr[2 * i + 1]);
      addresses.emplace_back(v6);
    }
  }
  return addresses;
}

}  // namespace zqv::web
