#pragma once
// Whole-file writes that a reader (or a crash) never sees half done: the
// bytes go to a temporary sibling first, which is then renamed over the file.

#include <filesystem>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::fs {

// How the temporary sibling is named.
enum class TempName {
  append_tmp,  // "config.toml" -> "config.toml.tmp"
  json_tmp,    // extension replaced by "json.tmp": "settings.json" -> "settings.json.tmp"
  dot_pid_part,  // "." + name + "." + process id + ".part": "state.json" -> ".state.json.4242.part"
};

enum class Durability {
  none,         // enough against other readers; a power cut may lose the new file
  file,         // the data is on the device before the rename
  file_and_folder,  // ...and so is the rename itself
};

struct WriteOptions {
  TempName temp = TempName::append_tmp;
  Durability durability = Durability::none;
  bool create_folders = false;  // make missing parent folders first
  // By default a failed write leaves the temporary file behind for the next
  // write to replace; some callers want it gone.
  bool remove_temp_on_failure = false;
};

std::filesystem::path temp_path_for(const std::filesystem::path& path, TempName temp);

// Writes `bytes` as the whole new content of `path`. On failure the file at
// `path` is as it was and the first failing step's error is returned.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                          const WriteOptions& options = {});

}  // namespace zqv::fs
