/*
 * Declares the desktop's own small commands and the two preference commands, and enters their
 * handlers in the registry. Each command is a constant that carries its name, mode, parameters and
 * answer type, and both the lists and the registration use that same constant, so they can't drift
 * apart. The preferences have a group of their own because their handlers need a loaded `Prefs`.
 * Handlers answer at once, except the one that reads a dropped file, which runs on the blocking
 * pool.
 */
#include "apps/desktop/app_commands.hpp"

#include <filesystem>
#include <system_error>

#include "apps/desktop/build_info.hpp"
#include "apps/desktop/desktop.hpp"
#include "apps/desktop/drops.hpp"
#include "apps/desktop/problems.hpp"
#include "apps/desktop/quick_ask.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-shell/app.hpp"
#include "zqv-shell/desktop.hpp"

namespace zqv::desktop {
namespace {

using dispatch::Call;
// Examples given to `like` are JSON text, so the inner quotes are part of the value.
const auto kDroppedPath = dispatch::param::path("path").like(R"("/nonexistent/quorlin")");
const Command<BuildInfo> kAppBuildInfo{"app_build_info", dispatch::Mode::at_once};
const Command<bool> kLoginItemGet{"login_item_get", dispatch::Mode::at_once};
const Command<void> kLoginItemSet{
    "login_item_set", dispatch::Mode::at_once, {.params = {dispatch::param::boolean("on").like("false")}}};
const Command<void> kQuickAskClose{"quick_ask_close", dispatch::Mode::at_once};
const Command<void> kQuickAskSubmit{
    "quick_ask_submit", dispatch::Mode::at_once, {.params = {dispatch::param::text("text").like(R"(" ")")}}};
const Command<void> kQuitApp{"quit_app", dispatch::Mode::at_once};
const Command<void> kRevealPath{"reveal_path", dispatch::Mode::at_once, {.params = {kDroppedPath}}};
const Command<dispatch::Answer> kTakeDroppedFile{
    "take_dropped_file",
    dispatch::Mode::blocking,
    {.params = {kDroppedPath}, .reply = dispatch::returns_bytes, .refusal = dispatch::type_ref<DropRefusal>()}};

const Command<AppPrefs> kAppPrefsGet{"app_prefs_get", dispatch::Mode::at_once};
const Command<AppPrefs> kAppPrefsSet{
    "app_prefs_set",
    dispatch::Mode::at_once,
    {.params = {dispatch::param::object<AppPrefs>(
         "next", R"({"keepRunning":true,"quickAskEnabled":true,)"
                 R"("quickAskShortcut":"CommandOrControl+Shift+Space","autoUpdate":true,)"
                 R"("loginOffered":false,"installId":""})")}}};

// The failure's text, as the page has always been told it.
Failure text_failure(const Error& error) { return fail(error.message()); }

// Reads the page's preferences, completes them with the stored ones, applies the shortcut and only
// then saves. The answer is the completed value and not the one the page sent, so the page should
// go on with what it gets back.
Result<AppPrefs> prefs_set(Desktop& d, Prefs& prefs, const Call& call) {
  ZQV_TRY(const json::Value raw, call.params.required<json::Value>("next"));
  Result<AppPrefs> read = read_app_prefs(raw);
  // The reader's message is wrapped so that the refusal names the parameter, as for any other
  // wrongly typed one.
  if (!read) return fail(Problem::bad_request_owned("parameter 'next': " + read.error().message()).into_error());
  const AppPrefs previous = prefs.get();
  ZQV_TRY(AppPrefs next, prefs_from_page(std::move(*read), previous));

  // Applied before saving, so a shortcut that can't be applied is never stored. The previous one
  // is then put back; the result of that is dropped, and the page is told why the new one failed.
  if (auto applied = apply_quick_ask_shortcut(d, next); !applied) {
    (void)apply_quick_ask_shortcut(d, previous);
    return text_failure(applied.error());
  }
  if (auto saved = prefs.save(next); !saved) return text_failure(saved.error());
  return next;
}

Result<void> login_item_set(Desktop& d, const Call& call) {
  ZQV_TRY(const bool on, call.params.required<bool>("on"));
  auto changed = on ? d.autostart.enable() : d.autostart.disable();
  // Goes out as an internal problem with the error's full text, where the other handlers here
  // answer with the plain message.
  if (!changed) return fail(problem_internal_text(changed.error().full_text()).into_error());
  return {};
}

Result<void> reveal_path(const Call& call) {
  ZQV_TRY(const std::string path, call.params.required<std::string>("path"));
  std::error_code ec;
  // Resolves symbolic links and ".." and fails for a path that doesn't exist, so the file manager
  // is only asked to show something that was there a moment ago.
  const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) return fail(text::escaped_quote(path) + ": " + ec.message());
  if (auto shown = shell::reveal_in_file_manager(resolved.string()); !shown) return text_failure(shown.error());
  return {};
}

Result<void> quick_submit(Desktop& d, const Call& call) {
  ZQV_TRY(const std::string text, call.params.required<std::string>("text"));
  // Nothing about the text is checked here; whatever the quick question refuses comes back as its
  // message.
  if (auto sent = quick_ask_submit_text(d.app, text); !sent) return text_failure(sent.error());
  return {};
}

// On the blocking pool: it reads the file.
dispatch::Reply take_dropped_file(Dropped& dropped, const Call& call) {
  ZQV_TRY(const std::string path, call.params.required<std::string>("path"));
  Result<std::string> taken = dropped.take_file(path);
  if (!taken) return text_failure(taken.error());
  // The bytes form makes `command_outcome` send the content raw and not as a JSON value; the
  // file's content is moved, not copied.
  return dispatch::Answer::bytes(std::move(*taken));
}

}  // namespace

// The vector is built at the first call and kept until the process ends, so the spans given out
// stay valid.
std::span<const CommandDeclaration> app_command_list() {
  static const std::vector<CommandDeclaration> list{
      kAppBuildInfo,   kLoginItemGet, kLoginItemSet, kQuickAskClose,
      kQuickAskSubmit, kQuitApp,      kRevealPath,   kTakeDroppedFile,
  };
  return list;
}

void register_app_commands(Desktop& d) {
  using dispatch::at_once;
  // Every name in the list must be entered before this function returns, because the group's
  // destructor ends the process for one that is left out.
  CommandGroup r(d.commands, app_command_list());
  r.add(kQuitApp, at_once([&d](const Call&) -> Result<void> {
          d.app.quit(0);
          return {};
        }));
  r.add(kLoginItemGet, at_once([&d](const Call&) -> Result<bool> {
          auto enabled = d.autostart.is_enabled();
          // A failure to read the setting is answered as false, so the page can't tell it from a
          // login item that is off.
          return enabled && *enabled;
        }));
  r.add(kLoginItemSet, at_once([&d](const Call& call) { return login_item_set(d, call); }));
  r.add(kRevealPath, at_once(reveal_path));
  r.add(kQuickAskSubmit, at_once([&d](const Call& call) { return quick_submit(d, call); }));
  r.add(kQuickAskClose, at_once([&d](const Call&) -> Result<void> {
          hide_quick_window(d.app);
          return {};
        }));
  r.add(kAppBuildInfo, at_once([](const Call&) -> Result<BuildInfo> { return build_info(); }));
  // Captures the pointer to the dropped files and not `d`, so the handler on the pool thread
  // reaches nothing else of the desktop.
  r.add(kTakeDroppedFile,
        dispatch::blocking([dropped = d.dropped](const Call& call) { return take_dropped_file(*dropped, call); }));
}

// Kept apart from the list above because a group has to be entered whole, and these two can be
// entered only once there is a `Prefs`.
std::span<const CommandDeclaration> prefs_command_list() {
  static const std::vector<CommandDeclaration> list{kAppPrefsGet, kAppPrefsSet};
  return list;
}

// Both handlers share ownership of the preferences, which keeps them alive as long as the handlers
// are registered.
void register_prefs_commands(Desktop& d, std::shared_ptr<Prefs> prefs) {
  using dispatch::at_once;
  CommandGroup r(d.commands, prefs_command_list());
  r.add(kAppPrefsGet, at_once([prefs](const Call&) -> Result<AppPrefs> { return prefs->get(); }));
  r.add(kAppPrefsSet, at_once([&d, prefs](const Call& call) { return prefs_set(d, *prefs, call); }));
}

}  // namespace zqv::desktop
