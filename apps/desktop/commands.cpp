#include "apps/desktop/detail/commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "apps/desktop/detail/command_list.hpp"
#include "zqv-core/async/runtime.hpp"

namespace zqv::desktop {
namespace {

void send(shell::Reply& reply, CommandReply answer) {
  switch (answer.kind) {
    case shell::Reply::Kind::value: reply.ok(std::move(answer.body)); break;
    case shell::Reply::Kind::error: reply.err(std::move(answer.body)); break;
    case shell::Reply::Kind::bytes: reply.ok_bytes(std::move(answer.body)); break;
  }
}

const char* type_name(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::boolean: return "a boolean";
    case json::Value::value_t::string: return "a string";
    case json::Value::value_t::array: return "an array";
    case json::Value::value_t::object: return "an object";
    default: return "a number";
  }
}

// Parameters, not lambda captures: the coroutine frame must own them.
async::Task<void> run_task(CommandRegistry::TaskBody body, CommandArgs args, shell::Reply reply) {
  CommandReply answer;
  try {
    answer = co_await body(std::move(args));
  } catch (const std::exception& e) {
    // A task that failed outright answers with the failure's text, so the
    // page's call never waits forever.
    answer = CommandReply::error_text(e.what());
  } catch (...) {
    answer = CommandReply::error_text("internal error");
  }
  send(reply, std::move(answer));
}

}  // namespace

Result<std::string> CommandArgs::text(std::string_view name) const {
  ZQV_TRY(json::Value value, this->value(name));
  if (!value.is_string()) return fail(std::string("expected a string, found ") + type_name(value));
  return value.get<std::string>();
}

Result<bool> CommandArgs::boolean(std::string_view name) const {
  ZQV_TRY(json::Value value, this->value(name));
  if (!value.is_boolean()) return fail(std::string("expected a boolean, found ") + type_name(value));
  return value.get<bool>();
}

Result<json::Value> CommandArgs::value(std::string_view name) const {
  if (args_.is_object()) {
    const auto found = args_.find(name);
    if (found != args_.end()) return *found;
  }
  return fail("missing required key " + std::string(name));
}

std::optional<json::Value> CommandArgs::optional(std::string_view name) const {
  if (!args_.is_object()) return std::nullopt;
  const auto found = args_.find(name);
  if (found == args_.end() || found->is_null()) return std::nullopt;
  return *found;
}

CommandReply CommandArgs::argument_error(std::string_view name, std::string_view reason) const {
  return CommandReply::error_text("invalid args `" + std::string(name) + "` for command `" + command_ +
                                  "`: " + std::string(reason));
}

void CommandRegistry::add_inline(std::string name, InlineBody body) {
  add(std::move(name), Entry{std::move(body), nullptr});
}

void CommandRegistry::add_task(std::string name, TaskBody body) {
  add(std::move(name), Entry{nullptr, std::move(body)});
}

void CommandRegistry::add(std::string name, Entry entry) {
  if (!declared_command(name)) {
    std::fprintf(stderr, "command not declared in the command list: %s\n", name.c_str());
    std::abort();
  }
  if (!entries_.emplace(name, std::move(entry)).second) {
    std::fprintf(stderr, "command registered twice: %s\n", name.c_str());
    std::abort();
  }
}

bool CommandRegistry::handle(const shell::CommandCall& call, shell::Reply& reply) {
  const auto entry = entries_.find(call.command);
  if (entry == entries_.end()) return false;

  auto parsed = json::parse(call.args_json);
  if (!parsed || !parsed->is_object()) {
    reply.err(shell::json_string("invalid args for command `" + call.command + "`: not a JSON object"));
    return true;
  }
  CommandArgs args(call.command, std::move(*parsed));
  if (entry->second.run_inline) {
    send(reply, entry->second.run_inline(args));
    return true;
  }
  async::spawn(executor_, run_task(entry->second.run_task, std::move(args), std::move(reply)),
               {"[quorlin] ", call.command});
  return true;
}

}  // namespace zqv::desktop
