#pragma once
// The "--mail" role: an MCP tool server on standard input and output that
// gives the agent the person's mail through the eleven mail tools.

#include <filesystem>
#include <memory>

#include "zqv-core/base/result.hpp"
#include "zqv-mail/secret_store.hpp"
#include "zqv-mail/tools/access.hpp"
#include "zqv-mcp/frame.hpp"

namespace zqv::mail {

// Serves until the input ends. `app_dir` is the role's app folder; the mail
// lives in its "mail" folder.
// The role's tools for the shared frame; each call runs to its end on the
// hooks' own event loop.
std::unique_ptr<mcp::ToolHooks> mail_tool_hooks(MailTools& tools);

int run_mail_role(const Result<std::filesystem::path>& app_dir, std::shared_ptr<SecretStore> secrets);

}  // namespace zqv::mail
