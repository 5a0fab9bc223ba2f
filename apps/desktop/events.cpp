/*
 * Sends an event's written payload to one named window, returning any failure, or to every window,
 * which always reports success.
 */
#include "apps/desktop/events.hpp"

#include "zqv-shell/app.hpp"

namespace zqv::desktop {

Result<void> send_event_text(shell::App& app, std::string_view to, std::string_view name, std::string payload) {
  if (to != dispatch::kEveryWindow) return app.emit(to, name, std::move(payload));
  app.emit_all(name, std::move(payload));
  return ok();
}

}  // namespace zqv::desktop
