#pragma once
// The chat page's values and checks, without any I/O: token forms, the
// credential entry names, the pairing command, link and QR code, and the
// snapshot and links values the page reads.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"
#include "zqv-hub/gateway_service.hpp"

namespace zqv::desktop {

// The credential entry of a channel's token: "gateway.<channel>.token".
std::string gateway_secret_entry(std::string_view channel);
// Whether the text has the form of the channel's token (a Telegram bot
// token; Slack's {"app","bot"} pair of tokens).
bool token_looks_valid(std::string_view channel, std::string_view text);
// {"app","bot"} of the two trimmed tokens, compact.
std::string slack_tokens_text(std::string_view app, std::string_view bot);

// 5 to 32 ASCII letters, digits or "_".
bool telegram_username_ok(std::string_view name);

// The message a person sends the bot to pair: "/start CODE" or "/zqv pair CODE".
std::string pairing_command(std::string_view channel, std::string_view code);
// The Telegram link that sends that message, when the bot's name is known and fit.
std::optional<std::string> pairing_link(std::string_view channel, const std::optional<std::string>& bot,
                                        std::string_view code);
// The text as a QR code at level M, {"modules": "0101...", "size": n}; none
// when it can't be encoded.
std::optional<json::Value> pairing_qr(std::string_view text);

// {"channels": {"slack": {...}, "telegram": {...}}, "owners": [...]}.
json::Value gateway_snapshot_value(const hub::HubSnapshot& snapshot, const std::set<std::string>& configured);
// {"bound", "private", "reachable"}.
json::Value chat_links_value(const hub::Reachability& links);

}  // namespace zqv::desktop
