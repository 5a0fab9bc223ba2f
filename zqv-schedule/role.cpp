/*
 * Runs an MCP server on standard input and output whose hooks pass tool listing and tool calls on
 * to the follow-up tools, with one store shared by the calls.
 */
#include "zqv-schedule/role.hpp"

#include "zqv-mcp/profiles.hpp"
#include "zqv-mcp/serve.hpp"
#include "zqv-schedule/detail/tools.hpp"

namespace zqv::schedule {
namespace {

class ScheduleHooks final : public mcp::ToolHooks {
 public:
  explicit ScheduleHooks(std::filesystem::path folder) : store_{std::move(folder)} {}

  mcp::CallOutcome list() override { return followup_tool_list(); }

  mcp::CallOutcome call(const mcp::ToolCall& call, mcp::Asker& asker) override {
    // Built anew for each call, so that the time is the call's own.
    const ToolContext ctx{store_, &LocalZone::system(), now_ms()};
    return tool_call_result(call_followup_tool(ctx, turn_of_call(call.meta), call.name, call.arguments, asker));
  }

 private:
  ScheduleStore store_;
};

}  // namespace

int serve_schedule_role(const std::filesystem::path& schedule_folder) {
  ScheduleHooks hooks(schedule_folder);
  return mcp::serve_stdio(mcp::profiles::schedule(), hooks);
}

}  // namespace zqv::schedule
