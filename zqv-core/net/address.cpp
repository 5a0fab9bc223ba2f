/*
 * Turns a service address into its origin or its host, or tells whether it points at this machine
 * or a private network. The three public functions share one parse, which trims the text and
 * refuses other schemes and a missing host. The locality check then goes by the kind of host
 * parsed: numeric ranges for IPv4 and IPv6, spelling for a domain, with no name lookup.
 */
#include "zqv-core/net/address.hpp"

#include <cstdint>
#include <variant>

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/url/url.hpp"

namespace zqv::net {
namespace {

// An http or https address read by the URL rules; anything else is none.
std::optional<url::Url> parse_http_url(std::string_view text) {
  auto parsed = url::parse(text::trim(text));
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  if (std::holds_alternative<url::NoHost>(parsed->host)) return std::nullopt;
  return std::move(*parsed);
}

bool is_private_ipv4(std::uint32_t a) {
  const std::uint32_t first = a >> 24;
  const std::uint32_t second = (a >> 16) & 0xff;
  return a == 0 || first == 10 || first == 127 || (first == 169 && second == 254) || (first == 192 && second == 168) ||
         (first == 172 && (second & 0xf0) == 16);
}

bool is_private_ipv6(const url::Ipv6& address) {
  const auto& a = address.pieces;
  bool first_five_zero = true;
  for (std::size_t i = 0; i < 5; ++i) first_five_zero = first_five_zero && a[i] == 0;
  // Joins the last two pieces into the embedded IPv4: c0a8 and 0001 give 0xc0a80001, which is
  // 192.168.0.1. ::1 gives 1, which lies in none of the IPv4 ranges and so needs its own test
  // below.
  const std::uint32_t low = (static_cast<std::uint32_t>(a[6]) << 16) | a[7];
  // ::a.b.c.d (compatible, :: and ::1 included) and ::ffff:a.b.c.d (mapped).
  if (first_five_zero && (a[5] == 0 || a[5] == 0xffff)) return is_private_ipv4(low) || low == 1;
  return (a[0] & 0xfe00) == 0xfc00 || (a[0] & 0xffc0) == 0xfe80;
}

bool is_local_name(const std::string& name) {
  if (name == "localhost") return true;
  // The leading dot makes a suffix match whole labels: "nas.local" ends with one, "notlocal" does
  // not.
  for (std::string_view suffix : {".localhost", ".local", ".lan", ".home.arpa", ".internal"}) {
    if (name.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> normalize_http_url(std::string_view url) {
  auto parsed = parse_http_url(url);
  if (!parsed) return std::nullopt;
  std::string out = parsed->scheme + "://" + url::host_text(parsed->host);
  if (parsed->port) out += ":" + std::to_string(*parsed->port);
  return out;
}

std::optional<std::string> http_url_host(std::string_view url) {
  auto parsed = parse_http_url(url);
  if (!parsed) return std::nullopt;
  return url::host_text(parsed->host);
}

bool is_private_address(std::string_view url) {
  auto parsed = parse_http_url(url);
  if (!parsed) return false;
  if (const auto* v4 = std::get_if<url::Ipv4>(&parsed->host)) return is_private_ipv4(v4->value);
  if (const auto* v6 = std::get_if<url::Ipv6>(&parsed->host)) return is_private_ipv6(*v6);
  if (const auto* domain = std::get_if<url::Domain>(&parsed->host)) return is_local_name(domain->name);
  return false;
}

}  // namespace zqv::net
