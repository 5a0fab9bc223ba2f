/*
 * Adapts the hub link to the scheduler's port: connecting attaches the scheduler's client and
 * starts a coroutine that turns hub messages into link events, while sending and detaching go
 * straight to the hub.
 */
#include "zqv-schedule/link_port.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace zqv::schedule {
namespace {

namespace asio = boost::asio;

// Hands the hub's messages on as they come, until the hub lets go.
async::Task<void> forward(async::Receiver<hub::ClientMessage> from, async::Sender<LinkEvent> to) {
  // Ends when receive yields nothing. A message that isn't a line becomes an event with its flag
  // true and no text.
  while (std::optional<hub::ClientMessage> message = co_await from.receive()) {
    if (auto* line = std::get_if<hub::ClientLine>(&*message)) to.send({false, std::move(line->text)});
    else to.send({true, {}});
  }
}

class LinkPort final : public HubPort {
 public:
  explicit LinkPort(hub::LinkHandle link) : link_(std::move(link)) {}

  async::Task<Result<void>> connect(async::Sender<LinkEvent> events) override {
    auto channel = async::make_channel<hub::ClientMessage>();
    Result<void> attached = co_await link_.attach(hub::kSchedulerClient, std::move(channel.sender));
    if (!attached) co_return attached;
    // Started only after a successful attach. It runs detached and owns its receiver and sender,
    // so it can outlive this call.
    asio::co_spawn(co_await asio::this_coro::executor, forward(std::move(channel.receiver), std::move(events)),
                   asio::detached);
    co_return Result<void>();
  }
  void send(std::string line) override { hub::hub_line_send(link_, hub::kSchedulerClient, std::move(line)); }
  void disconnect() override { hub::hub_send_detach(link_, hub::kSchedulerClient); }

 private:
  hub::LinkHandle link_;
};

}  // namespace

std::shared_ptr<HubPort> link_port(hub::LinkHandle link) { return std::make_shared<LinkPort>(std::move(link)); }

}  // namespace zqv::schedule
