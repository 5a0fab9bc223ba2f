/*
 * Builds the starting records of replies in progress, with nothing pending or sent, and hashes a
 * turn into its Telegram draft id.
 */
#include "zqv-gateway/reply_records.hpp"

namespace zqv::gateway {

std::uint64_t draft_id_for(std::string_view turn) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : turn) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  // Clears the top bit, so the id also fits a signed 64-bit integer.
  hash >>= 1;
  return hash == 0 ? 1 : hash;
}

SlackReplyRecord new_slack_reply_record(const wire::ChatRef& chat, Clock::time_point now) {
  return {chat.chat, std::nullopt, std::nullopt, now, std::nullopt};
}

TelegramReplyRecord new_telegram_reply_record(const wire::ChatRef& chat, std::string_view turn, Clock::time_point now) {
  return {chat.chat, std::nullopt, now, std::nullopt, std::nullopt, draft_id_for(turn)};
}

}  // namespace zqv::gateway
