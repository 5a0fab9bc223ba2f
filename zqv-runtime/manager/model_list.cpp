#include "zqv-runtime/manager/model_list.hpp"

#include <filesystem>
#include <map>
#include <string>

#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/home/custom_models.hpp"

namespace zqv::runtime {

namespace {

// Custom models go by the name inside their file, which two files can share:
// those get their file's name beside it, so the list and the status bar can
// tell them apart.
void tell_apart_same_names(std::vector<ModelView>& list) {
  std::map<std::string, std::size_t> uses;
  for (const ModelView& view : list) ++uses[view.entry.display_name];
  for (ModelView& view : list) {
    if (!view.custom || uses[view.entry.display_name] < 2) continue;
    const std::string file = text::path_text(std::filesystem::path(view.entry.source.file).filename());
    if (!file.empty()) view.entry.display_name += " (" + file + ")";
  }
}

}  // namespace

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
  tell_apart_same_names(list);
  return list;
}

std::optional<ModelView> find_in_model_list(const Settings& settings, std::string_view id) {
  for (ModelView& view : model_list(settings)) {
    if (view.entry.id == id) return std::move(view);
  }
  return std::nullopt;
}

}  // namespace zqv::runtime
