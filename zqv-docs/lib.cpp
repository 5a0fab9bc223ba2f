/*
 * Runs the document tools as an MCP server on standard input and output. docs_main creates one
 * hooks object and gives it to the serving loop, which calls back into it to list the tools, run a
 * call and log the finished call. The hooks hold the time limit and a document cache, so both last
 * for the whole session and are shared by its calls.
 */
#include "zqv-docs/lib.hpp"

#include "zqv-core/base/log.hpp"
#include "zqv-docs/detail/cached_reads.hpp"
#include "zqv-docs/detail/tool_list.hpp"
#include "zqv-docs/handlers.hpp"
#include "zqv-mcp/profiles.hpp"
#include "zqv-mcp/serve.hpp"

namespace zqv::docs {
namespace {

class DocsHooks final : public mcp::ToolHooks {
 public:
  explicit DocsHooks(std::chrono::milliseconds time_limit) : time_limit_(time_limit) {}

  mcp::CallOutcome list() override { return document_tools(); }

  mcp::CallOutcome call(const mcp::ToolCall& call, mcp::Asker&) override {
    std::variant<std::string, ToolReply> outcome = call_tool_cached(call.name, call.arguments, cache_, time_limit_);
    // A refusal text becomes a JSON-RPC error, -32602 (invalid params). A tool that ran and failed
    // is instead a normal result with its error flag set.
    if (auto* refusal = std::get_if<std::string>(&outcome)) return mcp::CallError{-32602, *refusal};
    const ToolReply& reply = std::get<ToolReply>(outcome);
    return mcp::tool_result(reply.content, reply.is_error);
  }

  void called(const mcp::ToolCall& call, const json::Value& result, std::uint64_t ms) override {
    // A result without "isError" is logged as "ok".
    const bool refused = result.value("isError", false);
    log::line("zqv-docs: ", call.name + " " + logged_file_name(call.arguments) + " " + (refused ? "refused" : "ok") +
                                " in " + std::to_string(ms) + " ms");
  }

 private:
  std::chrono::milliseconds time_limit_;
  DocumentCache cache_{kCacheBudget};
};

}  // namespace

std::string logged_file_name(const json::Value& arguments) {
  if (!arguments.is_object()) return {};
  auto it = arguments.find("path");
  if (it == arguments.end() || !it->is_string()) return {};
  const std::string& path = it->get_ref<const std::string&>();
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int docs_main(std::chrono::milliseconds call_time_limit) {
  DocsHooks hooks(call_time_limit);
  return mcp::serve_stdio(mcp::profiles::docs(), hooks);
}

}  // namespace zqv::docs
