#pragma once
// The MCP servers that the agent's own plugins bring, read from the plugin
// cache in the agent home (plugins/cache/MARKETPLACE/NAME/VERSION). The
// program never installs or starts plugins; it only needs their server
// names so that the tool-approval setting reaches those servers too.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zqv::runtime::home {

// The server names one installed version declares; none when its server
// list can't be read. The manifest's "mcpServers" may name the list file
// inside the version folder; a path that is absolute or climbs out with
// ".." is refused in favour of ".mcp.json".
std::optional<std::vector<std::string>> plugin_folder_server_names(const std::filesystem::path& version_folder);

// For a plugin key NAME@MARKETPLACE: the key with the server names of every
// cached version, sorted by bytes without repeats; none when there are none
// or the key's halves aren't plain folder names. Never fails.
std::optional<std::pair<std::string, std::vector<std::string>>> plugin_server_names(const std::filesystem::path& home,
                                                                                    std::string_view key);

}  // namespace zqv::runtime::home
