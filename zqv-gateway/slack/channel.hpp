#pragma once
// The Slack channel task: it starts the socket-mode half, shows every turn
// in progress as one message posted once and then edited at most every
// 1.5 s (pushed on a 250 ms tick), and delivers the hub's answers, notices
// and questions into the conversations.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "zqv-gateway/slack/socket_mode.hpp"

namespace zqv::gateway::slack {

inline constexpr std::chrono::milliseconds kFlushTick{250};
inline constexpr std::chrono::milliseconds kEditGap{1500};
inline constexpr std::chrono::seconds kIdleLimit{1200};
inline constexpr std::size_t kReplyChars = 11000;

struct PostedQuestion {
  std::string channel;
  std::string ts;
  std::string prompt;  // as the hub sent it
};

// (chat, turn) -> the reply in progress.
using SlackDrafts = std::map<std::pair<std::string, std::string>, SlackReplyRecord>;
// token -> the question message waiting for its answer.
using SlackQuestions = std::map<std::string, PostedQuestion>;

// The channel's replies: what the hub sends, and the pushing of drafts.
class SlackReplies {
 public:
  SlackReplies(std::shared_ptr<SlackClient> client, Sleeper sleep, std::function<Clock::time_point()> now);

  // One message of the channel's queue, handled to its end.
  async::Task<void> handle(wire::ToGateway message);
  // Posts or edits the newest text of every reply due, and forgets idle ones.
  async::Task<void> flush();

  const SlackDrafts& drafts() const { return drafts_; }

 private:
  SlackReplyRecord& record(const wire::Stream& stream);
  async::Task<void> final_answer(const wire::Stream& stream, const wire::FinalEvent& answer);
  async::Task<void> ask(const wire::ChatRef& chat, const std::string& token, const std::string& prompt,
                        const std::vector<wire::Choice>& choices);
  async::Task<void> resolve(const wire::Resolve& resolve);

  std::shared_ptr<SlackClient> client_;
  Sleeper sleep_;
  std::function<Clock::time_point()> now_;
  SlackDrafts drafts_;
  SlackQuestions questions_;
};

struct SlackTask {
  std::shared_ptr<SlackClient> client;
  ToGatewayQueue inbox;
  FromGatewaySender out;
  boost::asio::thread_pool* pool = nullptr;
  SocketConnector connect;  // empty: the real WebSocket client
  SocketClock clock;        // empty members: the real clock
};

// Ends once the queue is closed and drained; the socket-mode half ends with it.
async::Task<void> run_slack_task(SlackTask task);

}  // namespace zqv::gateway::slack
