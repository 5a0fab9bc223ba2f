#pragma once
// Where the runtime's files are: its own files under the runtime root, the
// llama.cpp programs (a backend component's folder or the runtime programs
// folder) and the model files (the models folder, else the app's
// resources). These only build paths and look at the file system; they
// create nothing, read no content and never fail: what isn't found is none.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-records/settings/settings.hpp"

namespace zqv::runtime {

// Programs have no file-name suffix on this platform.
inline constexpr std::string_view kProgramSuffix = "";

struct RuntimeFolders {
  std::filesystem::path root;                      // the runtime root
  std::filesystem::path programs;                  // the llama.cpp programs shipped with the app; may be empty
  std::optional<std::filesystem::path> resources;  // the app's resource folder

  std::filesystem::path settings_file_path() const { return root / "settings.json"; }
  std::filesystem::path chats_file_path() const { return root / "chats.json"; }
  std::filesystem::path backends_dir() const { return root / "runtime" / "backends"; }
  std::filesystem::path placements_file_path() const { return root / "runtime" / "placements.json"; }
  std::filesystem::path bench_file_path() const { return root / "runtime" / "bench.json"; }
  std::filesystem::path pid_file_path() const { return root / "runtime" / "llama-server.pid"; }
  std::filesystem::path downloads_dir_path() const { return root / "runtime" / "downloads"; }
  std::filesystem::path workspace_dir_path() const { return root / "workspace"; }
  std::filesystem::path addons_dir_path() const { return root / "addons"; }
  std::filesystem::path media_dir_path() const { return root / "media"; }
  // The "modelsDir" setting, else "models" under the root.
  std::filesystem::path models_dir_path(const Settings& settings) const;

  // Backend components shipped with the app (no installed marker needed).
  std::optional<std::filesystem::path> shipped_backends_dir() const;
  // A model file shipped with the app, when it is a regular file.
  std::optional<std::filesystem::path> shipped_model_file(std::string_view name) const;

  // The folder holding a backend component's main program: the installed
  // component (with its ".installed" marker) first, then the shipped one;
  // in each the folder itself or its first immediate subfolder holding it.
  std::optional<std::filesystem::path> backend_bin_dir(std::string_view component_id) const;
  // A llama.cpp program inside the component's folder when one is found,
  // else inside the runtime programs folder. Not checked for existence.
  std::filesystem::path backend_binary_path(std::optional<std::string_view> component_id,
                                            std::string_view program) const;
  std::filesystem::path default_backend_binary_path(std::string_view program) const {
    return backend_binary_path(std::nullopt, program);
  }

  // Where to load a model's weights from: a custom file model's own path;
  // else the models folder when the file there has the exact size, else
  // the shipped file, else the models folder path (the download target).
  // For a hub custom model pass the entry built from it.
  std::filesystem::path resolve_model_file(const ModelEntry& entry, const CustomModel* custom,
                                           const std::filesystem::path& models_dir) const;
  // The vision projector's path and expected size, when it is present.
  std::optional<std::pair<std::filesystem::path, std::uint64_t>> locate_model_files(
      const ModelEntry& entry, const CustomModel* custom, const std::filesystem::path& models_dir) const;
  bool model_file_present(const std::filesystem::path& models_dir, const FileSource& source) const;
  // Whether the weights are present (the projector isn't part of this). As
  // above, a hub custom model comes with the entry built from it.
  bool model_files_present(const ModelEntry& entry, const CustomModel* custom,
                           const std::filesystem::path& models_dir) const;
  // Whether the weights come only from the app's resources.
  bool model_file_shipped(const ModelEntry& entry, const CustomModel* custom,
                          const std::filesystem::path& models_dir) const;
};

}  // namespace zqv::runtime
