#include "apps/desktop/update/install_plan.hpp"

#include "apps/desktop/update/version.hpp"
#include "zqv-core/fs/program.hpp"

namespace zqv::update {
namespace {

using Kind = InstallStep::Kind;
namespace fsys = std::filesystem;

// Folders being built start with "." so that no version's name is ever theirs.
std::string staging_name(std::string_view version) { return ".new-" + std::string(version); }

InstallStep step(Kind kind, fsys::path path) {
  InstallStep s;
  s.kind = kind;
  s.path = std::move(path);
  return s;
}

InstallStep rename_step(fsys::path from, fsys::path to) {
  InstallStep s = step(Kind::rename, std::move(to));
  s.from = std::move(from);
  return s;
}

InstallStep link_step(fsys::path link, fsys::path target) {
  InstallStep s = step(Kind::link, std::move(link));
  s.target = std::move(target);
  return s;
}

// A whole version folder under its final name: built under a staging name
// (a leftover of a killed install removed first), then renamed, replacing a
// leftover of the final name.
void add_version_folder(std::vector<InstallStep>& steps, const fsys::path& versions, std::string_view version,
                        InstallStep fill) {
  const fsys::path staging = versions / staging_name(version);
  const fsys::path final_path = versions / std::string(version);
  steps.push_back(step(Kind::remove, staging));
  fill.path = staging;
  steps.push_back(std::move(fill));
  steps.push_back(step(Kind::remove, final_path));
  steps.push_back(rename_step(staging, final_path));
}

}  // namespace

std::vector<std::string> AppFiles::all() const {
  std::vector<std::string> out{program};
  out.insert(out.end(), modules.begin(), modules.end());
  return out;
}

fsys::path InstalledApp::previous_link() const { return folder / (files.program + ".previous"); }

fsys::path InstalledApp::versions() const { return folder / std::string(fs::kVersionsFolder); }

Result<std::vector<InstallStep>> plan_install(const InstalledApp& app, std::string_view running_version,
                                              std::string_view new_version) {
  if (!is_safe_version_text(new_version))
    return fail("the new version can't name a folder: " + std::string(new_version));
  const std::string running = app.running_folder.value_or(std::string(running_version));
  if (!app.running_folder && !is_safe_version_text(running))
    return fail("the running version can't name a folder: " + running);
  if (running == new_version) return fail("version " + running + " is the one running");

  const fsys::path versions = app.versions();
  const fsys::path relative_versions(fs::kVersionsFolder);
  std::vector<InstallStep> steps;
  steps.push_back(step(Kind::make_folder, versions));
  add_version_folder(steps, versions, new_version, step(Kind::unpack, {}));
  // A flat app has no folder of its own to go back to: its files get one,
  // linked, before anything points at it.
  if (!app.running_folder) {
    InstallStep keep = step(Kind::keep_running, {});
    keep.from = app.folder;
    add_version_folder(steps, versions, running, std::move(keep));
  }
  steps.push_back(step(Kind::sync, versions));
  steps.push_back(link_step(app.previous_link(), relative_versions / running / app.files.program));
  InstallStep switch_step =
      link_step(app.launch_path(), relative_versions / std::string(new_version) / app.files.program);
  switch_step.switches = true;
  steps.push_back(std::move(switch_step));

  // Tidying: what the launch path no longer reaches.
  if (!app.running_folder) {
    for (const std::string& module : app.files.modules) {
      InstallStep s = step(Kind::remove, app.folder / module);
      s.tidy = true;
      steps.push_back(std::move(s));
    }
  }
  InstallStep prune = step(Kind::prune, versions);
  prune.keep = {std::string(new_version), running};
  prune.tidy = true;
  steps.push_back(std::move(prune));
  return steps;
}

}  // namespace zqv::update
