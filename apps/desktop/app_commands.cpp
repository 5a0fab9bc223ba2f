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
using dispatch::Reply;

// The failure's text, as the page has always been told it.
Reply text_failure(const Error& error) { return fail(error.message()); }

Reply prefs_set(Desktop& d, Prefs& prefs, const Call& call) {
  ZQV_TRY(const json::Value raw, call.params.required<json::Value>("next"));
  Result<AppPrefs> read = read_app_prefs(raw);
  if (!read) return fail(Problem::bad_request_owned("parameter 'next': " + read.error().message()).into_error());
  const AppPrefs previous = prefs.get();
  ZQV_TRY(AppPrefs next, prefs_from_page(std::move(*read), previous));

  if (auto applied = apply_quick_ask_shortcut(d, next); !applied) {
    (void)apply_quick_ask_shortcut(d, previous);
    return text_failure(applied.error());
  }
  if (auto saved = prefs.save(next); !saved) return text_failure(saved.error());
  return dispatch::Answer::written(app_prefs_to_json(next));
}

Reply login_item_set(Desktop& d, const Call& call) {
  ZQV_TRY(const bool on, call.params.required<bool>("on"));
  auto changed = on ? d.autostart.enable() : d.autostart.disable();
  if (!changed) return fail(problem_internal_text(changed.error().full_text()).into_error());
  return json::Value();
}

Reply reveal_path(const Call& call) {
  ZQV_TRY(const std::string path, call.params.required<std::string>("path"));
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) return fail(text::quoted_input(path) + ": " + ec.message());
  if (auto shown = shell::reveal_in_file_manager(resolved.string()); !shown) return text_failure(shown.error());
  return json::Value();
}

Reply quick_submit(Desktop& d, const Call& call) {
  ZQV_TRY(const std::string text, call.params.required<std::string>("text"));
  if (auto sent = quick_ask_submit_text(d.app, text); !sent) return text_failure(sent.error());
  return json::Value();
}

// On the blocking pool: it reads the file.
Reply take_dropped_file(Dropped& dropped, const Call& call) {
  ZQV_TRY(const std::string path, call.params.required<std::string>("path"));
  Result<std::string> taken = dropped.take_file(path);
  if (!taken) return text_failure(taken.error());
  return dispatch::Answer::bytes(std::move(*taken));
}

}  // namespace

std::span<const CommandDeclaration> app_command_list() {
  using dispatch::Mode;
  namespace param = dispatch::param;
  const auto path = param::path("path").like(R"("/nonexistent/quorlin")");
  static const std::vector<CommandDeclaration> list{
      {"app_build_info", Mode::at_once, {.reply = dispatch::returns<BuildInfo>()}},
      {"login_item_get", Mode::at_once, {.reply = dispatch::returns<bool>()}},
      {"login_item_set", Mode::at_once, {.params = {param::boolean("on").like("false")}}},
      {"quick_ask_close", Mode::at_once, {}},
      {"quick_ask_submit", Mode::at_once, {.params = {param::text("text").like(R"(" ")")}}},
      {"quit_app", Mode::at_once, {}},
      {"reveal_path", Mode::at_once, {.params = {path}}},
      {"take_dropped_file",
       Mode::blocking,
       {.params = {path}, .reply = dispatch::returns_bytes, .refusal = dispatch::type_ref<DropRefusal>()}},
  };
  return list;
}

void register_app_commands(Desktop& d) {
  using dispatch::at_once;
  CommandGroup r(d.commands, app_command_list());
  r.add("quit_app", at_once([&d](const Call&) -> Reply {
          d.app.quit(0);
          return json::Value();
        }));
  r.add("login_item_get", at_once([&d](const Call&) -> Reply {
          auto enabled = d.autostart.is_enabled();
          return json::Value(enabled && *enabled);
        }));
  r.add("login_item_set", at_once([&d](const Call& call) { return login_item_set(d, call); }));
  r.add("reveal_path", at_once(reveal_path));
  r.add("quick_ask_submit", at_once([&d](const Call& call) { return quick_submit(d, call); }));
  r.add("quick_ask_close", at_once([&d](const Call&) -> Reply {
          hide_quick_window(d.app);
          return json::Value();
        }));
  r.add("app_build_info",
        at_once([](const Call&) -> Reply { return dispatch::Answer::written(build_info_to_json(build_info())); }));
  r.add("take_dropped_file",
        dispatch::blocking([dropped = d.dropped](const Call& call) { return take_dropped_file(*dropped, call); }));
}

std::span<const CommandDeclaration> prefs_command_list() {
  using dispatch::Mode;
  static const std::vector<CommandDeclaration> list{
      {"app_prefs_get", Mode::at_once, {.reply = dispatch::returns<AppPrefs>()}},
      {"app_prefs_set",
       Mode::at_once,
       {.params = {dispatch::param::object<AppPrefs>(
            "next", R"({"keepRunning":true,"quickAskEnabled":true,)"
                    R"("quickAskShortcut":"CommandOrControl+Shift+Space","autoUpdate":true,)"
                    R"("loginOffered":false,"installId":""})")},
        .reply = dispatch::returns<AppPrefs>()}},
  };
  return list;
}

void register_prefs_commands(Desktop& d, std::shared_ptr<Prefs> prefs) {
  using dispatch::at_once;
  CommandGroup r(d.commands, prefs_command_list());
  r.add("app_prefs_get",
        at_once([prefs](const Call&) -> Reply { return dispatch::Answer::written(app_prefs_to_json(prefs->get())); }));
  r.add("app_prefs_set", at_once([&d, prefs](const Call& call) { return prefs_set(d, *prefs, call); }));
}

}  // namespace zqv::desktop
