#include "zqv-hub/protocol/router.hpp"

#include <algorithm>
#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/random.hpp"
#include "zqv-core/text/unicode.hpp"

#include "zqv-core/text/utf8.hpp"
#include "zqv-hub/protocol/media_kind.hpp"
#include "zqv-hub/protocol/request_rules.hpp"
#include "zqv-hub/protocol/router_support.hpp"
#include "zqv-hub/protocol/turn_policy.hpp"

namespace zqv::hub {
namespace {

const TextTable& english_of(const LanguageTables& texts) {
  static const TextTable kNone;
  auto english = texts.find("en");
  return english == texts.end() ? kNone : english->second;
}

// The chat and sender of a message that has them (all but a status).
std::pair<const ChatRef*, const wire::Sender*> origin(const wire::FromGateway& message) {
  return std::visit(
      [](const auto& m) -> std::pair<const ChatRef*, const wire::Sender*> {
        if constexpr (requires { m.sender; }) {
          return {&m.chat, &m.sender};
        } else {
          return {nullptr, nullptr};
        }
      },
      message);
}

}  // namespace

std::string command_text(std::string_view channel, std::string_view word) {
  return (channel == "slack" ? std::string("/zqv ") : std::string("/")) + std::string(word);
}

Router::Router(State state, RouterSetup setup, LanguageTables texts, std::unique_ptr<Inbox> inbox)
    : state_(std::move(state)), setup_(std::move(setup)), texts_(std::move(texts)), inbox_(std::move(inbox)) {}

std::string quote_reply(std::string_view text, std::size_t limit) {
  std::string clipped(text::take_chars(text, limit));
  if (clipped.size() < text.size()) clipped += "\u2026";
  std::string out;
  for (const auto& line : quote_lines(clipped)) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string channel_label(std::string_view channel) {
  std::string label(channel);
  if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return label;
}

std::string Router::chat_lang(const ChatRef& chat) const {
  if (auto known = chat_langs_.find(chat); known != chat_langs_.end()) return known->second;
  for (const auto& owner : state_.owners) {
    if (owner.chat == chat && owner.lang &&
        (*owner.lang == "zh-Hans" || *owner.lang == "zh-Hant" || *owner.lang == "ja" || *owner.lang == "ko"))
      return *owner.lang;
  }
  return "en";
}

RouterAction Router::notice_in(const ChatRef& chat, std::string_view lang, std::string_view key,
                               const TextArgs& args) const {
  return action::Send{
      wire::Stream{chat, "", wire::NoticeEvent{gateway_text(texts_, english_of(texts_), lang, key, args)}}};
}

std::string Router::text_for(const ChatRef& chat, std::string_view key, const TextArgs& args) const {
  return gateway_text(texts_, english_of(texts_), chat_lang(chat), key, args);
}

RouterAction Router::chat_notice(const ChatRef& chat, std::string_view key, const TextArgs& args) const {
  return notice_in(chat, chat_lang(chat), key, args);
}

RouterAction Router::help_notice(const ChatRef& chat) const {
  return chat_notice(chat, "gateway.help",
                     {{"new", command_text(chat.channel, "new")},
                      {"resume", command_text(chat.channel, "resume")},
                      {"stop", command_text(chat.channel, "stop")},
                      {"status", command_text(chat.channel, "status")}});
}

Actions Router::notice_once(const ChatRef& chat, const wire::Sender& sender, std::string_view key,
                            std::int64_t now_ms) {
  const auto person = std::make_pair(chat.channel, sender.id);
  if (auto last = notice_times_.find(person); last != notice_times_.end() && now_ms - last->second < kNoticeQuietMs)
    return {};
  notice_times_[person] = now_ms;
  return {notice_in(chat, normalize_lang(sender.locale), key)};
}

std::optional<RouterAction> Router::request(std::string_view method, json::Value params, PendingRequest pending) {
  if (auto refusal = check_hub_request(method, params, RequestLimits{})) {
    log::write("[hub] ", "not sent: {}{}", kHubPolicyPrefix, *refusal);
    return std::nullopt;
  }
  const std::uint64_t id = next_request_id_++;
  pending_[id] = std::move(pending);
  return action::AppRequest{std::string(method), std::move(params), id};
}

std::string Router::new_pairing_code(std::string_view channel, std::int64_t now_ms) {
  return make_pairing_code(codes_, channel, now_ms);
}

Actions Router::on_gateway_message(const wire::FromGateway& message, std::int64_t now_ms) {
  const auto [chat_ptr, sender_ptr] = origin(message);
  if (!chat_ptr) return {};  // a channel status: the hub keeps those itself
  const ChatRef& chat = *chat_ptr;
  const wire::Sender& sender = *sender_ptr;
  if (chat.kind == wire::ChatKind::group) return {};

  const bool owner = state_.owner(chat.channel, sender.id) != nullptr;
  bool changed = false;
  if (owner) {
    // A sender without a language (a button press, a chat app that doesn't
    // say) speaks the chat's language as known so far.
    const std::string lang = sender.locale ? std::string(normalize_lang(sender.locale)) : chat_lang(chat);
    chat_langs_[chat] = lang;
    changed = state_.note_owner_chat(chat, sender.id, lang);
  }

  Actions actions;
  const auto* command = std::get_if<wire::CommandMessage>(&message);
  const auto* start = command ? std::get_if<wire::StartCommand>(&command->command) : nullptr;
  if (start && start->payload) {
    actions = pairing_code_check(chat, sender, owner, *start->payload, now_ms);
  } else if (owner) {
    actions = start ? Actions{help_notice(chat)} : on_owner_message(message, chat);
  } else {
    actions = notice_once(chat, sender, "gateway.private", now_ms);
  }
  if (changed) actions.insert(actions.begin(), action::SaveState{});
  return actions;
}

Actions Router::on_owner_message(const wire::FromGateway& message, const ChatRef& chat) {
  if (const auto* command = std::get_if<wire::CommandMessage>(&message)) return on_command(chat, command->command);
  if (const auto* inbound = std::get_if<wire::Inbound>(&message)) return on_inbound(*inbound);
  const auto& pressed = std::get<wire::Callback>(message);
  return on_callback(chat, pressed.token, pressed.choice);
}

RouterAction Router::report_notice(const ChatRef& chat, const InputReport& report) const {
  TextArgs args;
  switch (report.kind) {
    case InputReport::Kind::TooManyImages: args = {{"count", std::to_string(report.count)}}; break;
    case InputReport::Kind::ThreadFull: args = {{"new", command_text(chat.channel, "new")}}; break;
    case InputReport::Kind::Unsupported: args = {{"kind", report.part_kind}}; break;
    default: break;
  }
  return chat_notice(chat, report_key(report.kind), args);
}

json::Value Router::turn_params(const wire::Inbound& message, const std::vector<json::Value>& items) const {
  json::Value params = {{"input", items},
                        {"clientUserMessageId", message.chat.channel + ":" + message.chat.chat + ":" + message.msg_id},
                        {"additionalContext",
                         {{"sender",
                           {{"kind", "untrusted"},
                            {"value", channel_label(message.chat.channel) + " user " + message.sender.display}}}}}};
  put_sandbox_policy({false, ApprovalMode::Untrusted, SandboxMode::WorkspaceWrite}, params);
  put_surface_metadata(message.chat.channel, params);
  return params;
}

std::optional<RouterAction> Router::start_thread(const wire::Inbound& message, json::Value params,
                                                 std::uint64_t images) {
  const ChatRef& chat = message.chat;
  const std::string lang = chat_lang(chat);
  const char* language = lang == "ko"        ? "Korean"
                         : lang == "ja"      ? "Japanese"
                         : lang == "zh-Hans" ? "Simplified Chinese"
                         : lang == "zh-Hant" ? "Traditional Chinese"
                                             : "English";
  const std::string label = channel_label(chat.channel);
  json::Value start = {
      {"threadSource", "channel:" + chat.channel},
      {"developerInstructions",
       "You are talking with " + message.sender.display + " through " + label +
           ", a chat app, probably on a phone. Keep replies short and easy to read on a small screen: simple "
           "markdown (bold, italics, lists, short code blocks), no wide tables. Reply in " +
           language + "."}};
  json::Value config = thread_config();
  if (!config.is_null()) start["config"] = config;
  put_turn_policies({false, ApprovalMode::Untrusted, SandboxMode::WorkspaceWrite}, start);
  PendingRequest pending;
  pending.kind = RequestKind::ThreadStart;
  pending.chat = chat;
  pending.name = label + " \u00b7 " + message.sender.display;
  pending.params = std::move(params);
  pending.images = images;
  pending.config = std::move(config);
  auto sent = request("thread/start", std::move(start), std::move(pending));
  if (sent) pending_starts_[chat] = std::get<action::AppRequest>(*sent).id;
  return sent;
}

Actions Router::on_inbound(const wire::Inbound& message) {
  const ChatRef& chat = message.chat;
  if (!state_.mark_seen(chat.channel + ":" + chat.chat + ":" + message.msg_id)) return {};
  Actions actions{action::SaveState{}};
  const Binding* binding = state_.binding_of(chat);
  TurnInput input = build_turn_input(message, setup_.vision, binding ? binding->images : 0, *inbox_);
  for (const auto& report : input.reports) actions.push_back(report_notice(chat, report));
  if (input.items.empty()) return actions;

  // A conversation start still under way: the message joins its first turn.
  if (auto start = pending_starts_.find(chat); start != pending_starts_.end()) {
    auto pending = pending_.find(start->second);
    const RequestKind kind = pending != pending_.end() ? pending->second.kind : RequestKind::Ignore;
    if (kind == RequestKind::ThreadStart || kind == RequestKind::ThreadResume || kind == RequestKind::ThreadReopen) {
      for (auto& item : input.items) pending->second.params["input"].push_back(std::move(item));
      pending->second.images += input.images_taken;
      return actions;
    }
  }

  json::Value params = turn_params(message, input.items);
  if (!binding) {
    if (auto sent = start_thread(message, std::move(params), input.images_taken)) actions.push_back(std::move(*sent));
    return actions;
  }
  const std::string thread = binding->thread;
  if (auto meanwhile = take_meanwhile(chat, thread)) actions.push_back(std::move(*meanwhile));
  auto record = turns_.find(thread);
  const bool running = record != turns_.end() && record->second.turn;
  if (running && record->second.chats.empty()) {
    auto& queue = queued_[thread];
    auto mine = std::find_if(queue.begin(), queue.end(), [&](const QueuedMessage& q) { return q.chat == chat; });
    if (mine != queue.end()) {
      for (auto& item : input.items) mine->params["input"].push_back(std::move(item));
      mine->images += input.images_taken;
      mine->config = thread_config();
    } else {
      queue.push_back({chat, std::move(params), input.images_taken, thread_config()});
    }
    actions.push_back(chat_notice(chat, "gateway.queued"));
    return actions;
  }
  PendingRequest pending;
  pending.chat = chat;
  pending.thread = thread;
  pending.images = input.images_taken;
  std::optional<RouterAction> sent;
  if (running) {
    pending.kind = RequestKind::TurnSteer;
    json::Value steer = {{"threadId", thread},
                         {"expectedTurnId", *record->second.turn},
                         {"input", params["input"]},
                         {"clientUserMessageId", params["clientUserMessageId"]}};
    sent = request("turn/steer", std::move(steer), std::move(pending));
  } else {
    sent = start_chat_turn(std::move(pending), std::move(params), thread_config());
  }
  if (sent) actions.push_back(std::move(*sent));
  return actions;
}

std::optional<RouterAction> Router::start_chat_turn(PendingRequest pending, json::Value params, json::Value config) {
  const std::string thread = pending.thread;
  const ChatRef chat = *pending.chat;
  if (!loaded_.contains(thread)) {
    pending.params = std::move(params);
    pending.config = std::move(config);
    return resume_thread(std::move(pending));
  }
  if (auto opened = opened_with_.find(thread); opened != opened_with_.end() && opened->second != config) {
    // Its permissions changed since we opened it, and a loaded thread keeps
    // the configuration it was opened with: let go of it and open it again.
    pending.kind = RequestKind::ThreadReopen;
    pending.params = std::move(params);
    pending.config = std::move(config);
    auto sent = request("thread/unsubscribe", {{"threadId", thread}}, std::move(pending));
    if (sent) pending_starts_[chat] = std::get<action::AppRequest>(*sent).id;
    return sent;
  }
  pending.params = std::move(params);
  pending.config = std::move(config);
  return turn_start_request(std::move(pending));
}

json::Value Router::thread_config() const {
  // A chat's tools ask there before each call, whatever the conversation's
  // permissions say of the window's.
  ServerAccess access = setup_.access;
  access.asking = ToolAsking::Ask;
  json::Value config = servers_config(setup_.mcp_servers, access);
  if (config.empty()) return nullptr;
  return config;
}

std::optional<RouterAction> Router::resume_thread(PendingRequest pending) {
  const ChatRef chat = *pending.chat;
  pending.kind = RequestKind::ThreadResume;
  json::Value resume = {{"threadId", pending.thread}, {"excludeTurns", true}};
  if (!pending.config.is_null()) resume["config"] = pending.config;
  put_turn_policies({false, ApprovalMode::Untrusted, SandboxMode::WorkspaceWrite}, resume);
  auto sent = request("thread/resume", std::move(resume), std::move(pending));
  if (sent) pending_starts_[chat] = std::get<action::AppRequest>(*sent).id;
  return sent;
}

void Router::note_loaded(const std::string& thread, json::Value config) {
  loaded_.insert(thread);
  opened_with_[thread] = std::move(config);
}

Actions turn_end_messages(const ChatRef& chat, const FinishedTurn& finished, const std::string& lang,
                          const LanguageTables& texts) {
  Actions actions;
  auto notice = [&](std::string_view key, const TextArgs& args) {
    actions.push_back(action::Send{
        wire::Stream{chat, "", wire::NoticeEvent{gateway_text(texts, english_of(texts), lang, key, args)}}});
  };
  if (finished.status == "interrupted") {
    notice("gateway.turn.stopped", {});
  } else if (finished.status == "failed") {
    notice("gateway.turn.failed", {{"error", finished.error}});
  } else if (finished.text.empty() && finished.images.empty()) {
    notice("gateway.turn.empty", {});
  }
  actions.push_back(action::Send{wire::Stream{chat, finished.turn, wire::FinalEvent{finished.text, finished.images}}});
  return actions;
}

std::optional<wire::Media> media_from_bytes(std::string_view bytes) {
  const MediaKind kind = sniff_media_kind(bytes);
  if (!is_image_kind(kind)) return std::nullopt;
  const auto size = image_size_from_header(bytes);
  wire::Media media{std::string(media_type(kind)), {std::string(bytes)}, std::nullopt, std::nullopt};
  if (size) {
    media.width = size->width;
    media.height = size->height;
  }
  return media;
}

Actions Router::add_images(const ChatRef& chat, std::uint64_t count) {
  Binding* binding = state_.binding_of(chat);
  if (!binding || count == 0) return {};
  binding->images += count;
  return {action::SaveState{}};
}

bool Router::has_pending_turn(std::string_view thread) const {
  return std::any_of(pending_.begin(), pending_.end(), [&](const auto& entry) {
    const PendingRequest& p = entry.second;
    return (p.kind == RequestKind::TurnStart || p.kind == RequestKind::TurnSteer) && p.thread == thread;
  });
}

Actions Router::turn_end_messages(const ChatRef& chat, const FinishedTurn& finished) const {
  return hub::turn_end_messages(chat, finished, chat_lang(chat), texts_);
}

std::optional<RouterAction> Router::take_meanwhile(const ChatRef& chat, std::string_view thread) {
  auto entry = meanwhile_.find(chat);
  if (entry == meanwhile_.end()) return std::nullopt;
  Meanwhile taken = std::move(entry->second);
  meanwhile_.erase(entry);
  if (taken.thread != thread) return std::nullopt;
  std::string text = gateway_text(texts_, english_of(texts_), chat_lang(chat), "gateway.meanwhile") + "\n\n" +
                     quote_reply(taken.text, 400);
  return action::Send{wire::Stream{chat, "meanwhile:" + taken.thread, wire::FinalEvent{std::move(text), {}}}};
}

Actions Router::pairing_code_check(const ChatRef& chat, const wire::Sender& sender, bool owner,
                                   std::string_view payload, std::int64_t now_ms) {
  std::string code(text::trim(payload));
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  auto found = codes_.find(code);
  const bool valid = found != codes_.end() && found->second.channel == chat.channel && found->second.open_at(now_ms);
  if (!valid) {
    if (owner) return {help_notice(chat)};
    return notice_once(chat, sender, "gateway.pair.badCode", now_ms);
  }
  codes_.erase(found);
  const std::string token = crypto::random_hex(6);
  pending_owners_[token] = PendingOwner{chat, sender.id, sender.display, sender.locale};
  return {action::ConfirmPairing{token, chat.channel, sender.id, sender.display},
          notice_in(chat, normalize_lang(sender.locale), "gateway.pair.confirm")};
}

std::optional<std::string> Router::running_turn(const ChatRef& chat) {
  const Binding* binding = state_.binding_of(chat);
  if (!binding) return std::nullopt;
  auto record = turns_.find(binding->thread);
  if (record == turns_.end()) return std::nullopt;
  return record->second.turn;
}

Actions Router::on_command(const ChatRef& chat, const wire::Command& command) {
  return std::visit(
      [&](const auto& c) -> Actions {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, wire::NewCommand>) {
          std::erase_if(state_.bindings, [&](const Binding& b) { return b.chat == chat; });
          return {action::SaveState{}, chat_notice(chat, "gateway.new")};
        } else if constexpr (std::is_same_v<C, wire::StopCommand>) {
          auto turn = running_turn(chat);
          if (!turn) return {chat_notice(chat, "gateway.stop.nothing")};
          Actions actions;
          json::Value params = {{"threadId", state_.binding_of(chat)->thread}, {"turnId", *turn}};
          if (auto sent = request("turn/interrupt", std::move(params), PendingRequest{}))
            actions.push_back(std::move(*sent));
          actions.push_back(chat_notice(chat, "gateway.stop.stopping"));
          return actions;
        } else if constexpr (std::is_same_v<C, wire::ResumeCommand>) {
          const auto& only = state_.chats_only;
          const bool chats_only = std::find(only.begin(), only.end(), chat.channel) != only.end();
          json::Value params = {{"limit", chats_only ? 100 : 24}, {"sortKey", "updated_at"}};
          PendingRequest pending;
          pending.kind = RequestKind::ThreadList;
          pending.chat = chat;
          if (auto sent = request("thread/list", std::move(params), std::move(pending))) return {std::move(*sent)};
          return {};
        } else if constexpr (std::is_same_v<C, wire::StatusCommand>) {
          if (!state_.binding_of(chat)) return {chat_notice(chat, "gateway.status.none")};
          return {chat_notice(chat, running_turn(chat) ? "gateway.status.running" : "gateway.status.idle")};
        } else {
          // help, and start (whose pairing never gets here)
          return {help_notice(chat)};
        }
      },
      command);
}

}  // namespace zqv::hub
