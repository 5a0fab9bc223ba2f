#pragma once
// The app's own preferences, "app-prefs.json" in the app data folder: read
// once at set-up, kept in memory, written whole after each change.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::desktop {

struct AppPrefs {
  bool keep_running = true;  // closing the main window only hides it
  bool quick_ask_enabled = true;
  std::string quick_ask_shortcut = "CommandOrControl+Shift+Space";
  bool auto_update = true;
  bool login_offered = false;  // the user was asked about starting at sign-in
  std::string install_id;      // 48 lowercase hex digits once generated

  bool operator==(const AppPrefs&) const = default;
};

// Every member may be left out and takes its default; written in this order.
inline json::Fields<AppPrefs> describe(json::Tag<AppPrefs>) {
  return json::Fields<AppPrefs>("AppPrefs")
      .def("keepRunning", &AppPrefs::keep_running)
      .def("quickAskEnabled", &AppPrefs::quick_ask_enabled)
      .def("quickAskShortcut", &AppPrefs::quick_ask_shortcut, json::holds(json::TextKind::name))
      .def("autoUpdate", &AppPrefs::auto_update)
      .def("loginOffered", &AppPrefs::login_offered)
      .def("installId", &AppPrefs::install_id, json::holds(json::TextKind::id));
}

// The file's text: two-space indented, every member, no final line break.
std::string app_prefs_file_text(const AppPrefs& prefs);
// Compact JSON, the reply of the preference commands.
std::string app_prefs_to_json(const AppPrefs& prefs);

// Reads the file's bytes: one object (or array) of the six members, each
// optional with its default; a wrong type or a repeated member refuses all.
Result<AppPrefs> parse_app_prefs(std::string_view bytes);
// The same rules for a value the front end sent, its failures in the page's words.
Result<AppPrefs> read_app_prefs(const json::Value& value);
// The preferences the page sent, over those held: a page that never saw the
// install id keeps the held one, and one of the page's own making is taken
// only in the app's form (update::is_install_id), since it decides the
// rollout bucket; "badRequest" otherwise.
Result<AppPrefs> prefs_from_page(AppPrefs next, const AppPrefs& held);

// 24 random bytes as 48 lowercase hex digits.
std::string new_install_id();

class Prefs {
 public:
  // Reads "app-prefs.json" in `folder`. A missing or damaged file gives the
  // defaults; without an install id one is made and the file written at once.
  static Result<std::shared_ptr<Prefs>> load(const std::filesystem::path& folder);

  AppPrefs get() const;
  // Writes the file whole; the record in memory changes only once the new
  // file is in place.
  Result<void> save(const AppPrefs& next);

  const std::filesystem::path& file() const { return file_; }

 private:
  Prefs(std::filesystem::path file, AppPrefs prefs) : file_(std::move(file)), prefs_(std::move(prefs)) {}

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  AppPrefs prefs_;
};

}  // namespace zqv::desktop
