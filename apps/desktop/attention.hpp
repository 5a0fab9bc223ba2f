#pragma once
// A question of the agent (a command or file change to approve, a tool's
// question): while one waits, the tray offers to open its conversation;
// one that comes while the main window is away is also told by a
// notification whose click opens the conversation, and by a mark on the
// tray icon until the window is seen again. Everything here runs on the
// main thread.

#include <optional>
#include <string>
#include <string_view>

#include "zqv-hub/protocol/waiting.hpp"

namespace zqv::desktop {

struct Desktop;

struct NoticeTexts {
  std::string title;
  std::string body;
};
NoticeTexts waiting_notice_texts(std::string_view lang, hub::WaitingQuestion::Kind kind);

void question_waiting(Desktop& d, const hub::WaitingQuestion& question);
// The question that waits for an answer changed (none: nothing waits).
void open_question_changed(Desktop& d, const std::optional<hub::WaitingQuestion>& latest);
// Shows the main window at the conversation (empty: as it is).
void open_waiting_conversation(Desktop& d, const std::string& thread_id);
// The main window came forward: nothing waits unseen any more.
void main_window_seen(Desktop& d);

}  // namespace zqv::desktop
