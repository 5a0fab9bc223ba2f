#pragma once
// The rules of signing in to a remote add-on server: which addresses and
// networks the sign-in may reach, where it looks for the server's and its authorization
// server's metadata, what a WWW-Authenticate challenge tells, the loopback
// callback the agent will listen on, the registration it sends and how the
// answer is read. No I/O here; the requests live in addon_fetch/signin.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/json/value.hpp"
#include "zqv-core/url/local_network.hpp"

namespace zqv::runtime::addons {

inline constexpr std::size_t kSignInBodyLimit = 262144;
inline constexpr std::uint16_t kFirstCallbackPort = 28200;
inline constexpr std::uint16_t kCallbackPorts = 700;

// The address's host is "localhost", "127.0.0.1" or "[::1]".
bool is_loopback_url(std::string_view address);
// "https" always; "http" only to a loopback host and only when allowed.
bool sign_in_address_allowed(std::string_view address, bool allow_loopback);

// Where beyond the public internet one sign-in may go: the local networks
// its remote server is on itself, none for a server on the internet. So a
// server can't send the sign-in (its metadata, redirects and registration)
// to this computer or the person's network, while a server on that network
// still reaches an authorization server beside it.
class SignInReach {
 public:
  // The addresses the server answered from (its own connection's, never a
  // lookup of its name apart from it: a name can look up one way and
  // connect another).
  explicit SignInReach(const std::vector<url::IpAddress>& server_addresses);

  // A request may go to the host name: any name for a server on a local
  // network (the connection's address decides), else only names that
  // aren't local ones ("printer.local", a single label, "localhost").
  bool allows_name(std::string_view name) const;
  // A connection may be made to the address: one on the public internet,
  // or on one of the server's networks.
  bool allows_address(const url::IpAddress& address) const;

 private:
  std::vector<url::LocalNetwork> networks_;
};

// What to do with a redirect to `target` after `visited` addresses.
enum class RedirectStep { follow, stop, fail };
RedirectStep signin_redirect_rule(bool allow_loopback, std::size_t visited, std::string_view target);

// The base's origin with the path "/.well-known/" + name + path (trailing
// "/" removed); none when the base doesn't parse.
std::optional<std::string> well_known_url(std::string_view base, std::string_view name, std::string_view path);
// The issuer's whole text without trailing "/", then "/.well-known/" + name.
std::optional<std::string> well_known_url_appended(std::string_view issuer, std::string_view name);

std::vector<std::string> resource_metadata_urls(std::string_view server, const std::optional<std::string>& challenge);
std::vector<std::string> authorization_metadata_urls(std::string_view issuer);

std::optional<std::string> challenge_resource_metadata(std::string_view value);
std::vector<std::string> challenge_scopes(std::string_view value);
std::vector<std::string> supported_scopes(const json::Value& document);

std::string oauth_redirect_uri(std::string_view server, std::uint16_t port);
// The offset of the server's first candidate among the callback ports.
std::uint16_t callback_port_offset(std::string_view server);
std::uint16_t callback_port_for(std::string_view server);
// Candidate i of the 700, starting at callback_port_for and wrapping round.
std::uint16_t callback_port_candidate(std::string_view server, std::uint16_t index);

// The dynamic registration of a public native client, compact with its
// keys in byte order.
std::string registration_body(std::string_view redirect_uri, const std::vector<std::string>& scopes);

struct NoClientId {};
struct Confidential {};
using Registration = std::variant<std::string, NoClientId, Confidential>;
// The client id of a public client; a registration that made a
// confidential client can't be used by the agent's sign-in.
Registration read_registration(const json::Value& reply);

}  // namespace zqv::runtime::addons
