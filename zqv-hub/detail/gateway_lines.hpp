#pragma once
// Lines to the chat gateway process: each message compact, on one line, on
// the queue of the running gateway's input writer. Nothing waits here.

#include <cstdlib>
#include <optional>
#include <string>

#include "zqv-core/async/channel.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::hub {

// The line queue of the running gateway; none while no gateway is meant to run.
using GatewayLines = std::optional<async::Sender<std::string>>;

// Queues `message` (a record with a codec) as one line. Dropped when no
// gateway runs or its writer has ended; the loop sends the configuration
// again to the next gateway, so nothing is kept for later.
template <class Message>
void send_to_gateway(const GatewayLines& gateway, const Message& message) {
  if (!gateway) return;
  std::string line;
  line.reserve(128);
  if (auto written = json::append_compact(message, line); !written) {
    // Every message is texts, numbers, lists and maps: a failure is a bug.
    log::write("[hub] ", "a hub message serializes: {}", written.error().full_text());
    std::abort();
  }
  line.push_back('\n');
  gateway->send(std::move(line));
}

}  // namespace zqv::hub
