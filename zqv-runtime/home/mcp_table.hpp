#pragma once
// The agent's MCP server table (`[mcp_servers]` of config.toml): the rows
// the settings page lists, the user's own servers and the Marketplace's,
// switching, per-tool approvals, OAuth client data, and the approval mode
// that the user's tool-approval setting implies.
//
// Every writer holds the config lock from before its read until after its
// save, and takes it only after the checks that need no file. A refusal
// leaves the file untouched.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/toml/document.hpp"
#include "zqv-records/settings/tool_servers.hpp"

namespace zqv::runtime::home {

// `[mcp_servers]`, inserted as an implicit table (no header line of its
// own) when absent; null when the key holds anything but a standard table,
// which the writers then refuse to touch.
toml::Table* mcp_servers_table(toml::Document& document);

// The rows of the settings page: the user-switchable built-ins first, then
// the other entries in file order. The other built-ins are never listed.
Result<std::vector<McpServerView>> read_mcp_servers(const std::filesystem::path& home);
Result<std::optional<McpServerView>> find_mcp_server(const std::filesystem::path& home, std::string_view name);
// Switched-on entries other than "schedule" and "documents", in file order.
Result<std::vector<McpServerView>> list_enabled_mcp_servers(const std::filesystem::path& home);

// "mcpBuiltin" for a built-in name, "mcpFromMarketplace" for a "zq-" name.
Result<void> check_user_editable_server(std::string_view name);

// The user guard, then write_mcp_server: the save of the settings page.
Result<void> save_user_mcp_server(const std::filesystem::path& home, const McpServerInput& input,
                                  std::string_view approval_mode);
// Writes a user or Marketplace server, keeping what the stored entry holds
// beyond the keys written here (tools, enabled_tools, oauth, comments).
Result<void> write_mcp_server(const std::filesystem::path& home, const McpServerInput& input,
                              std::string_view approval_mode);
Result<void> remove_mcp_server(const std::filesystem::path& home, std::string_view name);
Result<void> set_mcp_server_enabled(const std::filesystem::path& home, std::string_view name, bool enabled);
// An add-on server's tool lists: the only tools offered (none: all), and
// those whose every call asks.
Result<void> set_mcp_tool_approval(const std::filesystem::path& home, std::string_view name,
                                   const std::vector<std::string>& enabled_tools,
                                   const std::vector<std::string>& prompt_tools);
// One tool's mode: "approve", "prompt", or "auto" (the server's default).
Result<void> set_mcp_tool_mode(const std::filesystem::path& home, std::string_view name, std::string_view tool,
                               std::string_view mode);

struct McpOAuth {
  std::string client_id;
  std::uint16_t callback_port = 0;
  friend bool operator==(const McpOAuth&, const McpOAuth&) = default;
};
Result<void> set_mcp_server_oauth(const std::filesystem::path& home, std::string_view name, const McpOAuth& oauth);
// None when the entry has no well-formed `oauth` or the file can't be read.
std::optional<McpOAuth> read_mcp_server_oauth(const std::filesystem::path& home, std::string_view name);
Result<void> clear_mcp_server_oauth(const std::filesystem::path& home, std::string_view name);

// The mode of the tool-approval setting for every server the user, the
// Marketplace or a plugin brought, and for the mail built-in; one save.
Result<void> set_tools_approval_mode(const std::filesystem::path& home, std::string_view mode);

// The three steps of set_tools_approval_mode on a document, for callers
// that already hold the lock.
void set_user_servers_default_approval(toml::Document& document, std::string_view mode);
void set_mail_default_approval(toml::Document& document, std::string_view mode);

// Gives each server the user or the Marketplace brought that names no
// start-up time of its own `kUserStartupSeconds`: the agent's own default
// and the wait of a turn are as long as a built-in role needs.
void set_user_servers_startup_timeout(toml::Document& document);
void set_plugin_servers_default_approval(const std::filesystem::path& home, toml::Document& document,
                                         std::string_view mode);

// Whether the user must confirm before `input` is saved over `stored`: a
// server is switched on only with the exact program, arguments, address and
// environment the user agreed to.
bool mcp_save_needs_confirmation(const std::optional<McpServerView>& stored, const McpServerInput& input);

// Whether switching a server on must be confirmed: a server saved while
// off was never agreed to, so switching it on asks just as saving it on
// would. Switching off, and switching a built-in, never ask.
bool mcp_enable_needs_confirmation(const std::optional<McpServerView>& stored, bool enabled);

// What the confirmation shows: the url, or the command and its arguments
// joined by single spaces.
std::string command_line_text(const Transport& transport);

bool is_marketplace_server_name(std::string_view name);

}  // namespace zqv::runtime::home
