#pragma once
// Where this program is, and the path it is started through.
//
// Before its first update the app is a flat folder: the program and its
// modules side by side. An update puts each version in a folder of its own,
// "<app folder>/versions/<version>/", and turns "<app folder>/<program>" into
// a link to the current version's program. The link's path is the one that
// the user, the autostart entry and the agent's configuration start; the
// program's own file is the one whose folder holds its modules.

#include <filesystem>
#include <optional>
#include <string_view>

namespace zqv::fs {

inline constexpr std::string_view kVersionsFolder = "versions";

// The file this process runs (/proc/self/exe, links resolved).
std::optional<std::filesystem::path> this_program();

// The path that starts the app whose program is `program`:
// "<app>/<program name>" for "<app>/versions/<v>/<program name>" when that
// path exists, else the program itself.
std::filesystem::path launch_path_for(const std::filesystem::path& program);

// The folder that holds the app, its launch path and its helpers (such as
// "runtime/"): the launch path's folder.
std::filesystem::path app_folder_for(const std::filesystem::path& program);

// launch_path_for(this_program()).
std::optional<std::filesystem::path> launch_program();

}  // namespace zqv::fs
