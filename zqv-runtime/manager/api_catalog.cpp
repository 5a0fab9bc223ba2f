// Runtime methods for the local model list: the model page, fit, downloads,
// deleting and removing models, hub models, the models folder; the agent's
// standing instructions and the usage report.
#include <algorithm>
#include <cstdint>

#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/home/skills.hpp"
#include "zqv-runtime/manager/api_table.hpp"
#include "zqv-runtime/manager/blocking_wait.hpp"

namespace zqv::runtime {
namespace {

// A flag is set only by JSON true; anything else, absent included, is false.
bool flag(const Params& p, std::string_view name) {
  const json::Value* value = p.member(name);
  return value && value->is_boolean() && value->get<bool>();
}

// These numbers are the kind that Manager::download takes. Backend and runtime share 2, the number
// installComponent passes too. The return after the switch covers a value outside the four named
// ones.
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
Result<void> confirm_model_delete(Manager& m, const Confirmer& c, const std::string& id) {
  // The name is looked up first, so a failed lookup stops the call even when there are no files.
  // With nothing on disk the result is success without a question, and the caller goes on.
  ZQV_TRY(std::string name, m.model_display_name(id));
  if (!m.model_files_on_disk(id)) return {};
  return confirm(c, {"delete", {{"name", name}}});
}

// The cached hardware report, or a fresh probe when none is cached.
Result<Hardware> hardware_summary(Manager& m) { return wait_for(m.runtime(), m.probe_hardware(false)); }

Result<json::Value> call_catalog(Manager& m, const Confirmer&, const Params&) {
  // Without a working runtime the rows still come, with no fit.
  Result<Hardware> hardware = hardware_summary(m);
  // A failed hardware report is dropped here and not returned, unlike in call_assess, which can't
  // work out a fit without one.
  return value_of(m.catalog(hardware ? std::optional(std::move(*hardware)) : std::nullopt));
}

Result<json::Value> call_assess(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string id, p.required<std::string>("modelId"));
  ZQV_TRY(RuntimeSettings runtime, p.required<RuntimeSettings>("runtime"));
  // Checked before the hardware report is requested, so an id that find_model rejects never causes
  // a probe.
  ZQV_CHECK(m.find_model(id));
  ZQV_TRY(Hardware hardware, hardware_summary(m));
  ZQV_TRY(SlotsInfo fit, m.assess_model(id, runtime, hardware));
  return value_of(fit);
}

Result<json::Value> call_download(Manager& m, const Confirmer&, const Params& p) {
  // An absent component means the model itself, kind 0. A component that is present but can't be
  // read fails the call.
  ZQV_TRY(std::optional<DownloadComponent> component, p.optional<DownloadComponent>("component"));
  ZQV_TRY(std::string id, p.required<std::string>("modelId"));
  return null_after(m.download(id, download_kind(component.value_or(DownloadComponent::model))));
}

Result<json::Value> call_cancel_download(Manager& m, const Confirmer&, const Params& p) {
  // The id may be left out: a missing or non-string "modelId" reaches the manager as no id.
  // Nothing here can fail the call, so the answer is always null.
  const json::Value* id = p.member("modelId");
  m.cancel_download(flag(p, "discard"),
                    id && id->is_string() ? std::optional(id->get<std::string>()) : std::nullopt);
  return json::Value();
}

Result<json::Value> call_delete_model(Manager& m, const Confirmer& c, const Params& p) {
  ZQV_TRY(std::string id, p.required<std::string>("modelId"));
  // The question comes first, and a refusal returns before any file is touched.
  ZQV_CHECK(confirm_model_delete(m, c, id));
  return null_after(m.delete_model_files(id));
}

Result<json::Value> call_remove_model(Manager& m, const Confirmer& c, const Params& p) {
  ZQV_TRY(std::string id, p.required<std::string>("modelId"));
  // The same question as for deleting the files. A model with nothing on disk is removed from the
  // list without asking.
  ZQV_CHECK(confirm_model_delete(m, c, id));
  return null_after(m.remove_model(id));
}

Result<json::Value> call_add_hub_model(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string repo, p.required<std::string>("repo"));
  ZQV_TRY(std::string pattern, p.required<std::string>("pattern"));
  ZQV_TRY(std::string id, m.add_hub_model(repo, pattern));
  return json::Value(id);
}

Result<json::Value> call_set_models_dir(Manager& m, const Confirmer& c, const Params& p) {
  ZQV_TRY(std::optional<std::filesystem::path> path, p.optional<std::filesystem::path>("path"));
  // Only a given path is put to the person. Without one, the manager gets an empty optional and no
  // question is asked.
  if (path) ZQV_CHECK(confirm(c, {"modelsDir", {{"path", text::path_text(*path)}}}));
  return null_after(m.set_models_dir(path));
}

Result<json::Value> call_instructions(Manager& m, const Confirmer&, const Params&) {
  // The text is wrapped as a plain JSON string, with no record around it.
  return json::Value(home::read_agents_md(m.codex_home()));
}

Result<json::Value> call_save_instructions(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string text, p.required<std::string>("text"));
  return null_after(home::write_agents_md(m.codex_home(), text));
}

// A non-negative JSON integer (at most 2^32 - 1); anything else means 7.
std::uint32_t usage_days(const Params& p) {
  constexpr std::uint32_t kDefaultDays = 7;
  const json::Value* days = p.member("days");
  if (!days || !days->is_number_integer()) return kDefaultDays;
  if (days->is_number_unsigned()) {
    // Clamped while still 64 bits wide, because the cast alone would wrap: 4294967296 would become
    // 0, but here it becomes 4294967295.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(days->get<std::uint64_t>(), UINT32_MAX));
  }
  const std::int64_t signed_days = days->get<std::int64_t>();
  // An integer held as signed can still be positive, so both cases are handled: -1 gives 7, 30
  // stays 30 and 0 stays 0. The upper limit is the same as above.
  return signed_days < 0 ? kDefaultDays : static_cast<std::uint32_t>(std::min<std::int64_t>(signed_days, UINT32_MAX));
}

Result<json::Value> call_usage(Manager& m, const Confirmer&, const Params& p) {
  return value_of(m.usage_report(usage_days(p)));
}

Result<json::Value> call_clear_usage(Manager& m, const Confirmer&, const Params&) { return null_after(m.clear_usage()); }

}  // namespace

// insert skips names that are already in the table, so method names must be unique across the
// groups that fill it.
void add_catalog_methods(HandlerTable& table) {
  table.insert({
      {"catalog", call_catalog},
      {"assess", call_assess},
      {"download", call_download},
      {"cancelDownload", call_cancel_download},
      {"deleteModel", call_delete_model},
      {"removeModel", call_remove_model},
      {"addHubModel", call_add_hub_model},
      {"setModelsDir", call_set_models_dir},
      {"instructions", call_instructions},
      {"saveInstructions", call_save_instructions},
      {"usage", call_usage},
      {"clearUsage", call_clear_usage},
  });
}

}  // namespace zqv::runtime
