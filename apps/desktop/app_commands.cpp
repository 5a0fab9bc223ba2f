#include "apps/desktop/detail/app_commands.hpp"

#include <filesystem>
#include <system_error>

#include "apps/desktop/detail/build_info.hpp"
#include "apps/desktop/detail/desktop.hpp"
#include "apps/desktop/detail/problems.hpp"
#include "apps/desktop/detail/quick_ask.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-shell/app.hpp"
#include "zqv-shell/desktop.hpp"

namespace zqv::desktop {
namespace {

CommandReply prefs_set(Desktop& d, Prefs& prefs, const CommandArgs& args) {
  ZQV_ARG(const json::Value raw, args, args.value("next"), "next");
  ZQV_ARG(AppPrefs next, args, read_app_prefs(raw), "next");
  const AppPrefs previous = prefs.get();
  // A page that never saw the install id must not wipe it.
  if (next.install_id.empty()) next.install_id = previous.install_id;

  if (auto applied = apply_quick_ask_shortcut(d, next); !applied) {
    (void)apply_quick_ask_shortcut(d, previous);
    return CommandReply::error_text(applied.error().message());
  }
  if (auto saved = prefs.save(next); !saved) return CommandReply::error_text(saved.error().message());
  return CommandReply::value(app_prefs_to_json(next));
}

CommandReply login_item_set(Desktop& d, const CommandArgs& args) {
  ZQV_ARG(const bool on, args, args.boolean("on"), "on");
  auto changed = on ? d.autostart.enable() : d.autostart.disable();
  if (!changed) return problem_to_reply(problem_internal_text(changed.error().full_text()));
  return CommandReply::null();
}

CommandReply reveal_path(const CommandArgs& args) {
  ZQV_ARG(const std::string path, args, args.text("path"), "path");
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) return CommandReply::error_text(path + ": " + ec.message());
  if (auto shown = shell::reveal_in_file_manager(resolved.string()); !shown) {
    return CommandReply::error_text(shown.error().message());
  }
  return CommandReply::null();
}

CommandReply quick_submit(Desktop& d, const CommandArgs& args) {
  ZQV_ARG(const std::string text, args, args.text("text"), "text");
  if (auto sent = quick_ask_submit_text(d.app, text); !sent) {
    return CommandReply::error_text(sent.error().message());
  }
  return CommandReply::null();
}

async::Task<CommandReply> take_dropped_file(Desktop& d, CommandArgs args) {
  auto path = args.text("path");
  if (!path) co_return args.argument_error("path", path.error().message());
  // File reads go to the blocking pool, never the service threads. The work
  // is a named local: GCC 12 destroys a lambda temporary inside a co_await
  // expression twice.
  auto take = [dropped = d.dropped, path = *path] { return dropped->take_file(path); };
  auto taken = co_await async::run_blocking(d.runtime->blocking_pool(), std::move(take));
  if (!taken) co_return CommandReply::error_text(taken.error().message());
  co_return CommandReply::bytes(std::move(*taken));
}

}  // namespace

void register_app_commands(Desktop& d) {
  CommandRegistry& r = d.commands;
  r.add_inline("quit_app", [&d](const CommandArgs&) {
    d.app.quit(0);
    return CommandReply::null();
  });
  r.add_inline("login_item_get", [&d](const CommandArgs&) {
    auto enabled = d.autostart.is_enabled();
    return CommandReply::value(enabled && *enabled ? "true" : "false");
  });
  r.add_inline("login_item_set", [&d](const CommandArgs& args) { return login_item_set(d, args); });
  r.add_inline("reveal_path", [](const CommandArgs& args) { return reveal_path(args); });
  r.add_inline("quick_ask_submit", [&d](const CommandArgs& args) { return quick_submit(d, args); });
  r.add_inline("quick_ask_close", [&d](const CommandArgs&) {
    hide_quick_window(d.app);
    return CommandReply::null();
  });
  r.add_inline("app_build_info",
               [](const CommandArgs&) { return CommandReply::value(build_info_to_json(build_info())); });
  r.add_task("take_dropped_file", [&d](CommandArgs args) { return take_dropped_file(d, std::move(args)); });
}

void register_prefs_commands(Desktop& d, std::shared_ptr<Prefs> prefs) {
  d.commands.add_inline("app_prefs_get",
                        [prefs](const CommandArgs&) { return CommandReply::value(app_prefs_to_json(prefs->get())); });
  d.commands.add_inline("app_prefs_set", [&d, prefs](const CommandArgs& args) { return prefs_set(d, *prefs, args); });
}

}  // namespace zqv::desktop
