#pragma once
// The routes the runtime hands the shim: the local model server's route with
// its two sampling presets, and one route per chat model the user added.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codex-responses-shim/server/route.hpp"
#include "zqv-core/secrets/credential_store.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-records/settings/models.hpp"

namespace zqv::shim {

class ShimState;

inline constexpr std::string_view precise_model_name = "zqv-precise";
inline constexpr std::string_view prose_model_name = "zqv-prose";

// "zqv-m-" + the model's id: the name the agent asks for an added model by.
std::string remote_route_model_name(std::string_view id);

// The two names the local model is served under, each with its preset's
// sampling (none without presets).
std::vector<RouteModel> sampling_preset_routes(std::string_view served_model,
                                               const std::optional<runtime::SamplingPresets>& presets);

// The local llama-server's route: its port and key, one queue slot and one
// pin slot per server slot, and the context of one slot.
ShimRoute local_server_route(std::uint16_t port, std::string key, std::uint32_t slots, std::uint32_t ctx_per_slot,
                             std::vector<RouteModel> models);

// The dialect of a known model service; none for any other provider id.
std::optional<Dialect> known_service_dialect(std::string_view provider);

// The key stored for a model ("\nmodel-key:<id>" holding {"origin","key"}),
// used only when it was stored for the model's own origin.
std::optional<std::string> stored_model_key(secrets::CredentialStore& store, const runtime::RemoteModel& model);

using ModelKeyLookup = std::function<std::optional<std::string>(const runtime::RemoteModel&)>;

// One route per chat model, in list order. A known service whose key can't
// be read gets its route all the same (the shim then refuses its requests)
// and a log line.
std::vector<ShimRoute> remote_model_routes(std::span<const runtime::RemoteModel> models, const ModelKeyLookup& key_for);

// Builds the routes of the models with their stored keys and hands them to the shim.
void push_shim_routes(ShimState& shim, std::span<const runtime::RemoteModel> models, secrets::CredentialStore& store);

}  // namespace zqv::shim
