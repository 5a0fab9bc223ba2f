#pragma once
// Slack text both ways: Slack markup read as plain text, the slash command's
// words as a chat command, the chat address of a conversation; and replies,
// notices and questions cut to Slack's limits and laid out as blocks.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/json/value.hpp"
#include "zqv-hub/protocol/gateway_wire.hpp"

namespace zqv::gateway {

inline constexpr std::size_t kSlackSectionChars = 3000;
inline constexpr std::size_t kSlackContextChars = 2000;
inline constexpr std::size_t kSlackButtonChars = 75;
inline constexpr std::size_t kSlackButtons = 25;
inline constexpr std::size_t kSlackMessageChars = 11000;

std::string slack_plain_text(std::string_view text);
wire::Command parse_slack_command_text(std::string_view text);
wire::ChatRef slack_chat_ref(std::string_view fallback_account, std::optional<std::string_view> team,
                             std::string_view channel);

// At most `max` characters, the last one "…" when cut.
std::string truncate_chars(std::string_view text, std::size_t max);
// Messages of at most `limit` characters, cut at blank lines where possible.
std::vector<std::string> split_paragraph_chunks(std::string_view text, std::size_t limit);

json::Value markdown_blocks(std::string_view text);
json::Value notice_blocks(std::string_view main, std::string_view note);
json::Value question_blocks(std::string_view prompt, std::string_view token, const std::vector<wire::Choice>& choices);
json::Value choice_buttons(const std::vector<wire::Choice>& choices, std::string_view token);

}  // namespace zqv::gateway
