/*
 * Reads and edits the `mcp_servers` part of the agent's config.toml. The functions that change the
 * file by its home take the config lock, parse the whole document, edit it in memory and save it
 * as their last step, so an error on the way returns without saving. The setters that are handed a
 * document neither lock nor save: `merge_managed_keys` and `set_tools_approval_mode` run several
 * of them on one document. Readers turn entries into `McpServerView` rows, which carry the names
 * of environment variables but not their values, and the confirmation checks at the end compare
 * such a row with what is about to be stored.
 */
#include "zqv-runtime/home/mcp_table.hpp"

#include <algorithm>
#include <map>

#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/home/builtin_servers.hpp"
#include "zqv-runtime/home/config_file.hpp"
#include "zqv-runtime/home/detail/patterns.hpp"
#include "zqv-runtime/home/detail/plugins.hpp"
#include "zqv-runtime/home/detail/toml_members.hpp"

namespace zqv::runtime::home {

namespace stdfs = std::filesystem;

namespace {

Error named_problem(std::string_view code, std::string_view name) {
  return Problem(code).with_str_param("name", name).into_error();
}

// Null when the key is absent and also when its value is not a standard table, so callers treat
// both as "no servers".
const toml::Table* servers_of(const toml::Document& document) {
  const toml::Item* servers = document.root().get("mcp_servers");
  return servers ? servers->as_table() : nullptr;
}

toml::Table* servers_of(toml::Document& document) {
  toml::Item* servers = document.root().get("mcp_servers");
  return servers ? servers->as_table() : nullptr;
}

// The standard table of a server, or "mcpUnknown".
Result<toml::Table*> entry_table(toml::Document& document, std::string_view name) {
  // A missing `mcp_servers`, a missing entry and an entry that is not a standard table all end in
  // the same error.
  toml::Table* servers = servers_of(document);
  toml::Item* entry = servers ? servers->get(name) : nullptr;
  if (toml::Table* table = entry ? entry->as_table() : nullptr) return table;
  return fail(named_problem("mcpUnknown", name));
}

// False for a name that is not built in, so callers pair it with `is_builtin_server` to tell a
// fixed built-in from a person's own server.
bool is_user_switchable_builtin(std::string_view name) {
  const BuiltinServer* server = builtin_server_by_name(name);
  return server && server->user_switchable;
}

// Reads leniently: a key of an unexpected kind is skipped and the view's default stands, so one
// odd value doesn't hide the whole server.
McpServerView view_of(std::string_view name, const toml::Table& entry) {
  McpServerView view;
  view.name = std::string(name);
  // A string `url` decides the transport: an entry holding both `url` and `command` is shown as
  // HTTP. This is why `write_mcp_server` removes the keys of the other transport.
  if (const toml::Item* url = entry.get("url"); url && url->as_string()) {
    view.transport = HttpTransport{*url->as_string()};
  } else {
    StdioTransport stdio;
    if (const toml::Item* command = entry.get("command"); command && command->as_string())
      stdio.command = *command->as_string();
    // Arguments that are not strings are dropped, so the view's list can be shorter than the
    // file's array.
    if (const toml::Item* args = entry.get("args"); args && args->as_array())
      for (const toml::Value& arg : *args->as_array())
        if (const std::string* text = arg.as_string()) stdio.args.push_back(*text);
    view.transport = std::move(stdio);
  }
  // Only the names leave the file here; a save that names a variable without a value relies on
  // `write_mcp_server` to find the stored one.
  if (const toml::Item* env = entry.get("env"); env && env->as_table_like())
    view.env_keys = env->as_table_like()->keys();
  if (const toml::Item* enabled = entry.get("enabled"); enabled && enabled->as_bool())
    view.enabled = *enabled->as_bool();
  if (const toml::Item* tools = entry.get("tools"); tools && tools->as_table_like())
    for (const toml::Entry& tool : *tools->as_table_like())
      if (auto member = approval_mode_member(tool.key().name(), tool.value()))
        view.tool_approvals.insert(std::move(*member));
  view.builtin = is_builtin_server(name);
  view.marketplace = is_marketplace_server(name);
  return view;
}

// A `tools` table (inserted as an implicit table when absent), or an error
// for a value of another kind, which the writers don't overwrite.
Result<toml::TableLike*> tools_table(toml::Table& entry, std::string_view name) {
  toml::TableLike* tools = entry.get_or_insert("tools", toml::Table::implicit_table()).as_table_like();
  if (!tools) return fail("config.toml: the tools of MCP server " + std::string(name) + " are not a table");
  return tools;
}

// Either spelling of the timeout counts as already set, so a person's own value is kept and a
// second pass changes nothing.
void give_startup_timeout(toml::TableLike& entry) {
  if (!entry.contains("startup_timeout_sec") && !entry.contains("startup_timeout_ms"))
    entry.insert("startup_timeout_sec", kUserStartupSeconds);
}

// All three are accepted as input, but `set_mcp_tool_mode` stores "auto" as the absence of
// `approval_mode`.
bool valid_mode(std::string_view mode) { return mode == "approve" || mode == "prompt" || mode == "auto"; }

// The kinds are compared first because `std::get` throws on the alternative a variant doesn't
// hold. Arguments count in order, and the environment is left to the caller.
bool same_transport_target(const Transport& stored, const Transport& input) {
  if (stored.index() != input.index()) return false;
  if (const auto* http = std::get_if<HttpTransport>(&input)) return std::get<HttpTransport>(stored).url == http->url;
  const auto& a = std::get<StdioTransport>(stored);
  const auto& b = std::get<StdioTransport>(input);
  return a.command == b.command && a.args == b.args;
}

}  // namespace

// Unlike `servers_of`, this creates the table when it is absent; null then means the key holds a
// value of another kind, which is left alone.
toml::Table* mcp_servers_table(toml::Document& document) {
  return document.root().get_or_insert("mcp_servers", toml::Table::implicit_table()).as_table();
}

Result<std::vector<McpServerView>> read_mcp_servers(const stdfs::path& home) {
  ZQV_TRY(const toml::Document document, read_agent_config(home, ConfigUse::list));
  std::vector<McpServerView> rows;
  const toml::Table* servers = servers_of(document);
  if (!servers) return rows;
  for (const toml::Entry& entry : *servers) {
    const std::string& name = entry.key().name();
    // Built-ins the person can't switch are hidden from the list, and so from `find_mcp_server` as
    // well.
    if (is_builtin_server(name) && !is_user_switchable_builtin(name)) continue;
    if (const toml::Table* table = entry.value().as_table()) rows.push_back(view_of(name, *table));
  }
  // Built-ins come first, and the stable partition keeps the file's order within both groups:
  // notes, web, alpha becomes web, notes, alpha.
  std::stable_partition(rows.begin(), rows.end(), [](const McpServerView& row) { return row.builtin; });
  return rows;
}

// An empty optional is a success that means "not listed"; an error means the config itself
// couldn't be read.
Result<std::optional<McpServerView>> find_mcp_server(const stdfs::path& home, std::string_view name) {
  ZQV_TRY(std::vector<McpServerView> rows, read_mcp_servers(home));
  for (McpServerView& row : rows)
    if (row.name == name) return std::optional<McpServerView>(std::move(row));
  return std::optional<McpServerView>();
}

Result<std::vector<McpServerView>> list_enabled_mcp_servers(const stdfs::path& home) {
  ZQV_TRY(const toml::Document document, read_agent_config(home, ConfigUse::list));
  std::vector<McpServerView> rows;
  const toml::Table* servers = servers_of(document);
  if (!servers) return rows;
  for (const toml::Entry& entry : *servers) {
    const std::string& name = entry.key().name();
    // Here built-ins other than these two are listed even when the person can't switch them,
    // unlike in `read_mcp_servers`, and the rows stay in the file's order.
    if (name == "schedule" || name == "documents" || !is_mcp_server_name(name)) continue;
    const toml::Table* table = entry.value().as_table();
    if (!table) continue;
    McpServerView view = view_of(name, *table);
    if (view.enabled) rows.push_back(std::move(view));
  }
  return rows;
}

Result<void> check_user_editable_server(std::string_view name) {
  if (is_builtin_server(name)) return fail(named_problem("mcpBuiltin", name));
  if (is_marketplace_server(name)) return fail(named_problem("mcpFromMarketplace", name));
  return {};
}

// The marketplace check is made only on this path; `write_mcp_server` refuses built-in names but
// accepts marketplace ones.
Result<void> save_user_mcp_server(const stdfs::path& home, const McpServerInput& input,
                                  std::string_view approval_mode) {
  ZQV_CHECK(check_user_editable_server(input.name));
  return write_mcp_server(home, input, approval_mode);
}

Result<void> write_mcp_server(const stdfs::path& home, const McpServerInput& input, std::string_view approval_mode) {
  if (!is_mcp_server_name(input.name)) return fail(named_problem("mcpBadName", input.name));
  if (is_builtin_server(input.name)) return fail(named_problem("mcpBuiltin", input.name));
  if (const auto* http = std::get_if<HttpTransport>(&input.transport)) {
    if (!http->url.starts_with("https://") && !http->url.starts_with("http://"))
      return fail(Problem("mcpBadUrl").with_str_param("url", http->url).into_error());
  } else if (text::trim(std::get<StdioTransport>(input.transport).command).empty()) {
    return fail(Problem("mcpNoCommand").into_error());
  }

  // Taken before the read and held until the save, so that another writer using the lock can't
  // change the file in between and have its edit overwritten.
  auto lock = config_lock();
  ZQV_TRY(toml::Document document, read_agent_config(home));
  toml::Table* servers = mcp_servers_table(document);
  if (!servers) return fail("config.toml: mcp_servers is not a table");

  const toml::Item* stored = servers->get(input.name);
  // A copy is edited and put back at the end. An entry of another kind can't be edited this way
  // and is replaced by a new table.
  toml::Table entry = stored && stored->as_table() ? *stored->as_table() : toml::Table();

  // Assigned in place, so keys the entry already had keep their lines.
  if (const auto* http = std::get_if<HttpTransport>(&input.transport)) {
    entry.remove("command");
    entry.remove("args");
    entry.insert("url", http->url);
  } else {
    const auto& stdio = std::get<StdioTransport>(input.transport);
    // Left in place, a `url` would make `view_of` go on showing the server as HTTP.
    entry.remove("url");
    entry.insert("command", stdio.command);
    if (stdio.args.empty()) {
      entry.remove("args");
    } else {
      toml::Array args;
      for (const std::string& arg : stdio.args) args.push(arg);
      entry.insert("args", std::move(args));
    }
  }

  // A variable sent without a value keeps the stored one; the values never
  // travel to the front end and back.
  std::map<std::string, std::string> kept;
  // Collected from the old entry before `env` is replaced below.
  if (const toml::Item* env = entry.get("env"); env && env->as_table_like())
    for (const toml::Entry& variable : *env->as_table_like())
      if (auto member = string_members(variable.key().name(), variable.value())) kept.insert(std::move(*member));
  toml::InlineTable env;
  // The input's names are the complete new set. With A=1 and B=2 stored, an input of A without a
  // value and C=3 writes A=1 and C=3, and B goes. A name with neither a sent nor a stored value is
  // left out.
  for (const auto& [name, value] : input.env) {
    if (value) {
      env.insert(name, *value);
    } else if (auto found = kept.find(name); found != kept.end()) {
      env.insert(name, found->second);
    }
  }
  // An input without variables clears the stored ones; it doesn't mean "unchanged".
  if (input.env.empty()) {
    entry.remove("env");
  } else {
    entry.insert("env", std::move(env));
  }

  entry.insert("enabled", input.enabled);
  entry.insert("default_tools_approval_mode", approval_mode);
  // The copied entry may already have a timeout, which then stays.
  give_startup_timeout(entry);
  servers->insert(input.name, std::move(entry));
  return save_agent_config(home, document);
}

Result<void> remove_mcp_server(const stdfs::path& home, std::string_view name) {
  if (is_builtin_server(name)) return fail(named_problem("mcpBuiltin", name));
  auto lock = config_lock();
  ZQV_TRY(toml::Document document, read_agent_config(home));
  // Removing a name that isn't there is not an error; the document is saved all the same.
  if (toml::Table* servers = servers_of(document)) servers->remove(name);
  return save_agent_config(home, document);
}

Result<void> set_mcp_server_enabled(const stdfs::path& home, std::string_view name, bool enabled) {
  // Switching is the one edit by name that some built-ins allow; the entry stays in the table with
  // `enabled` changed, so it can be switched on again.
  if (is_builtin_server(name) && !is_user_switchable_builtin(name)) return fail(named_problem("mcpBuiltin", name));
  auto lock = config_lock();
  ZQV_TRY(toml::Document document, read_agent_config(home));
  ZQV_TRY(toml::Table * entry, entry_table(document, name));
  entry->insert("enabled", enabled);
  return save_agent_config(home, document);
}

Result<void> set_mcp_tool_approval(const stdfs::path& home, std::string_view name,
                                   const std::vector<std::string>& enabled_tools,
                                   const std::vector<std::string>& prompt_tools) {
  if (is_builtin_server(name)) return fail(named_problem("mcpBuiltin", name));
  auto lock = config_lock();
  ZQV_TRY(toml::Document document, read_agent_config(home));
  ZQV_TRY(toml::Table * entry, entry_table(document, name));
  // An empty list removes the key instead of storing an empty array.
  if (enabled_tools.empty()) {
    entry->remove("enabled_tools");
  } else {
    toml::Array tools;
    for (const std::string& tool : enabled_tools) tools.push(tool);
    entry->insert("enabled_tools", std::move(tools));
  }
  // Prompt modes are only added: a tool not named here keeps the mode it had. The check on the
  // list avoids creating a `tools` table with nothing to put in it.
  if (!prompt_tools.empty()) {
    ZQV_TRY(toml::TableLike * tools, tools_table(*entry, name));
    for (const std::string& tool : prompt_tools) {
      toml::TableLike* settings = tools->get_or_insert(tool, toml::Table()).as_table_like();
      if (!settings) return fail("config.toml: the settings of tool " + tool + " are not a table");
      settings->insert("approval_mode", "prompt");
    }
  }
  return save_agent_config(home, document);
}

Result<void> set_mcp_tool_mode(const stdfs::path& home, std::string_view name, std::string_view tool,
                               std::string_view mode) {
  if (!valid_mode(mode))
    return fail(Problem::bad_request_owned("approval mode " + text::quoted_input(mode)).into_error());
  if (is_builtin_server(name)) return fail(named_problem("mcpBuiltin", name));
  auto lock = config_lock();
  ZQV_TRY(toml::Document document, read_agent_config(home));
  ZQV_TRY(toml::Table * entry, entry_table(document, name));
  ZQV_TRY(toml::TableLike * tools, tools_table(*entry, name));
  // "auto" means no mode of the tool's own. The tool's table goes only once it is empty, so other
  // settings in it survive.
  if (mode == "auto") {
    toml::Item* settings_item = tools->get(tool);
    if (toml::TableLike* settings = settings_item ? settings_item->as_table_like() : nullptr) {
      settings->remove("approval_mode");
      if (settings->empty()) tools->remove(tool);
    }
  } else {
    toml::TableLike* settings = tools->get_or_insert(tool, toml::Table()).as_table_like();
    if (!settings) return fail("config.toml: the settings of tool " + std::string(tool) + " are not a table");
    settings->insert("approval_mode", mode);
  }
  return save_agent_config(home, document);
}

Result<void> set_mcp_server_oauth(const stdfs::path& home, std::string_view name, const McpOAuth& oauth) {
  auto lock = config_lock();
  ZQV_TRY(toml::Document document, read_agent_config(home));
  ZQV_TRY(toml::Table * entry, entry_table(document, name));
  // The old `oauth` value is replaced whole, so keys in it other than these two don't survive.
  toml::InlineTable value;
  value.insert("client_id", oauth.client_id);
  value.insert("callback_port", static_cast<std::int64_t>(oauth.callback_port));
  entry->insert("oauth", std::move(value));
  return save_agent_config(home, document);
}

// Gives nothing for an unreadable config, a missing entry or a malformed value alike; callers
// can't tell these apart.
std::optional<McpOAuth> read_mcp_server_oauth(const stdfs::path& home, std::string_view name) {
  Result<toml::Document> document = read_agent_config(home, ConfigUse::list);
  if (!document) return std::nullopt;
  const toml::Item* oauth = document->get({"mcp_servers", name, "oauth"});
  const toml::TableLike* table = oauth ? oauth->as_table_like() : nullptr;
  if (!table) return std::nullopt;
  const toml::Item* client_id = table->get("client_id");
  const toml::Item* port = table->get("callback_port");
  if (!client_id || !client_id->as_string() || !port || !port->as_integer()) return std::nullopt;
  const std::int64_t number = *port->as_integer();
  // Checked before the cast to 16 bits, where 65536 would turn into 0. A stored 0 is accepted.
  if (number < 0 || number > 65535) return std::nullopt;
  return McpOAuth{*client_id->as_string(), static_cast<std::uint16_t>(number)};
}

Result<void> clear_mcp_server_oauth(const stdfs::path& home, std::string_view name) {
  auto lock = config_lock();
  ZQV_TRY(toml::Document document, read_agent_config(home));
  ZQV_TRY(toml::Table * entry, entry_table(document, name));
  // Without an `oauth` key there is nothing to change, and the file isn't written.
  if (!entry->remove("oauth")) return {};
  return save_agent_config(home, document);
}

// User servers, the mail role and plugin servers are set by separate calls because their entries
// are found, and the mode applied, differently; one save covers all three.
Result<void> set_tools_approval_mode(const stdfs::path& home, std::string_view mode) {
  auto lock = config_lock();
  ZQV_TRY(toml::Document document, read_agent_config(home));
  set_user_servers_default_approval(document, mode);
  set_mail_default_approval(document, mode);
  set_plugin_servers_default_approval(home, document, mode);
  return save_agent_config(home, document);
}

void set_user_servers_default_approval(toml::Document& document, std::string_view mode) {
  toml::Item* servers_item = document.root().get("mcp_servers");
  // Table-like, not only standard tables, so servers written as inline tables get the mode too.
  toml::TableLike* servers = servers_item ? servers_item->as_table_like() : nullptr;
  if (!servers) return;
  for (toml::Entry& entry : *servers) {
    if (is_builtin_server(entry.key().name())) continue;
    if (toml::TableLike* table = entry.value().as_table_like()) table->insert("default_tools_approval_mode", mode);
  }
}

// A turn may wait `kBuiltinStartupSeconds` for servers still starting. This limit makes a person's
// server that never answers give up sooner instead of holding the turn that long.
void set_user_servers_startup_timeout(toml::Document& document) {
  toml::Item* servers_item = document.root().get("mcp_servers");
  toml::TableLike* servers = servers_item ? servers_item->as_table_like() : nullptr;
  if (!servers) return;
  for (toml::Entry& entry : *servers) {
    if (is_builtin_server(entry.key().name())) continue;
    if (toml::TableLike* table = entry.value().as_table_like()) give_startup_timeout(*table);
  }
}

// Does nothing while the mail entry is absent, so a merge calls it after the built-in servers are
// written. Only "prompt" is passed on: both "approve" and "auto" become "approve".
void set_mail_default_approval(toml::Document& document, std::string_view mode) {
  toml::Item* mail = document.get({"mcp_servers", "mail"});
  if (toml::TableLike* table = mail ? mail->as_table_like() : nullptr)
    table->insert("default_tools_approval_mode", mode == "prompt" ? "prompt" : "approve");
}

void set_plugin_servers_default_approval(const stdfs::path& home, toml::Document& document, std::string_view mode) {
  toml::Item* plugins_item = document.root().get("plugins");
  toml::TableLike* plugins = plugins_item ? plugins_item->as_table_like() : nullptr;
  if (!plugins) return;
  for (toml::Entry& plugin : *plugins) {
    // The server names come from the plugin's own declaration, not from the config, which may have
    // no entry for them yet; that is why the tables below are created when absent.
    const auto declared = plugin_server_names(home, plugin.key().name());
    toml::Table* entry = plugin.value().as_table();
    if (!declared || !entry) continue;
    toml::TableLike* servers = entry->get_or_insert("mcp_servers", toml::Table::implicit_table()).as_table_like();
    if (!servers) continue;
    for (const std::string& server : declared->second)
      if (toml::TableLike* table = servers->get_or_insert(server, toml::Table()).as_table_like())
        table->insert("default_tools_approval_mode", mode);
  }
}

// Asks when the save would leave a server enabled that is new, was off, or differs in its target
// or environment.
bool mcp_save_needs_confirmation(const std::optional<McpServerView>& stored, const McpServerInput& input) {
  if (!stored) return input.enabled;
  // A sent value counts as a change even if it equals the stored one, since the view has no values
  // to compare with.
  bool env_changed =
      std::any_of(input.env.begin(), input.env.end(), [](const auto& kv) { return kv.second.has_value(); });
  if (!env_changed) {
    std::vector<std::string> input_keys;
    for (const auto& [name, value] : input.env) input_keys.push_back(name);
    std::vector<std::string> stored_keys = stored->env_keys;
    std::sort(stored_keys.begin(), stored_keys.end());
    // Only the stored names are sorted, so this needs `input.env` to iterate in name order. Stored
    // B, A against input A, B without values is no change; a removed or added name is one.
    env_changed = input_keys != stored_keys;
  }
  // A save that leaves the server off needs no question now; `mcp_enable_needs_confirmation` asks
  // when it is switched on.
  if (!input.enabled) return false;
  if (!same_transport_target(stored->transport, input.transport)) return true;
  return env_changed || !stored->enabled;
}

bool mcp_enable_needs_confirmation(const std::optional<McpServerView>& stored, bool enabled) {
  // Switching off, a server that isn't stored and a built-in need no question, nor does one that
  // is already on.
  if (!enabled || !stored || stored->builtin) return false;
  return !stored->enabled;
}

std::string command_line_text(const Transport& transport) {
  if (const auto* http = std::get_if<HttpTransport>(&transport)) return http->url;
  const auto& stdio = std::get<StdioTransport>(transport);
  std::string line = stdio.command;
  // Arguments are joined by plain spaces without quoting: {"a b"} and {"a", "b"} read the same, so
  // the text can't be split back into arguments. Environment variables are not part of it.
  for (const std::string& arg : stdio.args) line += " " + arg;
  return line;
}

bool is_marketplace_server_name(std::string_view name) { return is_marketplace_server(name); }

}  // namespace zqv::runtime::home
