/*
 * Runs each picker command in the same steps: a dialog opens on the blocking pool, a cancelled one
 * ends the call with success and no value, and a chosen path goes to the runtime in a second job
 * on that pool. picked_text then makes the reply, either a text naming the result or the runtime's
 * error as a problem. The coroutines hold their own share of the manager, but the Desktop only by
 * reference, so it must outlive them.
 */
#include "apps/desktop/pickers.hpp"

#include <filesystem>

#include "apps/desktop/desktop.hpp"
#include "apps/desktop/i18n.hpp"
#include "apps/desktop/problems.hpp"
#include "apps/desktop/runtime_confirmer.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/home/skills.hpp"
#include "zqv-runtime/manager/api/api.hpp"
#include "zqv-runtime/manager/manager.hpp"
#include "zqv-shell/app.hpp"
#include "zqv-shell/dialogs.hpp"

namespace zqv::desktop {
namespace {

using Mode = shell::FileDialogOptions::Mode;

// Each dialog says what it is for, in the interface language ("picker." keys).
shell::FileDialogOptions folder_dialog(Desktop& d, const char* title_key) {
  // The interface language is read each time a dialog is prepared, so a change of language shows
  // in the next one.
  shell::FileDialogOptions options;
  options.mode = Mode::pick_folder;
  options.title = translate(d.ui_lang->get(), title_key);
  return options;
}

shell::FileDialogOptions gguf_dialog(Desktop& d) {
  shell::FileDialogOptions options;
  options.mode = Mode::open_file;
  options.title = translate(d.ui_lang->get(), "picker.modelFile");
  // The filter only shapes what the dialog offers; whether the file is accepted is decided by
  // add_model_file's result.
  options.filters.push_back({"GGUF", {"*.gguf"}});
  return options;
}

// The dialog runs on the blocking pool, so the runtime keeps serving while it is open.
async::Task<std::optional<std::filesystem::path>> choose(Desktop& d, shell::FileDialogOptions options) {
  // The options move into the job, which may still run long after this statement; the app is
  // captured by reference and has to outlive the dialog.
  auto show = [&app = d.app, options = std::move(options)] { return shell::show_file_dialog(app, options); };
  std::optional<std::string> chosen = co_await async::run_blocking(d.runtime->blocking_pool(), std::move(show));
  if (!chosen) co_return std::nullopt;
  co_return std::filesystem::path(*chosen);
}

// What the person picked, as its text; none when they cancelled the dialog.
using Picked = async::Task<Result<std::optional<std::string>>>;

// Only the error of `done` is read here. Each result type names itself differently, so the caller
// works out the text; on failure the text is ignored.
template <class T>
Result<std::optional<std::string>> picked_text(const Result<T>& done, std::string text) {
  if (!done) return fail(as_problem(done.error()));
  return std::optional(std::move(text));
}

using Manager = std::shared_ptr<runtime::Manager>;

Picked import_skill(Desktop& d, Manager manager) {
  shell::FileDialogOptions dialog = folder_dialog(d, "picker.skill");
  std::optional<std::filesystem::path> folder = co_await choose(d, std::move(dialog));
  if (!folder) co_return std::nullopt;
  // The import reads the chosen folder: it stays on the blocking pool.
  auto import = [home = manager->codex_home(), folder = *folder] {
    return runtime::home::import_skill_folder(home, folder);
  };
  Result<runtime::Skill> skill = co_await async::run_blocking(d.runtime->blocking_pool(), std::move(import));
  // Arguments are evaluated before picked_text looks at the result, so the name is read only when
  // there is a skill; the empty text is a filler that never reaches the page.
  co_return picked_text(skill, skill ? skill->name : "");
}

// What the manager does with a chosen path reads files (a model's header, a
// folder's contents) and writes settings: on the blocking pool, like the dialog.
template <class F>
auto on_pool(Desktop& d, F work) {
  return async::run_blocking(d.runtime->blocking_pool(), std::move(work));
}

Picked pick_model_file(Desktop& d, Manager manager) {
  shell::FileDialogOptions dialog = gguf_dialog(d);
  std::optional<std::filesystem::path> file = co_await choose(d, std::move(dialog));
  if (!file) co_return std::nullopt;
  // The job takes over this coroutine's share of the manager, so `manager` is empty from here on
  // and must not be used below.
  auto add = [manager = std::move(manager), file = *file] { return manager->add_model_file(file); };
  Result<std::string> id = co_await on_pool(d, std::move(add));
  co_return picked_text(id, id ? *id : "");
}

Picked pick_workspace(Desktop& d, Manager manager) {
  shell::FileDialogOptions dialog = folder_dialog(d, "picker.workspace");
  std::optional<std::filesystem::path> folder = co_await choose(d, std::move(dialog));
  if (!folder) co_return std::nullopt;
  auto accept = [manager = std::move(manager), folder = *folder] { return manager->choose_workspace(folder); };
  Result<std::filesystem::path> accepted = co_await on_pool(d, std::move(accept));
  // The reply is the path the manager returned, not the one the dialog gave, so the page sees the
  // folder as it was accepted.
  co_return picked_text(accepted, accepted ? text::path_text(*accepted) : "");
}

// Asks what the page's own change of the folder asks before it changes it.
Picked pick_models_dir(Desktop& d, Manager manager) {
  shell::FileDialogOptions dialog = folder_dialog(d, "picker.modelsDir");
  std::optional<std::filesystem::path> folder = co_await choose(d, std::move(dialog));
  if (!folder) co_return std::nullopt;
  // The confirmer is made here, but the change itself runs in the job, so any question it asks
  // holds up a pool thread and not the runtime.
  auto set_dir = [manager = std::move(manager), confirmer = dialog_confirmer(d.confirmer), folder = *folder] {
    return runtime::change_models_dir(manager->downloads(), confirmer, folder);
  };
  Result<void> set = co_await on_pool(d, std::move(set_dir));
  // A Result<void> carries no path, so the reply repeats the chosen folder. It needs no guard like
  // the others: `folder` is known to be set.
  co_return picked_text(set, text::path_text(*folder));
}

// Shared by the four commands. It declares no parameters, since the path comes from the dialog and
// the handlers ignore their Call.
const dispatch::About kPicking{.within = kDialogLimit};
const Command<std::optional<std::string>> kImportSkill{"import_skill", dispatch::Mode::awaiting, kPicking};
const Command<std::optional<std::string>> kPickModelFile{"pick_model_file", dispatch::Mode::awaiting, kPicking};
const Command<std::optional<std::string>> kPickModelsDir{"pick_models_dir", dispatch::Mode::awaiting, kPicking};
const Command<std::optional<std::string>> kPickWorkspace{"pick_workspace", dispatch::Mode::awaiting, kPicking};

}  // namespace

std::span<const CommandDeclaration> picker_command_list() {
  static const std::vector<CommandDeclaration> list{kImportSkill, kPickModelFile, kPickModelsDir, kPickWorkspace};
  return list;
}

void add_picker_commands(Desktop& d, Manager manager) {
  using dispatch::awaiting;
  using dispatch::Call;
  // A new picker needs its Command constant, its place in picker_command_list and a handler added
  // here.
  CommandGroup r(d.commands, picker_command_list());
  r.add(kImportSkill, awaiting([&d, manager](const Call&) { return import_skill(d, manager); }));
  r.add(kPickModelFile, awaiting([&d, manager](const Call&) { return pick_model_file(d, manager); }));
  r.add(kPickWorkspace, awaiting([&d, manager](const Call&) { return pick_workspace(d, manager); }));
  r.add(kPickModelsDir, awaiting([&d, manager](const Call&) { return pick_models_dir(d, manager); }));
}

}  // namespace zqv::desktop
