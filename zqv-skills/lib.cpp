/*
 * Serves the skill tools over standard input and output as an MCP server. The index path is taken
 * from the environment once at the start, and SkillsHooks keeps it with the trusted keys; list
 * reads the index at that path, and call hands the server data to call_skill_tool.
 */
#include "zqv-skills/lib.hpp"

#include <cstdlib>

#include "zqv-core/base/log.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-mcp/profiles.hpp"
#include "zqv-mcp/serve.hpp"
#include "zqv-skills/tools.hpp"

namespace zqv::skills {
namespace {

class SkillsHooks final : public mcp::ToolHooks {
 public:
  explicit SkillsHooks(SkillsServer server) : server_(std::move(server)) {}

  mcp::CallOutcome list() override {
    std::optional<Index> index = read_index(server_.index_path);
    // A missing index is only logged: the tools are then built from an empty one, so the client
    // gets an answer.
    if (!index) log::line("zqv-skills: ", "no index at " + text::path_text(server_.index_path));
    return build_skill_tools(index.value_or(Index{}));
  }

  mcp::CallOutcome call(const mcp::ToolCall& call, mcp::Asker&) override {
    auto outcome = call_skill_tool(server_, call.name, call.arguments);
    // A string outcome becomes a JSON-RPC error, while a tool's own refusal travels as a normal
    // result with is_error set.
    if (auto* unknown = std::get_if<std::string>(&outcome)) return mcp::CallError{-32602, *unknown};
    const ToolOutcome& result = std::get<ToolOutcome>(outcome);
    return mcp::text_result(result.text, result.is_error);
  }

  void called(const mcp::ToolCall& call, const json::Value& result, std::uint64_t ms) override {
    std::string skill;
    if (call.arguments.is_object())
      if (auto it = call.arguments.find("skill"); it != call.arguments.end() && it->is_string()) skill = *it;
    const bool refused = result.value("isError", false);
    log::line("zqv-skills: ",
              call.name + " " + skill + " " + (refused ? "refused" : "ok") + " in " + std::to_string(ms) + " ms");
  }

 private:
  SkillsServer server_;
};

}  // namespace

int skills_main(const std::vector<std::string>& trusted_keys) {
  // Any value counts as set, the empty one too; the file is not opened here.
  const char* index = std::getenv("ZQV_SKILLS_INDEX");
  if (index == nullptr) {
    log::line("zqv-skills: ", "ZQV_SKILLS_INDEX isn't set");
    return 2;
  }
  SkillsHooks hooks(SkillsServer{index, trusted_keys});
  return mcp::serve_stdio(mcp::profiles::skills(), hooks);
}

}  // namespace zqv::skills
