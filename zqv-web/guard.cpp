/*
 * Decides whether an address may be opened, first from its written form and then from what its
 * name resolves to. guard_check_url parses the text, runs guard_check_scheme and looks up domain
 * names only, since a literal IP address has been judged by then. filter_resolved applies the same
 * address test to the results of a lookup. In the two checks an empty result means the address
 * passes.
 */
#include "zqv-web/guard.hpp"

namespace zqv::web {

std::string GuardError::display() const {
  switch (kind) {
    case Kind::scheme: return "only web addresses (http, https) can be opened, not " + text + ":";
    case Kind::local: return text + " is on this computer or its network, which the web tool doesn't open";
    case Kind::unusable: break;
  }
  return "not a usable web address: " + text;
}

std::optional<GuardError> guard_check_scheme(const url::Url& url, bool allow_loopback) {
  using Kind = GuardError::Kind;
  if (url.scheme != "http" && url.scheme != "https") return GuardError{Kind::scheme, url.scheme};
  const std::string host = url::host_text(url.host);
  // Just these two literal hosts are exempt; the name localhost still goes on to the host name
  // test.
  if (allow_loopback && (host == "127.0.0.1" || host == "[::1]")) return std::nullopt;
  if (!url.username.empty() || !url.password.empty())
    return GuardError{Kind::unusable, "an address with a name and password in it isn't opened"};
  if (const auto* domain = std::get_if<url::Domain>(&url.host)) {
    if (url::is_local_host_name(domain->name)) return GuardError{Kind::local, domain->name};
    return std::nullopt;
  }
  if (const std::optional<IpAddress> address = url::host_address(url.host)) {
    if (url::is_local_address(*address)) return GuardError{Kind::local, url::address_text(*address)};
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
  // The default is worked out even when the address gives a port, so the scheme must have one. The
  // static check has left only http and https.
  const std::uint16_t port = parsed->port.value_or(*url::default_port(parsed->scheme));
  const std::optional<std::vector<IpAddress>> found = lookup(domain->name, port);
  if (!found) return std::nullopt;
  for (const IpAddress& address : *found)
    if (url::is_local_address(address)) return GuardError{GuardError::Kind::local, domain->name};
  return std::nullopt;
}

Filtered filter_resolved(const std::string& host, const std::vector<IpAddress>& found) {
  std::vector<IpAddress> kept;
  for (const IpAddress& address : found)
    if (!url::is_local_address(address)) kept.push_back(address);
  // Local addresses are dropped one by one here, whereas guard_check_url refuses a name for a
  // single one. An empty lookup returns an empty list, not the failure text.
  if (!found.empty() && kept.empty()) return host + " is on this computer or its network";
  return kept;
}

}  // namespace zqv::web
