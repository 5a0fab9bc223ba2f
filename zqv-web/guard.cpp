#include "zqv-web/guard.hpp"

#include "zqv-web/detail/ascii.hpp"

namespace zqv::web {
namespace {

bool in_block(std::uint32_t address, std::uint32_t base, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == (base & mask);
}

constexpr std::uint32_t ip4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

bool refused_v4(std::uint32_t a) {
  struct Block {
    std::uint32_t base;
    int prefix;
  };
  static constexpr Block kBlocks[] = {
      {ip4(0, 0, 0, 0), 8},      {ip4(10, 0, 0, 0), 8},    {ip4(100, 64, 0, 0), 10}, {ip4(127, 0, 0, 0), 8},
      {ip4(169, 254, 0, 0), 16}, {ip4(172, 16, 0, 0), 12}, {ip4(192, 0, 0, 0), 24},  {ip4(192, 168, 0, 0), 16},
      {ip4(198, 18, 0, 0), 15},  {ip4(224, 0, 0, 0), 4},   {ip4(240, 0, 0, 0), 4},
  };
  for (const Block& block : kBlocks)
    if (in_block(a, block.base, block.prefix)) return true;
  return false;
}

std::uint32_t v4_at(const url::Ipv6& a, int piece) {
  return static_cast<std::uint32_t>(a.pieces[piece]) << 16 | a.pieces[piece + 1];
}

bool zeros(const url::Ipv6& a, int from, int to) {
  for (int i = from; i < to; ++i)
    if (a.pieces[i] != 0) return false;
  return true;
}

bool is_mapped(const url::Ipv6& a) { return zeros(a, 0, 5) && a.pieces[5] == 0xffff; }

bool refused_v6(const url::Ipv6& a) {
  const std::uint16_t first = a.pieces[0];
  if (zeros(a, 0, 7) && a.pieces[7] <= 1) return true;  // :: and ::1
  if ((first & 0xffc0) == 0xfe80) return true;          // link-local
  if ((first & 0xffc0) == 0xfec0) return true;          // site-local, deprecated but still routed locally
  if ((first & 0xfe00) == 0xfc00) return true;          // unique local
  if ((first & 0xff00) == 0xff00) return true;          // multicast
  if (first == 0x2001 && a.pieces[1] == 0x0db8) return true;
  // Forms that carry an IPv4 address inside and may reach it: mapped,
  // compatible (::a.b.c.d), NAT64 (64:ff9b::/96) and 6to4 (2002::/16).
  if (is_mapped(a) || zeros(a, 0, 6)) return refused_v4(v4_at(a, 6));
  if (first == 0x64 && a.pieces[1] == 0xff9b && zeros(a, 2, 6)) return refused_v4(v4_at(a, 6));
  if (first == 0x2002) return refused_v4(v4_at(a, 1));
  return false;
}

bool ends_with(std::string_view text, std::string_view end) { return text.ends_with(end); }

}  // namespace

std::string GuardError::display() const {
  switch (kind) {
    case Kind::scheme: return "only web addresses (http, https) can be opened, not " + text + ":";
    case Kind::local: return text + " is on this computer or its network, which the web tool doesn't open";
    case Kind::unusable: break;
  }
  return "not a usable web address: " + text;
}

bool is_refused_ip(const IpAddress& address) {
  if (const auto* v4 = std::get_if<url::Ipv4>(&address)) return refused_v4(v4->value);
  return refused_v6(std::get<url::Ipv6>(address));
}

std::string address_text(const IpAddress& address) {
  if (const auto* v4 = std::get_if<url::Ipv4>(&address)) return url::ipv4_text(*v4);
  const url::Ipv6& v6 = std::get<url::Ipv6>(address);
  if (is_mapped(v6)) return "::ffff:" + url::ipv4_text(url::Ipv4{v4_at(v6, 6)});
  return url::ipv6_text(v6);
}

bool is_local_host_name(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return true;
  const std::string lower = ascii_lower(name);
  if (lower == "localhost" || ends_with(lower, ".localhost") || ends_with(lower, ".local") ||
      ends_with(lower, ".internal"))
    return true;
  return lower.find('.') == std::string::npos;
}

std::optional<GuardError> guard_check_scheme(const url::Url& url, bool allow_loopback) {
  using Kind = GuardError::Kind;
  if (url.scheme != "http" && url.scheme != "https") return GuardError{Kind::scheme, url.scheme};
  const std::string host = url::host_text(url.host);
  if (allow_loopback && (host == "127.0.0.1" || host == "[::1]")) return std::nullopt;
  if (!url.username.empty() || !url.password.empty())
    return GuardError{Kind::unusable, "an address with a name and password in it isn't opened"};
  if (const auto* domain = std::get_if<url::Domain>(&url.host)) {
    if (is_local_host_name(domain->name)) return GuardError{Kind::local, domain->name};
    return std::nullopt;
  }
  if (const auto* v4 = std::get_if<url::Ipv4>(&url.host)) {
    if (is_refused_ip(*v4)) return GuardError{Kind::local, address_text(*v4)};
    return std::nullopt;
  }
  if (const auto* v6 = std::get_if<url::Ipv6>(&url.host)) {
    if (is_refused_ip(*v6)) return GuardError{Kind::local, address_text(*v6)};
    return std::nullopt;
  }
  return GuardError{Kind::unusable, "no host"};
}

std::optional<GuardError> guard_check_url(std::string_view text, bool allow_loopback, const Lookup& lookup) {
  if (text == "about:blank") return std::nullopt;
  Result<url::Url> parsed = url::parse(text);
  if (!parsed) return GuardError{GuardError::Kind::unusable, parsed.error().message()};
  if (auto refused = guard_check_scheme(*parsed, allow_loopback)) return refused;
  const auto* domain = std::get_if<url::Domain>(&parsed->host);
  if (!domain) return std::nullopt;
  const std::uint16_t port = parsed->port.value_or(*url::default_port(parsed->scheme));
  const std::optional<std::vector<IpAddress>> found = lookup(domain->name, port);
  if (!found) return std::nullopt;
  for (const IpAddress& address : *found)
    if (is_refused_ip(address)) return GuardError{GuardError::Kind::local, domain->name};
  return std::nullopt;
}

Filtered filter_resolved(const std::string& host, const std::vector<IpAddress>& found) {
  std::vector<IpAddress> kept;
  for (const IpAddress& address : found)
    if (!is_refused_ip(address)) kept.push_back(address);
  if (!found.empty() && kept.empty()) return host + " is on this computer or its network";
  return kept;
}

}  // namespace zqv::web
