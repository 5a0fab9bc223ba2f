#pragma once
// The interface language the page shows, recorded from every call that
// carries it and kept for the next start in "ui-lang" in the app data folder,
// so the tray, dialogs and notifications speak it from the start.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::desktop {

struct Desktop;

// The saved tag, when the file holds one of the catalogs' languages.
std::optional<std::string> load_ui_language(const std::filesystem::path& data_dir);
Result<void> save_ui_language(const std::filesystem::path& data_dir, std::string_view tag);

// The saved language, when there is one, into the shared cell (the tray takes
// the cell's language when its icon is made); the cell's language to the
// web view.
void restore_ui_language(Desktop& d, const std::filesystem::path& data_dir);

// Gives the tag to the tray and the shared cell at once; a new catalog
// language also to the web view, and saved for the next start (on the
// blocking pool). Any thread.
void record_ui_language(Desktop& d, std::string tag);

}  // namespace zqv::desktop
