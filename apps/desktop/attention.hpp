#pragma once
// A question of the agent (a command or file change to approve, a tool's
// question) that comes while the main window is away: a notification whose
// click opens the conversation, and a mark in the tray until the window is
// seen again. Everything here runs on the main thread.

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
// Shows the main window at the conversation (empty: as it is).
void open_waiting_conversation(Desktop& d, const std::string& thread_id);
// The main window came forward: nothing waits unseen any more.
void main_window_seen(Desktop& d);

}  // namespace zqv::desktop
