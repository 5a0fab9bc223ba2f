#pragma once
// The keys of config.toml that the program owns. The merge assigns them on
// every refresh and leaves everything else as the user wrote it, comments
// and layout included.

#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/toml/document.hpp"
#include "zqv-runtime/home/agent_home.hpp"

namespace zqv::runtime::home {

// Written ahead of everything else in a new or empty file.
extern const std::string_view kConfigHeader;

inline constexpr std::string_view kProviderName = "zqv";
inline constexpr std::string_view kProviderKeyVariable = "ZQV_LOCAL_API_KEY";

struct MergedConfig {
  std::string text;
  std::vector<std::string> removed_providers;  // "chat" providers dropped, in file order
};

// The new text of config.toml from its old text (empty when there is no
// file). Only the parse of the old text can fail; its error is returned and
// nothing is merged.
Result<MergedConfig> merge_managed_keys(std::string_view old_text, const CodexHomeInput& input,
                                        std::string_view catalog_path);

// The entries of a providers table whose `wire_api` is exactly "chat", in
// table order: the agent no longer speaks that wire protocol.
std::vector<std::string> chat_provider_names(const toml::TableLike& providers);

// Sets `sandbox_workspace_write.network_access`, creating the table when
// absent; a value of another kind under that name is left alone.
void set_network_access_key(toml::Document& document, bool allowed);

}  // namespace zqv::runtime::home
