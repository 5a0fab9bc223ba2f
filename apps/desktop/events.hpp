#pragma once
// The events the desktop sends its windows, each with the type of its
// payload, as the boundary listing shows them; every sender sends through
// `send_event`, which writes the payload as that type.

#include <string>
#include <string_view>
#include <type_traits>

#include "apps/desktop/update/status.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/dispatch/event.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-hub/protocol/chat_state.hpp"
#include "zqv-records/state/status.hpp"
#include "zqv-schedule/records.hpp"

namespace zqv::shell {
class App;
}

namespace zqv::desktop {

// The conversation whose waiting question the person clicked in a notification.
struct ConversationToOpen {
  std::string thread_id;
};
inline json::Fields<ConversationToOpen> describe(json::Tag<ConversationToOpen>) {
  return json::Fields<ConversationToOpen>("ConversationToOpen").req("threadId", &ConversationToOpen::thread_id);
}

inline constexpr dispatch::Event<runtime::Event> kRuntimeEvent{"runtime://event"};
inline constexpr dispatch::Event<hub::Reachability> kChatLinksEvent{"gateway://links"};
inline constexpr dispatch::Event<void> kScheduleChangedEvent{"schedule://changed"};
inline constexpr dispatch::Event<schedule::Notice> kScheduleNoticeEvent{"schedule://notice"};
inline constexpr dispatch::Event<void> kOpenScheduleEvent{"zqv://open-schedule"};
inline constexpr dispatch::Event<ConversationToOpen> kOpenConversationEvent{"zqv://open-conversation"};
inline constexpr dispatch::Event<update::UpdateStatus> kUpdateStateEvent{"zqv://update-state", "main"};
// The question typed into the quick-ask box, trimmed.
inline constexpr dispatch::Event<std::string> kQuickAskEvent{"zqv://quick-ask", "main"};

// The text of a payload sent to the event's window, or to every window.
// From the main thread a missing window is an error (shell::App::emit).
Result<void> send_event_text(shell::App& app, std::string_view to, std::string_view name, std::string payload);

// Sends the event with its payload; fails when the payload can't be written
// or its one window can't get it.
template <class Payload>
Result<void> send_event(shell::App& app, const dispatch::Event<Payload>& event,
                        const std::type_identity_t<Payload>& payload) {
  ZQV_TRY(std::string text, dispatch::event_payload(event, payload));
  return send_event_text(app, event.to, event.name, std::move(text));
}
inline Result<void> send_event(shell::App& app, const dispatch::Event<void>& event) {
  return send_event_text(app, event.to, event.name, dispatch::event_payload(event));
}

}  // namespace zqv::desktop
