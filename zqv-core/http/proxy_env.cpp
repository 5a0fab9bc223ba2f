/*
 * Decides from environment variables whether a request goes through a proxy, and which one.
 * environment_proxy asks no_proxy_covers first, so a covered host ends the lookup before a proxy
 * variable is read. The list is cut at commas and each non-empty entry goes to entry_covers, which
 * compares address bits when the host is an IP literal and name endings otherwise. Nothing is kept
 * between calls.
 */
#include "zqv-core/http/proxy_env.hpp"

#include <charconv>
#include <variant>

#include "zqv-core/http/headers.hpp"
#include "zqv-core/url/local_network.hpp"

namespace zqv::http {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view without_dots(std::string_view name) {
  while (name.ends_with('.')) name.remove_suffix(1);
  while (name.starts_with('.')) name.remove_prefix(1);
  return name;
}

// An IP literal as an address writes it, or a no_proxy entry's address part
// (IPv6 there comes without brackets).
std::optional<url::IpAddress> ip_literal(std::string_view text) {
  const bool v6 = text.find(':') != std::string_view::npos;
  // A bare ::1 is parsed again as [::1]; the added bracket stops the recursion after one step.
  if (v6 && !text.starts_with('[')) return ip_literal("[" + std::string(text) + "]");
  Result<url::Host> host = url::parse_host(text, true);
  if (!host) return std::nullopt;
  if (const auto* v4 = std::get_if<url::Ipv4>(&*host)) return *v4;
  if (const auto* v6_host = std::get_if<url::Ipv6>(&*host)) return *v6_host;
  return std::nullopt;
}

// The first `bits` bits of both addresses agree; 0 or more than the family
// has means the whole address.
bool same_block(const url::IpAddress& a, const url::IpAddress& b, int bits) {
  // An IPv4 address never matches an IPv6 block, and std::get on b below relies on both holding
  // the same type.
  if (a.index() != b.index()) return false;
  if (const auto* a4 = std::get_if<url::Ipv4>(&a)) {
    if (bits <= 0 || bits > 32) bits = 32;
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - bits);
    return (a4->value & mask) == (std::get<url::Ipv4>(b).value & mask);
  }
  if (bits <= 0 || bits > 128) bits = 128;
  const auto& x = std::get<url::Ipv6>(a).pieces;
  const auto& y = std::get<url::Ipv6>(b).pieces;
  for (int piece = 0; piece < 8 && bits > 0; ++piece, bits -= 16) {
    // For /20 the first piece is compared whole, the second with 0xf000, and the loop then ends.
    const std::uint16_t mask = bits >= 16 ? 0xffff : static_cast<std::uint16_t>(0xffff << (16 - bits));
    if ((x[piece] & mask) != (y[piece] & mask)) return false;
  }
  return true;
}

bool entry_covers(std::string_view entry, std::string_view host) {
  if (const std::optional<url::IpAddress> address = ip_literal(host)) {
    const std::size_t slash = entry.find('/');
    // Stays 0 when the entry has no slash, which same_block takes as the whole address.
    int bits = 0;
    if (slash != std::string_view::npos) {
      const std::string_view digits = entry.substr(slash + 1);
      std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    }
    const std::optional<url::IpAddress> block = ip_literal(entry.substr(0, slash));
    return block && same_block(*address, *block, bits);
  }
  const std::string_view name = without_dots(host);
  const std::string_view suffix = without_dots(entry);
  // An entry made only of dots would otherwise match every name, and a longer suffix would wrap
  // the subtraction below.
  if (suffix.empty() || suffix.size() > name.size()) return false;
  if (!iequals(name.substr(name.size() - suffix.size()), suffix)) return false;
  return suffix.size() == name.size() || name[name.size() - suffix.size() - 1] == '.';
}

// A variable set to an empty string counts as unset, so the next name is tried.
const char* first_set(const Environment& environment, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = environment(name); value && *value) return value;
  return nullptr;
}

}  // namespace

bool no_proxy_covers(std::string_view list, std::string_view host) {
  if (trimmed(list) == "*") return true;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = trimmed(list.substr(0, comma));
    if (!entry.empty() && entry_covers(entry, host)) return true;
    // Must come before the removal: npos + 1 wraps to 0, and the list would never shrink.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<std::string> environment_proxy(std::string_view scheme, std::string_view host,
                                             const Environment& environment) {
  if (const char* list = first_set(environment, {"no_proxy", "NO_PROXY"}); list && no_proxy_covers(list, host))
    return std::nullopt;
  const char* proxy = nullptr;
  // HTTP_PROXY in capitals is left out for http, as curl leaves it out: a
  // CGI program gets a request's "Proxy:" header in that variable.
  if (scheme == "http") proxy = first_set(environment, {"http_proxy"});
  if (scheme == "https") proxy = first_set(environment, {"https_proxy", "HTTPS_PROXY"});
  // Reached by other schemes too, and by http or https when their own variables hold nothing.
  if (!proxy) proxy = first_set(environment, {"all_proxy", "ALL_PROXY"});
  if (!proxy) return std::nullopt;
  return std::string(proxy);
}

}  // namespace zqv::http
