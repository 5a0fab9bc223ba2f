#pragma once
// The "--gateway" process: it reads the hub's lines on standard input,
// starts one channel task per secret of the first line ("init"), hands every
// later line to the task of the channel its chat names, and writes what the
// channels send as lines on standard output.
//
// One service thread runs the loop, the writer and the channel tasks; every
// queue between them is bounded (256 messages), so a slow chat service holds
// up the reading of input rather than filling memory.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/bounded_channel.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-hub/protocol/gateway_wire.hpp"
#include "zqv-mcp/lines.hpp"

namespace zqv::gateway {

inline constexpr std::size_t kQueueCapacity = 256;

// The service addresses and the long-poll timeout the channels are given.
struct GatewaySettings {
  std::string telegram_api = "https://api.telegram.org";
  std::string slack_api = "https://slack.com/api";
  std::string slack_files = "https://files.slack.com/";
  std::uint64_t poll_timeout_secs = 50;
  // How long the end waits for each channel task before stopping it.
  std::chrono::milliseconds channel_grace{5000};
  // Where pictures from chats are re-encoded; none runs it in place.
  boost::asio::thread_pool* image_pool = nullptr;

  static GatewaySettings defaults() { return {}; }
};

using ToGatewayQueue = async::BoundedReceiver<wire::ToGateway>;
using FromGatewaySender = async::BoundedSender<wire::FromGateway>;

// What a channel task is started with. The task ends once its queue is
// closed and drained; every task it starts must live in its own task tree,
// so that stopping the channel task stops them too.
struct ChannelStart {
  std::string secret;
  wire::Strings strings;
  std::optional<std::string> lang;
  GatewaySettings settings;
  ToGatewayQueue inbox;
  FromGatewaySender out;
};

// A running channel task, or the status detail to report instead
// ("tokenRejected" for a secret the channel can't use).
using ChannelOutcome = std::variant<async::Task<void>, std::string>;
using ChannelStarter = std::function<ChannelOutcome(ChannelStart)>;
// Channel name ("telegram", "slack") to the starter of its task.
using ChannelStarters = std::map<std::string, ChannelStarter, std::less<>>;

// Where the loop reads lines: the next line, the end, or a read failure.
using LineSource = std::function<async::Task<mcp::InputItem>()>;
// Writes whole lines (one or more, each ending in "\n") and flushes; false
// on a write error.
using LineSink = std::function<async::Task<bool>(std::string)>;

// The loop itself: success at the end of input or "shutdown", an error for
// a read failure or a first message other than "init".
async::Task<Result<void>> serve_gateway(LineSource input, LineSink output, GatewaySettings settings,
                                        ChannelStarters starters);

// The writer: every message of the queue as one line, until the queue closes
// or a write fails. Lines that are waiting together go out in one write.
async::Task<void> gateway_output_task(LineSink output, async::BoundedReceiver<wire::FromGateway> queue);

// The role's entry over standard input and output; the exit code.
int gateway_main(GatewaySettings settings, ChannelStarters starters);

}  // namespace zqv::gateway
