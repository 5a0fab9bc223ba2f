#pragma once
// Absolute URLs read by the WHATWG URL rules, as far as deciding where an
// address leads needs: the scheme, the user name and password, the host (a
// domain after UTS #46 mapping, an IPv4 address in any form browsers accept:
// decimal, octal, hexadecimal and short; an IPv6 address; an opaque host of
// another scheme; or none) and the port. The path, query and fragment are
// kept as written after the authority.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zqv-core/base/result.hpp"

namespace zqv::url {

struct Ipv4 {
  std::uint32_t value = 0;
  friend bool operator==(const Ipv4&, const Ipv4&) = default;
};
struct Ipv6 {
  std::array<std::uint16_t, 8> pieces{};
  friend bool operator==(const Ipv6&, const Ipv6&) = default;
};
struct Domain {
  std::string name;  // ASCII, lower case
  friend bool operator==(const Domain&, const Domain&) = default;
};
struct Opaque {
  std::string text;  // the host of a non-special scheme, percent-encoded as written
  friend bool operator==(const Opaque&, const Opaque&) = default;
};
struct NoHost {
  friend bool operator==(const NoHost&, const NoHost&) = default;
};
using Host = std::variant<NoHost, Domain, Ipv4, Ipv6, Opaque>;

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  Host host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string rest;                   // path, query and fragment as written
};

// An absolute URL (no base). Errors are short lower-case phrases
// ("invalid IPv4 address", "missing scheme").
Result<Url> parse(std::string_view text);

// The host parser alone, for special schemes (IDNA, IPv4 forms, IPv6).
Result<Host> parse_host(std::string_view input, bool special);

// "%XX" escapes decoded; anything else, a stray "%" included, kept as it is.
std::string percent_decode(std::string_view text);

// A form value (application/x-www-form-urlencoded): "+" is a space, then
// "%XX" escapes are decoded as above, so "%2B" stays a plus sign.
std::string form_decode(std::string_view text);

std::string ipv4_text(Ipv4 address);         // 127.0.0.1
std::string ipv6_text(const Ipv6& address);  // compressed, lower-case hex, no brackets
std::string host_text(const Host& host);     // the serialised host; IPv6 in brackets
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special(std::string_view scheme);

}  // namespace zqv::url

namespace zqv::url {

// A test switch's origin, accepted only as "http://127.0.0.1:PORT" (digits
// after the colon, nothing else): "http://127.0.0.1:80@elsewhere" names
// another host.
bool is_loopback_test_origin(std::string_view value);

// The test switch `variable` from the environment when it holds such an
// origin. Taking it is logged with `log_prefix`, and so is ignoring one
// that names anything else.
std::optional<std::string> test_origin_from_env(const char* variable, std::string_view log_prefix);

}  // namespace zqv::url
