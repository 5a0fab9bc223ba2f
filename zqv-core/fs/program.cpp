/*
 * Finds the running program's file and derives from its place in the folder tree the path that
 * starts the app. launch_program feeds this_program into launch_path_for, and app_folder_for takes
 * the folder of the same result, so the two agree on whether the app is versioned.
 */
#include "zqv-core/fs/program.hpp"

#include <system_error>

namespace zqv::fs {
namespace {

// "<app>/versions/<v>/<program>": "<app>".
std::optional<std::filesystem::path> versioned_app_folder(const std::filesystem::path& program) {
  // Works on the text alone. For "/a/versions/0.2.0/p", version_dir is "/a/versions/0.2.0" and
  // versions is "/a/versions"; "/a/versions/p" is one level short and gives none.
  const std::filesystem::path version_dir = program.parent_path();
  const std::filesystem::path versions = version_dir.parent_path();
  if (version_dir.empty() || versions.filename() != kVersionsFolder || version_dir == versions) return std::nullopt;
  return versions.parent_path();
}

}  // namespace

std::optional<std::filesystem::path> this_program() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return std::nullopt;
  return program;
}

std::filesystem::path launch_path_for(const std::filesystem::path& program) {
  const std::optional<std::filesystem::path> app = versioned_app_folder(program);
  if (!app) return program;
  std::filesystem::path launch = *app / program.filename();
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts. A failed
  // lookup reads as not existing.
  if (!std::filesystem::exists(std::filesystem::symlink_status(launch, ec))) return program;
  return launch;
}

std::filesystem::path app_folder_for(const std::filesystem::path& program) {
  return launch_path_for(program).parent_path();
}

std::optional<std::filesystem::path> launch_program() {
  std::optional<std::filesystem::path> program = this_program();
  if (!program) return std::nullopt;
  return launch_path_for(*program);
}

}  // namespace zqv::fs
