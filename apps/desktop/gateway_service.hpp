#pragma once
// The desktop's side of the chat gateway: the chats' state file, the hub
// service that runs the "--gateway" process, the bot tokens in the keyring
// and `gateway_call`, the Chats page's command.

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "apps/desktop/commands.hpp"
#include "apps/desktop/i18n.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/dispatch/table.hpp"
#include "zqv-hub/protocol/texts.hpp"

namespace zqv::runtime {
class Manager;
}
namespace zqv::hub {
class KnownThreads;
class Relay;
}  // namespace zqv::hub

namespace zqv::desktop {

struct Desktop;

// What `gateway_call` shares between calls; each call holds it until it ends.
struct GatewayDesk;
using DeskHandle = std::shared_ptr<GatewayDesk>;
using GatewayTable = dispatch::Table<DeskHandle>;

// Every method of the Chats page, each a task on the service thread.
const GatewayTable& gateway_methods();

// `gateway_call`, as the page sees it.
std::span<const CommandDeclaration> gateway_command_list();

// Loads "gateway/state.json", starts the hub service with the router, hands
// it the stored tokens, and registers `gateway_call` and the service's stop.
// `threads` are the conversations the agent has named, the only ones
// `setPrivate` marks ("conversationUnknown" for any other).
Result<void> setup_gateway(Desktop& desktop, std::shared_ptr<runtime::Manager> manager,
                           const std::shared_ptr<hub::Relay>& relay, std::shared_ptr<const hub::KnownThreads> threads);

// Every text under the dotted section ("gateway", "gateway.command") of each
// catalog, keyed by its full dotted path; a catalog without it gives an empty
// table.
hub::LanguageTables catalog_section_tables(std::string_view section);

}  // namespace zqv::desktop
