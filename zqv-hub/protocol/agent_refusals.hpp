#pragma once
// What the hub's clients (the chat router, the scheduler) read in the
// agent's refusals of their requests.

#include <string_view>

namespace zqv::hub {

// Whether the agent refused a request for a thread it doesn't hold: one
// started again since the thread was opened refuses a turn so ("thread not
// found"), and the thread is opened again and the turn sent once more, as
// the window's page does (`notHeld`, frontend/src/chat/engine.ts).
inline bool refuses_unheld_thread(std::string_view message) { return message.starts_with("thread not found"); }

}  // namespace zqv::hub
