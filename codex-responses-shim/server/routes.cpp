#include "codex-responses-shim/server/routes.hpp"

#include <boost/asio/ip/address.hpp>

#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::shim {
namespace {

struct StoredKey {
  std::string origin;
  std::string key;
};
json::Fields<StoredKey> describe(json::Tag<StoredKey>) {
  return json::Fields<StoredKey>("StoredKey").req("origin", &StoredKey::origin).req("key", &StoredKey::key);
}

struct UrlParts {
  std::string scheme;
  std::string host;  // lower case; IPv6 without brackets
  std::optional<std::uint16_t> port;
};

std::optional<UrlParts> split_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  UrlParts parts{text::to_lower(url.substr(0, scheme_end)), {}, std::nullopt};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view port_text;
  if (rest.starts_with("[")) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
    }
  } else {
    const std::size_t colon = rest.find(':');
    parts.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port_text = rest.substr(colon + 1);
  }
  if (parts.host.empty()) return std::nullopt;
  parts.host = text::to_lower(parts.host);
  if (!port_text.empty()) {
    unsigned value = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 65535) return std::nullopt;
    }
    parts.port = static_cast<std::uint16_t>(value);
  }
  return parts;
}

bool is_local_address(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return bytes[0] == 127 || bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xf0) == 16) ||
           (bytes[0] == 192 && bytes[1] == 168) || (bytes[0] == 169 && bytes[1] == 254);
  }
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return is_local_address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  const auto bytes = v6.to_bytes();
  return v6.is_loopback() || v6.is_link_local() || (bytes[0] & 0xfe) == 0xfc;
}

bool has_suffix_label(std::string_view host, std::string_view suffix) {
  return host == suffix.substr(1) || host.ends_with(suffix);
}

}  // namespace

std::string remote_route_model_name(std::string_view id) { return "zqv-m-" + std::string(id); }

std::vector<RouteModel> sampling_preset_routes(std::string_view served_model,
                                               const std::optional<runtime::SamplingPresets>& presets) {
  auto preset = [&](const runtime::Sampling runtime::SamplingPresets::*which) -> std::optional<Sampling> {
    if (!presets) return std::nullopt;
    const runtime::Sampling& s = (*presets).*which;
    return Sampling{s.temperature, s.top_p, s.presence_penalty};
  };
  return {RouteModel{preset(&runtime::SamplingPresets::precise), std::string(precise_model_name), std::string(served_model)},
          RouteModel{preset(&runtime::SamplingPresets::prose), std::string(prose_model_name), std::string(served_model)}};
}

ShimRoute local_server_route(std::uint16_t port, std::string key, std::uint32_t slots, std::uint32_t ctx_per_slot,
                             std::vector<RouteModel> models) {
  ShimRoute route;
  route.base_url = "http://127.0.0.1:" + std::to_string(port);
  route.models = std::move(models);
  route.key = std::move(key);
  route.queue_slots = slots;
  route.context_tokens = ctx_per_slot;
  route.slots = slots;
  return route;
}

std::optional<Dialect> known_service_dialect(std::string_view provider) {
  if (provider == "anthropic") return Dialect::messages;
  if (provider == "google") return Dialect::chat;
  if (provider == "openai" || provider == "openrouter" || provider == "xai") return Dialect::responses;
  return std::nullopt;
}

std::optional<std::string> normalize_http_url(std::string_view url) {
  auto parts = split_url(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
  const std::uint16_t default_port = parts->scheme == "https" ? 443 : 80;
  std::string host = parts->host.find(':') != std::string::npos ? "[" + parts->host + "]" : parts->host;
  std::string origin = parts->scheme + "://" + host;
  if (parts->port && *parts->port != default_port) origin += ":" + std::to_string(*parts->port);
  return origin;
}

bool is_local_network_url(std::string_view url) {
  auto parts = split_url(url);
  if (!parts) return false;
  const std::string& host = parts->host;
  for (std::string_view suffix : {".localhost", ".local", ".lan", ".home.arpa", ".internal"}) {
    if (has_suffix_label(host, suffix)) return true;
  }
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(host, error);
  return !error && is_local_address(address);
}

std::optional<std::string> stored_model_key(secrets::CredentialStore& store, const runtime::RemoteModel& model) {
  auto entry = store.get("\nmodel-key:" + model.id);
  if (!entry || !*entry) return std::nullopt;
  auto stored = json::read<StoredKey>(**entry);
  if (!stored) return std::nullopt;
  auto origin = normalize_http_url(model.base_url);
  if (!origin || stored->origin != *origin) return std::nullopt;  // a key is never sent to another address
  return std::move(stored->key);
}

std::vector<ShimRoute> remote_model_routes(std::span<const runtime::RemoteModel> models, const ModelKeyLookup& key_for) {
  std::vector<ShimRoute> routes;
  for (const runtime::RemoteModel& model : models) {
    if (model.purpose != runtime::Purpose::chat) continue;
    const std::optional<Dialect> service = model.provider ? known_service_dialect(*model.provider) : std::nullopt;
    ShimRoute route;
    route.base_url = model.base_url;
    route.models = {RouteModel{std::nullopt, remote_route_model_name(model.id), model.model}};
    route.key = key_for ? key_for(model) : std::nullopt;
    route.context_tokens = model.context_window;
    route.slots = 1;
    route.remote_host = model.kind == runtime::RemoteKind::service && !is_local_network_url(model.base_url);
    route.requires_key = service.has_value();
    route.dialect = service.value_or(Dialect::responses);
    if (service && !route.key) {
      log::write("[runtime] ", "couldn't read the key for \"{}\" from the keychain", model.name);
    }
    routes.push_back(std::move(route));
  }
  return routes;
}

void push_shim_routes(ShimState& shim, std::span<const runtime::RemoteModel> models, secrets::CredentialStore& store) {
  shim.set_routes(remote_model_routes(models, [&store](const runtime::RemoteModel& model) {
    return stored_model_key(store, model);
  }));
}

}  // namespace zqv::shim
