/*
 * Builds the MCP table entries of the built-in tool roles from a fixed descriptor table and the
 * launch records passed in. Each write first moves a user's table of the same name aside, then
 * replaces or removes the built-in entry, carrying over the old `enabled` value unless the launch
 * sets one. The marker comment written above an entry is the only thing that tells it from a
 * user's table the next time. The document functions work in memory, and
 * rewrite_builtin_mcp_server adds the lock, the file read and the save. The skills and documents
 * helpers complete a launch record before it is written.
 */
#include "zqv-runtime/home/builtin_servers.hpp"

#include <array>
#include <cstdlib>
#include <vector>

#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/home/config_file.hpp"
#include "zqv-runtime/home/mcp_table.hpp"
#include "zqv-skills/tools.hpp"

namespace zqv::runtime::home {

namespace {

// Lists like this one hold names only: the entry's `env_vars` gets the names, never the values.
constexpr std::array<std::string_view, 2> kBusVars = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
// The web role's page renderer needs the display.
constexpr std::array<std::string_view, 13> kWebVars = {"HTTPS_PROXY",     "HTTP_PROXY",  "ALL_PROXY",
                                                       "NO_PROXY",        "https_proxy", "http_proxy",
                                                       "all_proxy",       "no_proxy",    "DBUS_SESSION_BUS_ADDRESS",
                                                       "XDG_RUNTIME_DIR", "DISPLAY",     "WAYLAND_DISPLAY",
                                                       "XAUTHORITY"};
constexpr std::array<std::string_view, 13> kMailVars = {"HTTPS_PROXY",
                                                        "HTTP_PROXY",
                                                        "ALL_PROXY",
                                                        "NO_PROXY",
                                                        "https_proxy",
                                                        "http_proxy",
                                                        "all_proxy",
                                                        "no_proxy",
                                                        "DBUS_SESSION_BUS_ADDRESS",
                                                        "XDG_RUNTIME_DIR",
                                                        "ZQV_GOOGLE_CLIENT_ID",
                                                        "ZQV_GOOGLE_CLIENT_SECRET",
                                                        "ZQV_MICROSOFT_CLIENT_ID"};
// A loopback search and page origin; a loopback SMTP port for loopback accounts.
constexpr std::array<std::string_view, 1> kWebTestVars = {"ZQV_TEST_WEB_ORIGIN"};
constexpr std::array<std::string_view, 1> kMailTestVars = {"ZQV_TEST_SMTP_ORIGIN"};
// A loopback add-on service whose packs the skills role may load.
constexpr std::array<std::string_view, 2> kSkillsTestVars = {"ZQV_TEST_ADDONS_URL", "ZQV_TEST_ADDONS_KEY"};

// Fields follow BuiltinServer: name, comment line, approval mode, tool timeout in seconds, passed
// variables, user switch, test variables. Each comment line must contain kBuiltinMarker, or the
// next write would take the entry for a user's and move it aside. The spans point at the constant
// arrays above, which live as long as the process.
const std::array<BuiltinServer, 6> kServers = {{
    {"documents",
     "# Marrowby built-in, the document reader: rewritten on every launch.",
     "auto",
     std::nullopt,
     {},
     true,
     {}},
    {"skills",
     "# Marrowby built-in, the skills from the Marketplace: rewritten on every launch.",
     "auto",
     std::nullopt,
     {},
     false,
     kSkillsTestVars},
    {"media", "# Marrowby built-in, the image tool: rewritten on every launch.", "approve", 300, kBusVars, false, {}},
    {"web", "# Marrowby built-in, the web tool: rewritten on every launch.", "approve", 90, kWebVars, true,
     kWebTestVars},
    {"schedule",
     "# Marrowby built-in, the follow-ups tool: rewritten on every launch.",
     "approve",
     std::nullopt,
     {},
     false,
     {}},
    {"mail", "# Marrowby built-in, the mail tool: rewritten on every launch.", "approve", 420, kMailVars, false,
     kMailTestVars},
}};

// Searches the whole comment block above the header, so lines a user added around the marker don't
// matter. A table without a stored prefix counts as the user's.
bool carries_marker(const toml::Table& table) {
  const std::optional<std::string_view> prefix = table.decor().prefix();
  return prefix && prefix->find(kBuiltinMarker) != std::string_view::npos;
}

// A user's own table under a built-in name moves to the first free
// "name-N" (N from 2), at the end of the table, comments and all.
void move_user_entry_aside(toml::Document& document, std::string_view name) {
  toml::Item* servers_item = document.root().get("mcp_servers");
  toml::Table* servers = servers_item ? servers_item->as_table() : nullptr;
  if (!servers) return;
  const toml::Item* entry = servers->get(name);
  // Only a table without the marker moves. A missing entry, a value that isn't a table and an
  // entry written here stay where they are.
  if (!entry || !entry->as_table() || carries_marker(*entry->as_table())) return;
  std::string free_name;
  // Ends because the table is finite. With "web-2" already taken, a user's "web" becomes "web-3".
  for (unsigned n = 2;; ++n) {
    free_name = std::string(name) + "-" + std::to_string(n);
    if (!servers->contains(free_name)) break;
  }
  // The entry was found above and nothing has changed the table since, so the removed item is
  // there to move.
  std::optional<toml::Item> moved = servers->remove(name);
  servers->insert(free_name, std::move(*moved));
}

toml::Array string_array(auto&& texts) {
  toml::Array array;
  for (const auto& text : texts) array.push(toml::Value(std::string_view(text)));
  return array;
}

// The descriptor's variables, then the test seams this process was started with.
std::vector<std::string_view> passed_variables(const BuiltinServer& server) {
  // Starts with the variables that are passed in every case. A test variable set to an empty text
  // still counts as present, since only a null from getenv leaves it out. The name is copied into
  // a string because getenv needs a terminated one.
  std::vector<std::string_view> names(server.env_vars.begin(), server.env_vars.end());
  for (std::string_view name : server.test_vars)
    if (std::getenv(std::string(name).c_str()) != nullptr) names.push_back(name);
  return names;
}

// Builds the table from nothing, so keys of the old entry other than `enabled` don't survive
// unless they are set again here. Empty arguments, environment and variable lists, and a missing
// tool timeout, leave their keys out.
toml::Table builtin_entry(const BuiltinServer& server, const McpLaunch& launch, bool kept_choice) {
  toml::Table table;
  // The first line break leaves a blank line before the comment, and the last one puts the table
  // header on its own line.
  table.decor().set_prefix("\n" + std::string(server.comment_line) + "\n");
  table.insert("command", text::path_text(launch.command));
  if (!launch.args.empty()) table.insert("args", string_array(launch.args));
  if (!launch.env.empty()) {
    toml::InlineTable env;
    for (const auto& [name, value] : launch.env) env.insert(name, value);
    table.insert("env", env);
  }
  // The launch's own value wins: with `enabled` set to false there, a kept choice of true is
  // written as false.
  table.insert("enabled", launch.enabled.value_or(kept_choice));
  table.insert("default_tools_approval_mode", server.default_tools_approval_mode);
  table.insert("startup_timeout_sec", kBuiltinStartupSeconds);
  if (server.tool_timeout_sec) table.insert("tool_timeout_sec", *server.tool_timeout_sec);
  if (const auto names = passed_variables(server); !names.empty()) table.insert("env_vars", string_array(names));
  return table;
}

}  // namespace

std::span<const BuiltinServer> builtin_servers() { return kServers; }

// Running this again moves nothing more, because a moved table no longer sits under a built-in
// name.
void move_user_entries_aside(toml::Document& document) {
  for (const BuiltinServer& server : kServers) move_user_entry_aside(document, server.name);
}

// The pointer leads into the constant descriptor table and stays valid for the life of the
// process. Null means the name isn't built in.
const BuiltinServer* builtin_server_by_name(std::string_view name) {
  for (const BuiltinServer& server : kServers)
    if (server.name == name) return &server;
  return nullptr;
}

void write_builtin_mcp_server(toml::Document& document, const BuiltinServer& server, const McpLaunch* launch) {
  // Must come before both the removal and the insert below, which go by name alone and would
  // otherwise drop the user's table.
  move_user_entry_aside(document, server.name);
  if (!launch) {
    toml::Item* servers_item = document.root().get("mcp_servers");
    if (toml::Table* servers = servers_item ? servers_item->as_table() : nullptr) servers->remove(server.name);
    return;
  }
  toml::Table* servers = mcp_servers_table(document);
  if (!servers) return;  // the user's value of another kind stays as it is
  // A first write, or an old `enabled` that isn't a boolean, leaves the role switched on.
  bool kept_choice = true;
  const toml::Item* old_entry = servers->get(server.name);
  if (const toml::Item* enabled = old_entry ? old_entry->get("enabled") : nullptr; enabled && enabled->as_bool())
    kept_choice = *enabled->as_bool();
  toml::Table entry = builtin_entry(server, *launch, kept_choice);
  // An entry that already ends its comment with this line keeps the lines
  // above it as they are: the blank line before the first table of a file
  // is read as the file's own, and would otherwise be added again.
  if (const toml::Table* old_table = old_entry ? old_entry->as_table() : nullptr) {
    // The old prefix is read before the insert below replaces the table it belongs to. Both line
    // endings are tried, so a file saved with CRLF is recognised too. Without this match the fresh
    // prefix from builtin_entry is used, which is how a changed comment line gets in.
    const std::optional<std::string_view> prefix = old_table->decor().prefix();
    const std::string line(server.comment_line);
    if (prefix && (prefix->ends_with(line + "\n") || prefix->ends_with(line + "\r\n")))
      entry.decor().set_prefix_trivia(old_table->decor().prefix_trivia());
  }
  // Written with its own header even where the user wrote the table as
  // dotted keys: the marker comment above the header is what tells our
  // entry from the user's on the next launch.
  if (toml::Table* written = servers->insert(server.name, std::move(entry)).as_table()) written->set_dotted(false);
}

void write_builtin_mcp_servers(toml::Document& document, const std::map<std::string, McpLaunch>& launches) {
  for (const BuiltinServer& server : kServers) {
    // A descriptor without a record loses its entry, and a record under a name that isn't built in
    // is ignored.
    const auto found = launches.find(std::string(server.name));
    write_builtin_mcp_server(document, server, found == launches.end() ? nullptr : &found->second);
  }
}

Result<bool> rewrite_builtin_mcp_server(const std::filesystem::path& home, std::string_view name,
                                        const std::optional<McpLaunch>& launch) {
  const BuiltinServer* server = builtin_server_by_name(name);
  if (!server) return fail(Problem("mcpUnknown").with_str_param("name", name).into_error());
  // Held until the return, so the read, the comparison and the save are one step to other holders.
  // The caller must not hold it already.
  auto lock = config_lock();
  ZQV_TRY(toml::Document document, read_agent_config(home));
  const std::string before = document.to_string();
  write_builtin_mcp_server(document, *server, launch ? &*launch : nullptr);
  // Compares the printed text, so a rewrite that ends in the same text leaves the file alone and
  // reports no change.
  if (document.to_string() == before) return false;
  ZQV_CHECK(save_agent_config(home, document));
  return true;
}

}  // namespace zqv::runtime::home

namespace zqv::runtime::home {

McpLaunch skills_launch(McpLaunch launch, const std::filesystem::path& index_path) {
  // An index that can't be read counts as an empty one instead of failing the launch.
  const json::Value tools = skills::build_skill_tools(skills::read_index(index_path).value_or(skills::Index{}));
  launch.env.emplace_back("ZQV_SKILLS_INDEX", text::path_text(index_path));
  launch.env.emplace_back("ZQV_SKILLS_REV", skills::skills_revision(tools));
  // Always set, so builtin_entry takes this value over the user's earlier choice.
  launch.enabled = !tools.empty();
  return launch;
}

McpLaunch documents_launch(McpLaunch launch, const std::optional<std::filesystem::path>& configured,
                           const std::optional<std::filesystem::path>& resources) {
  std::optional<std::filesystem::path> base = configured;
  // The resources folder is tried only when nothing is configured. A configured path that holds no
  // library doesn't fall back to it.
  if (!base && resources) base = *resources / "docs";
  if (!base) return launch;
  std::error_code ec;
  // A folder "/opt/x/docs" gives "/opt/x/docs/libpdfium.so", and any other path is taken as the
  // library itself. With the error code passed in, a missing path answers false instead of
  // throwing, and the launch returns without the variable.
  const std::filesystem::path candidate = std::filesystem::is_directory(*base, ec) ? *base / "libpdfium.so" : *base;
  if (std::filesystem::is_regular_file(candidate, ec))
    launch.env.emplace_back("ZQV_PDFIUM", text::path_text(candidate));
  return launch;
}

}  // namespace zqv::runtime::home
