#pragma once
// The command registry: every front-end command the app answers, by exact
// name. Each subsystem registers its own commands at start-up, each a name
// of the command list (command_list.hpp); a name nobody registered is left
// unhandled, and the shell answers "unknown command".
//
// Inline commands run on the main thread inside the call; task commands run
// as coroutines on the async runtime and reply when they end.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-shell/bridge.hpp"

namespace zqv::desktop {

// One command's answer: a JSON value, a JSON error value, or raw bytes.
struct CommandReply {
  shell::Reply::Kind kind = shell::Reply::Kind::value;
  std::string body;

  static CommandReply value(std::string json) { return {shell::Reply::Kind::value, std::move(json)}; }
  static CommandReply null() { return value("null"); }
  static CommandReply error(std::string json) { return {shell::Reply::Kind::error, std::move(json)}; }
  // An error that is a plain text, sent as a JSON string.
  static CommandReply error_text(std::string_view text) { return error(shell::json_string(text)); }
  static CommandReply bytes(std::string raw) { return {shell::Reply::Kind::bytes, std::move(raw)}; }
};

// The arguments the page sent, read by name.
class CommandArgs {
 public:
  CommandArgs(std::string command, json::Value args) : command_(std::move(command)), args_(std::move(args)) {}

  const std::string& command() const { return command_; }

  // Required arguments; a missing one or one of the wrong JSON type fails.
  Result<std::string> text(std::string_view name) const;
  Result<bool> boolean(std::string_view name) const;
  Result<json::Value> value(std::string_view name) const;
  // An optional argument: nothing when the key is missing or null.
  std::optional<json::Value> optional(std::string_view name) const;

  // The reply for an argument that can't be used (or a missing app state).
  CommandReply argument_error(std::string_view name, std::string_view reason) const;

 private:
  std::string command_;
  json::Value args_;
};

// Unwraps a Result<T> argument or returns its argument error reply.
#define ZQV_ARG(decl, args, expr, name)                                                   \
  auto ZQV_CONCAT(zqv_arg_, __LINE__) = (expr);                                           \
  if (!ZQV_CONCAT(zqv_arg_, __LINE__).ok())                                               \
    return (args).argument_error(name, ZQV_CONCAT(zqv_arg_, __LINE__).error().message()); \
  decl = std::move(ZQV_CONCAT(zqv_arg_, __LINE__)).value()

class CommandRegistry {
 public:
  using InlineBody = std::function<CommandReply(const CommandArgs&)>;
  using TaskBody = std::function<async::Task<CommandReply>(CommandArgs)>;

  explicit CommandRegistry(async::Executor executor) : executor_(std::move(executor)) {}

  // Registering a name twice, or one the command list doesn't declare, is a
  // programming error and ends the process.
  void add_inline(std::string name, InlineBody body);
  void add_task(std::string name, TaskBody body);

  // The shell's command handler: false for a name no one registered.
  bool handle(const shell::CommandCall& call, shell::Reply& reply);

 private:
  struct Entry {
    InlineBody run_inline;
    TaskBody run_task;
  };
  void add(std::string name, Entry entry);

  async::Executor executor_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace zqv::desktop
