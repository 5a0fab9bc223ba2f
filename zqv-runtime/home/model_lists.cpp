/*
 * Turns records from outside into the runtime's own rows, reading service data leniently: a field
 * that is missing or of the wrong type counts as not given. Only a missing id, or a list that
 * rules the model out, drops a service's model. The two collecting functions append to the
 * caller's list without clearing it, so the order of the calls is the order of the rows.
 */
#include "zqv-runtime/home/model_lists.hpp"

#include <algorithm>
#include <limits>

#include "zqv-runtime/home/custom_models.hpp"

namespace zqv::runtime::home {

namespace {

// Null for a missing key and for a value that isn't an object, so lookups need no type check
// first. The pointer leads into `object` and lasts no longer than it.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool holds_text(const json::Value* array, std::string_view text) {
  if (!array || !array->is_array()) return false;
  return std::any_of(array->begin(), array->end(),
                     [&](const json::Value& element) { return element.is_string() && element == text; });
}

// Takes whole numbers only: 128000 is kept, while 128000.5, "128000" and -1 give none. Larger
// values are capped, so 4294967296 becomes 4294967295 instead of wrapping to 0. Unsigned values
// are read as such first, since one above the signed 64-bit range would turn negative.
std::optional<std::uint32_t> context_of(const json::Value* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
  }
  const auto n = value->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::optional<OfferedModel> remote_model_entry(const json::Value& entry) {
  const json::Value* id = member(entry, "id");
  if (!id || !id->is_string()) return std::nullopt;
  OfferedModel model;
  model.id = id->get<std::string>();
  const json::Value* name = member(entry, "name");
  model.name = name && name->is_string() ? name->get<std::string>() : model.id;
  model.context_window = context_of(member(entry, "context_length"));
  // The second key counts only when the first gave no usable number.
  if (!model.context_window) model.context_window = context_of(member(entry, "max_context_length"));

  const json::Value* architecture = member(entry, "architecture");
  const json::Value* outputs = architecture ? member(*architecture, "output_modalities") : nullptr;
  if ((holds_text(outputs, "image") || holds_text(outputs, "video")) && !model.id.starts_with("openrouter/"))
    return std::nullopt;
  const json::Value* parameters = member(entry, "supported_parameters");
  // A service that doesn't list parameters says nothing about tools: its model is kept, with
  // `tools` left at its default.
  if (parameters && parameters->is_array()) {
    if (!holds_text(parameters, "tools")) return std::nullopt;
    model.tools = true;
  }
  model.vision = holds_text(architecture ? member(*architecture, "input_modalities") : nullptr, "image");
  return model;
}

addons::AddOnView plugin_entry_from_config(std::string_view key, const toml::Item& item) {
  addons::AddOnView view;
  view.id = "plugin:" + std::string(key);
  // "a@b@c" gives "a@b"; a key without "@" is kept whole, since rfind then returns npos.
  view.name = std::string(key.substr(0, key.rfind('@')));
  const toml::Item* enabled = item.get("enabled");
  // A value that isn't a boolean counts as enabled, like a missing one.
  view.enabled = enabled && enabled->as_bool() ? *enabled->as_bool() : true;
  return view;
}

void collect_catalog_models(std::span<const ModelEntry> catalog, std::vector<ModelRow>& out) {
  for (const ModelEntry& entry : catalog) {
    ModelRow row;
    row.entry = entry;
    out.push_back(std::move(row));
  }
}

void collect_custom_models(std::span<const CustomModel> models, const ModelEntry& base, std::vector<ModelRow>& out) {
  for (const CustomModel& model : models) {
    ModelRow row;
    row.entry = custom_model_entry(model, base);
    row.custom = std::holds_alternative<CustomHub>(model.source) ? "hub" : "file";
    // Records whether the custom model itself gave a length, which the finished entry alone may
    // not show.
    row.context_known = model.context_length.has_value();
    out.push_back(std::move(row));
  }
}

}  // namespace zqv::runtime::home
