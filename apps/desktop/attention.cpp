/*
 * Keeps the tray, the notifications and the main window in step with the agent's questions. A new
 * question always goes to the tray; the unseen mark and a notification follow only while the main
 * window isn't visible. A click on the notification opens the conversation, which also clears the
 * mark.
 */
#include "apps/desktop/attention.hpp"

#include "apps/desktop/desktop.hpp"
#include "apps/desktop/events.hpp"
#include "apps/desktop/i18n.hpp"
#include "apps/desktop/quick_ask.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-shell/app.hpp"
#include "zqv-shell/desktop.hpp"

namespace zqv::desktop {

// Every kind other than a command or a file change gets the general question text.
NoticeTexts waiting_notice_texts(std::string_view lang, hub::WaitingQuestion::Kind kind) {
  using Kind = hub::WaitingQuestion::Kind;
  const char* body = kind == Kind::command       ? "chat.native.command"
                     : kind == Kind::file_change ? "chat.native.fileChange"
                                                 : "chat.native.question";
  return {translate(lang, "chat.native.title"), translate(lang, body)};
}

void question_waiting(Desktop& d, const hub::WaitingQuestion& question) {
  // Set before the early return, so the tray offers the conversation even while the window is
  // visible.
  d.tray->set_waiting(question.thread_id);
  // The page shows the question; only a window out of sight needs telling.
  if (shell::Window* main = d.app.window("main"); main && main->is_visible()) return;
  d.tray->set_unseen(true);
  const NoticeTexts texts = waiting_notice_texts(d.ui_lang->get(), question.kind);
  // The click comes long after this call, so the closure keeps a copy of the thread id.
  auto shown = shell::notify_clickable("Quorlin", texts.title, texts.body,
                                       [&d, thread = question.thread_id] { open_waiting_conversation(d, thread); });
  // A failed notification is only logged; the mark set above still tells of the question.
  if (!shown) log::line("[quorlin] ", "couldn't show a notification: " + shown.error().full_text());
}

// Touches only the waiting conversation; the unseen mark stays until the window is seen.
void open_question_changed(Desktop& d, const std::optional<hub::WaitingQuestion>& latest) {
  d.tray->set_waiting(latest ? std::optional<std::string>(latest->thread_id) : std::nullopt);
}

void open_waiting_conversation(Desktop& d, const std::string& thread_id) {
  show_main_window(d.app);
  if (!thread_id.empty()) (void)send_event(d.app, kOpenConversationEvent, ConversationToOpen{thread_id});
  main_window_seen(d);
}

void main_window_seen(Desktop& d) { d.tray->set_unseen(false); }

}  // namespace zqv::desktop
