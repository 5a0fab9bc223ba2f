/*
 * Builds the agent's model catalog by copying one family template for each model and overwriting
 * the fields in which models differ, then prints it as indented JSON. refresh_agent_home compares
 * that text with the file on disk and asks for a restart when it changed, so equal input has to
 * give equal text.
 */
#include "zqv-runtime/home/detail/model_catalog_file.hpp"

#include "zqv-core/text/replace.hpp"
#include "zqv-records/catalog/builtin.hpp"

namespace zqv::runtime::home {

void stop_on_template_defect() { stop_on_builtin_defect("template is an object", "the model-family template"); }

json::Value catalog_entry_from_template(const json::Value& family_template, const AgentCatalogEntry& model,
                                        const CodexHomeInput& input) {
  if (!family_template.is_object()) stop_on_template_defect();
  json::Value entry = family_template;
  entry["slug"] = model.slug;
  entry["display_name"] = model.shown_name;
  entry["description"] = model.description;
  // A model's own window replaces both the usual and the largest context of the input, so the two
  // are then equal.
  const std::uint32_t context = model.context_window.value_or(input.context_window);
  const std::uint32_t maximum = model.context_window.value_or(input.max_context_window);
  entry["context_window"] = context;
  entry["max_context_window"] = maximum;
  // Compaction starts at 70 percent: a context of 200000 gives 140000. The product is taken in 64
  // bits because in 32 it would wrap for contexts above 61356675.
  entry["auto_compact_token_limit"] = static_cast<std::uint64_t>(context) * 70 / 100;
  entry["input_modalities"] =
      model.vision.value_or(input.vision) ? json::Value::array({"text", "image"}) : json::Value::array({"text"});
  const json::Value::json_pointer pointer("/model_messages/instructions_template");
  // Tested first, so that a template without this text passes through unchanged.
  if (entry.contains(pointer) && entry[pointer].is_string()) {
    std::string instructions = entry[pointer].get<std::string>();
    instructions = text::replace_all(instructions, "{{zqv_memory_file}}", input.memory_file);
    entry[pointer] = std::move(instructions);
  }
  return entry;
}

json::Value build_model_catalog(const CodexHomeInput& input) {
  const json::Value family_template = model_family_template();
  json::Value models = json::Value::array();
  for (const AgentCatalogEntry& model : input.models)
    models.push_back(catalog_entry_from_template(family_template, model, input));
  json::Value catalog = json::Value::object();
  catalog["models"] = std::move(models);
  return catalog;
}

std::string print_model_catalog(const json::Value& catalog) { return json::to_indented(catalog); }

}  // namespace zqv::runtime::home
