#pragma once
// The front end's three agent commands, registered on the desktop's command
// registry:
//   codex_start  (no arguments)  null, or an error text (a problem record when the agent is missing)
//   codex_send   {"line": text}  null, or an error text
//   codex_stop   (no arguments)  null
//
//   hub::register_relay_commands(desktop.commands, relay);
//
// Generic over the registry so that the hub doesn't depend on the desktop app:
// `Registry::add_task(name, body)` takes a std::function<Task<Reply>(Args)>,
// `Args::text(name)` gives Result<std::string>, `Args::argument_error(name, why)`
// gives the Reply for an unusable argument, and Reply has `null()`,
// `error_text(text)` and `error(json)`.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-hub/relay.hpp"

namespace zqv::hub {

namespace detail {

template <class Body>
struct TaskBodyTypes;
template <class Reply, class Args>
struct TaskBodyTypes<std::function<async::Task<Reply>(Args)>> {
  using ReplyType = Reply;
  using ArgsType = Args;
};

// A failure that carries a problem replies its record, which the page puts
// in words; any other failure replies its text.
template <class Reply>
Reply reply_of(const Result<void>& done) {
  if (done) return Reply::null();
  if (const Problem* problem = done.error().find_problem()) {
    std::string record;
    if (problem->write_json(record)) return Reply::error(std::move(record));
  }
  return Reply::error_text(done.error().message());
}

template <class Reply, class Args>
async::Task<Reply> codex_start_command(std::shared_ptr<Relay> relay, Args) {
  co_return reply_of<Reply>(co_await relay->codex_start());
}

template <class Reply, class Args>
async::Task<Reply> codex_send_command(std::shared_ptr<Relay> relay, Args args) {
  auto line = args.text("line");
  if (!line) co_return args.argument_error("line", line.error().message());
  co_return reply_of<Reply>(co_await relay->codex_send(std::move(line).value()));
}

template <class Reply, class Args>
async::Task<Reply> codex_stop_command(std::shared_ptr<Relay> relay, Args) {
  relay->codex_stop();
  co_return Reply::null();
}

}  // namespace detail

template <class Registry>
void register_relay_commands(Registry& registry, std::shared_ptr<Relay> relay) {
  using Types = detail::TaskBodyTypes<typename Registry::TaskBody>;
  using Reply = typename Types::ReplyType;
  using Args = typename Types::ArgsType;
  // Each body hands over to a coroutine that owns its arguments, so nothing
  // in the coroutine refers to the registered function object.
  registry.add_task("codex_start",
                    [relay](Args args) { return detail::codex_start_command<Reply, Args>(relay, std::move(args)); });
  registry.add_task("codex_send",
                    [relay](Args args) { return detail::codex_send_command<Reply, Args>(relay, std::move(args)); });
  registry.add_task("codex_stop",
                    [relay](Args args) { return detail::codex_stop_command<Reply, Args>(relay, std::move(args)); });
}

}  // namespace zqv::hub
