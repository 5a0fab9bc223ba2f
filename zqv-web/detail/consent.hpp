#pragma once
// The web role's privacy consent: a chat on a model of this computer or its
// network has sent nothing off the computer, so before search or fetch runs
// there the person is asked once per chat.

#include <filesystem>
#include <optional>
#include <string_view>

#include "zqv-mcp/frame.hpp"
#include "zqv-web/detail/tool_args.hpp"

namespace zqv::web {

// True for no model name, the two local server names, and a "zqv-m-" model
// whose entry is a local server or whose base address is on this computer or
// its network (by the address guard's tables). Settings that can't be read
// make every "zqv-m-" model private: asking too often is the safe mistake.
bool is_private_model(const std::filesystem::path& app_folder, std::optional<std::string_view> model);

// The question put to the person, naming the search service.
json::Value consent_question(std::string_view service);

// Nothing when the call may go on; the refusal when the person said no or
// gave no answer. Blocks while the person decides, and while another call's
// question is open.
std::optional<ToolOutput> ask_web_consent(const json::Value& meta, const std::filesystem::path& app_folder,
                                          mcp::Asker& asker, std::string_view service);

}  // namespace zqv::web
