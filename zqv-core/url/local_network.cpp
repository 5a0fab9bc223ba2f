#include "zqv-core/url/local_network.hpp"

#include <cstdint>

#include "zqv-core/text/ascii.hpp"

namespace zqv::url {
namespace {

constexpr std::uint32_t ip4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

bool in_block(std::uint32_t address, std::uint32_t base, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == (base & mask);
}

std::optional<LocalNetwork> v4_network(std::uint32_t a) {
  struct Block {
    std::uint32_t base;
    int prefix;
    LocalNetwork network;
  };
  using enum LocalNetwork;
  static constexpr Block kBlocks[] = {
      {ip4(0, 0, 0, 0), 8, this_network},     {ip4(10, 0, 0, 0), 8, private_10},
      {ip4(100, 64, 0, 0), 10, shared},       {ip4(127, 0, 0, 0), 8, loopback},
      {ip4(169, 254, 0, 0), 16, link_local},  {ip4(172, 16, 0, 0), 12, private_172},
      {ip4(192, 0, 0, 0), 24, protocol},      {ip4(192, 168, 0, 0), 16, private_192},
      {ip4(198, 18, 0, 0), 15, benchmarking}, {ip4(224, 0, 0, 0), 4, multicast},
      {ip4(240, 0, 0, 0), 4, reserved},
  };
  for (const Block& block : kBlocks)
    if (in_block(a, block.base, block.prefix)) return block.network;
  return std::nullopt;
}

std::uint32_t v4_at(const Ipv6& a, int piece) {
  return static_cast<std::uint32_t>(a.pieces[piece]) << 16 | a.pieces[piece + 1];
}

bool zeros(const Ipv6& a, int from, int to) {
  for (int i = from; i < to; ++i)
    if (a.pieces[i] != 0) return false;
  return true;
}

bool is_mapped(const Ipv6& a) { return zeros(a, 0, 5) && a.pieces[5] == 0xffff; }

std::optional<LocalNetwork> v6_network(const Ipv6& a) {
  using enum LocalNetwork;
  const std::uint16_t first = a.pieces[0];
  if (zeros(a, 0, 7) && a.pieces[7] == 0) return this_network;
  if (zeros(a, 0, 7) && a.pieces[7] == 1) return loopback;
  if ((first & 0xffc0) == 0xfe80) return link_local;
  if ((first & 0xffc0) == 0xfec0) return site_local;
  if ((first & 0xfe00) == 0xfc00) return unique_local;
  if ((first & 0xff00) == 0xff00) return multicast;
  if (first == 0x2001 && a.pieces[1] == 0x0db8) return documentation;
  // Forms that carry an IPv4 address inside and may reach it: mapped,
  // compatible (::a.b.c.d), NAT64 (64:ff9b::/96) and 6to4 (2002::/16).
  if (is_mapped(a) || zeros(a, 0, 6)) return v4_network(v4_at(a, 6));
  if (first == 0x64 && a.pieces[1] == 0xff9b && zeros(a, 2, 6)) return v4_network(v4_at(a, 6));
  if (first == 0x2002) return v4_network(v4_at(a, 1));
  return std::nullopt;
}

}  // namespace

std::optional<LocalNetwork> local_network_of(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4>(&address)) return v4_network(v4->value);
  return v6_network(std::get<Ipv6>(address));
}

std::optional<IpAddress> host_address(const Host& host) {
  if (const auto* v4 = std::get_if<Ipv4>(&host)) return *v4;
  if (const auto* v6 = std::get_if<Ipv6>(&host)) return *v6;
  return std::nullopt;
}

bool is_local_host_name(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return true;
  const std::string folded = text::ascii_lower(name);
  const std::string_view n = folded;
  if (n == "localhost" || n.ends_with(".localhost") || n.ends_with(".local") || n.ends_with(".internal")) return true;
  return n.find('.') == std::string_view::npos;
}

std::string address_text(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4>(&address)) return ipv4_text(*v4);
  const Ipv6& v6 = std::get<Ipv6>(address);
  if (is_mapped(v6)) return "::ffff:" + ipv4_text(Ipv4{v4_at(v6, 6)});
  return ipv6_text(v6);
}

}  // namespace zqv::url
