#include "zqv-runtime/manager/model_list.hpp"

#include "zqv-runtime/home/custom_models.hpp"

namespace zqv::runtime {

std::vector<ModelView> model_list(const Settings& settings) {
  const auto& catalog = catalog::builtin_model_catalog().models;
  std::vector<ModelView> list;
  list.reserve(catalog.size() + settings.custom_models.size());
  for (const ModelEntry& entry : catalog) list.push_back({entry, std::nullopt});
  // The built-in catalogue is never empty: its first entry fills in what a
  // custom model doesn't state.
  for (const CustomModel& model : settings.custom_models) {
    list.push_back({home::custom_model_entry(model, catalog.front()), model});
  }
  return list;
}

std::optional<ModelView> find_in_model_list(const Settings& settings, std::string_view id) {
  for (const ModelEntry& entry : catalog::builtin_model_catalog().models) {
    if (entry.id == id) return ModelView{entry, std::nullopt};
  }
  const ModelEntry& base = catalog::builtin_model_catalog().models.front();
  for (const CustomModel& model : settings.custom_models) {
    if (model.id == id) return ModelView{home::custom_model_entry(model, base), model};
  }
  return std::nullopt;
}

}  // namespace zqv::runtime
