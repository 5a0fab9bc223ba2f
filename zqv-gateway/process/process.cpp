#include "zqv-gateway/process/process.hpp"

#include <csignal>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/oneshot.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::gateway {
namespace {

constexpr std::string_view kLog = "[gateway] ";
// Lines joined into one write stop growing past this size.
constexpr std::size_t kWriteBatchBytes = 64 * 1024;

// A started channel task: it can be stopped, and `ended` completes once its
// task tree is gone (ended, failed or stopped).
struct RunningChannel {
  async::CancelSource stop;
  async::OneshotReceiver<void> ended;
};

async::Task<void> run_channel(async::Task<void> task, async::CancelToken stop, async::OneshotSender<void> ended) {
  co_await async::until_cancelled(std::move(stop), std::move(task));
  std::move(ended).send();
}

RunningChannel start_channel(const async::Executor& executor, std::string_view name, async::Task<void> task) {
  async::CancelSource stop;
  auto [ended_tx, ended_rx] = async::make_oneshot<void>();
  async::spawn(executor, run_channel(std::move(task), stop.token(), std::move(ended_tx)),
               {kLog, std::string(name) + " channel"});
  return RunningChannel{std::move(stop), std::move(ended_rx)};
}

async::Task<bool> wait_ended(async::OneshotReceiver<void>& ended) {
  Result<void> gone = co_await ended.receive();  // a failure only says the task is gone unsent
  (void)gone;
  co_return true;
}

wire::FromGateway error_status(std::string channel, std::string detail) {
  return wire::Status{std::move(channel), wire::ChannelState::error, std::move(detail), std::nullopt};
}

enum class Start { init, done, failed };

}  // namespace

async::Task<void> gateway_output_task(LineSink output, async::BoundedReceiver<wire::FromGateway> queue) {
  while (auto message = co_await queue.receive()) {
    std::string lines = wire::write_from_gateway(*message);
    lines.push_back('\n');
    // What queued up meanwhile goes in the same write: a burst of inbound
    // messages costs one trip to the pool, not one per line.
    while (lines.size() < kWriteBatchBytes && queue.queued() > 0) {
      auto more = co_await queue.receive();
      if (!more) break;
      lines += wire::write_from_gateway(*more);
      lines.push_back('\n');
    }
    if (!co_await output(std::move(lines))) co_return;  // dropping the queue refuses later sends
  }
}

async::Task<Result<void>> serve_gateway(LineSource input, LineSink output, GatewaySettings settings,
                                        ChannelStarters starters) {
  // The first line that isn't blank must be init (or shutdown).
  wire::Init init;
  for (;;) {
    mcp::InputItem item = co_await input();
    if (std::holds_alternative<mcp::InputEnded>(item)) co_return Result<void>{};
    if (auto* failed = std::get_if<mcp::InputFailed>(&item)) co_return fail(failed->reason);
    const std::string& line = std::get<std::string>(item);
    if (text::is_blank(line)) continue;
    auto message = wire::read_to_gateway(line);
    if (message && std::holds_alternative<wire::Shutdown>(*message)) co_return Result<void>{};
    if (!message || !std::holds_alternative<wire::Init>(*message)) {
      co_return fail("the first message must be init");
    }
    init = std::get<wire::Init>(std::move(*message));
    break;
  }

  const auto executor = co_await boost::asio::this_coro::executor;
  auto from_gateway = async::make_bounded_channel<wire::FromGateway>(kQueueCapacity);
  FromGatewaySender out = std::move(from_gateway.sender);
  auto [writer_tx, writer_ended] = async::make_oneshot<void>();
  async::spawn(executor,
               run_channel(gateway_output_task(std::move(output), std::move(from_gateway.receiver)),
                           async::CancelToken(), std::move(writer_tx)),
               {kLog, "output writer"});

  // Secrets in ascending byte order of their names (std::map's order).
  std::map<std::string, async::BoundedSender<wire::ToGateway>, std::less<>> channels;
  std::vector<RunningChannel> tasks;
  for (auto& [name, secret] : init.secrets) {
    auto starter = starters.find(name);
    if (starter == starters.end()) {
      wire::FromGateway status = error_status(name, "unknownChannel");
      co_await out.send(std::move(status));
      continue;
    }
    auto queue = async::make_bounded_channel<wire::ToGateway>(kQueueCapacity);
    ChannelOutcome outcome = starter->second(
        ChannelStart{std::move(secret), init.strings, init.lang, settings, std::move(queue.receiver), out});
    if (auto* detail = std::get_if<std::string>(&outcome)) {
      wire::FromGateway status = error_status(name, std::move(*detail));
      co_await out.send(std::move(status));
      continue;
    }
    tasks.push_back(start_channel(executor, name, std::get<async::Task<void>>(std::move(outcome))));
    channels.emplace(name, std::move(queue.sender));
  }
  init.secrets.clear();

  auto route = [&channels](std::string_view channel, wire::ToGateway message) -> async::Task<void> {
    auto found = channels.find(channel);
    if (found == channels.end()) co_return;
    co_await found->second.send(std::move(message));  // a task that ended drops it
  };

  for (;;) {
    mcp::InputItem item = co_await input();
    if (std::holds_alternative<mcp::InputEnded>(item)) break;
    if (auto* failed = std::get_if<mcp::InputFailed>(&item)) {
      // The tasks are left to the runtime's end; queued messages may be lost.
      co_return fail(failed->reason);
    }
    const std::string& line = std::get<std::string>(item);
    if (text::is_blank(line)) continue;
    auto message = wire::read_to_gateway(line);
    if (!message) {
      // The reader's text names the field and the type it expected, never a
      // value: the line may be an init with secrets.
      log::line(kLog, "a line from the app was not understood: " + message.error().full_text());
      continue;
    }
    if (std::holds_alternative<wire::Shutdown>(*message)) break;
    if (std::holds_alternative<wire::Init>(*message)) continue;
    if (auto* owners = std::get_if<wire::Owners>(&*message)) {
      for (auto& [channel, ids] : owners->owners) {
        wire::ToGateway own = wire::Owners{{{channel, std::move(ids)}}};
        co_await route(channel, std::move(own));
      }
      continue;
    }
    const wire::ChatRef& chat = std::visit(
        [](const auto& m) -> const wire::ChatRef& {
          if constexpr (requires { m.chat; }) {
            return m.chat;
          } else {
            static const wire::ChatRef none;
            return none;
          }
        },
        *message);
    std::string channel = chat.channel;
    co_await route(channel, std::move(*message));
  }

  // Graceful end: each channel sees its queue close after what is in it.
  channels.clear();
  for (RunningChannel& task : tasks) {
    if (!co_await async::with_timeout(wait_ended(task.ended), settings.channel_grace)) {
      task.stop.cancel();
      co_await wait_ended(task.ended);
    }
  }
  { auto drop = std::move(out); }
  co_await wait_ended(writer_ended);
  co_return Result<void>{};
}

int gateway_main(GatewaySettings settings, ChannelStarters starters) {
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<async::Runtime> runtime;
  try {
    runtime.emplace(async::Runtime::Options{.blocking_threads = 2});
  } catch (const std::exception& failure) {
    log::line(kLog, std::string("couldn't start: ") + failure.what());
    return 1;
  }
  auto& pool = runtime->blocking_pool();
  settings.image_pool = &pool;
  auto reader = std::make_shared<mcp::LineReader>(fs::File(0, "standard input"), mcp::no_line_limit);
  auto writer = std::make_shared<fs::File>(1, "standard output");
  // Lines already read and not yet handed out (service thread only): one trip
  // to the pool brings every whole line that has arrived, not one line each.
  auto read_ahead = std::make_shared<std::deque<mcp::InputItem>>();
  LineSource input = [&pool, reader, read_ahead]() -> async::Task<mcp::InputItem> {
    if (read_ahead->empty()) {
      auto next = [reader] { return reader->next_batch(); };
      *read_ahead = co_await async::run_blocking(pool, std::move(next));
    }
    mcp::InputItem item = std::move(read_ahead->front());
    read_ahead->pop_front();
    co_return item;
  };
  LineSink output = [&pool, writer](std::string line) -> async::Task<bool> {
    auto write = [writer, line = std::move(line)] { return writer->write_all(line).ok(); };
    co_return co_await async::run_blocking(pool, std::move(write));
  };
  Result<void> outcome = async::wait_on(runtime->executor(), serve_gateway(std::move(input), std::move(output),
                                                                           std::move(settings), std::move(starters)));
  if (!outcome) {
    log::line(kLog, "stopped: " + outcome.error().full_text());
    runtime->stop();
    return 1;
  }
  return 0;
}

}  // namespace zqv::gateway
