#pragma once
// The local model list: the built-in catalog's entries in order, then the
// custom models in the form of a catalog entry. A custom model whose id is a
// catalog entry's is shadowed by that entry; one whose name another entry
// has too shows its file's name beside it.

#include <optional>
#include <string_view>
#include <vector>

#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-records/settings/settings.hpp"

namespace zqv::runtime {

// One entry of the model list; `custom` holds the custom model it came from.
struct ModelView {
  ModelEntry entry;
  std::optional<CustomModel> custom;

  const CustomModel* custom_model() const { return custom ? &*custom : nullptr; }
  // A custom model used where it lies on this computer: never downloaded.
  bool is_local_file() const { return custom && std::holds_alternative<CustomFile>(custom->source); }
  // A catalogue entry or a hub model: its files live in the models folder.
  bool is_fetched() const { return !is_local_file(); }
};

std::vector<ModelView> model_list(const Settings& settings);
// The first entry with this id.
std::optional<ModelView> find_in_model_list(const Settings& settings, std::string_view id);

}  // namespace zqv::runtime
