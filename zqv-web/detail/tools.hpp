#pragma once
// The web role's tool layer: the name check, the search key, the privacy
// consent, then the tool itself.

#include <filesystem>
#include <memory>

#include "zqv-mcp/frame.hpp"
#include "zqv-web/detail/fetch.hpp"

namespace zqv::secrets {
class CredentialStore;
}

namespace zqv::web {

class Searcher;

struct WebServer {
  std::filesystem::path app_folder;
  std::shared_ptr<secrets::CredentialStore> secrets;
  std::shared_ptr<Searcher> searcher;
  FetchContext fetch;
};

// A result object, or "Unknown tool: <name>" for the frame to answer as -32602.
mcp::CallOutcome call_web_tool(const WebServer& server, const mcp::ToolCall& call, mcp::Asker& asker);

}  // namespace zqv::web
