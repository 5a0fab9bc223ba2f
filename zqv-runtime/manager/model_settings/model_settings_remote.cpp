// Remote models and the keys stored for them, the model source with the
// older external server's key, and the addresses the person confirmed.
#include <algorithm>

#include "codex-responses-shim/server/routes.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-records/settings/list_edits.hpp"
#include "zqv-runtime/manager/detail/endpoints.hpp"
#include "zqv-runtime/manager/model_settings/model_settings.hpp"

namespace zqv::runtime {
namespace {

// Keeps each remote model's settings and its API key in step across two stores, the saved settings
// and the credential store. Operations that touch both write in an order that can be undone or
// that leaves no saved model without its key: a key is stored before the settings that need it and
// deleted after them. Keys are written together with the origin of the address they belong to, and
// reuse depends on that origin matching. Edits go through change(), and hooks follow once it has
// succeeded. Lookups take mutex_ themselves, except the one whose name ends in _locked.
Error keychain_problem(const Error& error) { return Problem("keychain").with_detail(error.message()).into_error(); }

Error model_unknown(std::string_view id) { return Problem("modelUnknown").with_str_param("model", id).into_error(); }

}  // namespace

// The caller must already hold mutex_. The result is a copy, so it stays valid after the lock is
// released and the list changes.
std::optional<RemoteModel> ModelSettings::find_remote_locked(std::string_view id) const {
  for (const RemoteModel& model : settings_.models) {
    if (model.id == id) return model;
  }
  return std::nullopt;
}

Result<RemoteModel> ModelSettings::remote_model(std::string_view id) const {
  std::lock_guard lock(mutex_);
  if (auto model = find_remote_locked(id)) return *model;
  return fail(model_unknown(id));
}

std::optional<std::string> ModelSettings::endpoint_key(const RemoteModel& model) const {
  return shim::stored_model_key(*places_.credentials, model);
}

// Hands over the key of model `id` only when `url` has the same origin as that model's address, so
// a key never moves to another server. Differing or unreadable origins give a successful empty
// result; only an unknown id is an error.
Result<std::optional<std::string>> ModelSettings::reuse_model_key(std::string_view id, std::string_view url) const {
  ZQV_TRY(RemoteModel owner, remote_model(id));
  const auto owner_origin = endpoint_origin(owner.base_url);
  const auto url_origin = endpoint_origin(url);
  if (!owner_origin || !url_origin || *owner_origin != *url_origin) return std::optional<std::string>();
  return endpoint_key(owner);
}

std::optional<std::string> ModelSettings::legacy_endpoint_key(std::string_view origin) const {
  auto stored = places_.credentials->get(kLegacyEndpointKeyEntry);
  // Two layers: the read itself may fail, or succeed with no entry. Both count as no key.
  if (!stored || !*stored) return std::nullopt;
  auto bound = read_bound_key(**stored);
  if (!bound || bound->origin != origin) return std::nullopt;
  return bound->key;
}

// Checks run first and store nothing, then the id is drawn, the key stored and the settings saved.
// The caller gets the new id.
Result<std::string> ModelSettings::add_remote_model(const NewModel& request,
                                                    const std::optional<std::string>& api_key) {
  ZQV_TRY(std::string name, validate_model_name(request.name));
  ZQV_TRY(std::string base_url, resolve_endpoint_base(request.provider, request.base_url));
  const std::string upstream(text::trim(request.model));
  if (upstream.empty()) return fail(Problem::bad_request("which model, as the server names it").into_error());
  const std::optional<std::string> origin = endpoint_origin(base_url);
  if (!origin) return fail(Problem("endpointBadUrl").with_str_param("url", base_url).into_error());
  // An image model needs a known provider that offers images; a request without a provider is
  // refused here even if its address is fine.
  if (request.purpose == Purpose::image) {
    const ModelService* service = request.provider ? provider_by_id(*request.provider) : nullptr;
    if (!service || !service->images) return fail(Problem("noImageModels").into_error());
  }

  std::optional<std::string> key;
  // A typed key wins over `key_from`. One made only of spaces counts as not typed, so "  "
  // together with `key_from` still reuses the other model's key.
  if (api_key && !text::trim(*api_key).empty()) {
    key = std::string(text::trim(*api_key));
  } else if (request.key_from) {
    ZQV_TRY(key, reuse_model_key(*request.key_from, base_url));
  }

  RemoteModel model;
  model.name = std::move(name);
  model.kind = request.kind;
  model.provider = request.provider;
  model.base_url = base_url;
  model.model = upstream;
  model.context_window = clamp_context_window(request.context_window);
  model.purpose = request.purpose;
  // Each flag belongs to one purpose: vision is dropped for an image model, edits for a chat
  // model, whatever the request says.
  model.vision = request.purpose == Purpose::chat && request.vision.value_or(false);
  model.edits = request.purpose == Purpose::image && request.edits;
  {
    // An id already in use is drawn again, so a key entry is never shared.
    std::lock_guard lock(mutex_);
    do model.id = new_model_id();
    while (find_remote_locked(model.id));
  }

  const std::string entry = model_key_entry(model.id);
  // The key goes in before the model is saved, so a keychain failure ends the call with the
  // settings untouched.
  if (key) {
    if (Result<void> stored = places_.credentials->set(entry, write_bound_key({*origin, *key})); !stored) {
      return fail(keychain_problem(stored.error()));
    }
  }
  Result<void> saved = change([&](Settings& s) -> Result<void> {
    s.models.push_back(model);
    return {};
  });
  if (!saved) {
    if (key) (void)places_.credentials->remove(entry);  // the model was never added
    return fail(std::move(saved).error());
  }
  if (hooks_.models_changed) ZQV_CHECK(hooks_.models_changed());
  return model.id;
}

// The id "local" stands for the local model, whose name lives in its own setting and may be
// cleared by passing none. A remote model must always have a name.
Result<void> ModelSettings::rename_model(std::string_view id, const std::optional<std::string>& name) {
  std::optional<std::string> trimmed;
  if (name) {
    ZQV_TRY(trimmed, validate_model_name(*name));
  }
  if (id == "local") {
    return change([&](Settings& s) -> Result<void> {
      s.local_name = trimmed;
      return {};
    });
  }
  if (!trimmed) return fail(Problem("modelNameInvalid").into_error());
  ZQV_CHECK(remote_model(id));
  return change([&](Settings& s) -> Result<void> {
    // Searched again although the id was just checked: the lock was released in between, so the
    // model may have been removed since.
    auto it = std::find_if(s.models.begin(), s.models.end(), [&](const RemoteModel& m) { return m.id == id; });
    if (it == s.models.end()) return fail(model_unknown(id));
    it->name = *trimmed;
    return {};
  });
}

Result<void> ModelSettings::remove_remote_model(std::string_view id) {
  ZQV_CHECK(remote_model(id));
  ZQV_CHECK(change([&](Settings& s) -> Result<void> {
    drop_remote_model(s.models, id);
    // The defaults are cleared in the same edit as the removal, so the saved settings never name a
    // default that this call removed.
    if (s.default_model == id) s.default_model.reset();
    if (s.default_image_model == id) s.default_image_model.reset();
    return {};
  }));
  // Only once the model is gone from the saved settings. A key left behind
  // is used by no one, but the person should be able to find out why it stayed.
  if (Result<void> removed = places_.credentials->remove(model_key_entry(id)); !removed) {
    log::write("[models] ", "couldn't delete the key of the removed model {}: {}", id, removed.error().full_text());
  }
  return hooks_.models_changed ? hooks_.models_changed() : Result<void>{};
}

Result<void> ModelSettings::set_default_model(std::string_view id) {
  // "local" is accepted without a lookup, as it isn't an entry in the remote list.
  if (id != "local") {
    ZQV_TRY(RemoteModel model, remote_model(id));
    if (model.purpose != Purpose::chat) {
      return fail(Problem::bad_request("an image model can't be a conversation's model").into_error());
    }
  }
  ZQV_CHECK(change([&](Settings& s) -> Result<void> {
    s.default_model = std::string(id);
    return {};
  }));
  return hooks_.models_changed ? hooks_.models_changed() : Result<void>{};
}

Result<void> ModelSettings::set_default_image_model(std::string_view id) {
  ZQV_TRY(RemoteModel model, remote_model(id));
  if (model.purpose != Purpose::image) return fail(Problem::bad_request("not an image model").into_error());
  return change([&](Settings& s) -> Result<void> {
    s.default_image_model = std::string(id);
    return {};
  });
}

// Validates the source, changes the key, saves the source, then announces it. `origin` stays empty
// for anything but an external source.
Result<void> ModelSettings::set_source(const Source& source, const KeyChange& key) {
  if (const auto* local = std::get_if<LocalSource>(&source)) {
    const std::vector<CustomModel> custom = settings().custom_models;
    // A local source must name a model that exists either among the custom models or in the
    // built-in catalogue.
    const bool known_custom =
        std::any_of(custom.begin(), custom.end(), [&](const CustomModel& c) { return c.id == local->model; });
    const auto& catalog = catalog::builtin_model_catalog().models;
    const bool known_entry =
        std::any_of(catalog.begin(), catalog.end(), [&](const ModelEntry& e) { return e.id == local->model; });
    if (!known_custom && !known_entry) return fail(model_unknown(local->model));
  }
  std::optional<std::string> origin;
  if (const auto* external = std::get_if<ExternalSource>(&source)) {
    ZQV_CHECK(normalize_endpoint_url(external->base_url));
    origin = endpoint_origin(external->base_url);
  }

  secrets::CredentialStore& store = *places_.credentials;
  std::optional<std::string> stored_before;
  if (key.kind != KeyChange::Kind::unchanged) {
    // Refused before the store is touched; past this point storing a key relies on `origin`
    // holding a value.
    if (key.kind == KeyChange::Kind::store && !origin) {
      return fail(Problem::bad_request("an API key needs an endpoint").into_error());
    }
    // The earlier entry is remembered because it is about to be overwritten or deleted, and a
    // failed save has to restore it.
    if (auto before = store.get(kLegacyEndpointKeyEntry); before) stored_before = *before;
    Result<void> stored =
        key.kind == KeyChange::Kind::store
            ? store.set(kLegacyEndpointKeyEntry, write_bound_key({*origin, std::string(text::trim(key.key))}))
            : store.remove(kLegacyEndpointKeyEntry);
    if (!stored) return fail(keychain_problem(stored.error()));
  }

  Result<void> saved = change([&](Settings& s) -> Result<void> {
    s.source = source;
    return {};
  });
  if (!saved) {
    // Put the older key back so the store matches the settings that stayed.
    if (key.kind != KeyChange::Kind::unchanged) {
      if (stored_before) (void)store.set(kLegacyEndpointKeyEntry, *stored_before);
      else (void)store.remove(kLegacyEndpointKeyEntry);
    }
    return saved;
  }
  if (key.kind != KeyChange::Kind::unchanged) {
    std::lock_guard lock(mutex_);
    // Updated only after the save, so the origin held in memory describes the key that was kept.
    // Removing the key clears it; an unchanged key leaves it alone.
    legacy_key_origin_ = key.kind == KeyChange::Kind::store ? origin : std::nullopt;
  }
  if (hooks_.source_changed) hooks_.source_changed();
  return {};
}

// Touches the source alone: the stored key stays, and source_changed isn't called from here.
Result<void> ModelSettings::clear_source() {
  return change([](Settings& s) -> Result<void> {
    s.source = NoSource{};
    return {};
  });
}

bool ModelSettings::model_chosen(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto* local = std::get_if<LocalSource>(&settings_.source);
  return local && local->model == id;
}

// Gives the origin of an external source when it differs from the current external source's. A new
// path on the same origin is therefore not new.
std::optional<std::string> ModelSettings::new_endpoint_address(const Source& source) const {
  const auto* external = std::get_if<ExternalSource>(&source);
  if (!external) return std::nullopt;
  std::optional<std::string> origin = endpoint_origin(external->base_url);
  if (!origin) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (const auto* current = std::get_if<ExternalSource>(&settings_.source)) {
    if (endpoint_origin(current->base_url) == origin) return std::nullopt;
  }
  return origin;
}

// An address counts as known when its origin was confirmed or a saved remote model already uses
// it. The origin is returned for confirmation, without the rest of the URL.
Result<std::optional<std::string>> ModelSettings::check_endpoint_address(std::string_view url) const {
  ZQV_TRY(std::string normalised, normalize_endpoint_url(url));
  std::optional<std::string> origin = endpoint_origin(normalised);
  if (!origin) return fail(Problem("endpointBadUrl").with_str_param("url", normalised).into_error());
  std::lock_guard lock(mutex_);
  if (approved_addresses_.contains(*origin)) return std::optional<std::string>();
  for (const RemoteModel& model : settings_.models) {
    if (endpoint_origin(model.base_url) == origin) return std::optional<std::string>();
  }
  return origin;
}

// Expects the origin exactly as check_endpoint_address returned it, since that is what the set is
// searched for. This adds to memory only and saves nothing.
void ModelSettings::confirm_endpoint_address(const std::string& address) {
  std::lock_guard lock(mutex_);
  approved_addresses_.insert(address);
}

}  // namespace zqv::runtime
