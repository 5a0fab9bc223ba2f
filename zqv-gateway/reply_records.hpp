#pragma once
// The record of one reply in progress, per chat and turn, in the Slack and
// Telegram flavours: what waits to be posted and when the chat last heard.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-hub/protocol/gateway_wire.hpp"

namespace zqv::gateway {

using Clock = std::chrono::steady_clock;

struct SlackReplyRecord {
  std::string channel;                 // the Slack conversation
  std::optional<std::string> ts;       // the message posted for this turn
  std::optional<std::string> pending;  // text waiting to be posted
  Clock::time_point touched;
  std::optional<Clock::time_point> sent;
};

struct TelegramReplyRecord {
  std::string chat_id;
  std::optional<std::string> pending;  // the latest rendered draft
  Clock::time_point touched;
  std::optional<Clock::time_point> sent;
  std::optional<Clock::time_point> typing_sent;
  std::uint64_t draft_id = 1;
};

SlackReplyRecord new_slack_reply_record(const wire::ChatRef& chat, Clock::time_point now = Clock::now());
TelegramReplyRecord new_telegram_reply_record(const wire::ChatRef& chat, std::string_view turn,
                                              Clock::time_point now = Clock::now());

// The same turn always drafts under the same id: FNV-1a of the turn id,
// shifted right by one, never 0.
std::uint64_t draft_id_for(std::string_view turn);

}  // namespace zqv::gateway
