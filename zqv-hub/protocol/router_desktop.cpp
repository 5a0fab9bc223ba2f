// What changes the router besides the chats: the person at the computer
// managing chats, app-server restarts and the loss of the link, and the clock.

#include <algorithm>

#include "zqv-hub/protocol/router.hpp"
#include "zqv-hub/protocol/router_support.hpp"

namespace zqv::hub {

RouterAction Router::close_reply(const ChatRef& chat, const TurnRecord& record) const {
  return action::Send{wire::Stream{chat, record.turn.value_or(""), wire::FinalEvent{}}};
}

RouterAction Router::expire_for(const ChatRef& chat, const std::string& token) const {
  return action::Send{wire::Resolve{chat, token, text_for(chat, "gateway.expired")}};
}

Reachability Router::reachability() const {
  Reachability view = state_.reachability();
  view.held.assign(loaded_.begin(), loaded_.end());
  return view;
}

wire::ToGateway Router::owners_message() const {
  wire::Owners message;
  for (const auto& owner : state_.owners) {
    auto& users = message.owners[owner.channel];
    if (std::find(users.begin(), users.end(), owner.user) == users.end()) users.push_back(owner.user);
  }
  return message;
}

std::variant<Actions, ContinueError> Router::continue_in_chat(std::string_view thread, std::string_view channel,
                                                              std::string_view user) {
  if (state_.is_private(thread)) return ContinueError::ThreadPrivate;
  const Owner* owner = state_.owner(channel, user);
  if (!owner) return ContinueError::NotPaired;
  if (!owner->chat) return ContinueError::NoChat;
  const ChatRef chat = *owner->chat;
  state_.bind(chat, thread, 0);
  state_.remember_sent(channel, thread);
  meanwhile_.erase(chat);
  Actions actions{action::SaveState{}};
  PendingRequest pending;
  pending.kind = RequestKind::ThreadRead;
  pending.chat = chat;
  pending.thread = std::string(thread);
  if (auto sent = request("thread/read", {{"threadId", thread}}, std::move(pending)))
    actions.push_back(std::move(*sent));
  return actions;
}

Actions Router::set_private(std::string_view thread, bool keep_private) {
  std::erase(state_.private_threads, thread);
  Actions actions{action::SaveState{}};
  if (!keep_private) return actions;
  state_.private_threads.emplace_back(thread);

  std::vector<ChatRef> leaving;
  std::erase_if(state_.bindings, [&](const Binding& b) {
    if (b.thread != thread) return false;
    leaving.push_back(b.chat);
    return true;
  });
  auto leaves = [&](const ChatRef& chat) { return std::find(leaving.begin(), leaving.end(), chat) != leaving.end(); };

  if (auto record = turns_.find(std::string(thread)); record != turns_.end()) {
    auto& chats = record->second.chats;
    for (const auto& chat : chats) {
      if (leaves(chat)) actions.push_back(close_reply(chat, record->second));
    }
    std::erase_if(chats, leaves);
  }
  for (auto question = questions_.begin(); question != questions_.end();) {
    auto& chats = question->second.chats;
    for (const auto& chat : chats) {
      if (leaves(chat)) actions.push_back(expire_for(chat, question->first));
    }
    std::erase_if(chats, leaves);
    question = chats.empty() ? questions_.erase(question) : std::next(question);
  }
  for (const auto& chat : leaving) actions.push_back(chat_notice(chat, "gateway.keptOnComputer"));
  return actions;
}

Actions Router::set_resume_desktop(std::string_view channel, bool allow) {
  std::erase(state_.chats_only, channel);
  if (!allow) state_.chats_only.emplace_back(channel);
  return {action::SaveState{}};
}

Actions Router::unpair(std::string_view channel, std::string_view user) {
  if (const Owner* owner = state_.owner(channel, user); owner && owner->chat) {
    const ChatRef chat = *owner->chat;
    std::erase_if(state_.bindings, [&](const Binding& b) { return b.chat == chat; });
  }
  std::erase_if(state_.owners, [&](const Owner& o) { return o.channel == channel && o.user == user; });
  return {action::SaveState{}, action::Send{owners_message()}};
}

Actions Router::on_client_stopped() {
  Actions actions;
  auto turns = std::move(turns_);
  turns_.clear();
  for (const auto& [thread, record] : turns) {
    for (const auto& chat : record.chats) {
      actions.push_back(chat_notice(chat, "gateway.turn.restarted"));
      actions.push_back(close_reply(chat, record));
    }
  }
  auto questions = std::move(questions_);
  questions_.clear();
  for (const auto& [token, question] : questions) {
    for (const auto& chat : question.chats) actions.push_back(expire_for(chat, token));
  }
  auto starts = std::move(pending_starts_);
  pending_starts_.clear();
  for (const auto& [chat, id] : starts) actions.push_back(chat_notice(chat, "gateway.turn.restarted"));
  auto queued = std::move(queued_);
  queued_.clear();
  for (const auto& [thread, messages] : queued) {
    for (const auto& message : messages) actions.push_back(chat_notice(message.chat, "gateway.turn.restarted"));
  }
  // A turn asked for was never handed to the old app-server, which had all
  // its requests answered before it was reported gone: it goes to the next
  // one, whose answer it waits for.
  std::erase_if(pending_, [](const auto& entry) { return entry.second.kind != RequestKind::TurnStart; });
  loaded_.clear();
  opened_with_.clear();
  return actions;
}

Actions Router::on_link_lost() {
  Actions actions;
  for (const auto& [token, question] : questions_) {
    if (auto decline = decline_reply_action(question)) actions.push_back(std::move(*decline));
  }
  for (const auto& [thread, turn] : all_running_turns(turns_)) {
    if (auto sent = request("turn/interrupt", {{"threadId", thread}, {"turnId", turn}}, {}))
      actions.push_back(std::move(*sent));
  }
  auto restarted = on_client_stopped();
  std::move(restarted.begin(), restarted.end(), std::back_inserter(actions));
  // Nothing answers the turns still asked for now.
  for (const auto& [id, pending] : pending_) {
    if (pending.chat) actions.push_back(chat_notice(*pending.chat, "gateway.turn.restarted"));
  }
  pending_.clear();
  return actions;
}

Actions Router::on_tick(std::int64_t now_ms) {
  std::erase_if(codes_, [&](const auto& entry) { return !entry.second.open_at(now_ms); });
  std::erase_if(menus_, [&](const auto& entry) { return entry.second.expires_at_ms <= now_ms; });
  std::erase_if(notice_times_, [&](const auto& entry) { return now_ms - entry.second >= kNoticeQuietMs; });
  Actions actions = expire_questions(now_ms);
  for (const auto& [thread, turn] : overdue_turns(turns_, now_ms)) {
    if (auto sent = request("turn/interrupt", {{"threadId", thread}, {"turnId", turn}}, {}))
      actions.push_back(std::move(*sent));
  }
  return actions;
}

}  // namespace zqv::hub
