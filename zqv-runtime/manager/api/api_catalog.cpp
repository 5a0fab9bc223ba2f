// Runtime methods for the local model list: the model page, fit, downloads,
// deleting and removing models, hub models, the models folder; the agent's
// standing instructions and the usage report.
#include <algorithm>
#include <cstdint>

#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/home/skills.hpp"
#include "zqv-runtime/manager/api/detail/api_table.hpp"
#include "zqv-runtime/manager/api/detail/catalog_rows.hpp"
#include "zqv-runtime/manager/detail/memory_plan.hpp"
#include "zqv-runtime/manager/downloads/models_folder.hpp"
#include "zqv-runtime/server/placement_probe.hpp"

namespace zqv::runtime {
namespace {

std::uint32_t download_kind(DownloadComponent component) {
  switch (component) {
    case DownloadComponent::model: return 0;
    case DownloadComponent::vision: return 1;
    case DownloadComponent::backend:
    case DownloadComponent::runtime: return 2;
  }
  return 0;
}

// Asks before deleting anything the model has in the models folder.
Result<void> confirm_model_delete(const MethodCall& c, const ModelSettings& settings, const Downloads& files,
                                  const std::string& id) {
  ZQV_TRY(std::string name, settings.model_display_name(id));
  if (!files.model_files_on_disk(id)) return {};
  return c.confirm(ConfirmDelete{name});
}

MethodTask<std::vector<ModelRow>> call_catalog(const MethodCall& c, ModelSettings& settings, Components& components,
                                               LocalServer& local) {
  // Without a working runtime the rows still come, with no fit.
  Result<Hardware> hardware = co_await components.probe_hardware(false);
  // One copy of the settings for every row.
  const Settings copy = settings.settings();
  auto list = [&copy, &settings] { return catalog_rows(copy, settings.folders()); };
  CatalogListing listing = co_await c.blocking(std::move(list));
  if (hardware) {
    // In list order: a model the person added is measured here, once for
    // each shape, so a listing after the first takes what was measured.
    for (std::size_t i = 0; i < listing.rows.size(); ++i) {
      listing.rows[i].fit = co_await local.model_fit(std::move(listing.subjects[i]), *hardware, copy.runtime);
    }
  }
  co_return std::move(listing.rows);
}

MethodTask<std::optional<SlotsInfo>> call_assess(const MethodCall& c, ModelSettings& settings, Components& components,
                                                 LocalServer& local) {
  Result<std::string> id = c.params.required<std::string>("modelId");
  if (!id) co_return fail(std::move(id).error());
  Result<RuntimeSettings> runtime = c.params.required<RuntimeSettings>("runtime");
  if (!runtime) co_return fail(std::move(runtime).error());
  Result<ModelView> model = settings.find_model(*id);
  if (!model) co_return fail(std::move(model).error());
  Result<Hardware> hardware = co_await components.probe_hardware(false);
  if (!hardware) co_return fail(std::move(hardware).error());
  // Here, unlike in the list, a device that isn't listed is refused.
  if (Result<std::optional<Device>> device = validate_device_choice(*hardware, *runtime); !device) {
    co_return fail(std::move(device).error());
  }
  auto read = [&settings, &model] {
    return read_fit_subject(settings.folders(), std::move(*model),
                            settings.folders().models_dir_path(settings.settings()));
  };
  FitSubject subject = co_await c.blocking(std::move(read));
  co_return co_await local.model_fit(std::move(subject), *hardware, *runtime);
}

Result<void> call_download(const MethodCall& c, Downloads& downloads, Components& components) {
  ZQV_TRY(std::optional<DownloadComponent> component, c.params.optional<DownloadComponent>("component"));
  ZQV_TRY(std::string id, c.params.required<std::string>("modelId"));
  const std::uint32_t kind = download_kind(component.value_or(DownloadComponent::model));
  return kind >= 2 ? components.install(id) : downloads.start_model(id, kind);
}

Result<void> call_cancel_download(const MethodCall& c, Downloads& downloads) {
  // Only a JSON true discards, and only a text names the model.
  ZQV_TRY(const bool discard, c.params.flag("discard"));
  ZQV_TRY(const json::Value* id, c.params.value("modelId"));
  downloads.cancel(discard, id && id->is_string() ? std::optional(id->get<std::string>()) : std::nullopt);
  return {};
}

MethodTask<void> call_delete_model(const MethodCall& c, ModelSettings& settings, Downloads& downloads) {
  Result<std::string> id = c.params.required<std::string>("modelId");
  if (!id) co_return fail(std::move(id).error());
  auto ask = [&c, &settings, &downloads, &id] { return confirm_model_delete(c, settings, downloads, *id); };
  if (Result<void> asked = co_await c.blocking(std::move(ask)); !asked) co_return fail(std::move(asked).error());
  co_return co_await downloads.delete_model_files(*id, c.pool());
}

MethodTask<void> call_remove_model(const MethodCall& c, ModelSettings& settings, Downloads& downloads) {
  Result<std::string> id = c.params.required<std::string>("modelId");
  if (!id) co_return fail(std::move(id).error());
  auto ask = [&c, &settings, &downloads, &id] { return confirm_model_delete(c, settings, downloads, *id); };
  if (Result<void> asked = co_await c.blocking(std::move(ask)); !asked) co_return fail(std::move(asked).error());
  co_return co_await downloads.remove_model(*id, c.pool());
}

MethodTask<std::string> call_add_hub_model(const MethodCall& c, ModelSettings& settings) {
  Result<std::string> repo = c.params.required<std::string>("repo");
  if (!repo) co_return fail(std::move(repo).error());
  Result<std::string> pattern = c.params.required<std::string>("pattern");
  if (!pattern) co_return fail(std::move(pattern).error());
  Result<CustomModel> found = co_await settings.find_hub_model(*repo, *pattern);
  if (!found) co_return fail(std::move(found).error());
  auto add = [&settings, &found] { return settings.add_custom_model(*found); };
  Result<std::string> id = co_await c.blocking(std::move(add));
  if (!id) co_return fail(std::move(id).error());
  co_return std::move(*id);
}

Result<void> call_set_models_dir(const MethodCall& c, Downloads& downloads) {
  ZQV_TRY(std::optional<std::filesystem::path> path, c.params.optional<std::filesystem::path>("path"));
  return change_models_dir(downloads, c.confirmer(), path);
}

Result<std::string> call_instructions(const MethodCall&, Manager& m) { return home::read_agents_md(m.codex_home()); }

Result<void> call_save_instructions(const MethodCall& c, Manager& m) {
  ZQV_TRY(std::string text, c.params.required<std::string>("text"));
  return home::write_agents_md(m.codex_home(), text);
}

// A non-negative JSON integer (at most 2^32 - 1); anything else means 7.
std::uint32_t usage_days(const json::Value* days) {
  constexpr std::uint32_t kDefaultDays = 7;
  if (!days || !days->is_number_integer()) return kDefaultDays;
  if (days->is_number_unsigned()) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(days->get<std::uint64_t>(), UINT32_MAX));
  }
  const std::int64_t signed_days = days->get<std::int64_t>();
  return signed_days < 0 ? kDefaultDays : static_cast<std::uint32_t>(std::min<std::int64_t>(signed_days, UINT32_MAX));
}

Result<usage::UsageReport> call_usage(const MethodCall& c, Usage& usage) {
  ZQV_TRY(const json::Value* days, c.params.value("days"));
  return usage.report(usage_days(days));
}

Result<void> call_clear_usage(const MethodCall&, Usage& usage) { return usage.clear(); }

}  // namespace

Result<void> change_models_dir(Downloads& downloads, const Confirmer& confirmer,
                               const std::optional<std::filesystem::path>& folder) {
  if (folder) {
    // A folder that can't be used is refused before the question; files
    // already in the old folder stay there, and downloads can't go to a
    // folder that only serves the models it holds: the question says so.
    ZQV_TRY(const ModelsFolderUse use, check_models_folder(*folder));
    ZQV_CHECK(ask_person(confirmer, ConfirmModelsDir{text::path_text(*folder), use == ModelsFolderUse::read_only}));
  }
  return downloads.set_models_dir(folder);
}

void add_catalog_methods(MethodTable& table) {
  const auto model = param::id("modelId");
  // A model the person added and not yet measured for the shape takes a run
  // of llama-fit-params (two minutes at most; twice when two slots of it
  // don't fit).
  const auto measured = 2 * server::kMeasureLimit + std::chrono::seconds(10);
  table.add("catalog", awaiting(call_catalog), {.within = measured})
      .add("assess", awaiting(call_assess),
           {.params = {model, param::object<RuntimeSettings>("runtime", "{}")}, .within = measured})
      .add("download", blocking(call_download),
           {.params = {param::choice<DownloadComponent>("component", R"("model")").optional(), model}})
      .add("cancelDownload", blocking(call_cancel_download),
           {.params = {param::boolean("discard").optional().like("false"), model.optional()}})
      .add("deleteModel", awaiting(call_delete_model), {.params = {model}})
      .add("removeModel", awaiting(call_remove_model), {.params = {model}})
      // The form's repository is held to a name by its own check, which says
      // so in the person's words (hubBadRepo), whatever was pasted there.
      .add("addHubModel", awaiting(call_add_hub_model),
           {.params = {param::text("repo").like(R"("owner/model")"), param::name("pattern").like(R"("*.gguf")")},
            .within = std::chrono::seconds(40)})
      .add("setModelsDir", blocking(call_set_models_dir), {.params = {param::path("path").optional().like("null")}})
      .add("instructions", blocking(call_instructions))
      .add("saveInstructions", blocking(call_save_instructions), {.params = {param::text("text")}})
      .add("usage", blocking(call_usage), {.params = {param::integer("days").optional().like("7")}})
      .add("clearUsage", blocking(call_clear_usage));
}

}  // namespace zqv::runtime
