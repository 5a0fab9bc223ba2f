#pragma once
// The desktop side of the agent hub: the app-server launcher fed by the
// runtime manager, the UI relay with its host (events, allowed folders,
// confirmations), its commands and its shutdown stage.

namespace zqv::desktop {

struct Desktop;

// Needs the runtime manager and the confirmer in place.
void setup_agent_relay(Desktop& desktop);

}  // namespace zqv::desktop
