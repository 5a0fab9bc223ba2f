#pragma once
// The front end's three agent commands, entered on the desktop's command
// registry:
//   codex_start  (no arguments)  null, or an error text (a problem record when the agent is missing)
//   codex_send   {"line": text, "permissions": ChatPermissions (optional:
//                a new conversation's own, with the line that starts it)}
//                null, or an error text
//   codex_stop   (no arguments)  null
//
//   hub::register_relay_commands(group, relay);
//
// Generic over the registry so that the hub doesn't depend on the desktop
// app: `Registry::add(declared, dispatch::awaiting(handler))` enters a
// handler of the call alone for each declaration of `relay_command_list()`.

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zqv-core/dispatch/table.hpp"
#include "zqv-hub/relay.hpp"
#include "zqv-records/settings/chats.hpp"

namespace zqv::hub {

namespace detail {

// A failure that carries a problem replies its record, which the page puts
// in words; any other failure replies its text.
inline Result<void> reply_of(const Result<void>& done) {
  if (done || done.error().find_problem()) return done;
  return fail(done.error().message());
}

// The relay is each coroutine's parameter, kept in its frame.
inline async::Task<Result<void>> codex_start_command(std::shared_ptr<Relay> relay) {
  Result<void> started = co_await relay->codex_start();
  co_return reply_of(started);
}

inline async::Task<Result<void>> codex_send_command(std::shared_ptr<Relay> relay, const dispatch::Call& call) {
  Result<std::string> line = call.params.required<std::string>("line");
  if (!line) co_return fail(std::move(line).error());
  Result<std::optional<runtime::ChatPermissions>> own = call.params.optional<runtime::ChatPermissions>("permissions");
  if (!own) co_return fail(std::move(own).error());
  std::optional<ToolSwitches> switches;
  if (const std::optional<runtime::ChatPermissions>& p = *own)
    switches = ToolSwitches{p->online, p->tools, p->ask_tools};
  std::string text = std::move(line).value();
  Result<void> sent = co_await relay->codex_send(std::move(text), switches);
  co_return reply_of(sent);
}

inline async::Task<Result<void>> codex_stop_command(std::shared_ptr<Relay> relay) {
  relay->codex_stop();
  co_return ok();
}

}  // namespace detail

inline const dispatch::Declared<void> kCodexSend{
    "codex_send",
    dispatch::Mode::awaiting,
    {.params = {dispatch::param::body("line").like(R"("{}")"),
                dispatch::param::object<runtime::ChatPermissions>(
                    "permissions", R"({"changeFiles":true,"online":false,"tools":true,"askTools":true})")
                    .optional()}}};
inline const dispatch::Declared<void> kCodexStart{
    "codex_start", dispatch::Mode::awaiting, {.within = std::chrono::seconds(60)}};
inline const dispatch::Declared<void> kCodexStop{"codex_stop", dispatch::Mode::awaiting};

// The three commands, as the page sees them.
inline std::span<const dispatch::Declaration> relay_command_list() {
  static const std::vector<dispatch::Declaration> list{kCodexSend, kCodexStart, kCodexStop};
  return list;
}

template <class Registry>
void register_relay_commands(Registry& registry, std::shared_ptr<Relay> relay) {
  using dispatch::awaiting;
  using dispatch::Call;
  registry.add(kCodexStart, awaiting([relay](const Call&) { return detail::codex_start_command(relay); }));
  registry.add(kCodexSend, awaiting([relay](const Call& call) { return detail::codex_send_command(relay, call); }));
  registry.add(kCodexStop, awaiting([relay](const Call&) { return detail::codex_stop_command(relay); }));
}

}  // namespace zqv::hub
