#pragma once
// The events the desktop sends its windows, as the boundary listing shows
// them: each sender names its event here.

#include "zqv-core/dispatch/event.hpp"

namespace zqv::desktop {

inline constexpr dispatch::Event kRuntimeEvent{"runtime://event", "RuntimeEvent"};
inline constexpr dispatch::Event kChatLinksEvent{"gateway://links", "ChatLinks"};
inline constexpr dispatch::Event kScheduleChangedEvent{"schedule://changed", "null"};
inline constexpr dispatch::Event kScheduleNoticeEvent{"schedule://notice", "Notice"};
inline constexpr dispatch::Event kOpenScheduleEvent{"zqv://open-schedule", "null"};
inline constexpr dispatch::Event kOpenConversationEvent{"zqv://open-conversation", "{threadId}"};
inline constexpr dispatch::Event kUpdateStateEvent{"zqv://update-state", "UpdateStatus", "main"};

}  // namespace zqv::desktop
