#pragma once
// Whole-file writes that a reader (or a crash) never sees half done: the
// bytes go to a temporary sibling first, which is then renamed over the file.

#include <filesystem>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::fs {

// How the temporary sibling is named.
enum class TempName {
  append_tmp,    // "config.toml" -> "config.toml.tmp"
  json_tmp,      // extension replaced by "json.tmp": "settings.json" -> "settings.json.tmp"
  dot_pid_part,  // "." + name + "." + process id + ".part": "state.json" -> ".state.json.4242.part"
};

enum class Durability {
  none,             // enough against other readers; a power cut may lose the new file
  file,             // the data is on the device before the rename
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
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes, const WriteOptions& options = {});

// Removes the TempName::dot_pid_part siblings of `path` that writers left
// when they died between writing and renaming: those whose process id names
// no living process. A living process's file stays, whoever it is.
void remove_abandoned_temps(const std::filesystem::path& path);

// Makes `path` a symbolic link to `target` in one rename, so that a reader
// (or a crash) finds either what `path` was or the new link; the rename is
// on the device when this returns.
Result<void> write_link_atomic(const std::filesystem::path& path, const std::filesystem::path& target);

// Flushes a folder's entries (a rename or a new file in it) to the device.
Result<void> sync_folder(const std::filesystem::path& folder);

}  // namespace zqv::fs
