#pragma once
// Service addresses: the origin that identifies a model or image service, and
// whether an address lies on the person's own machine or network. Hosts are
// read the way browsers read them (WHATWG URL Standard), so "127.1",
// "0x7f.1" and "LOCALHOST." are understood alike everywhere.

#include <optional>
#include <string>
#include <string_view>

namespace zqv::net {

// The ASCII origin ("https://example.com", "http://[::1]:8080") of an absolute
// http or https address, trimmed of white space; none for anything else.
// Keys are bound to this text, so every way of writing one service's
// address gives the same origin.
std::optional<std::string> normalize_http_url(std::string_view url);

// The host of an absolute http or https address, serialised as the URL
// Standard does (lower-case ASCII domain, dotted IPv4, bracketed IPv6).
std::optional<std::string> http_url_host(std::string_view url);

// Whether the address's host is this machine or a private network: localhost
// and the local suffixes, loopback, private and link-local IPv4, 0.0.0.0,
// ::, ::1, fc00::/7, fe80::/10, and IPv6 forms that embed such an IPv4.
bool is_private_address(std::string_view url);

}  // namespace zqv::net
