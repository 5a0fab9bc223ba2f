/*
 * Turns each planned step into file system calls and stops at the first failure that isn't in a
 * tidy step. A version folder is filled by one of two routes, from the package or from the flat
 * app's own files; both end with the files made executable and synced, and only a later step gives
 * the folder its final name. No state is kept between steps, so their order is wholly the plan's.
 */
#include "apps/desktop/update/io/detail/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "zqv-core/base/log.hpp"
#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/os_error.hpp"
#include "zqv-runtime/components/unpack.hpp"

namespace zqv::update {
namespace {

namespace fsys = std::filesystem;
using Kind = InstallStep::Kind;

// An existing folder is an error here, unlike with create_directories, so a fill starts from an
// empty folder. The plan removes the staging folder just before.
Result<void> make_new_folder(const fsys::path& folder) {
  if (::mkdir(folder.c_str(), 0755) != 0) return fail(fs::os_error("create the folder", folder, errno));
  return ok();
}

Result<void> remove_tree(const fsys::path& path) {
  std::error_code ec;
  fsys::remove_all(path, ec);
  if (ec) return fail(fs::os_error("remove", path, ec.value()));
  return ok();
}

// Each of the app's files in `folder` on the device, then the folder's entries.
Result<void> sync_files(const fsys::path& folder, const AppFiles& files) {
  for (const std::string& name : files.all()) {
    ZQV_TRY(fs::File file, fs::open_no_follow(folder / name, fs::Open::read));
    ZQV_CHECK(file.sync());
  }
  // On Linux, syncing a file doesn't make its name in the folder durable; that takes a sync of the
  // folder itself.
  return fs::sync_folder(folder);
}

// A version folder holds the app's files as plain files, and nothing else.
Result<void> check_holds_exactly(const fsys::path& folder, const AppFiles& files) {
  const std::vector<std::string> wanted = files.all();
  std::set<std::string> missing(wanted.begin(), wanted.end());
  std::error_code ec;
  for (const fsys::directory_entry& entry : fsys::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // erase() gives 0 for a name that isn't the app's. is_regular_file() follows links, so a link
    // from one module to the other would pass without the is_symlink() test.
    if (!missing.erase(name) || !entry.is_regular_file() || entry.is_symlink())
      return fail("the update package holds something other than the app's files: " + name);
  }
  // A folder that can't be opened gives a loop without entries, so this comes before the test for
  // missing files, which would blame the package.
  if (ec) return fail(fs::os_error("read the folder", folder, ec.value()));
  if (!missing.empty()) return fail("the update package lacks " + *missing.begin());
  return ok();
}

Result<void> make_runnable(const fsys::path& folder, const AppFiles& files) {
  for (const std::string& name : files.all()) {
    if (::chmod((folder / name).c_str(), 0755) != 0) return fail(fs::os_error("chmod", folder / name, errno));
  }
  return ok();
}

Result<void> unpack_package(std::string_view package, const fsys::path& folder, const AppFiles& files) {
  ZQV_CHECK(make_new_folder(folder));
  ZQV_CHECK(runtime::components::unpack_archive_bytes(package, "the update package",
                                                      runtime::components::ArchiveFormat::tar_gz, folder));
  // The steps below go by the app's list alone and would pass over an extra file.
  ZQV_CHECK(check_holds_exactly(folder, files));
  ZQV_CHECK(make_runnable(folder, files));
  return sync_files(folder, files);
}

// The flat app's own files under a version folder: hard links where the file
// system allows them, else copies.
Result<void> keep_running(const fsys::path& app_folder, const fsys::path& folder, const AppFiles& files) {
  ZQV_CHECK(make_new_folder(folder));
  for (const std::string& name : files.all()) {
    const fsys::path from = app_folder / name;
    const fsys::path to = folder / name;
    // A hard link is a second name for the same file, so the launch path's replacement and the
    // modules' removal later take away only the old names. Any failure to link leads to the copy,
    // whose error is the one reported.
    if (::link(from.c_str(), to.c_str()) == 0) continue;
    std::error_code ec;
    fsys::copy_file(from, to, ec);
    if (ec) return fail(fs::os_error("copy", from, ec.value()));
  }
  ZQV_CHECK(make_runnable(folder, files));
  return sync_files(folder, files);
}

Result<void> prune(const fsys::path& folder, const std::vector<std::string>& keep) {
  const std::set<std::string> kept(keep.begin(), keep.end());
  std::error_code ec;
  // Collected first and removed after, so that the folder doesn't change while it is being read.
  std::vector<fsys::path> gone;
  for (const fsys::directory_entry& entry : fsys::directory_iterator(folder, ec)) {
    // Goes by name alone: with 0.2.0 and 0.1.6 kept, both 0.0.9 and a leftover ".new-0.3.0" go.
    if (!kept.contains(entry.path().filename().string())) gone.push_back(entry.path());
  }
  if (ec) return fail(fs::os_error("read the folder", folder, ec.value()));
  for (const fsys::path& path : gone) ZQV_CHECK(remove_tree(path));
  return ok();
}

Result<void> run_step(const InstallStep& s, const AppFiles& files, std::string_view package) {
  switch (s.kind) {
    case Kind::make_folder: {
      std::error_code ec;
      fsys::create_directories(s.path, ec);
      if (ec) return fail(fs::os_error("create the folder", s.path, ec.value()));
      return ok();
    }
    case Kind::remove: return remove_tree(s.path);
    case Kind::unpack:
    case Kind::keep_running: {
      Result<void> filled =
          s.kind == Kind::unpack ? unpack_package(package, s.path, files) : keep_running(s.from, s.path, files);
      // A half-filled folder is of no use; the next install would remove it anyway.
      if (!filled) (void)remove_tree(s.path);
      return filled;
    }
    case Kind::rename:
      // rename() can't replace a folder that has entries, which is why the plan removes the final
      // name first.
      if (::rename(s.from.c_str(), s.path.c_str()) != 0) return fail(fs::os_error("rename", s.from, errno));
      return ok();
    case Kind::sync: return fs::sync_folder(s.path);
    case Kind::link: return fs::write_link_atomic(s.path, s.target);
    case Kind::prune: return prune(s.path, s.keep);
  }
  return ok();
}

}  // namespace

Result<void> run_install(const std::vector<InstallStep>& steps, const AppFiles& files, std::string_view package,
                         const AfterStep& after_step) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Result<void> done = run_step(steps[i], files, package);
    if (!done) {
      if (!steps[i].tidy) return done;
      log::line("[update] ", "couldn't tidy up after the install: " + done.error().message());
    }
    // Also called after a tidy step that failed, but not for a step that ends the run.
    if (after_step) after_step(i);
  }
  return ok();
}

}  // namespace zqv::update
