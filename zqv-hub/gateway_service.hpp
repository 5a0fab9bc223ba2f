#pragma once
// The hub service: the one task between the "--gateway" process, the chat
// router and the app-server link (client 2). It starts the gateway with the
// chat secrets, restarts it after 1, 2, 4 ... 60 seconds when it ends, feeds
// the router every gateway line, app-server line, pairing answer and clock
// tick, and carries out what the router answers, in order. The desktop
// drives it only through a GatewayHub.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/oneshot.hpp"
#include "zqv-hub/launcher.hpp"
#include "zqv-hub/link.hpp"
#include "zqv-hub/protocol/router.hpp"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace zqv::hub {

// What only the desktop can do for the chats.
class GatewayHost {
 public:
  virtual ~GatewayHost() = default;
  // Asks the person at the computer; blocks, so it runs on the blocking pool.
  virtual bool confirm_pairing(const std::string& channel, const std::string& user, const std::string& display) = 0;
  // Saves the chats' state.
  virtual void save_links(const State& state) = 0;
  // Tells the window of the links as they are now; called when they changed.
  virtual void show_links(const Reachability& links) = 0;
  // What chat turns in the conversation may use now; none: a new conversation.
  virtual RouterSetup chat_context(const std::optional<std::string>& thread) = 0;
};

// A started gateway process: its standard streams, its end, and a way to end it.
struct LaunchedGateway {
  std::unique_ptr<ServerInput> input;
  std::unique_ptr<ServerOutput> output;
  async::OneshotReceiver<void> exited;  // fires once the process has ended
  async::OneshotSender<void> stop;      // sending it, or dropping it, kills the process
};

class GatewayLauncher {
 public:
  virtual ~GatewayLauncher() = default;
  virtual Result<LaunchedGateway> launch() = 0;
};

struct ChannelStatus {
  wire::ChannelState state = wire::ChannelState::connecting;
  std::optional<std::string> detail;
  std::optional<std::string> bot;
  friend bool operator==(const ChannelStatus&, const ChannelStatus&) = default;
};

// What the window shows of the chats.
struct HubSnapshot {
  std::map<std::string, ChannelStatus> statuses;
  std::vector<Owner> owners;
  Reachability reachability;
  std::vector<std::string> chats_only;
};

// The answer to continue_thread: a ContinueError's value, 3 when the channel
// has no secret (offline), 255 when the conversation went to the chat.
inline constexpr std::uint8_t kContinueOffline = 3;
inline constexpr std::uint8_t kContinueDone = 255;

// The restart delay after `current`: twice it, at most 60 times `unit`.
std::chrono::milliseconds next_backoff(std::chrono::milliseconds current, std::chrono::milliseconds unit);

struct GatewayHubOptions {
  std::chrono::milliseconds backoff_unit = std::chrono::seconds(1);  // the first restart delay
  std::chrono::milliseconds tick = std::chrono::seconds(1);
  std::function<std::int64_t()> now_ms;  // the wall clock in ms since 1970 by default
};

namespace detail {
class HubInputs;
}  // namespace detail

// The sending end of the hub service's queue; cheap to copy. Each operation
// queues one command and returns at once (the ones with an answer wait for
// it). Once every copy is gone, or after shutdown, the service stops its
// gateway, lets go of the link and ends; later commands are dropped.
class GatewayHub {
 public:
  static GatewayHub start(async::Executor executor, boost::asio::thread_pool& blocking, LinkHandle link,
                          std::shared_ptr<GatewayHost> host, std::shared_ptr<GatewayLauncher> launcher, Router router,
                          GatewayHubOptions options = {});

  // New settings for the gateway: the process is restarted with them, or
  // stopped when there is no secret.
  void configure(std::optional<std::string> lang, std::map<std::string, std::string> secrets,
                 wire::Strings strings) const;
  // A fresh pairing code; empty when the service has ended.
  async::Task<std::string> pairing_code(std::string channel) const;
  void unpair(std::string channel, std::string user) const;
  void set_private(std::string thread, bool keep_private) const;
  void set_resume_desktop(std::string channel, bool allow) const;
  async::Task<std::uint8_t> continue_thread(std::string thread, std::string channel, std::string user) const;
  // The empty snapshot once the service has ended.
  async::Task<HubSnapshot> snapshot() const;
  void shutdown() const;

  explicit GatewayHub(std::shared_ptr<detail::HubInputs> inputs) : inputs_(std::move(inputs)) {}

 private:
  std::shared_ptr<detail::HubInputs> inputs_;
};

}  // namespace zqv::hub
