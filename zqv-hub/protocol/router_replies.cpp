// The app-server's answers to the router's requests, its own questions put
// to the chats as buttons, and the chats' button presses.

#include <algorithm>
#include <array>

#include "zqv-core/crypto/random.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-hub/protocol/router.hpp"
#include "zqv-hub/protocol/router_support.hpp"

namespace zqv::hub {
namespace {

constexpr std::int64_t kQuestionLifetimeMs = 600000;
constexpr std::size_t kPromptChars = 3000;
constexpr std::size_t kNameChars = 80;
constexpr std::size_t kCatchUpQuoteChars = 700;

// The characters chat markup reads as formatting, each behind a backslash.
std::string escape_markup(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (std::string_view("#*<>[\\]_`|~").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The app's own tool servers, named in the chat as the part of the app they
// are ("gateway.part." + name); any other server goes by its own name.
constexpr std::array<std::string_view, 6> kOwnServers{"documents", "mail", "media", "schedule", "skills", "web"};

bool own_server(std::string_view name) {
  return std::find(kOwnServers.begin(), kOwnServers.end(), name) != kOwnServers.end();
}

// "+1" and "1" are index 1; anything else that isn't a plain decimal is none.
std::optional<std::size_t> choice_index(std::string_view choice) {
  if (choice.starts_with('+')) choice.remove_prefix(1);
  if (choice.empty() || choice.size() > 18) return std::nullopt;
  std::size_t index = 0;
  for (char c : choice) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index;
}

}  // namespace

std::optional<json::Value> answer_reply(const OpenQuestion& question, std::string_view choice) {
  switch (question.kind) {
    case QuestionKind::CommandApproval:
    case QuestionKind::FileChangeApproval:
      if (choice != "accept" && choice != "decline") return std::nullopt;
      return json::Value{{"decision", std::string(choice)}};
    case QuestionKind::Elicitation:
      if (choice == "accept")
        return json::Value{{"action", "accept"}, {"content", json::Value::object()}, {"_meta", nullptr}};
      if (choice == "decline") return json::Value{{"action", "decline"}, {"content", nullptr}, {"_meta", nullptr}};
      return std::nullopt;
    case QuestionKind::Choice: {
      auto index = choice_index(choice);
      if (!index || *index >= question.options.size()) return std::nullopt;
      json::Value answers = json::Value::object();
      answers[question.question_id] = {{"answers", json::Value::array({question.options[*index]})}};
      return json::Value{{"answers", std::move(answers)}};
    }
  }
  return std::nullopt;
}

std::optional<RouterAction> Router::decline_reply_action(const OpenQuestion& question) const {
  auto result = answer_reply(question, "decline");
  if (!result) return std::nullopt;
  return action::AppReply{question.request_id, std::move(*result)};
}

Actions Router::on_response(std::uint64_t id, const json::Value& outcome, bool failed, std::int64_t now_ms) {
  auto found = pending_.find(id);
  if (found == pending_.end()) return {};
  PendingRequest pending = std::move(found->second);
  pending_.erase(found);

  const std::string* message = failed ? json_text(outcome, "message") : nullptr;
  const std::string error = message ? *message : "unknown error";
  auto failure_notice = [&]() -> Actions {
    if (!pending.chat) return {};
    return {chat_notice(*pending.chat, "gateway.unreachable", {{"error", error}})};
  };

  switch (pending.kind) {
    case RequestKind::ThreadStart: {
      pending_starts_.erase(*pending.chat);
      if (failed) return failure_notice();
      const std::string* thread = json_text(json_member_or_null(outcome, "thread"), "id");
      if (!thread) return {chat_notice(*pending.chat, "gateway.unreachable", {{"error", "no thread"}})};
      note_loaded(*thread, std::move(pending.config));
      state_.bind(*pending.chat, *thread, 0);
      Actions actions{action::SaveState{}};
      if (auto named = request("thread/name/set", {{"threadId", *thread}, {"name", pending.name.value_or("")}}, {}))
        actions.push_back(std::move(*named));
      if (auto turn = turn_start_request(*pending.chat, *thread, std::move(pending.params), pending.images))
        actions.push_back(std::move(*turn));
      return actions;
    }
    case RequestKind::ThreadResume: {
      pending_starts_.erase(*pending.chat);
      if (failed) return failure_notice();
      note_loaded(pending.thread, std::move(pending.config));
      if (auto turn = turn_start_request(*pending.chat, pending.thread, std::move(pending.params), pending.images))
        return {std::move(*turn)};
      return {};
    }
    case RequestKind::ThreadReopen: {
      // Let go of, or already gone: either way it is opened again.
      loaded_.erase(pending.thread);
      const ChatRef chat = *pending.chat;
      if (auto resume = resume_thread(std::move(pending))) return {std::move(*resume)};
      pending_starts_.erase(chat);
      return {};
    }
    case RequestKind::TurnStart: {
      if (failed) {
        loaded_.erase(pending.thread);
        return failure_notice();
      }
      const std::string* turn_id = json_text(json_member_or_null(outcome, "turn"), "id");
      if (turn_id) {
        auto ended =
            std::find_if(finished_.begin(), finished_.end(), [&](const FinishedTurn& f) { return f.turn == *turn_id; });
        if (ended != finished_.end()) {
          FinishedTurn once = *ended;
          ended->images.clear();  // the images go out once
          Actions actions = turn_end_messages(*pending.chat, once);
          auto counted = add_images(*pending.chat, pending.images);
          std::move(counted.begin(), counted.end(), std::back_inserter(actions));
          return actions;
        }
      }
      TurnRecord& record = turns_[pending.thread];
      if (!record.turn && turn_id) record.turn = *turn_id;
      record.started_at_ms = now_ms;
      record.add_chat(*pending.chat);
      Actions actions = add_images(*pending.chat, pending.images);
      actions.push_back(action::Send{wire::Stream{*pending.chat, record.turn.value_or(""), wire::Typing{}}});
      return actions;
    }
    case RequestKind::TurnSteer: {
      if (failed) return failure_notice();
      if (auto record = turns_.find(pending.thread); record != turns_.end()) record->second.add_chat(*pending.chat);
      return add_images(*pending.chat, pending.images);
    }
    case RequestKind::ThreadList: {
      if (failed) return failure_notice();
      const ChatRef& chat = *pending.chat;
      const auto& only = state_.chats_only;
      const bool chats_only = std::find(only.begin(), only.end(), chat.channel) != only.end();
      auto items =
          resume_entries(json_member_or_null(outcome, "data"), state_, chat.channel, chats_only, kResumeMenuSize);
      if (items.empty()) return {chat_notice(chat, "gateway.resume.none")};
      const std::string token = crypto::random_hex(6);
      wire::Menu menu{chat, token, text_for(chat, "gateway.resume.prompt"), {}};
      for (const auto& item : items) menu.choices.push_back({item.id, item.title});
      menus_[token] = OpenMenu{chat, std::move(items), now_ms + kQuestionLifetimeMs};
      return {action::Send{std::move(menu)}};
    }
    case RequestKind::ThreadRead: {
      std::optional<std::string> name;
      if (!failed) {
        const json::Value& thread = json_member_or_null(outcome, "thread");
        const std::string* title = json_text(thread, "name");
        if (!title) title = json_text(thread, "preview");
        if (title) {
          std::string line = text::text_line(*title, kNameChars);
          if (!line.empty()) name = std::move(line);
        }
      }
      PendingRequest next;
      next.kind = RequestKind::TurnsList;
      next.chat = pending.chat;
      next.thread = pending.thread;
      next.name = std::move(name);
      json::Value params = {
          {"threadId", pending.thread}, {"limit", 1}, {"sortDirection", "desc"}, {"itemsView", "summary"}};
      if (auto sent = request("thread/turns/list", std::move(params), std::move(next))) return {std::move(*sent)};
      return {};
    }
    case RequestKind::TurnsList: {
      std::optional<std::string> latest;
      if (!failed) {
        const json::Value& data = json_member_or_null(outcome, "data");
        const json::Value& items = data.is_array() && !data.empty() ? json_member_or_null(data[0], "items") : data;
        if (items.is_array()) {
          for (auto item = items.rbegin(); item != items.rend(); ++item) {
            if (json_text_or_empty(*item, "type") != "agentMessage") continue;
            std::string_view text = text::trim(json_text_or_empty(*item, "text"));
            if (!text.empty()) latest = std::string(text);
            break;
          }
        }
      }
      const ChatRef& chat = *pending.chat;
      std::string text = pending.name ? text_for(chat, "gateway.continued", {{"name", escape_markup(*pending.name)}})
                                      : text_for(chat, "gateway.continuedUntitled");
      if (latest) text += "\n\n" + quote_reply(*latest, kCatchUpQuoteChars);
      return {action::Send{wire::Stream{chat, "catch-up:" + pending.thread, wire::FinalEvent{std::move(text), {}}}}};
    }
    case RequestKind::Ignore: return {};
  }
  return {};
}

std::string Router::tool_text(const ChatRef& chat, std::string_view server, const std::string& tool) const {
  if (!own_server(server)) return tool;
  const std::string key = "chat.tools." + std::string(server) + "." + tool;
  // A tool the catalogs have no words for (a newer server's) keeps its name.
  std::string words = text_for(chat, key);
  return words == key ? tool : words;
}

Actions Router::on_server_request(const json::Value& id, std::string_view method, const json::Value& params,
                                  std::int64_t now_ms) {
  auto record = turns_.find(std::string(json_text_or_empty(params, "threadId")));
  if (record == turns_.end() || record->second.chats.empty()) return {};
  const std::vector<ChatRef>& chats = record->second.chats;

  auto on_computer = [&] {
    Actions actions;
    for (const auto& chat : chats) actions.push_back(chat_notice(chat, "gateway.onComputer"));
    return actions;
  };

  OpenQuestion question;
  question.request_id = id;
  std::optional<std::string> prompt;  // given as is; else the key's text
  std::string_view key;
  TextArgs args;
  std::optional<std::pair<std::string, std::string>> tool_call;  // a tool call's server and tool, named per chat
  const json::Value& meta = json_member_or_null(params, "_meta");
  if (method == "item/commandExecution/requestApproval") {
    question.kind = QuestionKind::CommandApproval;
    key = "gateway.ask.command";
    const json::Value& command = json_member_or_null(params, "command");
    std::string shown;
    if (command.is_string()) {
      shown = command.get<std::string>();
    } else {
      for (const auto& word : json_strings(command)) shown += (shown.empty() ? "" : " ") + word;
    }
    args = {{"command", shown}};
  } else if (method == "item/fileChange/requestApproval") {
    question.kind = QuestionKind::FileChangeApproval;
    key = "gateway.ask.fileChange";
  } else if (method == "mcpServer/elicitation/request") {
    question.kind = QuestionKind::Elicitation;
    const json::Value& web = json_member_or_null(meta, "marrowby/web");
    if (json_text_or_empty(meta, "codex_approval_kind") == "mcp_tool_call") {
      // The agent's own words are English: the question is the app's, in the chat's language.
      const std::string* tool = json_text(meta, "tool_name");
      if (tool && !tool->empty()) {
        key = "gateway.ask.tool";
        tool_call.emplace(json_text_or_empty(params, "serverName"), *tool);
      } else {
        prompt = std::string(json_text_or_empty(params, "message"));
      }
    } else if (json_text_or_empty(params, "serverName") == "web" && json_member_or_null(web, "consent") == true) {
      key = "gateway.ask.web";
      const std::string* service = json_text(web, "service");
      args = {{"service", service ? *service : "the search service"}};
    } else if (const json::Value& mail = json_member_or_null(meta, "marrowby/mail");
               json_text_or_empty(params, "serverName") == "mail" && json_member_or_null(mail, "consent") == true) {
      // The mail server's own question, asked in the chat's language; its
      // approvals of a send or a move to Trash stay with the computer's card.
      key = json_member_or_null(mail, "drafts") == true ? "gateway.ask.mailDrafts" : "gateway.ask.mail";
    } else {
      return on_computer();
    }
  } else if (method == "item/tool/requestUserInput") {
    const json::Value& asked = json_member_or_null(params, "questions");
    if (!asked.is_array() || asked.size() != 1) return on_computer();
    const json::Value& one = asked[0];
    const json::Value& options = json_member_or_null(one, "options");
    if (json_member_or_null(one, "isSecret") == true || !options.is_array() || options.empty()) return on_computer();
    question.kind = QuestionKind::Choice;
    question.question_id = std::string(json_text_or_empty(one, "id"));
    for (const auto& option : options) {
      if (const std::string* label = json_text(option, "label")) question.options.push_back(*label);
    }
    prompt = std::string(json_text_or_empty(one, "question"));
  } else if (method == "item/permissions/requestApproval") {
    return on_computer();
  } else {
    return {};
  }

  const std::string* reason = json_text(params, "reason");
  const std::string token = crypto::random_hex(6);
  Actions actions;
  for (const auto& chat : chats) {
    TextArgs chat_args = args;
    if (tool_call) {
      // The server first, so that a "{...}" in the tool's name is left as it is.
      const auto& [server, tool] = *tool_call;
      const std::string part = own_server(server) ? text_for(chat, "gateway.part." + server) : server;
      chat_args = {{"server", part}, {"tool", tool_text(chat, server, tool)}};
    }
    std::string text = prompt ? *prompt : text_for(chat, key, chat_args);
    if (reason && !reason->empty()) text += "\n" + text_for(chat, "gateway.ask.reason", {{"reason", *reason}});
    if (text::char_count(text) > kPromptChars) text = std::string(text::take_chars(text, kPromptChars)) + "\u2026";
    std::vector<wire::Choice> choices;
    if (question.kind == QuestionKind::Choice) {
      for (std::size_t i = 0; i < question.options.size(); ++i)
        choices.push_back({std::to_string(i), question.options[i]});
    } else {
      choices = {{"accept", text_for(chat, "gateway.choice.accept")},
                 {"decline", text_for(chat, "gateway.choice.decline")}};
    }
    actions.push_back(action::Send{wire::Ask{chat, token, std::move(text), std::move(choices)}});
  }
  question.chats = chats;
  question.expires_at_ms = now_ms + kQuestionLifetimeMs;
  questions_[token] = std::move(question);
  return actions;
}

Actions Router::on_callback(const ChatRef& chat, std::string_view token, std::string_view choice) {
  const std::string key(token);
  if (menus_.contains(key)) return choose_menu_item(chat, key, choice);
  if (questions_.contains(key)) return answer_question(chat, key, choice);
  return {chat_notice(chat, "gateway.expired")};
}

Actions Router::answer_question(const ChatRef& chat, std::string_view token, std::string_view choice) {
  auto found = questions_.find(std::string(token));
  const OpenQuestion& question = found->second;
  if (std::find(question.chats.begin(), question.chats.end(), chat) == question.chats.end()) return {};
  auto result = answer_reply(question, choice);
  if (!result) return {};
  OpenQuestion answered = std::move(found->second);
  questions_.erase(found);
  Actions actions{action::AppReply{answered.request_id, std::move(*result)}};
  for (const auto& asked : answered.chats) {
    std::string outcome;
    if (answered.kind == QuestionKind::Choice) {
      outcome = text_for(asked, "gateway.outcome.answered", {{"answer", answered.options[*choice_index(choice)]}});
    } else {
      outcome = text_for(asked, choice == "accept" ? "gateway.outcome.accept" : "gateway.outcome.decline");
    }
    actions.push_back(action::Send{wire::Resolve{asked, std::string(token), std::move(outcome)}});
  }
  return actions;
}

Actions Router::choose_menu_item(const ChatRef& chat, std::string_view token, std::string_view choice) {
  auto found = menus_.find(std::string(token));
  const OpenMenu& menu = found->second;
  if (menu.chat != chat) return {};
  auto item = std::find_if(menu.items.begin(), menu.items.end(), [&](const ResumeEntry& e) { return e.id == choice; });
  if (item == menu.items.end()) return {};
  const ResumeEntry chosen = *item;
  menus_.erase(found);
  state_.bind(chat, chosen.id, 0);
  meanwhile_.erase(chat);
  return {action::SaveState{},
          action::Send{wire::Resolve{chat, std::string(token),
                                     text_for(chat, "gateway.resume.done", {{"name", chosen.title}})}}};
}

Actions Router::expire_questions(std::int64_t now_ms) {
  Actions actions;
  for (auto question = questions_.begin(); question != questions_.end();) {
    if (now_ms < question->second.expires_at_ms) {
      ++question;
      continue;
    }
    const std::string token = question->first;
    const OpenQuestion expired = std::move(question->second);
    question = questions_.erase(question);
    auto reply = answer_reply(expired, "decline");
    if (reply) actions.emplace_back(std::in_place_type<action::AppReply>, expired.request_id, std::move(*reply));
    for (const auto& chat : expired.chats)
      actions.emplace_back(
          std::in_place_type<action::Send>,
          wire::Resolve{chat, token, text_for(chat, reply ? "gateway.outcome.timeout" : "gateway.onComputer")});
  }
  return actions;
}

Actions Router::on_pairing_answer(std::string_view token, bool approved, std::int64_t now_ms) {
  auto found = pending_owners_.find(std::string(token));
  if (found == pending_owners_.end()) return {};
  PendingOwner pending = std::move(found->second);
  pending_owners_.erase(found);
  if (!approved) return {notice_in(pending.chat, normalize_lang(pending.locale), "gateway.pair.refused")};
  std::optional<std::string> lang;
  if (pending.locale) lang = std::string(normalize_lang(pending.locale));
  if (lang) chat_langs_[pending.chat] = *lang;
  std::erase_if(state_.owners,
                [&](const Owner& o) { return o.channel == pending.chat.channel && o.user == pending.user; });
  state_.owners.push_back(
      {pending.chat.channel, pending.user, pending.display, std::max<std::int64_t>(now_ms, 0), pending.chat, lang});
  return {action::SaveState{}, action::Send{owners_message()}, chat_notice(pending.chat, "gateway.pair.done")};
}

}  // namespace zqv::hub
