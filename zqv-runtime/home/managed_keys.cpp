#include "zqv-runtime/home/detail/managed_keys.hpp"

#include "zqv-records/catalog/components.hpp"
#include "zqv-runtime/home/builtin_servers.hpp"
#include "zqv-runtime/home/mcp_table.hpp"

namespace zqv::runtime::home {

const std::string_view kConfigHeader =
    "# Managed by Quorlin: `model*`, `check_for_update_on_startup`,\n"
    "# `mcp_optional_startup_grace_ms`, [model_providers.zqv], [analytics],\n"
    "# [feedback], `sandbox_workspace_write.network_access`,\n"
    "# `features.plugins`, each MCP server's `default_tools_approval_mode` and the\n"
    "# built-in [mcp_servers.documents] and [mcp_servers.skills] are rewritten on\n"
    "# every launch, and `shell_environment_policy.exclude` always names\n"
    "# ZQV_LOCAL_API_KEY. On Windows `[windows] sandbox` is set when it is absent,\n"
    "# and so is `startup_timeout_sec` of an MCP server you added.\n"
    "# Anything else you add here (MCP servers, profiles, other keys) is kept.\n"
    "\n";

namespace {

toml::Table provider_table(const CodexHomeInput& input) {
  toml::Table table;
  table.insert("name", "Quorlin");
  table.insert("base_url", input.base_url);
  table.insert("wire_api", "responses");
  table.insert("requires_openai_auth", false);
  table.insert("env_key", kProviderKeyVariable);
  table.insert("stream_idle_timeout_ms", 900000);
  table.insert("request_max_retries", 2);
  table.insert("stream_max_retries", 1);
  return table;
}

toml::Table disabled_table() {
  toml::Table table;
  table.insert("enabled", false);
  return table;
}

std::vector<std::string> merge_providers(toml::Document& document, const CodexHomeInput& input) {
  toml::TableLike* providers =
      document.root().get_or_insert("model_providers", toml::Table::implicit_table()).as_table_like();
  if (!providers) return {};  // a value of another kind stays the user's
  std::vector<std::string> removed = chat_provider_names(*providers);
  for (const std::string& name : removed) providers->remove(name);
  providers->insert(kProviderName, provider_table(input));
  return removed;
}

void merge_windows_sandbox(toml::Document& document, const std::optional<std::string>& sandbox) {
  if (!sandbox) return;
  if (const toml::Item* windows = document.root().get("windows"); windows && windows->get("sandbox")) return;
  if (toml::TableLike* windows = document.root().get_or_insert("windows", toml::Table()).as_table_like())
    windows->insert("sandbox", *sandbox);
}

// Every variable the built-in components can provide, the later component
// winning a repeated name.
std::map<std::string, std::string> component_variables() {
  std::map<std::string, std::string> variables;
  for (const Component& component : components::builtin_components_catalog().components)
    for (const auto& [name, value] : component.provides.env) variables[name] = value;
  return variables;
}

// `shell_environment_policy.set` holds what installed components provide;
// values of components no longer installed go, unless the user changed them.
void merge_shell_environment(toml::Document& document, const std::map<std::string, std::string>& shell_env) {
  const toml::Item* existing = document.root().get("shell_environment_policy");
  const bool has_set = existing && existing->as_table_like() && existing->as_table_like()->contains("set");
  if (!has_set && shell_env.empty()) return;

  toml::TableLike* policy =
      document.root().get_or_insert("shell_environment_policy", toml::Table::implicit_table()).as_table_like();
  toml::TableLike* set = policy ? policy->get_or_insert("set", toml::Table()).as_table_like() : nullptr;
  if (!set) return;
  for (const auto& [name, value] : component_variables()) {
    if (shell_env.contains(name)) continue;
    const toml::Item* current = set->get(name);
    if (current && current->as_string() && *current->as_string() == value) set->remove(name);
  }
  for (const auto& [name, value] : shell_env) set->insert(name, value);
  if (set->empty()) policy->remove("set");
  if (policy->empty()) document.root().remove("shell_environment_policy");
}

// The agent hands its own environment, the key it uses for the app's model
// server included, to every command it runs and to the shell snapshots it
// writes into its home: the key is excluded there. The user's own entries stay.
void exclude_provider_key(toml::Document& document) {
  toml::TableLike* policy =
      document.root().get_or_insert("shell_environment_policy", toml::Table::implicit_table()).as_table_like();
  if (!policy) return;  // a value of another kind: the agent refuses the file as it is
  toml::Array* exclude = policy->get_or_insert("exclude", toml::Array()).as_array();
  if (!exclude) {
    toml::Array replaced;
    replaced.push(toml::Value(kProviderKeyVariable));
    policy->insert("exclude", std::move(replaced));
    return;
  }
  for (const toml::Value& name : *exclude)
    if (name.as_string() && *name.as_string() == kProviderKeyVariable) return;
  exclude->push(toml::Value(kProviderKeyVariable));
}

void disable_system_skills(toml::Document& document) {
  toml::Table* skills = document.root().get_or_insert("skills", toml::Table::implicit_table()).as_table();
  if (!skills) return;
  toml::ArrayOfTables* config = skills->get_or_insert("config", toml::ArrayOfTables()).as_array_of_tables();
  if (!config) return;
  for (const char* name : kSystemSkillNames) {
    toml::Table* listed = nullptr;
    for (toml::Table& entry : *config) {
      const toml::Item* entry_name = entry.get("name");
      if (entry_name && entry_name->as_string() && *entry_name->as_string() == name) {
        listed = &entry;
        break;
      }
    }
    if (listed) {
      listed->insert("enabled", false);
    } else {
      toml::Table entry;
      entry.insert("name", name);
      entry.insert("enabled", false);
      config->push(std::move(entry));
    }
  }
}

}  // namespace

Result<MergedConfig> merge_managed_keys(std::string_view old_text, const CodexHomeInput& input,
                                        std::string_view catalog_path) {
  ZQV_TRY(toml::Document document, toml::Document::parse(old_text));
  toml::Table& root = document.root();
  if (!document.has_content()) document.set_leading_text(std::string(kConfigHeader));

  root.insert("model", input.model);
  root.insert("model_provider", kProviderName);
  root.remove("model_context_window");
  root.insert("model_reasoning_effort", "medium");
  root.insert("model_reasoning_summary", "none");
  root.insert("model_catalog_json", catalog_path);
  root.insert("check_for_update_on_startup", false);
  // How long a turn waits for the tool servers still starting before it
  // goes on without their tools (the agent's own default is a second): as
  // long as a built-in role may take to start. It ends as soon as none is
  // starting, and a person's own server gives up sooner
  // (set_user_servers_startup_timeout).
  root.insert("mcp_optional_startup_grace_ms", kBuiltinStartupSeconds * 1000);

  MergedConfig merged;
  merged.removed_providers = merge_providers(document, input);
  root.insert("analytics", disabled_table());
  root.insert("feedback", disabled_table());

  // A user's entry under a built-in name moves aside first, so that it gets
  // its approval mode in this same pass and a second merge changes nothing.
  move_user_entries_aside(document);
  set_user_servers_default_approval(document, input.tool_approval);
  set_user_servers_startup_timeout(document);
  write_builtin_mcp_servers(document, input.builtin_servers);
  set_mail_default_approval(document, input.tool_approval);

  set_network_access_key(document, input.network_access);
  if (toml::TableLike* features = root.get_or_insert("features", toml::Table()).as_table_like())
    features->insert("plugins", input.plugins);
  merge_windows_sandbox(document, input.windows_sandbox);
  exclude_provider_key(document);
  merge_shell_environment(document, input.shell_env);
  disable_system_skills(document);

  merged.text = document.to_string();
  return merged;
}

std::vector<std::string> chat_provider_names(const toml::TableLike& providers) {
  std::vector<std::string> names;
  for (const toml::Entry& entry : providers) {
    const toml::TableLike* provider = entry.value().as_table_like();
    const toml::Item* wire_api = provider ? provider->get("wire_api") : nullptr;
    if (wire_api && wire_api->as_string() && *wire_api->as_string() == "chat") names.push_back(entry.key().name());
  }
  return names;
}

void set_network_access_key(toml::Document& document, bool allowed) {
  if (toml::TableLike* sandbox =
          document.root().get_or_insert("sandbox_workspace_write", toml::Table()).as_table_like())
    sandbox->insert("network_access", allowed);
}

}  // namespace zqv::runtime::home
