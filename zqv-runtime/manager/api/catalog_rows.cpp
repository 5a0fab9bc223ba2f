#include "zqv-runtime/manager/api/detail/catalog_rows.hpp"

#include "zqv-runtime/manager/detail/memory_plan.hpp"
#include "zqv-runtime/manager/model_list.hpp"

namespace zqv::runtime {
namespace {

// Bytes a resumed download of the weights would not fetch again.
std::uint64_t resumable_bytes(const FileSource& source, const std::filesystem::path& models_dir) {
  const DownloadJob job("", source.size, source.sha256, models_dir / source.file);
  const std::optional<download::State> resume = load_resume_state(job);
  return resume ? job.resumed_bytes(&*resume) : 0;
}

}  // namespace

Result<SlotsInfo> assess_model_fit(const ModelEntry& model, const Hardware& hardware, const RuntimeSettings& runtime) {
  ZQV_TRY(std::optional<Device> device, validate_device_choice(hardware, runtime));
  Shape shape = plan_context(model, runtime, device);
  SlotsInfo info;
  info.plan = plan_memory_placement(model, hardware, device, shape);
  if (std::optional<Shape> fewer = with_fewer_slots(shape, info.plan.verdict)) {
    shape = *fewer;
    info.plan = plan_memory_placement(model, hardware, device, shape);
  }
  info.slots = shape.slots;
  info.ctx_per_slot = shape.ctx_per_slot;
  info.default_ctx_per_slot =
      context_per_slot(model, device ? std::optional(device->total_mib) : std::nullopt, shape.slots);
  return info;
}

std::vector<ModelRow> catalog_rows(const Settings& settings, const RuntimeFolders& folders,
                                   const std::optional<Hardware>& hardware) {
  const std::filesystem::path models_dir = folders.models_dir_path(settings);
  std::vector<ModelRow> rows;
  for (const ModelView& model : model_list(settings)) {
    const ModelEntry& entry = model.entry;
    ModelRow row;
    row.entry = entry;
    const bool vision_present = entry.vision && folders.model_file_present(models_dir, *entry.vision);
    row.installed =
        folders.model_files_present(entry, model.custom_model(), models_dir) && (!entry.vision || vision_present);
    row.vision_installed = vision_present;
    if (model.custom) {
      row.custom = model.is_local_file() ? "file" : "hub";
      if (model.is_local_file()) row.path = std::get<CustomFile>(model.custom->source).path;
    } else {
      row.bundled = folders.model_file_shipped(entry, nullptr, models_dir);
    }
    if (model.is_fetched()) row.resumable_bytes = resumable_bytes(entry.source, models_dir);
    if (hardware) {
      if (Result<SlotsInfo> fit = assess_model_fit(entry, *hardware, settings.runtime)) row.fit = std::move(*fit);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zqv::runtime
