#pragma once
// A role's read-only view of the app's "settings.json": the whole file as one
// JSON object, read afresh by each call. Anything that goes wrong (no file,
// unreadable, not JSON, not an object) gives the empty object, so the role
// goes on with its defaults.

#include <filesystem>

#include "zqv-core/json/value.hpp"

namespace zqv::mcp {

json::Value read_settings_view(const std::filesystem::path& app_folder);

}  // namespace zqv::mcp
