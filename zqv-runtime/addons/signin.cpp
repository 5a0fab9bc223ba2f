#include "zqv-runtime/addons/signin.hpp"

#include <algorithm>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-runtime/addons/plan.hpp"

namespace zqv::runtime::addons {
namespace {

std::optional<url::Url> parsed_url(std::string_view text) {
  Result<url::Url> u = url::parse(text);
  if (!u) return std::nullopt;
  return std::move(*u);
}

std::string origin_of(const url::Url& u) {
  std::string out = u.scheme + "://" + url::host_text(u.host);
  if (u.port) out += ":" + std::to_string(*u.port);
  return out;
}

// The path of the part after the authority: up to "?" or "#".
std::string_view path_of(const url::Url& u) {
  std::string_view rest = u.rest;
  return rest.substr(0, rest.find_first_of("?#"));
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const json::Value* member(const json::Value& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}
const std::string* text_member(const json::Value& object, const char* name) {
  const json::Value* value = member(object, name);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The position just after `word` = (optional spaces around "="), for each
// case-insensitive occurrence of the word at a word boundary, in order.
template <class Match>
std::optional<std::string> search_parameter(std::string_view value, std::string_view word, Match match) {
  const std::string lower = text::ascii_lower(value);
  for (std::size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
    if (at > 0 && is_word_char(value[at - 1])) continue;
    std::size_t i = at + word.size();
    while (i < value.size() && text::is_ascii_space(value[i])) ++i;
    if (i >= value.size() || value[i] != '=') continue;
    ++i;
    while (i < value.size() && text::is_ascii_space(value[i])) ++i;
    if (std::optional<std::string> found = match(value.substr(i))) return found;
  }
  return std::nullopt;
}

std::optional<std::string> quoted(std::string_view rest, bool allow_empty) {
  if (!rest.starts_with('"')) return std::nullopt;
  const std::size_t end = rest.find('"', 1);
  if (end == std::string_view::npos || (end == 1 && !allow_empty)) return std::nullopt;
  return std::string(rest.substr(1, end - 1));
}

crypto::Sha256Digest digest_of(std::string_view server) { return crypto::sha256(server); }

}  // namespace

bool is_loopback_url(std::string_view address) {
  const auto u = parsed_url(address);
  return u && is_loopback_host(url::host_text(u->host));
}

bool sign_in_address_allowed(std::string_view address, bool allow_loopback) {
  const auto u = parsed_url(address);
  if (!u) return false;
  if (u->scheme == "https") return true;
  return u->scheme == "http" && allow_loopback && is_loopback_host(url::host_text(u->host));
}

SignInReach::SignInReach(const std::vector<url::IpAddress>& server_addresses) {
  for (const url::IpAddress& address : server_addresses)
    if (const std::optional<url::LocalNetwork> network = url::local_network_of(address)) networks_.push_back(*network);
}

bool SignInReach::allows_name(std::string_view name) const {
  return !networks_.empty() || !url::is_local_host_name(name);
}

bool SignInReach::allows_address(const url::IpAddress& address) const {
  const std::optional<url::LocalNetwork> network = url::local_network_of(address);
  return !network || std::find(networks_.begin(), networks_.end(), *network) != networks_.end();
}

RedirectStep signin_redirect_rule(bool allow_loopback, std::size_t visited, std::string_view target) {
  if (visited >= 5) return RedirectStep::fail;
  return sign_in_address_allowed(target, allow_loopback) ? RedirectStep::follow : RedirectStep::stop;
}

std::optional<std::string> well_known_url(std::string_view base, std::string_view name, std::string_view path) {
  const auto u = parsed_url(base);
  if (!u) return std::nullopt;
  return origin_of(*u) + "/.well-known/" + std::string(name) + std::string(without_trailing_slashes(path));
}

std::optional<std::string> well_known_url_appended(std::string_view issuer, std::string_view name) {
  const std::string text = std::string(without_trailing_slashes(issuer)) + "/.well-known/" + std::string(name);
  if (!parsed_url(text)) return std::nullopt;
  return text;
}

std::vector<std::string> resource_metadata_urls(std::string_view server, const std::optional<std::string>& challenge) {
  std::vector<std::string> urls;
  if (challenge) urls.push_back(*challenge);
  const auto u = parsed_url(server);
  if (!u) return urls;
  const std::string path(path_of(*u));
  for (std::string_view p : {std::string_view(path), std::string_view()})
    if (auto address = well_known_url(server, "oauth-protected-resource", p)) urls.push_back(std::move(*address));
  return urls;
}

std::vector<std::string> authorization_metadata_urls(std::string_view issuer) {
  std::vector<std::string> urls;
  const auto u = parsed_url(issuer);
  if (!u) return urls;
  const std::string path(without_trailing_slashes(path_of(*u)));
  for (std::string_view name : {"oauth-authorization-server", "openid-configuration"})
    if (auto address = well_known_url(issuer, name, path)) urls.push_back(std::move(*address));
  if (!path.empty())
    for (std::string_view name : {"oauth-authorization-server", "openid-configuration"})
      if (auto address = well_known_url_appended(issuer, name)) urls.push_back(std::move(*address));
  return urls;
}

std::optional<std::string> challenge_resource_metadata(std::string_view value) {
  return search_parameter(value, "resource_metadata", [](std::string_view rest) -> std::optional<std::string> {
    if (auto value = quoted(rest, false)) return value;
    std::size_t end = 0;
    while (end < rest.size() && !text::is_ascii_space(rest[end]) && rest[end] != ',') ++end;
    if (end == 0) return std::nullopt;
    return std::string(rest.substr(0, end));
  });
}

std::vector<std::string> challenge_scopes(std::string_view value) {
  const std::optional<std::string> list =
      search_parameter(value, "scope", [](std::string_view rest) { return quoted(rest, true); });
  std::vector<std::string> scopes;
  if (!list) return scopes;
  std::string current;
  for (char c : *list + " ") {
    if (!text::is_ascii_space(c)) {
      current += c;
    } else if (!current.empty()) {
      scopes.push_back(std::move(current));
      current.clear();
    }
  }
  return scopes;
}

std::vector<std::string> supported_scopes(const json::Value& document) {
  std::vector<std::string> scopes;
  const json::Value* list = member(document, "scopes_supported");
  if (list == nullptr || !list->is_array()) return scopes;
  for (const json::Value& scope : *list)
    if (scope.is_string()) scopes.push_back(scope.get<std::string>());
  return scopes;
}

std::string oauth_redirect_uri(std::string_view server, std::uint16_t port) {
  const crypto::Sha256Digest digest = digest_of(server);
  const std::string encoded =
      crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return "http://127.0.0.1:" + std::to_string(port) + "/callback/" + encoded.substr(0, 12);
}

std::uint16_t callback_port_offset(std::string_view server) {
  const crypto::Sha256Digest digest = digest_of(server);
  return static_cast<std::uint16_t>((digest[30] * 256u + digest[31]) % kCallbackPorts);
}

std::uint16_t callback_port_for(std::string_view server) {
  return static_cast<std::uint16_t>(kFirstCallbackPort + callback_port_offset(server));
}

std::uint16_t callback_port_candidate(std::string_view server, std::uint16_t index) {
  return static_cast<std::uint16_t>(kFirstCallbackPort + (index + callback_port_offset(server)) % kCallbackPorts);
}

std::string registration_body(std::string_view redirect_uri, const std::vector<std::string>& scopes) {
  json::Value body{
      {"application_type", "native"},
      {"client_name", "Marrowby"},
      {"grant_types", json::Value::array({"authorization_code", "refresh_token"})},
      {"redirect_uris", json::Value::array({std::string(redirect_uri)})},
      {"response_types", json::Value::array({"code"})},
      {"token_endpoint_auth_method", "none"},
  };
  if (!scopes.empty()) {
    std::string joined;
    for (const std::string& scope : scopes) joined += (joined.empty() ? "" : " ") + scope;
    body["scope"] = joined;
  }
  return json::to_compact(body);
}

Registration read_registration(const json::Value& reply) {
  const std::string* id = text_member(reply, "client_id");
  if (id == nullptr || id->empty()) return NoClientId{};
  if (const std::string* method = text_member(reply, "token_endpoint_auth_method")) {
    if (*method != "none") return Confidential{};
  } else if (const std::string* secret = text_member(reply, "client_secret"); secret != nullptr && !secret->empty()) {
    return Confidential{};
  }
  return *id;
}

}  // namespace zqv::runtime::addons
