#pragma once
// Moving the app's data out of the folder an earlier version kept it in:
// whole items by renaming, else by copying and deleting, never over
// anything the new folder already has.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::runtime {

struct DataMoveReport {
  std::vector<std::string> left;                    // items the new folder already had
  std::vector<std::string> brought;                 // backends brought over although "runtime" stayed; sorted
  std::optional<std::filesystem::path> models_dir;  // the earlier "models", when it couldn't be renamed
  friend bool operator==(const DataMoveReport&, const DataMoveReport&) = default;
};

// The base folder joined with "app".
std::filesystem::path app_dir_path(const std::filesystem::path& base);

// Copies a file, or a folder with everything in it; a link is copied as the link.
Result<void> copy_tree(const std::filesystem::path& source, const std::filesystem::path& target);

// How an item leaves the earlier folder; tests make renaming fail.
using RenameItem = std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Moves "settings.json", "app-prefs.json", "runtime", "models", "workspace",
// "gateway" and "attachments" from `earlier` into `current`, then removes
// `earlier` when it is empty. Fails only when `current` can't be made or an
// item can't be copied or deleted; a failed copy leaves nothing half-copied.
Result<DataMoveReport> move_legacy_data(const std::filesystem::path& earlier, const std::filesystem::path& current,
                                        const RenameItem& rename = {});

// The log lines (without the "[runtime] " prefix) that tell what a move did:
// what stayed behind, which backends came over, or why it stopped.
std::vector<std::string> data_move_lines(const std::filesystem::path& earlier, const std::filesystem::path& current,
                                         const Result<DataMoveReport>& moved);

}  // namespace zqv::runtime
