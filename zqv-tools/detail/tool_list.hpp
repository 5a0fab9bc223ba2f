#pragma once
// The tool list a sandboxed tool offers: its component's own description (a
// JSON array), checked and narrowed to the tools its manifest offers.

#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::tools {

// The longest description read.
inline constexpr std::size_t kMaxDescriptionSize = 32 * 1024;

// The MCP "tools" entries of the description, in its order; only the names in
// `offered` when it isn't empty. Errors are sentences about the tool ("its
// list of tools is over 32 KB").
Result<std::vector<json::Value>> build_tool_list(std::string_view description, const std::vector<std::string>& offered);

}  // namespace zqv::tools
