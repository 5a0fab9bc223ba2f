#pragma once
// The listening half of a Telegram channel: it learns the bot's name, drops
// a webhook, registers the command menus, then long-polls for updates and
// sends each message, command, album or button press to the hub, reporting
// the channel's state as it goes. It runs until it is cancelled.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "zqv-gateway/channel_common.hpp"
#include "zqv-gateway/process/process.hpp"
#include "zqv-gateway/telegram/client.hpp"
#include "zqv-gateway/telegram/updates.hpp"

namespace zqv::gateway::telegram {

struct PollerSetup {
  std::shared_ptr<TelegramClient> client;
  std::vector<CommandMenu> menus;
  std::uint64_t poll_timeout_secs = 50;
  FromGatewaySender out;
  // The paired people's user ids: files are fetched only for them. The
  // channel task updates the set; both run on one thread.
  std::shared_ptr<const std::set<std::string>> owners;
  boost::asio::thread_pool* pool = nullptr;  // image re-encoding runs here
  // Waits between attempts, and the clock the albums go by (tests replace them).
  std::function<async::Task<void>(std::chrono::nanoseconds)> sleep;
  std::function<Clock::time_point()> now;
};

async::Task<void> telegram_poller(PollerSetup setup);

}  // namespace zqv::gateway::telegram
