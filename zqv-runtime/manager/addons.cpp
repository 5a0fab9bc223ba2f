#include "zqv-runtime/addon_state/addon_state.hpp"
#include "zqv-runtime/addons/service.hpp"
#include "zqv-runtime/manager/manager.hpp"

namespace zqv::runtime {

addons::AddonContext Manager::addon_context() const {
  addons::AddonContext context;
  context.addons_dir = options_.folders.addons_dir_path();
  context.codex_home = options_.codex_home;
  if (const auto& endpoint = addons::process_service_endpoint()) context.keys = endpoint->keys;
  if (auto tools = options_.builtin_launches.find("tools"); tools != options_.builtin_launches.end())
    context.tool_host = tools->second;
  if (auto skills = options_.builtin_launches.find("skills"); skills != options_.builtin_launches.end())
    context.skills_role = skills->second;
  context.approval_mode = settings().tool_approval == ToolApproval::ask ? "prompt" : "approve";
  return context;
}

}  // namespace zqv::runtime
