#pragma once
// Whether the user's config.toml already selects the agent's Windows
// sandbox. The key only means something to the Windows build of the agent;
// on other platforms no sandbox set-up is ever needed.

#include <filesystem>
#include <string_view>

namespace zqv::runtime::home {

// True when `[windows] sandbox` is "elevated", "unelevated" or "mxc", or
// `features.windows_sandbox` or `features.windows_sandbox_elevated` is true.
// Text that doesn't parse answers false.
bool windows_sandbox_configured(std::string_view config_text);

// Whether the Windows sandbox still has to be set up for the agent home:
// never on this platform.
bool sandbox_setup_needed(const std::filesystem::path& home);

}  // namespace zqv::runtime::home
