#pragma once
// The small commands that belong to the desktop shell itself.

namespace zqv::desktop {

struct Desktop;

// quit_app, app_prefs_get, app_prefs_set, login_item_get, login_item_set,
// reveal_path, quick_ask_submit, quick_ask_close, app_build_info,
// take_dropped_file.
void register_app_commands(Desktop& desktop);

}  // namespace zqv::desktop
