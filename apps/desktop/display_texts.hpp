#pragma once
// Small text conversions shared by the confirmations, the agent bridge and
// the chat gateway's desktop side.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zqv-core/json/value.hpp"

namespace zqv::desktop {

// Without invisible format characters (direction marks and overrides,
// zero-width characters); control characters become spaces. For names from
// outside that a dialog shows.
std::string clean_display_text(std::string_view text);

// Each path as text; what isn't UTF-8 becomes U+FFFD.
std::vector<std::string> os_texts_to_strings(const std::vector<std::filesystem::path>& paths);

// The chat gateway's links view: per channel, whether a token is stored and
// whether it may resume desktop conversations, plus the channel's own members.
std::vector<std::pair<std::string, json::Value>> gateway_link_entries(
    const std::vector<std::string>& channels, const std::set<std::string>& configured,
    const std::vector<std::string>& no_resume, const std::map<std::string, json::Value>& extra);

}  // namespace zqv::desktop
