/*
 * Starts the gateway process and splits it in two: the caller gets its pipes and two signals,
 * while a watch coroutine owns the child until it ends. The caller stops the gateway through one
 * signal and learns of its end through the other.
 */
#include "zqv-hub/gateway_launcher.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/proc/child.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-hub/detail/child_pipes.hpp"

namespace zqv::hub {
namespace {

using namespace std::chrono_literals;

// The gateway ends at once when its input closes; this is only for one that hangs.
constexpr auto kGatewayStopGrace = 2s;

async::Task<void> watch_gateway_child(proc::Child child, async::OneshotReceiver<void> stop,
                                      async::OneshotSender<void> exited) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Whichever comes first wins and the other wait is cancelled; index 1 is the stop signal, index
  // 0 the child's own end, which needs no stopping.
  auto first = co_await (child.wait() || stop.receive());
  if (first.index() == 1) (void)co_await child.stop(kGatewayStopGrace);
  std::move(exited).send();
}

}  // namespace

Result<LaunchedGateway> ProcessGatewayLauncher::launch() {
  proc::Command command{
      .program = text::path_text(program_),
      .args = args_,
      .in = proc::Stdio::Pipe,
      .out = proc::Stdio::Pipe,
      .err = proc::Stdio::Inherit,
      .kill_on_drop = true,
  };
  ZQV_TRY(proc::Child child, proc::spawn(command, executor_));
  // The pipes have to be taken before the child moves into the watch below.
  ZQV_TRY(ChildPipes pipes, take_child_pipes(child));
  auto [exited_tx, exited_rx] = async::make_oneshot<void>();
  auto [stop_tx, stop_rx] = async::make_oneshot<void>();
  async::spawn(executor_, watch_gateway_child(std::move(child), std::move(stop_rx), std::move(exited_tx)),
               {"[hub] ", "gateway watch"});
  return LaunchedGateway{std::move(pipes.input), std::move(pipes.output), std::move(exited_rx), std::move(stop_tx)};
}

}  // namespace zqv::hub
