#pragma once
// How a new version of the whole app (the program and its modules) is put in
// place so that a crash at any moment leaves one whole version to start.
//
// The app folder holds the launch path, "<app>/quorlin", which the user, the
// autostart entry and the agent's configuration start. Before the first
// update the program and its modules sit in the app folder itself ("flat").
// Each update unpacks the new version into "<app>/versions/<version>/", keeps
// the running version whole as a version folder too, and then turns the
// launch path into a link to the new program with one rename: until that
// rename the launch path starts the old version, after it the new one. A
// program loads its modules from its own folder, so a running version never
// sees another's. "<app>/quorlin.previous" names the version before, for the
// way back when the new one can't start.
//
// This file is the plan alone, pure; apps/desktop/update/io/install.* runs it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::update {

// The app's files: the program (the launch path's name) and the modules that
// must sit beside it. Every version folder holds exactly these.
struct AppFiles {
  std::string program;               // "quorlin"
  std::vector<std::string> modules;  // "libquorlin-window.so", "libquorlin-documents.so"
  std::vector<std::string> all() const;
};

// The installed app as the install finds it.
struct InstalledApp {
  std::filesystem::path folder;  // the app folder, which holds the launch path
  AppFiles files;
  // The running version's folder name inside "versions"; none for a flat app.
  std::optional<std::string> running_folder;

  std::filesystem::path launch_path() const { return folder / files.program; }
  std::filesystem::path previous_link() const;  // "<app>/quorlin.previous"
  std::filesystem::path versions() const;       // "<app>/versions"
};

// One step of an install. Steps before the switch must succeed; a failing
// one ends the install with the old version whole. Tidy steps come after the
// switch and their failures are ignored.
struct InstallStep {
  enum class Kind {
    make_folder,   // `path` and its parents
    remove,        // `path` and everything in it; nothing there is fine
    unpack,        // the package's files into the new folder `path`, each on the device
    keep_running,  // the flat app's files (in `from`), linked or copied, into the new folder `path`
    rename,        // `from` to `path`
    sync,          // the folder `path`'s entries to the device
    link,          // `path` becomes a link to `target` (relative to its folder), in one rename
    prune,         // every entry of the folder `path` except `keep`
  };
  Kind kind = Kind::make_folder;
  std::filesystem::path path;
  std::filesystem::path from;     // rename, keep_running
  std::filesystem::path target;   // link
  std::vector<std::string> keep;  // prune
  bool tidy = false;
  bool switches = false;  // the one step that makes the new version the app's
};

// The steps that install `new_version` over the app, the running version
// being `running_version`. Fails when a version can't name a folder or the
// new version is the running version's folder.
Result<std::vector<InstallStep>> plan_install(const InstalledApp& app, std::string_view running_version,
                                              std::string_view new_version);

}  // namespace zqv::update
