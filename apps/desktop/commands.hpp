#pragma once
// The command registry: every front-end command the app answers, by exact
// name, on the dispatch table's shape. Each subsystem enters its own
// commands at start-up, where their state lives, each a name of the command
// list (command_list.hpp), which gives the command its mode, parameters and
// reply; a name nobody entered is left unhandled, and the shell answers
// "unknown command".
//
// A handler takes the call alone and holds what it works on:
//
//   d.commands.add("login_item_set", dispatch::at_once([&d](const dispatch::Call& call) -> dispatch::Reply {
//     ZQV_TRY(const bool on, call.params.required<bool>("on"));
//     ...
//   }));
//
// at_once commands answer on the main thread inside the call; awaiting ones
// run as tasks on the async runtime, blocking ones on its blocking pool, and
// answer when they end. A wrongly typed or missing parameter is refused with
// "badRequest" naming it; an error that carries a problem reaches the page as
// the problem's record, any other as its text.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/dispatch/table.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-shell/bridge.hpp"

namespace zqv::async {
class Runtime;
}

namespace zqv::desktop {

// The commands' table holds no state of its own: each handler captured its own.
struct CommandState {};
using CommandTable = dispatch::Table<CommandState>;

// What the bridge sends for a reply: a value, bytes, or the error's problem
// record (its text, as a JSON string, for an error without one).
shell::Reply::Outcome command_outcome(dispatch::Reply reply);

// What a command that serves a table (runtime_call, mail_call, ...) passes
// on: the method's name and its parameters, `absent` when the page sent none.
struct TableCall {
  std::string method;
  json::Value params;
};
Result<TableCall> read_table_call(const dispatch::Call& call, json::Value absent);

// The interface language the page says it shows ("lang"), when it names one.
std::optional<std::string> page_language(const dispatch::Call& call);

class CommandRegistry {
 public:
  explicit CommandRegistry(async::Runtime& runtime);

  // Entering a name twice, one the command list doesn't declare, or one in
  // another mode than declared is a programming error and ends the process.
  template <dispatch::Mode M, class F>
  void add(std::string_view name, dispatch::Way<M, F> way) {
    table_.add(name, std::move(way), declared_about(name, M));
  }

  // The shell's command handler: false for a name no one entered.
  bool handle(const shell::CommandCall& call, shell::Reply& reply);

 private:
  static dispatch::About declared_about(std::string_view name, dispatch::Mode mode);

  async::Executor executor_;
  boost::asio::thread_pool& pool_;
  CommandState state_;
  CommandTable table_{"commands"};
};

}  // namespace zqv::desktop
