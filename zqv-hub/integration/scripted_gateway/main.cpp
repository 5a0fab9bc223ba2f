// A "--gateway" process for the hub's tests: the real line loop, queues and
// writer, with one scripted channel in place of Telegram. Its channel
// reports itself with the process id as the bot name (so a test can find
// the process to end), then takes the hub's messages until its queue closes.

#include <unistd.h>

#include <string>

#include "zqv-gateway/process/process.hpp"

namespace {

using namespace zqv;

async::Task<void> scripted_channel(gateway::ChannelStart start) {
  wire::FromGateway status =
      wire::Status{"telegram", wire::ChannelState::connecting, std::nullopt, "@pid" + std::to_string(::getpid())};
  const bool sent = co_await start.out.send(std::move(status));
  (void)sent;
  while (auto message = co_await start.inbox.receive()) {
  }
}

}  // namespace

int main() {
  gateway::ChannelStarters starters;
  starters["telegram"] = [](gateway::ChannelStart start) -> gateway::ChannelOutcome {
    return scripted_channel(std::move(start));
  };
  return gateway::gateway_main(gateway::GatewaySettings::defaults(), std::move(starters));
}
