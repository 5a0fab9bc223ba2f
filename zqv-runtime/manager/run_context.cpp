// What the scheduler may give a run it starts with nobody at the keyboard.

#include "zqv-runtime/home/mcp_table.hpp"
#include "zqv-runtime/manager/manager.hpp"

namespace zqv::runtime {
namespace {

// A known remote model's id; "local", none and unknown ids give none.
std::optional<std::string> known_remote(const ModelSettings& settings, const std::optional<std::string>& id) {
  if (!id || *id == "local" || !settings.remote_model(*id)) return std::nullopt;
  return id;
}

std::vector<std::filesystem::path> run_folders(const Manager& manager) {
  std::vector<std::filesystem::path> folders{manager.folders().workspace_dir_path()};
  for (auto& folder : manager.model_settings().workspaces()) folders.push_back(std::move(folder));
  return folders;
}

std::vector<std::string> enabled_servers(const std::filesystem::path& codex_home) {
  std::vector<std::string> names;
  if (auto servers = home::list_enabled_mcp_servers(codex_home)) {
    for (auto& server : *servers) names.push_back(std::move(server.name));
  }
  return names;
}

}  // namespace

TaskRunContext Manager::task_run_context() const {
  const Settings current = settings_.settings();
  TaskRunContext context;
  context.model = known_remote(settings_, current.default_model);
  context.command_approval = current.command_approval;
  context.tool_approval = current.tool_approval;
  context.folders = run_folders(*this);
  context.mcp_servers = enabled_servers(codex_home());
  return context;
}

ChatRunContext Manager::chat_run_context(std::string_view thread) const {
  const ChatsFile file = settings_.chats();
  const std::string key(thread);
  ChatRunContext context;
  if (auto model = file.models.find(key); model != file.models.end()) {
    context.model = known_remote(settings_, model->second);
  }
  const Settings current = settings_.settings();
  if (auto own = file.chats.find(key); own != file.chats.end()) {
    context.online = own->second.online;
    context.change_files = own->second.change_files;
    context.tools = own->second.tools;
    context.ask_tools = own->second.ask_tools;
  } else {
    context.online = current.command_network == CommandNetwork::allow;
    context.change_files = current.chat_defaults.change_files;
    context.tools = current.chat_defaults.use_tools;
    context.ask_tools = current.tool_approval == ToolApproval::ask;
  }
  context.command_approval = current.command_approval;
  context.tool_approval = current.tool_approval;
  context.folders = run_folders(*this);
  context.mcp_servers = enabled_servers(codex_home());
  return context;
}

}  // namespace zqv::runtime
