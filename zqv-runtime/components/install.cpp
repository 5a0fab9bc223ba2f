/*
 * Downloads a component's archives one after another, then rebuilds its folder from them. The old
 * folder is only touched once every download has succeeded, so a failed or cancelled download
 * leaves an earlier install in place. From the removal until the marker is written the folder
 * doesn't count as installed, and any error in between returns at once with the archives still in
 * the downloads folder.
 */
#include "zqv-runtime/components/install.hpp"

#include <exception>
#include <vector>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/components/catalog_ops.hpp"
#include "zqv-runtime/components/unpack.hpp"
#include "zqv-runtime/download/progress.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime::components {
namespace {

namespace stdfs = std::filesystem;
using async::Task;

// Runs the unpacking on the blocking pool. An archive that doesn't unpack
// is "io"; the job itself failing (it threw) is a plain error.
Task<Result<void>> unpack_on_pool(boost::asio::thread_pool& pool, stdfs::path archive, stdfs::path destination) {
  // The job holds its own copies of both paths, and an exception becomes a Result here rather than
  // leaving the job.
  auto unpack = [archive, destination]() -> Result<void> {
    try {
      Result<void> done = unpack_archive(archive, destination);
      if (!done) return fail(Problem("io").with_detail(done.error().full_text()).into_error());
      return {};
    } catch (const std::exception& e) {
      return fail(Error(e.what()).context("unpacking " + archive.filename().string() + " stopped"));
    }
  };
  auto job = async::run_blocking(pool, std::move(unpack));
  co_return co_await std::move(job);
}

}  // namespace

std::uint64_t component_total_bytes(const Component& component) {
  std::uint64_t total = 0;
  for (const ComponentFile& file : component.files) total += file.size;
  return total;
}

Task<Result<void>> install_component(InstallContext context, Component component, async::CancelToken token,
                                     download::ProgressSink progress) {
  const std::uint64_t total = component_total_bytes(component);
  std::uint64_t base = 0;
  std::vector<stdfs::path> archives;
  for (const ComponentFile& file : component.files) {
    const stdfs::path name = stdfs::path(file.name).filename();
    // A file name must equal its own last path part: "a/b.zip" shrinks to "b.zip" and is refused.
    // ".." equals its own last part, so it needs the explicit test.
    if (name.empty() || name == "." || name == ".." || name != stdfs::path(file.name))
      co_return fail("'" + file.name + "' isn't an archive name");
    const stdfs::path target = context.downloads / name;
    DownloadJob job(file.url, file.size, file.sha256, target);
    // With files of 100 and 50 bytes, the second download reports from 100 of 150, since base
    // grows only after a file is complete.
    auto fetch =
        download::download_file(context.download, std::move(job), token, download::offset_sink(progress, base, total));
    std::optional<DownloadFailure> failure = co_await std::move(fetch);
    if (failure) co_return fail(download::download_error_into_error(*failure));
    base += file.size;
    archives.push_back(target);
  }

  // The old marker goes with the folder, so files of an earlier install can't mix with the new
  // ones or pass for a finished install.
  if (Result<void> removed = remove_dir_quiet(context.backends, component.id); !removed) co_return removed;
  const stdfs::path folder = context.backends / component.id;
  std::error_code made;
  stdfs::create_directories(folder, made);
  if (made) co_return fail(Error(made.message()).context("couldn't create " + folder.string()));
  for (const stdfs::path& archive : archives) {
    auto unpacking = unpack_on_pool(context.download.blocking, archive, folder);
    Result<void> unpacked = co_await std::move(unpacking);
    if (!unpacked) co_return unpacked;
  }
  if (Result<void> marked = write_installed_marker(context.backends, component.id); !marked) co_return marked;

  // The component is already marked as installed, so an archive that can't be deleted is ignored.
  for (const stdfs::path& archive : archives) {
    std::error_code ignored;
    stdfs::remove(archive, ignored);
  }
  co_return Result<void>{};
}

}  // namespace zqv::runtime::components
