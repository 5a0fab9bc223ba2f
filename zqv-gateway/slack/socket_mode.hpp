#pragma once
// The Slack channel's listening half: it checks the bot token, starts the
// event worker, asks Slack for a socket address, holds the WebSocket open,
// acknowledges every envelope before handing its payload on, and comes back
// with a growing wait whenever the connection fails or ends. It reports the
// channel's state as it goes and runs until it is stopped.

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/cancel.hpp"
#include "zqv-gateway/channel_common.hpp"
#include "zqv-gateway/reply_records.hpp"
#include "zqv-gateway/slack/client.hpp"
#include "zqv-gateway/slack/events.hpp"
#include "zqv-gateway/slack/websocket.hpp"

namespace zqv::gateway::slack {

inline constexpr std::chrono::seconds kPingPeriod{30};
inline constexpr std::chrono::seconds kSilenceLimit{90};

struct SocketClock {
  Sleeper sleep;
  std::function<Clock::time_point()> now;
};

struct SocketModeSetup {
  std::shared_ptr<SlackClient> client;
  FromGatewaySender out;
  SocketConnector connect;
  std::shared_ptr<const std::set<std::string>> owners;
  boost::asio::thread_pool* pool = nullptr;
  SocketClock clock;  // empty members: the real clock
};

// Runs until `stop` is cancelled; then the worker finishes what was queued.
async::Task<void> run_socket_mode(SocketModeSetup setup, async::CancelToken stop);

// The acknowledgement of one envelope: {"envelope_id":"..."}.
std::string envelope_ack(const std::string& envelope_id);

}  // namespace zqv::gateway::slack
