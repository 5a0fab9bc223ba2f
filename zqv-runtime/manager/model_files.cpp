// Deleting model files, forgetting custom models, the model page and the
// model-hub lookup.
#include <system_error>

#include "zqv-core/fs/os_error.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/download/data_file.hpp"
#include "zqv-runtime/manager/blocking_wait.hpp"
#include "zqv-runtime/manager/catalog_rows.hpp"
#include "zqv-runtime/manager/hub_lookup.hpp"
#include "zqv-runtime/manager/manager.hpp"

namespace zqv::runtime {
namespace {

// Used both for connecting and for each request as a whole.
constexpr std::chrono::seconds kHubTimeout{30};

// Removes a model file and what an unfinished download left beside it; a
// missing file is fine.
Result<void> delete_model_file(const std::filesystem::path& models_dir, const FileSource& source) {
  const std::filesystem::path path = models_dir / source.file;
  download::remove_partial_files(DownloadJob("", source.size, source.sha256, path));
  // With an error code, remove doesn't throw, and it leaves the code clear when the file was
  // already gone.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return fail(fs::os_error("remove", path, ec.value()));
  return {};
}

}  // namespace

Result<void> Manager::clear_source() {
  return change_settings([](Settings& s) -> Result<void> {
    s.source = NoSource{};
    return {};
  });
}

// False as well when the source is remote or unset, since only a LocalSource names a local model.
bool Manager::model_chosen(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto* local = std::get_if<LocalSource>(&settings_.source);
  return local && local->model == id;
}

// The server stops before the source is cleared, and callers delete files only after this
// succeeds, so the running server isn't left with its model file removed beneath it.
Result<void> Manager::release_chosen_model(std::string_view id) {
  if (!model_chosen(id)) return {};
  stop_local_server();
  return clear_source();
}

// The list entry goes last: if deleting the file fails, the model is still listed and the removal
// can be tried again. A custom model used where it lies keeps its file.
Result<void> Manager::remove_model(std::string_view id) {
  ZQV_TRY(ModelView model, find_model(id));
  if (!model.custom) return fail(Problem::bad_request("catalog models are deleted, not removed").into_error());
  ZQV_CHECK(release_chosen_model(id));
  if (model.is_fetched()) ZQV_CHECK(delete_model_file(models_dir(), model.entry.source));
  return change_settings([&](Settings& s) -> Result<void> {
    std::erase_if(s.custom_models, [&](const CustomModel& m) { return m.id == id; });
    return {};
  });
}

Result<void> Manager::delete_model_files(std::string_view id) {
  ZQV_TRY(ModelView model, find_model(id));
  // A file outside the models folder belongs to the user, so it is only forgotten. A custom hub
  // model takes the path below: its files go, its entry stays.
  if (model.is_local_file()) return remove_model(id);
  ZQV_CHECK(release_chosen_model(id));
  const std::filesystem::path dir = models_dir();
  ZQV_CHECK(delete_model_file(dir, model.entry.source));
  if (model.entry.vision) ZQV_CHECK(delete_model_file(dir, *model.entry.vision));
  // Deleting files of a model that wasn't chosen changes no setting, so the new state is published
  // explicitly.
  publish();
  return {};
}

std::vector<ModelRow> Manager::catalog(const std::optional<Hardware>& hardware) const {
  return catalog_rows(settings(), options_.folders, hardware);
}

// Judges the runtime settings passed in, not the stored ones, so a change can be tried before it
// is saved.
Result<SlotsInfo> Manager::assess_model(std::string_view id, const RuntimeSettings& runtime,
                                        const Hardware& hardware) const {
  ZQV_TRY(ModelView model, find_model(id));
  return assess_model_fit(model.entry, hardware, runtime);
}

Result<std::string> Manager::add_hub_model(std::string_view repo, std::string_view pattern) {
  http::ClientOptions options;
  options.timeouts.connect = kHubTimeout;
  ZQV_TRY(http::Client client, http::Client::create(std::move(options)));
  // Blocks until each answer is in. The client is captured by reference, so this callable must not
  // outlive the call.
  const HubGet get = [this, &client](const std::string& url) -> Result<http::Response> {
    http::Request request;
    request.url = url;
    request.timeouts.overall = kHubTimeout;
    return wait_for(options_.runtime, client.fetch(std::move(request)));
  };
  ZQV_TRY(CustomModel model, find_hub_model(options_.hub_address, repo, pattern, get));
  return add_custom_model(model);
}

}  // namespace zqv::runtime
