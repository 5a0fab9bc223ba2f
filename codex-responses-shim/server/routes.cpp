/*
 * Turns the user's models and the local server into the route table the shim forwards by. For each
 * chat model, remote_model_routes works out the served name, dialect and key rules, and asks a
 * lookup for the key. push_shim_routes supplies a lookup backed by the credential store and gives
 * the finished list to the shim state. The served names built here are also what the smoke test
 * asks for and searches the routes by, so both sides must keep using the same name function.
 */
#include "codex-responses-shim/server/routes.hpp"

#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/net/address.hpp"

namespace zqv::shim {
namespace {

struct StoredKey {
  std::string origin;
  std::string key;
};
json::Fields<StoredKey> describe(json::Tag<StoredKey>) {
  return json::Fields<StoredKey>("StoredKey").req("origin", &StoredKey::origin).req("key", &StoredKey::key);
}

}  // namespace

std::string remote_route_model_name(std::string_view id) { return "zqv-m-" + std::string(id); }

std::vector<RouteModel> sampling_preset_routes(std::string_view served_model,
                                               const std::optional<runtime::SamplingPresets>& presets) {
  // Taking a pointer to member lets one lambda serve both presets, and the missing-presets check
  // comes before the dereference.
  auto preset = [&](const runtime::Sampling runtime::SamplingPresets::*which) -> std::optional<Sampling> {
    if (!presets) return std::nullopt;
    const runtime::Sampling& s = (*presets).*which;
    return Sampling{s.temperature, s.top_p, s.presence_penalty};
  };
  return {
      RouteModel{preset(&runtime::SamplingPresets::precise), std::string(precise_model_name),
                 std::string(served_model)},
      RouteModel{preset(&runtime::SamplingPresets::prose), std::string(prose_model_name), std::string(served_model)}};
}

// Fields not set here, such as the dialect and `requires_key`, keep the defaults of ShimRoute.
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

std::optional<std::string> stored_model_key(secrets::CredentialStore& store, const runtime::RemoteModel& model) {
  auto entry = store.get("\nmodel-key:" + model.id);
  // The first test catches a store that failed, the second an entry that isn't there; the caller
  // sees none for both.
  if (!entry || !*entry) return std::nullopt;
  auto stored = json::read<StoredKey>(**entry);
  if (!stored) return std::nullopt;
  // Only the model's URL is normalized here. The stored origin is compared as it is, so it must
  // have been saved in normalized form or the key is never found.
  auto origin = net::normalize_http_url(model.base_url);
  if (!origin || stored->origin != *origin) return std::nullopt;  // a key is never sent to another address
  return std::move(stored->key);
}

std::vector<ShimRoute> remote_model_routes(std::span<const runtime::RemoteModel> models,
                                           const ModelKeyLookup& key_for) {
  std::vector<ShimRoute> routes;
  for (const runtime::RemoteModel& model : models) {
    if (model.purpose != runtime::Purpose::chat) continue;
    // `service` decides three fields below. Provider "google" gives a required key, the chat
    // dialect and no fallback; an absent or unknown provider gives an optional key, the responses
    // dialect and `chat_fallback` on.
    const std::optional<Dialect> service = model.provider ? known_service_dialect(*model.provider) : std::nullopt;
    ShimRoute route;
    route.base_url = model.base_url;
    route.models = {RouteModel{std::nullopt, remote_route_model_name(model.id), model.model}};
    // Calling an empty std::function throws, so a caller without a lookup gets routes without
    // keys.
    route.key = key_for ? key_for(model) : std::nullopt;
    route.context_tokens = model.context_window;
    route.slots = 1;
    route.remote_host = model.kind == runtime::RemoteKind::service && !net::is_private_address(model.base_url);
    route.requires_key = service.has_value();
    route.dialect = service.value_or(Dialect::responses);
    route.chat_fallback = !service;
    if (service && !route.key) {
      log::write("[runtime] ", "couldn't read the key for \"{}\" from the keychain", model.name);
    }
    routes.push_back(std::move(route));
  }
  return routes;
}

void push_shim_routes(ShimState& shim, std::span<const runtime::RemoteModel> models, secrets::CredentialStore& store) {
  // Capturing `store` by reference is enough: the lookup runs only while the list is being built,
  // before set_routes is called.
  shim.set_routes(remote_model_routes(
      models, [&store](const runtime::RemoteModel& model) { return stored_model_key(store, model); }));
}

}  // namespace zqv::shim
