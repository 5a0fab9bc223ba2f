#pragma once
// The entries of the six tool roles of this executable in the agent's MCP
// server table. Each is rebuilt whole on every launch from a fixed
// descriptor and the launch record the desktop made for the role; only the
// user's `enabled` choice outlives a launch.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/toml/document.hpp"
#include "zqv-runtime/home/agent_home.hpp"

namespace zqv::runtime::home {

// The comment above every entry written here begins with this; an entry of
// a built-in name without it is the user's own.
inline constexpr std::string_view kBuiltinMarker = "# Marrowby built-in";

// How long the agent gives a built-in role to start (its handshake and tool
// list) before it gives up on it, written into each entry rather than left
// to the agent's default, which is the agent's to change. The roles of an
// AddressSanitizer build took up to 2.4 s on four busy cores.
inline constexpr std::int64_t kBuiltinStartupSeconds = 30;

// The start-up time written into an entry of a person's own server that
// names none (`startup_timeout_sec` or `startup_timeout_ms`): a server that
// never answers holds a turn no longer than ten seconds. The agent spends up
// to one and a half times this on such a server: half on its `server/discover`
// probe, then the whole of it on a fresh start that asks `initialize`.
inline constexpr std::int64_t kUserStartupSeconds = 6;

struct BuiltinServer {
  std::string_view name;
  std::string_view comment_line;
  std::string_view default_tools_approval_mode;  // "auto" or "approve"
  std::optional<std::int64_t> tool_timeout_sec;
  std::span<const std::string_view> env_vars;  // passed through from the agent's environment
  bool user_switchable = false;                // listed to the user, who may switch it
  // Test seams (a loopback origin the role accepts only as
  // http://127.0.0.1:PORT, and logs): passed through too, but only while the
  // app itself was started with them, so no one else's config names them.
  std::span<const std::string_view> test_vars = {};
};

// The six descriptors in the order their entries are written: documents,
// skills, media, web, schedule, mail.
std::span<const BuiltinServer> builtin_servers();

// Exact, case-sensitive.
const BuiltinServer* builtin_server_by_name(std::string_view name);

// Moves the user's own entries under the six built-in names aside, to
// "name-2", "name-3"... at the end of the table, comments and all.
void move_user_entries_aside(toml::Document& document);

// Moves a user's entry of the descriptor's name aside (to "name-2", "name-3"
// ...), then writes the entry from `launch`, or removes it when there is none.
void write_builtin_mcp_server(toml::Document& document, const BuiltinServer& server, const McpLaunch* launch);

// Every descriptor in order, with its record from `launches` or none.
void write_builtin_mcp_servers(toml::Document& document, const std::map<std::string, McpLaunch>& launches);

// Rewrites one entry under the config lock. True when config.toml changed;
// "mcpUnknown" for a name that isn't built in.
Result<bool> rewrite_builtin_mcp_server(const std::filesystem::path& home, std::string_view name,
                                        const std::optional<McpLaunch>& launch);

}  // namespace zqv::runtime::home

namespace zqv::runtime::home {

// The skills role's launch with the index it reads ("ZQV_SKILLS_INDEX"), a
// revision of the tools it will offer for that index ("ZQV_SKILLS_REV", so
// the agent's configuration changes when the offered skills do), and switched
// on exactly when it offers tools.
McpLaunch skills_launch(McpLaunch launch, const std::filesystem::path& index_path);

// The documents role's launch with the PDFium library it should load
// ("ZQV_PDFIUM"), only when one is found: `configured` (the variable's value)
// or else "docs" in the resources folder, each a folder holding libpdfium.so
// or the library file itself. Without one the role reads PDFs with its
// built-in engine, so nothing is logged.
McpLaunch documents_launch(McpLaunch launch, const std::optional<std::filesystem::path>& configured,
                           const std::optional<std::filesystem::path>& resources);

}  // namespace zqv::runtime::home
