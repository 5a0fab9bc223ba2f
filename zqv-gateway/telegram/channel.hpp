#pragma once
// The Telegram channel task: it starts the poller, keeps "typing" and the
// live draft of every turn in progress going on a 250 ms tick, and delivers
// the hub's answers, notices and questions into the chats.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zqv-gateway/telegram/poller.hpp"

namespace zqv::gateway::telegram {

inline constexpr std::chrono::milliseconds kPresenceTick{250};
inline constexpr std::chrono::seconds kDraftGap{1};
inline constexpr std::chrono::seconds kTypingRenew{4};
inline constexpr std::chrono::seconds kIdleLimit{1200};
inline constexpr std::size_t kTextLimit = 4096;

struct TurnPresence {
  std::string chat;
  std::optional<std::string> pending_draft;
  Clock::time_point last_activity;
  std::optional<Clock::time_point> last_draft_sent;
  std::optional<Clock::time_point> last_typing_sent;
  std::uint64_t draft_id = 1;
};

struct OpenQuestion {
  std::string chat;
  std::string prompt;
  std::int64_t message_id = 0;
};

// {"inline_keyboard": one row per choice}; a button whose data would pass
// 64 bytes is left out.
json::Value question_keyboard(std::string_view token, const std::vector<wire::Choice>& choices);

struct TelegramTask {
  std::shared_ptr<TelegramClient> client;
  std::vector<CommandMenu> menus;
  std::uint64_t poll_timeout_secs = 50;
  ToGatewayQueue inbox;
  FromGatewaySender out;
  boost::asio::thread_pool* pool = nullptr;
};

async::Task<void> run_telegram_task(TelegramTask task);

}  // namespace zqv::gateway::telegram
