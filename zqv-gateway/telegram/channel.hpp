#pragma once
// The Telegram channel task: it starts the poller, keeps "typing" and the
// live draft of every turn in progress going on a 250 ms tick, and delivers
// the hub's answers, notices and questions into the chats.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "zqv-gateway/process/process.hpp"
#include "zqv-gateway/reply_records.hpp"
#include "zqv-gateway/telegram/client.hpp"
#include "zqv-gateway/telegram/updates.hpp"

namespace zqv::gateway::telegram {

inline constexpr std::chrono::milliseconds kPresenceTick{250};
inline constexpr std::chrono::seconds kDraftGap{1};
inline constexpr std::chrono::seconds kTypingRenew{4};
inline constexpr std::chrono::seconds kIdleLimit{1200};
inline constexpr std::size_t kTextLimit = 4096;

struct OpenQuestion {
  std::string chat;
  std::string prompt;
  std::int64_t message_id = 0;
};

// {"inline_keyboard": one row per choice}; a button whose data would pass
// 64 bytes is left out.
json::Value question_keyboard(std::string_view token, const std::vector<wire::Choice>& choices);

// The clock and the waits the channel goes by; empty ones are the real
// steady clock and timer (tests pass virtual ones).
struct ChannelTime {
  std::function<Clock::time_point()> now;
  std::function<async::Task<void>(std::chrono::nanoseconds)> sleep;

  ChannelTime with_defaults() &&;
};

// One bot's presence and deliveries: typing and drafts of the turns in
// progress, answers, notices and questions. Messages and ticks must not run
// at the same time (the task serialises them).
class TelegramChannel {
 public:
  TelegramChannel(std::shared_ptr<TelegramClient> client, ChannelTime time);

  async::Task<void> handle(wire::ToGateway message);
  // Forgets idle turns, then sends the drafts and typing signs that are due.
  async::Task<void> tick();

 private:
  using TurnKey = std::pair<std::string, std::string>;  // chat, turn

  TelegramReplyRecord& presence(const wire::Stream& stream);
  void set_draft(const wire::Stream& stream, std::string_view markdown);
  async::Task<void> on_stream(const wire::Stream& stream);
  async::Task<void> send_reply_text(const std::string& chat, const std::string& text);
  async::Task<void> send_reply_images(const std::string& chat, const std::vector<wire::Media>& images);
  async::Task<void> send_question(const std::string& chat, const std::string& token, const std::string& prompt,
                                  const std::vector<wire::Choice>& choices);
  async::Task<void> resolve_question(const std::string& token, const std::string& outcome);

  std::shared_ptr<TelegramClient> client_;
  ChannelTime time_;
  std::map<TurnKey, TelegramReplyRecord> turns_;
  std::map<std::string, OpenQuestion> questions_;
  std::set<std::string> no_draft_chats_;
};

struct TelegramTask {
  std::shared_ptr<TelegramClient> client;
  std::vector<CommandMenu> menus;
  std::uint64_t poll_timeout_secs = 50;
  ToGatewayQueue inbox;
  FromGatewaySender out;
  boost::asio::thread_pool* pool = nullptr;
  ChannelTime time;
};

async::Task<void> run_telegram_task(TelegramTask task);

}  // namespace zqv::gateway::telegram
