#pragma once
// The desktop side of the agent hub: the app-server launcher fed by the
// runtime manager, the UI relay with its host (events, allowed folders,
// confirmations), its commands and its shutdown stage.

#include <memory>

namespace zqv::runtime {
class Manager;
}
namespace zqv::hub {
class KnownThreads;
class Relay;
class ThreadSettings;
}  // namespace zqv::hub

namespace zqv::desktop {

struct Desktop;

// The relay, its commands and its shutdown stage; it starts the app-server
// the first time a client needs it. `threads` learns every conversation the
// app-server names; `settings` says whose permissions changed.
std::shared_ptr<hub::Relay> setup_agent_relay(Desktop& desktop, std::shared_ptr<runtime::Manager> manager,
                                              std::shared_ptr<hub::KnownThreads> threads,
                                              std::shared_ptr<const hub::ThreadSettings> settings);

}  // namespace zqv::desktop
