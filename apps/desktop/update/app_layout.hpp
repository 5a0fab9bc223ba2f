#pragma once
// The installed app as found on disk around this process's program, and the
// way back to the version before when the current one can't start (see
// install_plan.hpp for the layout).

#include <filesystem>
#include <optional>

#include "apps/desktop/update/install_plan.hpp"
#include "zqv-core/base/result.hpp"

namespace zqv::update {

// The app around `program` (the file that runs, links resolved).
InstalledApp installed_app_for(const std::filesystem::path& program, AppFiles files);

// When the version of `program` can't start: points the launch path back at
// the version named by "<program>.previous" and removes that record, so that
// a version before which can't start either never sends the app back and
// forth. Answers the launch path to run, or nothing when there is no version
// to go back to (a flat app, no record, or the launch path not this program's).
Result<std::optional<std::filesystem::path>> go_back_to_previous_version(const std::filesystem::path& program);

}  // namespace zqv::update
