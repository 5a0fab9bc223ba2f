#pragma once
// One tools/call of the mail role: the tool by its exact name, run to its
// end, answered as a ToolReply; a refusal is a reply marked as an error.

#include <optional>
#include <string>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-mail/tools/access.hpp"

namespace zqv::mail {

struct ToolReply {
  std::string text;
  std::optional<json::Value> structured;
  bool is_error = false;

  static ToolReply refusal(std::string text) { return {std::move(text), std::nullopt, true}; }
  // The MCP tool result; a structured object gets "message" set to the text.
  json::Value into_result() const;
};

async::Task<ToolReply> call_mail_tool(MailTools& tools, std::string name, json::Value arguments, json::Value meta,
                                      PersonAsker& asker);

}  // namespace zqv::mail
