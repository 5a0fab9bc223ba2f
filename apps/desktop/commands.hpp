#pragma once
// The command registry: every front-end command the app answers, by exact
// name, on the dispatch table's shape. Each subsystem declares its commands
// (name, mode, parameters, and the type their handlers answer) beside the
// code that enters their handlers at start-up, where their state lives, and
// enters them as one group; the command list (command_list.hpp) joins the
// groups for the boundary listing, and the registry is handed that list
// where the app is wired, to hold each group against it. A name nobody
// entered is left unhandled, and the shell answers "unknown command"; a
// group can't leave one of its names so.
//
// A handler takes the call alone, holds what it works on and answers the
// type its declaration names (one that answers another doesn't compile):
//
//   const Command<void> kLoginItemSet{"login_item_set", dispatch::Mode::at_once,
//                                     {.params = {dispatch::param::boolean("on")}}};
//   CommandGroup r(d.commands, app_command_list());
//   r.add(kLoginItemSet, dispatch::at_once([&d](const dispatch::Call& call) -> Result<void> {
//     ZQV_TRY(const bool on, call.params.required<bool>("on"));
//     ...
//   }));
//
// at_once commands answer on the main thread inside the call; awaiting ones
// run as tasks on the async runtime, blocking ones on its blocking pool, and
// answer when they end. A record is answered as JSON text in its own key
// order. A wrongly typed or missing parameter is refused with "badRequest"
// naming it; an error that carries a problem reaches the page as the
// problem's record, any other as its text.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
using CommandDeclaration = dispatch::Declaration;
// A command declared with the type its handler answers (void: null).
template <class T>
using Command = dispatch::Declared<T>;

// How long a command that waits for the person to choose in a native dialog may take.
inline constexpr std::chrono::seconds kDialogLimit{330};

// The parameters of a command that serves a table (runtime_call, ...): the
// method (`example` names one), its parameters and, `with_lang`, the
// language the page shows.
std::vector<dispatch::Param> table_command_params(std::string_view example, bool with_lang);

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
  // `listed` is every command the page may know of: a group may declare
  // only those.
  CommandRegistry(async::Runtime& runtime, std::span<const CommandDeclaration> listed);

  // The shell's command handler: false for a name no one entered.
  bool handle(const shell::CommandCall& call, shell::Reply& reply);

 private:
  friend class CommandGroup;

  template <class T, dispatch::Mode M, class F>
  void add(const Command<T>& declared, dispatch::Way<M, F> way) {
    table_.add(declared, std::move(way));
  }

  bool lists(std::string_view name) const;

  async::Executor executor_;
  boost::asio::thread_pool& pool_;
  std::span<const CommandDeclaration> listed_;
  CommandState state_;
  CommandTable table_{"commands", {}, dispatch::Writes::text};
};

// One subsystem's commands as it enters them: each one of `declared`, in
// the mode declared, its handler answering the declared type. Entering a
// name twice, one the group doesn't declare or the command list doesn't
// join, or one in another mode, and leaving one of the group's names
// unentered when the group goes, are programming errors and end the process.
class CommandGroup {
 public:
  CommandGroup(CommandRegistry& registry, std::span<const CommandDeclaration> declared);
  ~CommandGroup();
  CommandGroup(const CommandGroup&) = delete;
  CommandGroup& operator=(const CommandGroup&) = delete;

  template <class T, dispatch::Mode M, class F>
  CommandGroup& add(const Command<T>& declared, dispatch::Way<M, F> way) {
    enter(declared.name, M);
    registry_.add(declared, std::move(way));
    return *this;
  }

 private:
  void enter(std::string_view name, dispatch::Mode mode);

  CommandRegistry& registry_;
  std::span<const CommandDeclaration> declared_;
  std::vector<bool> entered_;
};

}  // namespace zqv::desktop
