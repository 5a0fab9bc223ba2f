#include "zqv-tools/addresses.hpp"

#include <fmt/format.h>

#include "zqv-core/text/ascii.hpp"

namespace zqv::tools {
namespace {

constexpr std::string_view kSeparator = "://";

// Both views point into the text given to split_scheme and last no longer than it does.
struct Split {
  std::string_view scheme;
  std::string_view rest;
};

std::optional<Split> split_scheme(std::string_view text) {
  const std::size_t at = text.find(kSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  return Split{text.substr(0, at), text.substr(at + kSeparator.size())};
}

// An unsigned 16-bit decimal: an optional leading "+", then digits only.
std::optional<std::uint16_t> read_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit also prevents overflow: value is at most 65535 before a step, so a
    // step gives at most 655359. "65536" fails on its last digit, while "0080" reads as 80.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

struct HostPort {
  std::string_view host;
  std::uint16_t port = 0;
};

// Host and port around the last ":" of `rest`, which must be followed by a
// readable port.
std::optional<HostPort> split_port(std::string_view rest) {
  // The last colon keeps a bracketed literal whole: "[::1]:8080" gives host "[::1]" and port 8080.
  // A bare "[::1]" leaves "1]" as the port and gives none.
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = read_port(rest.substr(colon + 1));
  if (!port) return std::nullopt;
  return HostPort{rest.substr(0, colon), *port};
}

using text::ascii_lower;

bool is_loopback_literal(std::string_view host) { return host == "127.0.0.1" || host == "[::1]"; }

bool is_label_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Two or more dot-separated labels of 1 to 63 of a-z, 0-9 and "-", none
// starting with "-", and at least one character that is not a digit (so a
// dotted IPv4 literal is no host name).
bool is_host_name(std::string_view host) {
  if (host.find('.') == std::string_view::npos) return false;
  bool has_non_digit = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // A trailing dot, as in "example.com.", makes an empty last label and is refused here.
    if (label.empty() || label.size() > 63 || label.front() == '-') return false;
    for (char c : label) {
      if (!is_label_char(c)) return false;
      if (c < '0' || c > '9') has_non_digit = true;
    }
    if (dot == std::string_view::npos) return has_non_digit;
    start = dot + 1;
  }
}

}  // namespace

std::optional<std::string> format_canonical_address(std::string_view scheme, std::string_view host,
                                                    std::optional<std::uint16_t> port) {
  const std::string lower_scheme = ascii_lower(scheme);
  // The port default is chosen by the lowered scheme, so "HTTP" gets 80 too.
  if (!port) {
    if (lower_scheme == "http") port = 80;
    else if (lower_scheme == "https") port = 443;
    else return std::nullopt;
  }
  if (host.empty() || host.find_first_of(" #/?@") != std::string_view::npos) return std::nullopt;
  return fmt::format("{}://{}:{}", lower_scheme, ascii_lower(host), *port);
}

std::optional<std::string> canonical_address(std::string_view text) {
  const auto split = split_scheme(text);
  if (!split) return std::nullopt;
  const std::string_view authority = split->rest.substr(0, split->rest.find_first_of("/?#"));
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return format_canonical_address(split->scheme, authority, std::nullopt);
  const std::string_view after = authority.substr(colon + 1);
  // A colon before a "]" belongs to a bracketed IPv6 literal without a port.
  if (after.find(']') != std::string_view::npos)
    return format_canonical_address(split->scheme, authority, std::nullopt);
  const auto port = read_port(after);
  if (!port) return std::nullopt;
  return format_canonical_address(split->scheme, authority.substr(0, colon), port);
}

bool is_allowed_address(std::string_view text) {
  const auto split = split_scheme(text);
  if (!split) return false;
  const auto host_port = split_port(split->rest);
  if (!host_port || host_port->port == 0) return false;
  if (split->scheme == "https") return is_host_name(host_port->host);
  if (split->scheme == "http") return is_loopback_literal(host_port->host);
  return false;
}

std::optional<AddressHost> address_host(std::string_view text) {
  const auto split = split_scheme(text);
  if (!split) return std::nullopt;
  const auto host_port = split_port(split->rest);
  if (!host_port) return std::nullopt;
  if (split->scheme == "http" && is_loopback_literal(host_port->host)) return AddressHost{Loopback{host_port->port}};
  return AddressHost{std::string(host_port->host)};
}

}  // namespace zqv::tools
