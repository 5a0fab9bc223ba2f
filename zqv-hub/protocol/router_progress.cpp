// The router's side of a running turn: the app-server's notifications become
// progress lines, drafts and the final reply in the chats that follow it.

#include <algorithm>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-hub/protocol/router.hpp"
#include "zqv-hub/protocol/router_support.hpp"

namespace zqv::hub {
namespace {

constexpr std::int64_t kDraftGapMs = 500;
constexpr std::size_t kTurnImages = 4;
constexpr std::size_t kLargestTurnImage = 10485760;
constexpr std::size_t kFinishedKept = 64;

// The catalog key of the progress line an item shows, or none.
std::optional<std::string_view> step_key(const json::Value& item) {
  const std::string_view type = json_text_or_empty(item, "type");
  if (type == "webSearch") return "gateway.step.search";
  if (type == "mcpToolCall") {
    if (json_text_or_empty(item, "server") == "web") {
      const std::string_view tool = json_text_or_empty(item, "tool");
      if (tool == "search") return "gateway.step.search";
      if (tool == "fetch") return "gateway.step.page";
    }
    return "gateway.step.tool";
  }
  if (type == "dynamicToolCall") return "gateway.step.tool";
  if (type == "fileChange") return "gateway.step.edit";
  if (type == "commandExecution") return "gateway.step.command";
  return std::nullopt;
}

}  // namespace

std::string TurnRecord::reply_text() const {
  std::string joined;
  for (const auto& entry : texts) {
    if (entry.text.empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += entry.text;
  }
  return joined;
}

void TurnRecord::add_chat(const ChatRef& chat) {
  if (std::find(chats.begin(), chats.end(), chat) == chats.end()) chats.push_back(chat);
}

Actions Router::on_notification(std::string_view method, const json::Value& params, std::int64_t now_ms) {
  const std::string thread(json_text_or_empty(params, "threadId"));
  auto record = turns_.find(thread);
  const json::Value& item = json_member_or_null(params, "item");

  if (method == "turn/started") {
    const std::string* turn = json_text(json_member_or_null(params, "turn"), "id");
    if (turn && std::any_of(finished_.begin(), finished_.end(), [&](const FinishedTurn& f) { return f.turn == *turn; }))
      return {};
    auto& entry = turns_[thread];
    entry.turn = turn ? std::optional<std::string>(*turn) : std::nullopt;
    return {};
  }
  if (method == "item/started") {
    if (record == turns_.end()) return {};
    auto key = step_key(item);
    if (!key || !record->second.reply_text().empty()) return {};
    Actions actions;
    for (const auto& chat : record->second.chats)
      actions.push_back(
          action::Send{wire::Stream{chat, record->second.turn.value_or(""), wire::StatusEvent{text_for(chat, *key)}}});
    return actions;
  }
  if (method == "item/agentMessage/delta") {
    if (record == turns_.end()) return {};
    TurnRecord& turn = record->second;
    const std::string item_id(json_text_or_empty(params, "itemId"));
    const std::string_view delta = json_text_or_empty(params, "delta");
    auto entry =
        std::find_if(turn.texts.begin(), turn.texts.end(), [&](const AgentText& t) { return t.item == item_id; });
    if (entry != turn.texts.end()) {
      entry->text += delta;
    } else {
      turn.texts.push_back({item_id, std::string(delta)});
    }
    if (turn.chats.empty() || now_ms - turn.last_draft_ms < kDraftGapMs) return {};
    turn.last_draft_ms = now_ms;
    const std::string text = turn.reply_text();
    Actions actions;
    for (const auto& chat : turn.chats)
      actions.push_back(action::Send{wire::Stream{chat, turn.turn.value_or(""), wire::DraftEvent{text}}});
    return actions;
  }
  if (method == "item/completed") {
    if (json_text_or_empty(item, "type") == "agentMessage") {
      if (record == turns_.end()) return {};
      const std::string item_id(json_text_or_empty(item, "id"));
      std::string text(json_text_or_empty(item, "text"));
      auto& texts = record->second.texts;
      auto entry = std::find_if(texts.begin(), texts.end(), [&](const AgentText& t) { return t.item == item_id; });
      if (entry != texts.end()) {
        entry->text = std::move(text);
      } else {
        texts.push_back({item_id, std::move(text)});
      }
      return {};
    }
    gather_images(thread, item);
    return {};
  }
  if (method == "turn/completed") return on_turn_completed(thread, params);
  if (method == "thread/closed") {
    loaded_.erase(thread);
    return {};
  }
  if (method == "serverRequest/resolved") {
    const json::Value& request_id = json_member_or_null(params, "requestId");
    auto question = std::find_if(questions_.begin(), questions_.end(),
                                 [&](const auto& entry) { return entry.second.request_id == request_id; });
    if (question == questions_.end()) return {};
    const std::string token = question->first;
    const std::vector<ChatRef> chats = std::move(question->second.chats);
    questions_.erase(question);
    Actions actions;
    for (const auto& chat : chats)
      actions.push_back(action::Send{wire::Resolve{chat, token, text_for(chat, "gateway.outcome.elsewhere")}});
    return actions;
  }
  return {};
}

void Router::gather_images(const std::string& thread, const json::Value& item) {
  auto record = turns_.find(thread);
  const bool followed = record != turns_.end() && !record->second.chats.empty();
  if (!followed && !has_pending_turn(thread)) return;
  if (record != turns_.end() && record->second.images.size() >= kTurnImages) return;

  std::vector<std::string> collected;
  const std::string_view type = json_text_or_empty(item, "type");
  auto read_into = [&](Result<std::string> bytes) {
    if (bytes) collected.push_back(std::move(*bytes));
    return bytes.ok();
  };
  if (type == "imageGeneration" || type == "imageView") {
    if (const std::string* path = json_text(item, type == "imageGeneration" ? "savedPath" : "path"))
      read_into(inbox_->read_workspace_file(*path, kLargestTurnImage));
  } else if (type == "mcpToolCall") {
    const json::Value& result = json_member_or_null(item, "result");
    bool from_files = false;
    if (json_text_or_empty(item, "server") == "media") {
      const json::Value& files =
          json_member_or_null(json_member_or_null(json_member_or_null(result, "_meta"), "marrowby/media"), "files");
      const auto paths = json_paths(files);
      bool all_read = !paths.empty();
      std::vector<std::string> read;
      for (const auto& path : paths) {
        auto bytes = inbox_->read_media_file(path, kLargestTurnImage);
        if (!bytes) {
          all_read = false;
          break;
        }
        read.push_back(std::move(*bytes));
      }
      if (all_read) {
        collected = std::move(read);
        from_files = true;
      }
    }
    if (!from_files) {
      const json::Value& content = json_member_or_null(result, "content");
      if (content.is_array()) {
        for (const auto& part : content) {
          if (json_text_or_empty(part, "type") != "image") continue;
          auto bytes = crypto::base64_decode(json_text_or_empty(part, "data"));
          if (bytes && bytes->size() <= kLargestTurnImage) collected.push_back(std::move(*bytes));
        }
      }
    }
  }

  auto& images = turns_[thread].images;
  for (const auto& bytes : collected) {
    auto media = media_from_bytes(bytes);
    if (!media) continue;
    if (images.size() >= kTurnImages) break;
    images.push_back(std::move(*media));
  }
}

Actions Router::on_turn_completed(const std::string& thread, const json::Value& params) {
  TurnRecord record;
  if (auto found = turns_.find(thread); found != turns_.end()) {
    record = std::move(found->second);
    turns_.erase(found);
  }
  const json::Value& turn = json_member_or_null(params, "turn");
  FinishedTurn finished;
  if (const std::string* id = json_text(turn, "id")) {
    finished.turn = *id;
  } else {
    finished.turn = record.turn.value_or("");
  }
  const std::string* status = json_text(turn, "status");
  finished.status = status ? *status : "completed";
  const std::string* error = json_text(json_member_or_null(turn, "error"), "message");
  finished.error = error ? *error : "unknown error";
  finished.text = record.reply_text();
  finished.images = std::move(record.images);

  Actions actions;
  for (const auto& chat : record.chats) {
    auto messages = turn_end_messages(chat, finished);
    std::move(messages.begin(), messages.end(), std::back_inserter(actions));
  }
  if (record.chats.empty() && finished.status == "completed" && !finished.text.empty() && !has_pending_turn(thread)) {
    for (const auto& binding : state_.bindings) {
      if (binding.thread == thread) meanwhile_[binding.chat] = Meanwhile{thread, finished.text};
    }
  }
  finished_.push_back(std::move(finished));
  while (finished_.size() > kFinishedKept) finished_.pop_front();

  if (auto queue = queued_.find(thread); queue != queued_.end()) {
    std::vector<QueuedMessage> waiting = std::move(queue->second);
    queued_.erase(queue);
    // Held back behind another's turn: opened for us first like any other
    // message's, so that the chat's turn runs with the chat's configuration.
    for (auto& message : waiting) {
      if (auto meanwhile = take_meanwhile(message.chat, thread)) actions.push_back(std::move(*meanwhile));
      PendingRequest pending;
      pending.chat = message.chat;
      pending.thread = thread;
      pending.images = message.images;
      if (auto sent = start_chat_turn(std::move(pending), std::move(message.params), std::move(message.config)))
        actions.push_back(std::move(*sent));
    }
  }
  return actions;
}

std::optional<RouterAction> Router::turn_start_request(PendingRequest pending) {
  json::Value params = pending.params;
  params["threadId"] = pending.thread;
  pending.kind = RequestKind::TurnStart;
  return request("turn/start", std::move(params), std::move(pending));
}

}  // namespace zqv::hub
