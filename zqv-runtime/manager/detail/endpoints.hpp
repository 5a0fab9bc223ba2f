#pragma once
// The pure rules of remote models: the known model services, endpoint
// addresses, the origin-bound key text, model names, which chat model is in
// use, and the conversion of the older single external server.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-records/settings/settings.hpp"
#include "zqv-records/state/status.hpp"

namespace zqv::runtime {

// One of the outside model services the runtime knows by id.
struct ModelService {
  std::string_view id;
  std::string_view label;
  std::string_view base_url;
  std::string_view keys_url;
  bool images = false;
};

// The five services, in the order the "providers" answer lists them.
std::span<const ModelService> model_services();
const ModelService* provider_by_id(std::string_view id);
// The address a named service's models are reached at.
std::string service_base_url(const ModelService& service);
ProviderEntry provider_entry(const ModelService& service);

// Addresses never carry a user name or password: keys go in their own
// field, into the credential store, and an address is stored in
// settings.json and shown in replies and logs.
inline constexpr std::string_view kUserInfoRule =
    "an address can't hold a user name or password; give the key in its own field";
bool has_user_info(std::string_view url);
// "badRequest" with kUserInfoRule, which doesn't repeat the address.
Result<void> refuse_user_info(std::string_view url);
std::string without_user_info(std::string_view url);
// Takes user names and passwords out of the stored addresses (written by
// an earlier version); true when one was found.
bool drop_address_user_info(Settings& settings);

// An address the user typed: trimmed, trailing "/" and one trailing "/v1"
// cut; only http:// and https:// pass ("endpointBadUrl" with "url"); one
// with a user name or password is refused first (`refuse_user_info`).
Result<std::string> normalize_endpoint_url(std::string_view text);

// "scheme://host[:port]" of an http(s) address; none for anything else.
std::optional<std::string> endpoint_origin(std::string_view url);

// The base address of a model: a known service's own (it wins over an
// address), else the normalised address.
Result<std::string> resolve_endpoint_base(const std::optional<std::string>& provider,
                                          const std::optional<std::string>& base_url);

// The text of a key entry: the key and the origin it may be sent to.
struct BoundKey {
  std::string origin;
  std::string key;
  friend bool operator==(const BoundKey&, const BoundKey&) = default;
};
inline json::Fields<BoundKey> describe(json::Tag<BoundKey>) {
  return json::Fields<BoundKey>("BoundKey").req("origin", &BoundKey::origin).req("key", &BoundKey::key);
}
std::optional<BoundKey> read_bound_key(std::string_view text);
std::string write_bound_key(const BoundKey& key);

// Credential entry names. The per-model name starts with a line feed, as
// the shim and the media role look it up.
std::string model_key_entry(std::string_view id);
inline constexpr std::string_view kLegacyEndpointKeyEntry = "external-endpoint-api-key";
inline constexpr std::string_view kWebKeyEntry = "web.tavily.key";

// 1 to 60 characters after trimming: the trimmed name, else "modelNameInvalid".
Result<std::string> validate_model_name(std::string_view name);

// A given context window kept within 4096..10000000; 32768 when none.
std::uint32_t clamp_context_window(std::optional<std::uint32_t> given);

// The id of the chat model in use; "local" for the local server's model.
std::string effective_default_model(const Settings& settings);

// "zqv-m-" + id: the name the agent and the shim know a remote model by.
std::string remote_model_slug(std::string_view id);

// The name of the chat model in use as the agent and the shim know it: an
// added model's "zqv-m-<id>", else the local model's "zqv-precise".
std::string default_model_slug(const Settings& settings);

// The status view's entry of a remote model.
ModelChoice remote_model_status_entry(const RemoteModel& model);

// Turns an "external" source into a remote model that becomes the default;
// the new id, or none when there was nothing to convert.
std::optional<std::string> migrate_endpoint_models(Settings& settings, std::string_view new_id);

// A new remote model id: 8 lower-case hex digits from the secure source.
std::string new_model_id();

}  // namespace zqv::runtime
