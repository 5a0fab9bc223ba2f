/*
 * Answers two commands that differ only in how they check the page's path: `save_picture` against
 * the workspace folders, `save_media` against the media folder. Both hand the checked path to
 * save_copy_with_dialog, which shows the dialog and then copies the file, each as a job on the
 * blocking pool. An error ends the call at the step where it happens; a cancelled dialog ends it
 * with success and no value.
 */
#include "apps/desktop/media.hpp"

#include <filesystem>

#include "apps/desktop/desktop.hpp"
#include "apps/desktop/i18n.hpp"
#include "apps/desktop/problems.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/home/media_files.hpp"
#include "zqv-runtime/manager/manager.hpp"
#include "zqv-shell/app.hpp"
#include "zqv-shell/dialogs.hpp"

// GCC 12 pairs a coroutine frame's sized delete with the wrong new when it
// inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::desktop {
namespace {

namespace stdfs = std::filesystem;
// Where the copy went, or none when the person cancelled.
using SavedCopy = async::Task<Result<std::optional<std::string>>>;

const auto kPicturePath = dispatch::param::path("path").like(R"("nonexistent.png")");
const Command<std::optional<std::string>> kSaveMedia{
    "save_media", dispatch::Mode::awaiting, {.params = {kPicturePath}, .within = kDialogLimit}};
const Command<std::optional<std::string>> kSavePicture{
    "save_picture",
    dispatch::Mode::awaiting,
    {.params = {dispatch::param::path("folder"), kPicturePath}, .within = kDialogLimit}};

// Shows the save dialog in the Pictures folder with the suggested name and
// copies the checked picture (never its note) to the chosen place.
SavedCopy save_copy_with_dialog(Desktop& d, stdfs::path source) {
  // `source` is taken by value, so it stays in the coroutine's frame while the dialog is open; `d`
  // is a reference and must outlive the call.
  shell::FileDialogOptions options;
  options.mode = shell::FileDialogOptions::Mode::save_file;
  options.title = translate(d.ui_lang->get(), "picker.saveImage");
  options.file_name = runtime::home::suggested_save_name(source);
  // Mutable because the job fills in the folder on its own copy of the options.
  auto show = [&app = d.app, options = std::move(options)]() mutable {
    options.folder = shell::pictures_folder();  // looked at on the pool: it asks the file system
    return shell::show_file_dialog(app, options);
  };
  const std::optional<std::string> chosen = co_await async::run_blocking(d.runtime->blocking_pool(), std::move(show));
  if (!chosen) co_return std::nullopt;
  const stdfs::path target(*chosen);
  // The error_code overload reports a failure instead of throwing. An existing file at the target
  // is replaced, but choosing the source itself is an error, so that ends in "mediaSaveFailed".
  auto copy = [source, target]() -> std::error_code {
    std::error_code ec;
    stdfs::copy_file(source, target, stdfs::copy_options::overwrite_existing, ec);
    return ec;
  };
  const std::error_code failed = co_await async::run_blocking(d.runtime->blocking_pool(), std::move(copy));
  if (failed) co_return fail(Problem("mediaSaveFailed").with_detail(failed.message()).into_error());
  co_return text::path_text(target);
}

using Manager = std::shared_ptr<runtime::Manager>;

// `manager` comes by value so the frame holds a share of it across the dialog. `call` is a
// reference, read only before the first co_await.
SavedCopy save_picture(Desktop& d, Manager manager, const dispatch::Call& call) {
  Result<std::string> folder = call.params.required<std::string>("folder");
  if (!folder) co_return fail(std::move(folder).error());
  Result<std::string> path = call.params.required<std::string>("path");
  if (!path) co_return fail(std::move(path).error());
  // The page's folder and path are checked against these roots: the manager's workspace folder
  // first, then each of its workspaces.
  std::vector<stdfs::path> roots{manager->folders().workspace_dir_path()};
  for (stdfs::path& workspace : manager->workspaces()) roots.push_back(std::move(workspace));
  Result<stdfs::path> checked = runtime::home::check_picture_file(roots, *folder, *path);
  if (!checked) co_return fail(as_problem(checked.error()));
  co_return co_await save_copy_with_dialog(d, *checked);
}

SavedCopy save_media(Desktop& d, Manager manager, const dispatch::Call& call) {
  Result<std::string> path = call.params.required<std::string>("path");
  if (!path) co_return fail(std::move(path).error());
  // Here the media folder is the one root, so the page sends no folder.
  Result<stdfs::path> checked = runtime::home::check_media_path(manager->folders().media_dir_path(), *path);
  if (!checked) co_return fail(as_problem(checked.error()));
  co_return co_await save_copy_with_dialog(d, *checked);
}

}  // namespace

// Built on the first call and never changed afterwards, so the returned span stays valid while the
// program runs.
std::span<const CommandDeclaration> media_command_list() {
  static const std::vector<CommandDeclaration> list{kSaveMedia, kSavePicture};
  return list;
}

void add_media_commands(Desktop& d, Manager manager) {
  using dispatch::awaiting;
  using dispatch::Call;
  CommandGroup r(d.commands, media_command_list());
  // The handlers keep `d` by reference, so the Desktop must outlive its registered commands; each
  // call gets its own copy of `manager`.
  r.add(kSavePicture, awaiting([&d, manager](const Call& call) { return save_picture(d, manager, call); }));
  r.add(kSaveMedia, awaiting([&d, manager](const Call& call) { return save_media(d, manager, call); }));
}

}  // namespace zqv::desktop
