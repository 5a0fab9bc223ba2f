/*
 * Answers the page's commands: a call is looked up by name, its arguments are parsed, and the
 * handler runs either inside the call or as a task that replies later. Both ways end in
 * `command_outcome`, which decides how a result or an error is sent. Handlers get in only through
 * a `CommandGroup`, which holds what is entered against what was declared and ends the process at
 * the first mismatch.
 */
#include "apps/desktop/commands.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::desktop {
namespace {

void send(shell::Reply& reply, dispatch::Reply answer) {
  shell::Reply::Outcome outcome = command_outcome(std::move(answer));
  switch (outcome.kind) {
    case shell::Reply::Kind::value: reply.ok(std::move(outcome.body)); break;
    case shell::Reply::Kind::error: reply.err(std::move(outcome.body)); break;
    case shell::Reply::Kind::bytes: reply.ok_bytes(std::move(outcome.body)); break;
  }
}

// Parameters, not captures: the coroutine frame owns the arguments the call
// reads. The entry and the state are the registry's, which outlives every
// task (the runtime stops first). A handler's escaped exception is answered
// by the entry, so the page's call never waits forever.
async::Task<void> answer_later(const CommandTable::Entry& entry, CommandState& state, json::Value args,
                               boost::asio::thread_pool& pool, shell::Reply reply) {
  const dispatch::Call call(args, entry.about().params, &pool);
  dispatch::Reply answer = co_await entry.run(state, call);
  send(reply, std::move(answer));
}

}  // namespace

// Errors go out in two forms: the problem's JSON record when there is one and it can be written,
// otherwise the message as a JSON string. Either way the body of an error is valid JSON.
shell::Reply::Outcome command_outcome(dispatch::Reply reply) {
  if (reply) {
    const bool bytes = reply->form() == dispatch::Answer::Form::bytes;
    return {bytes ? shell::Reply::Kind::bytes : shell::Reply::Kind::value, std::move(*reply).take_body()};
  }
  if (const Problem* problem = reply.error().find_problem()) {
    std::string record;
    if (problem->write_json(record)) return {shell::Reply::Kind::error, std::move(record)};
  }
  return {shell::Reply::Kind::error, shell::json_string(reply.error().message())};
}

Result<TableCall> read_table_call(const dispatch::Call& call, json::Value absent) {
  ZQV_TRY(std::string method, call.params.required<std::string>("method"));
  ZQV_TRY(const json::Value* params, call.params.value("params"));
  // The parameters are copied because the pointer leads into the call's own arguments; `absent` is
  // used only when there is no such value.
  return TableCall{std::move(method), params ? *params : std::move(absent)};
}

std::optional<std::string> page_language(const dispatch::Call& call) {
  // Any other value is no language: the call goes on in the one last known.
  Result<const json::Value*> lang = call.params.value("lang");
  if (!lang || !*lang || !(*lang)->is_string()) return std::nullopt;
  return (*lang)->get<std::string>();
}

// Matches what `read_table_call` and `page_language` read: only the method is required. `example`
// has to be JSON text, quotes included.
std::vector<dispatch::Param> table_command_params(std::string_view example, bool with_lang) {
  namespace param = dispatch::param;
  std::vector<dispatch::Param> params{param::name("method").like(example), param::any("params", "{}").optional()};
  if (with_lang) params.push_back(param::name("lang").optional().like(R"("en")"));
  return params;
}

// Only the span is kept, so the list behind it must outlive the registry; the static one from
// `desktop_commands` does.
CommandRegistry::CommandRegistry(async::Runtime& runtime, std::span<const CommandDeclaration> listed)
    : executor_(runtime.executor()), pool_(runtime.blocking_pool()), listed_(listed) {}

bool CommandRegistry::lists(std::string_view name) const {
  return std::ranges::any_of(listed_, [name](const CommandDeclaration& c) { return c.name == name; });
}

namespace {

// A view needn't end in a zero byte, so its length is passed along with the pointer.
[[noreturn]] void refuse(const char* what, std::string_view name) {
  std::fprintf(stderr, "%s: %.*s\n", what, int(name.size()), name.data());
  std::abort();
}

}  // namespace

// `entered_` runs parallel to `declared_`, with one flag for each command at the same index. Names
// are held against the full list here, before any handler is entered.
CommandGroup::CommandGroup(CommandRegistry& registry, std::span<const CommandDeclaration> declared)
    : registry_(registry), declared_(declared), entered_(declared.size(), false) {
  for (const CommandDeclaration& command : declared_)
    if (!registry_.lists(command.name)) refuse("a command the command list doesn't join", command.name);
}

// Runs on every way out of the registering function, so returning early with names still to enter
// ends the process too.
CommandGroup::~CommandGroup() {
  for (std::size_t i = 0; i < declared_.size(); ++i)
    if (!entered_[i]) refuse("a command declared with no handler entered", declared_[i].name);
}

// `add` calls this before it touches the table, so a handler with an undeclared name or another
// mode never gets into it.
void CommandGroup::enter(std::string_view name, dispatch::Mode mode) {
  for (std::size_t i = 0; i < declared_.size(); ++i) {
    if (declared_[i].name != name) continue;
    if (declared_[i].runs != mode) refuse("a command entered in another mode than declared", name);
    entered_[i] = true;
    return;
  }
  refuse("a command its group doesn't declare", name);
}

// Returns false only for an unknown name, before the reply is used, so the shell can still answer.
// True means that the reply was sent, as a refusal too, or that a task now owns it.
bool CommandRegistry::handle(const shell::CommandCall& call, shell::Reply& reply) {
  const CommandTable::Entry* entry = table_.find(call.command);
  if (!entry) return false;

  Result<json::Value> args = json::parse(call.args_json);
  // Tested before the general check below, which would otherwise report such text as not being a
  // JSON object.
  if (!args && json::is_unicode_fault(args.error())) {
    // A page's string may hold half of a UTF-16 pair, which JSON escapes but no text can hold.
    send(reply, fail(Problem::bad_request("the parameters hold a text that isn't valid Unicode").into_error()));
    return true;
  }
  // Covers text that doesn't parse as well as valid JSON of another kind, such as "[1]" or "null".
  if (!args || !args->is_object()) {
    send(reply, fail(Problem::bad_request("the parameters aren't a JSON object").into_error()));
    return true;
  }
  if (entry->mode() == dispatch::Mode::at_once) {
    // The call may work on the local arguments because the answer is complete before this function
    // returns.
    const dispatch::Call inside(*args, entry->about().params, &pool_);
    send(reply, entry->answer_at_once(state_, inside));
    return true;
  }
  // Arguments and reply are moved into the task, so neither may be used here afterwards. Both
  // awaiting and blocking commands take this way, and the function returns without waiting for
  // their answer.
  async::spawn(executor_, answer_later(*entry, state_, std::move(*args), pool_, std::move(reply)),
               {"[quorlin] ", call.command});
  return true;
}

}  // namespace zqv::desktop
