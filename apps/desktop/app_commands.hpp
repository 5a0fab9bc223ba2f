#pragma once
// The small commands that belong to the desktop shell itself.

#include <memory>
#include <span>

#include "apps/desktop/commands.hpp"

namespace zqv::desktop {

struct Desktop;
class Prefs;

// quit_app, login_item_get, login_item_set, reveal_path, quick_ask_submit,
// quick_ask_close, app_build_info, take_dropped_file.
std::span<const CommandDeclaration> app_command_list();
void register_app_commands(Desktop& desktop);

// app_prefs_get and app_prefs_set, once the preferences are loaded.
std::span<const CommandDeclaration> prefs_command_list();
void register_prefs_commands(Desktop& desktop, std::shared_ptr<Prefs> prefs);

}  // namespace zqv::desktop
