#include "apps/desktop/command_list.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

namespace zqv::desktop {
namespace {

using dispatch::Mode;
namespace param = dispatch::param;

std::vector<CommandDeclaration> declarations() {
  const auto method = param::string("method").like(R"("status")");
  const auto params = param::any("params", "{}").optional();
  const auto lang = param::string("lang").optional().like(R"("en")");
  // Waits for the person to choose in a native dialog.
  const auto dialog = std::chrono::seconds(330);
  std::vector<CommandDeclaration> list{
      {"app_build_info", Mode::at_once, {.reply = "BuildInfo"}},
      {"app_prefs_get", Mode::at_once, {.reply = "AppPrefs"}},
      {"app_prefs_set",
       Mode::at_once,
       {.params = {param::object("next", "AppPrefs",
                                 R"({"keepRunning":true,"quickAskEnabled":true,)"
                                 R"("quickAskShortcut":"CommandOrControl+Shift+Space","autoUpdate":true,)"
                                 R"("loginOffered":false,"installId":""})")},
        .reply = "AppPrefs"}},
      {"codex_send", Mode::awaiting, {.params = {param::string("line").like(R"("{}")")}}},
      {"codex_start", Mode::awaiting, {.within = std::chrono::seconds(60)}},
      {"codex_stop", Mode::awaiting, {}},
      {"gateway_call", Mode::awaiting, {.params = {method.like(R"("snapshot")"), params, lang}, .reply = "by method"}},
      {"import_skill", Mode::awaiting, {.reply = "string | null", .within = dialog}},
      {"login_item_get", Mode::at_once, {.reply = "boolean"}},
      {"login_item_set", Mode::at_once, {.params = {param::boolean("on").like("false")}}},
      {"mail_call", Mode::awaiting, {.params = {method.like(R"("accounts")"), params}, .reply = "by method"}},
      {"pick_model_file", Mode::awaiting, {.reply = "string | null", .within = dialog}},
      {"pick_models_dir", Mode::awaiting, {.reply = "string | null", .within = dialog}},
      {"pick_workspace", Mode::awaiting, {.reply = "string | null", .within = dialog}},
      {"quick_ask_close", Mode::at_once, {}},
      {"quick_ask_submit", Mode::at_once, {.params = {param::string("text").like(R"(" ")")}}},
      {"quit_app", Mode::at_once, {}},
      {"reveal_path", Mode::at_once, {.params = {param::string("path").like(R"("/nonexistent/quorlin")")}}},
      {"runtime_call",
       Mode::awaiting,
       {.params = {method, params, lang}, .reply = "by method", .within = std::chrono::seconds(330)}},
      {"save_media",
       Mode::awaiting,
       {.params = {param::string("path").like(R"("nonexistent.png")")}, .reply = "string | null", .within = dialog}},
      {"save_picture",
       Mode::awaiting,
       {.params = {param::string("folder"), param::string("path").like(R"("nonexistent.png")")},
        .reply = "string | null",
        .within = dialog}},
      {"schedule_call", Mode::awaiting, {.params = {method.like(R"("tasks")"), params}, .reply = "by method"}},
      {"take_dropped_file",
       Mode::blocking,
       {.params = {param::string("path").like(R"("/nonexistent/quorlin")")}, .reply = "bytes"}},
      {"update_acknowledge", Mode::at_once, {.reply = "UpdateStatus"}},
      {"update_cancel", Mode::at_once, {}},
      {"update_check",
       Mode::awaiting,
       {.params = {param::boolean("asked").like("false")},
        .reply = "UpdateStatus",
        .within = std::chrono::seconds(60)}},
      {"update_discard", Mode::at_once, {.reply = "UpdateStatus"}},
      {"update_download", Mode::at_once, {}},
      {"update_install", Mode::awaiting, {.reply = "an error text", .within = std::chrono::seconds(60)}},
      {"update_state", Mode::at_once, {.reply = "UpdateStatus"}},
  };
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return list;
}

}  // namespace

std::span<const CommandDeclaration> desktop_commands() {
  static const std::vector<CommandDeclaration> list = declarations();
  return list;
}

const CommandDeclaration* declared_command(std::string_view name) {
  const auto list = desktop_commands();
  auto at =
      std::lower_bound(list.begin(), list.end(), name, [](const auto& c, std::string_view n) { return c.name < n; });
  return at != list.end() && at->name == name ? &*at : nullptr;
}

}  // namespace zqv::desktop
