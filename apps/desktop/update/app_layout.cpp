/*
 * Works out an app's layout from the path of its program, and can point the launch link back at
 * the version before. Going back touches the disk only after every check has passed.
 */
#include "apps/desktop/update/app_layout.hpp"

#include <system_error>

#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/program.hpp"

namespace zqv::update {
namespace {

namespace fsys = std::filesystem;

bool same_file(const fsys::path& a, const fsys::path& b) {
  // Compares the files themselves, following links; a missing file counts as different instead of
  // throwing.
  std::error_code ec;
  return fsys::equivalent(a, b, ec) && !ec;
}

}  // namespace

InstalledApp installed_app_for(const fsys::path& program, AppFiles files) {
  InstalledApp app;
  app.folder = fs::app_folder_for(program);
  app.files = std::move(files);
  // Only a program exactly one folder below versions() has a version folder; otherwise
  // running_folder stays unset and there is no going back.
  if (app.launch_path() != program && program.parent_path().parent_path() == app.versions())
    app.running_folder = program.parent_path().filename().string();
  return app;
}

Result<std::optional<fsys::path>> go_back_to_previous_version(const fsys::path& program) {
  const InstalledApp app = installed_app_for(program, AppFiles{program.filename().string(), {}});
  if (!app.running_folder || !same_file(app.launch_path(), program)) return std::optional<fsys::path>();
  std::error_code ec;
  const fsys::path previous = fsys::read_symlink(app.previous_link(), ec);
  if (ec) return std::optional<fsys::path>();
  const fsys::path previous_program = app.folder / previous;
  if (!fsys::exists(previous_program, ec) || same_file(previous_program, program)) return std::optional<fsys::path>();
  // The link is switched before the record is removed, so a failed switch leaves the record for
  // another try.
  ZQV_CHECK(fs::write_link_atomic(app.launch_path(), previous));
  fsys::remove(app.previous_link(), ec);
  return std::optional<fsys::path>(app.launch_path());
}

}  // namespace zqv::update
