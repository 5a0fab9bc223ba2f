#pragma once
// Conversions between the runtime's model records and what other parties
// list: a model service's model list, the agent's plugins in config.toml,
// and the runtime's own model list of catalog and custom models.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zqv-core/json/value.hpp"
#include "zqv-core/toml/item.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-records/settings/models.hpp"
#include "zqv-records/state/offered_models.hpp"
#include "zqv-records/state/status.hpp"
#include "zqv-runtime/addons/views.hpp"

namespace zqv::runtime::home {

// One entry of an OpenAI-style model list ("data"); none for an entry
// without an id, one that makes pictures or video (except OpenRouter's
// "openrouter/" models) and one that says it can't call tools.
std::optional<OfferedModel> remote_model_entry(const json::Value& entry);

// An agent plugin of config.toml's `plugins` table as a row of the add-ons
// page: id "plugin:" + key, name the key before its last "@", enabled
// unless the entry says otherwise.
addons::AddOnView plugin_entry_from_config(std::string_view key, const toml::Item& item);

// The model list: catalog entries, then custom models in the form of a
// catalog entry (`base` gives their sampling), marked "file" or "hub".
void collect_catalog_models(std::span<const ModelEntry> catalog, std::vector<ModelRow>& out);
void collect_custom_models(std::span<const CustomModel> models, const ModelEntry& base, std::vector<ModelRow>& out);

}  // namespace zqv::runtime::home
