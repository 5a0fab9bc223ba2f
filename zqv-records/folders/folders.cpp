/*
 * Builds the runtime's paths and answers what is present, using stat and one directory listing.
 * Lookups try the installed component or the models folder first and the app's resources second. A
 * file in the models folder counts only at its expected size, while a shipped one only has to be a
 * regular file. No lookup result is kept, so an answer holds for the moment of the call and may
 * change by the next.
 */
#include "zqv-records/folders/folders.hpp"

#include <sys/stat.h>

#include "zqv-records/catalog/components.hpp"

namespace zqv::runtime {
namespace {

// stat follows symbolic links, so a dangling link counts as absent. Other failures, such as a
// denied folder, also give none.
std::optional<struct stat> metadata(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool has_metadata(const std::filesystem::path& path) { return metadata(path).has_value(); }

// Compares the length only; the sha256 in the source record isn't consulted here.
bool has_size(const std::filesystem::path& path, std::uint64_t size) {
  std::optional<struct stat> st = metadata(path);
  return st && static_cast<std::uint64_t>(st->st_size) == size;
}

std::string program_file(std::string_view program) {
  std::string name(program);
  name += kProgramSuffix;
  return name;
}

// The component's main program: its catalog entry for this platform, else llama-server.
std::string component_entry_name(std::string_view component_id) {
  const Component* component =
      components::find_component(components::builtin_components_catalog(), component_id, kPlatformTag);
  // A catalog entry name is used exactly as stored, whereas the fallback goes through program_file
  // and gets the platform suffix.
  if (component != nullptr && component->entry) return *component->entry;
  return program_file("llama-server");
}

// The folder itself when it holds the program, else its first immediate
// subfolder (in listing order) that does.
std::optional<std::filesystem::path> find_bin_dir(const std::filesystem::path& folder, const std::string& program) {
  if (has_metadata(folder / program)) return folder;
  std::error_code ec;
  // The error_code overload turns a folder that is missing or can't be opened into none instead of
  // an exception.
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  // Directory iteration order is unspecified, so with two matching subfolders either may come
  // first.
  for (const std::filesystem::directory_entry& entry : it) {
    if (entry.is_directory(ec) && has_metadata(entry.path() / program)) return entry.path();
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path RuntimeFolders::models_dir_path(const Settings& settings) const {
  // The setting is taken as it stands: a relative path isn't joined to the root.
  return settings.models_dir ? *settings.models_dir : root / "models";
}

std::optional<std::filesystem::path> RuntimeFolders::shipped_backends_dir() const {
  if (!resources) return std::nullopt;
  return *resources / "runtime" / "backends";
}

std::optional<std::filesystem::path> RuntimeFolders::shipped_model_file(std::string_view name) const {
  if (!resources) return std::nullopt;
  std::filesystem::path path = *resources / "models" / name;
  std::optional<struct stat> st = metadata(path);
  // The type check keeps a folder of the same name from counting as a model.
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> RuntimeFolders::backend_bin_dir(std::string_view component_id) const {
  const std::string program = component_entry_name(component_id);
  const std::filesystem::path installed = backends_dir() / component_id;
  // Without the marker the installed folder is ignored even if it holds the program. With the
  // marker but no program in it, the lookup still goes on to the shipped copy.
  if (has_metadata(installed / ".installed"))
    if (std::optional<std::filesystem::path> found = find_bin_dir(installed, program)) return found;
  if (std::optional<std::filesystem::path> shipped = shipped_backends_dir())
    return find_bin_dir(*shipped / component_id, program);
  return std::nullopt;
}

std::filesystem::path RuntimeFolders::backend_binary_path(std::optional<std::string_view> component_id,
                                                          std::string_view program) const {
  // The folder is chosen by the component's main program, not by the one asked for, so a component
  // holding only llama-server still gives a path in its own folder for llama-bench.
  if (component_id)
    if (std::optional<std::filesystem::path> dir = backend_bin_dir(*component_id)) return *dir / program_file(program);
  return programs / program_file(program);
}

std::filesystem::path RuntimeFolders::resolve_model_file(const ModelEntry& entry, const CustomModel* custom,
                                                         const std::filesystem::path& models_dir) const {
  // The picked path is returned even when no file is there; model_files_present is the check for
  // that.
  if (custom != nullptr)
    if (const auto* file = std::get_if<CustomFile>(&custom->source)) return file->path;
  const std::filesystem::path primary = models_dir / entry.source.file;
  // If 5 bytes are expected and 4 are there, this copy is passed over for a shipped one, and its
  // path is returned only when none exists.
  if (has_size(primary, entry.source.size)) return primary;
  if (std::optional<std::filesystem::path> shipped = shipped_model_file(entry.source.file)) return *shipped;
  return primary;
}

std::optional<std::pair<std::filesystem::path, std::uint64_t>> RuntimeFolders::locate_model_files(
    const ModelEntry& entry, const CustomModel* custom, const std::filesystem::path& models_dir) const {
  // Any custom model gives none here, whatever its source.
  if (custom != nullptr || !entry.vision) return std::nullopt;
  const FileSource& vision = *entry.vision;
  const std::filesystem::path path = models_dir / vision.file;
  if (has_size(path, vision.size)) return std::pair{path, vision.size};
  // The size in the pair comes from the catalog record, not from the shipped file on disk.
  if (std::optional<std::filesystem::path> shipped = shipped_model_file(vision.file))
    return std::pair{*shipped, vision.size};
  return std::nullopt;
}

bool RuntimeFolders::model_file_present(const std::filesystem::path& models_dir, const FileSource& source) const {
  return has_size(models_dir / source.file, source.size) || shipped_model_file(source.file).has_value();
}

bool RuntimeFolders::model_files_present(const ModelEntry& entry, const CustomModel* custom,
                                         const std::filesystem::path& models_dir) const {
  // Uses the size recorded with the custom file, not the entry's, and never falls back to the
  // resources.
  if (custom != nullptr)
    if (const auto* file = std::get_if<CustomFile>(&custom->source)) return has_size(file->path, file->size);
  return model_file_present(models_dir, entry.source);
}

bool RuntimeFolders::model_file_shipped(const ModelEntry& entry, const CustomModel* custom,
                                        const std::filesystem::path& models_dir) const {
  if (custom != nullptr) return false;
  // Follows the same order as resolve_model_file, so for the same arguments and an unchanged disk,
  // true means that method returns the shipped path.
  return !has_size(models_dir / entry.source.file, entry.source.size) &&
         shipped_model_file(entry.source.file).has_value();
}

}  // namespace zqv::runtime
