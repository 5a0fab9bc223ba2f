#pragma once
// The "--schedule" role: an MCP server on standard input and output whose
// follow-up tools change "followups.json" in the app folder's "schedule"
// folder, under the same lock as the desktop app.

#include <filesystem>

namespace zqv::schedule {

// Serves until the input ends (0) or reading or writing fails (1).
int serve_schedule_role(const std::filesystem::path& schedule_folder);

}  // namespace zqv::schedule
