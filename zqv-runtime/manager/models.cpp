// The local model list and custom models, the models folder and the local
// server's state as the manager holds them.
#include <algorithm>

#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/home/custom_models.hpp"
#include "zqv-runtime/manager/manager.hpp"

namespace zqv::runtime {

// Answers questions about local models from a list rebuilt out of the current settings on each
// call, and records custom models by editing those settings through change_settings. The server
// state is kept apart from them, under the same mutex_.
std::vector<ModelView> Manager::all_models() const { return model_list(settings()); }

Result<ModelView> Manager::find_model(std::string_view id) const {
  if (auto found = find_in_model_list(settings(), id)) return std::move(*found);
  return fail(Problem("modelUnknown").with_str_param("model", id).into_error());
}

Result<std::string> Manager::model_display_name(std::string_view id) const {
  ZQV_TRY(ModelView model, find_model(id));
  return std::move(model.entry.display_name);
}

std::filesystem::path Manager::models_dir() const {
  std::lock_guard lock(mutex_);
  return options_.folders.models_dir_path(settings_);
}

// The lock ends before publish(), so code that publishing runs can read the state without locking
// mutex_ twice.
void Manager::set_server_state(ServerState state) {
  {
    std::lock_guard lock(mutex_);
    phase_ = std::move(state);
  }
  publish();
}

ServerState Manager::server_state() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

// Tells whether at least one of the model's files is in the models folder, finished or partly
// downloaded: "a.gguf" counts, and so does "a.gguf.partial". A model that is the person's own
// local file gives false.
bool Manager::model_files_on_disk(std::string_view id) const {
  Result<ModelView> model = find_model(id);
  if (!model) return true;  // unknown: let the caller ask rather than assume nothing is there
  if (model->is_local_file()) return false;
  const std::filesystem::path dir = models_dir();
  const auto present = [&](const FileSource& source) {
    // With an error code, a path that can't be examined counts as absent instead of throwing.
    std::error_code ec;
    const std::filesystem::path file = dir / source.file;
    return std::filesystem::exists(file, ec) || std::filesystem::exists(file.string() + ".partial", ec);
  };
  const ModelEntry& entry = model->entry;
  return present(entry.source) || (entry.vision && present(*entry.vision));
}

// Adding an id that is already there replaces the old entry and moves it to the end, so ids stay
// unique.
Result<std::string> Manager::add_custom_model(const CustomModel& model) {
  ZQV_CHECK(change_settings([&](Settings& s) -> Result<void> {
    std::erase_if(s.custom_models, [&](const CustomModel& m) { return m.id == model.id; });
    s.custom_models.push_back(model);
    return {};
  }));
  return model.id;
}

Result<std::string> Manager::add_model_file(const std::filesystem::path& file) {
  ZQV_TRY(CustomModel model, home::inspect_model_file(file));
  return add_custom_model(model);
}

// An absent architecture or context length clears the stored value, while an absent display name
// keeps the current one.
Result<void> Manager::update_custom_model(std::string_view id, const std::optional<std::string>& architecture,
                                          const std::optional<std::string>& display_name,
                                          const std::optional<std::uint64_t>& context_length) {
  return change_settings([&](Settings& s) -> Result<void> {
    auto it = std::find_if(s.custom_models.begin(), s.custom_models.end(),
                           [&](const CustomModel& m) { return m.id == id; });
    // An unknown id is not an error: the edit succeeds and changes nothing.
    if (it == s.custom_models.end()) return {};
    it->architecture = architecture;
    it->context_length = context_length;
    if (display_name) it->display_name = *display_name;
    return {};
  });
}

}  // namespace zqv::runtime
