#pragma once
// The "--tools" role: one sandboxed tool, prepared once, served over MCP.
// Every description and every call runs in a fresh instance of the component
// with a fresh budget, so nothing of one run reaches the next. The runs take
// place in a forked worker, one after another: a run that computes or waits
// too long is simply killed with its worker, and a worker that stops takes no
// more than its run with it. The worker instantiates the next run's instance
// as soon as it has answered, so a request finds its instance made.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-tools/detail/answers.hpp"
#include "zqv-tools/detail/guard.hpp"
#include "zqv-tools/detail/http_host.hpp"
#include "zqv-tools/manifest.hpp"
#include "zqv-tools/role.hpp"

namespace zqv::tools {

namespace component {
struct Compiled;
}

inline constexpr std::string_view kToolInterface = "marrowby:tool/tools@0.1.0";

// The worker process that runs describe and call, and the notes its runs leave.
struct RunWorker;

struct PreparedTool {
  SandboxLimits limits;
  std::shared_ptr<const component::Compiled> compiled;
  AllowedAddresses allowed;
  SenderSettings sender;
  std::shared_ptr<RunWorker> worker;
};

struct ToolServer {
  std::string item;
  std::vector<std::string> offered;
  std::optional<std::vector<json::Value>> tool_list;
  PreparedTool prepared;
};

// Compiles the component and checks what it imports and exports; the errors
// are the sentences the role reports ("it isn't a component this app runs: ...").
Result<PreparedTool> prepare_tool(const ToolManifest& manifest, std::string_view component, const SandboxLimits& limits,
                                  const SenderSettings& sender = {});

// The folder checked, the item matched, the tool prepared.
Result<ToolServer> load_tool(std::string_view item, const std::filesystem::path& folder, std::string_view approved,
                             const std::vector<std::string>& keys, const SandboxLimits& limits,
                             const SenderSettings& sender = {});

// One run of describe: its text, or the sentence for a run that failed.
Result<std::string> run_describe(const PreparedTool& tool);
// One run of call: always an answer for the agent, noted and cut.
CallOutcome run_call(const PreparedTool& tool, std::string_view name, std::string_view arguments);

// tool_role_main with other limits and sender: the test host's shorter time
// limit, and its test roots for an https server on this machine.
int serve_tool_role(const std::string& item, const std::vector<std::string>& keys, bool allow_env_keys,
                    const SandboxLimits& limits, const SenderSettings& sender = {});

Result<std::vector<json::Value>> list_tools(ToolServer& server);
Result<CallOutcome> call_tool(ToolServer& server, std::string_view name, const json::Value& arguments);

}  // namespace zqv::tools
