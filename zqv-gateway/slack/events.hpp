#pragma once
// The Slack event worker: what arrives over the socket (messages with their
// files, button presses, the "/zqv" slash command) as gateway messages for
// the hub, with each author's name looked up once.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/channel.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-gateway/process/process.hpp"
#include "zqv-gateway/slack/client.hpp"

namespace zqv::gateway::slack {

// One envelope's type and payload (null when it had none).
struct SocketEvent {
  std::string type;
  json::Value payload;
};

struct CachedUser {
  std::string display;
  std::optional<std::string> locale;
};
// Per worker, never expired: failed look-ups are kept too.
using SlackUserCache = std::unordered_map<std::string, CachedUser>;

// The user's name and locale from a users.info reply; the id when no name fits.
CachedUser user_from_info(std::string_view user_id, const json::Value& reply);

// The author as the hub sees it; at most one users.info call per user.
async::Task<wire::Sender> slack_sender(SlackUserCache& cache, SlackClient& client, std::string user_id);

// The seconds of a message ts in milliseconds ("12.999" gives 12000); 0 for
// anything unreadable.
std::int64_t slack_ts_to_ms(std::string_view ts);

struct WorkerSetup {
  std::string bot_user_id;
  std::string team_id;
  async::Receiver<SocketEvent> events;
  std::shared_ptr<SlackClient> client;
  FromGatewaySender out;
  // The paired people's Slack user ids: files are fetched only for them.
  std::shared_ptr<const std::set<std::string>> owners;
  boost::asio::thread_pool* pool = nullptr;  // image re-encoding runs here
};

// Ends when the events run out or the hub's queue closes.
async::Task<void> slack_event_worker(WorkerSetup setup);

}  // namespace zqv::gateway::slack
