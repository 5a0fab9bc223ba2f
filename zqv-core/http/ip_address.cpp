/*
 * Converts an address by value: IPv4 becomes one integer, IPv6 eight 16-bit pieces, high byte
 * first (0x20, 0x01 gives 0x2001).
 */
#include "zqv-core/http/ip_address.hpp"

namespace zqv::http {

url::IpAddress ip_address_of(const boost::asio::ip::address& address) {
  if (address.is_v4()) return url::Ipv4{address.to_v4().to_uint()};
  const auto bytes = address.to_v6().to_bytes();
  url::Ipv6 v6;
  for (int i = 0; i < 8; ++i) v6.pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return v6;
}

}  // namespace zqv::http
