/*
 * Builds the model list's rows from the settings and from what is on disk, along with the subject
 * each row's fit is later worked out from. The fit itself is left for the caller to fill in.
 * Because it reads files, call_catalog runs it through c.blocking on a copy of the settings.
 */
#include "zqv-runtime/manager/api/detail/catalog_rows.hpp"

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

CatalogListing catalog_rows(const Settings& settings, const RuntimeFolders& folders) {
  const std::filesystem::path models_dir = folders.models_dir_path(settings);
  CatalogListing listing;
  for (const ModelView& model : model_list(settings)) {
    const ModelEntry& entry = model.entry;
    ModelRow row;
    row.entry = entry;
    const bool vision_present = entry.vision && folders.model_file_present(models_dir, *entry.vision);
    // A model without a vision file needs only its own files; one with a vision file counts as
    // installed only when that is present too.
    row.installed =
        folders.model_files_present(entry, model.custom_model(), models_dir) && (!entry.vision || vision_present);
    row.vision_installed = vision_present;
    if (model.custom) {
      row.custom = model.is_local_file() ? "file" : "hub";
      row.context_known = model.custom->context_length.has_value();
      // std::get throws unless the source holds a CustomFile, so the is_local_file test must stay
      // in front of it.
      if (model.is_local_file()) row.path = std::get<CustomFile>(model.custom->source).path;
    } else {
      row.bundled = folders.model_file_shipped(entry, nullptr, models_dir);
    }
    if (model.is_fetched()) row.resumable_bytes = resumable_bytes(entry.source, models_dir);
    // Rows and subjects are added in pairs: call_catalog matches them by index, so skipping one of
    // the two would give later models the wrong fit.
    listing.rows.push_back(std::move(row));
    listing.subjects.push_back(read_fit_subject(folders, model, models_dir));
  }
  return listing;
}

}  // namespace zqv::runtime
