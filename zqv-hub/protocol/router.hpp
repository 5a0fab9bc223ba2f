#pragma once
// The chat router: the hub's chat logic as one value. Each gateway message,
// desktop request, app-server event and clock tick becomes an ordered list
// of actions that the hub carries out in order; the router itself does no
// input or output and never waits.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-hub/protocol/chat_state.hpp"
#include "zqv-hub/protocol/gateway_wire.hpp"
#include "zqv-hub/protocol/pairing.hpp"
#include "zqv-hub/protocol/router_support.hpp"
#include "zqv-hub/protocol/texts.hpp"
#include "zqv-hub/protocol/turn_input.hpp"
#include "zqv-hub/protocol/turn_policy.hpp"

namespace zqv::hub {

// The private and bad-code notices go to one person at most this often.
inline constexpr std::int64_t kNoticeQuietMs = 600000;

struct RouterSetup {
  std::vector<std::string> mcp_servers;  // made to ask before their tools run in chat conversations
  bool vision = false;                   // the chat model can see images
  ServerAccess access;                   // what the conversation may use (its own permissions, else the defaults)
};

namespace action {
// A line to the gateway process.
struct Send {
  wire::ToGateway message;
  friend bool operator==(const Send&, const Send&) = default;
};
// A JSON-RPC request to the app-server.
struct AppRequest {
  std::string method;
  json::Value params;
  std::uint64_t id = 0;
  friend bool operator==(const AppRequest&, const AppRequest&) = default;
};
// The answer to a request the app-server made.
struct AppReply {
  json::Value id;
  json::Value result;
  friend bool operator==(const AppReply&, const AppReply&) = default;
};
// Ask the person at the computer to allow a pairing.
struct ConfirmPairing {
  std::string token;
  std::string channel;
  std::string user;
  std::string display;
  friend bool operator==(const ConfirmPairing&, const ConfirmPairing&) = default;
};
// Write the state file.
struct SaveState {
  friend bool operator==(const SaveState&, const SaveState&) = default;
};
}  // namespace action

using RouterAction =
    std::variant<action::Send, action::AppRequest, action::AppReply, action::ConfirmPairing, action::SaveState>;
using Actions = std::vector<RouterAction>;

enum class RequestKind {
  ThreadStart,
  ThreadResume,
  ThreadReopen,  // let go of, to be resumed with a new configuration
  TurnStart,
  TurnSteer,
  ThreadList,
  ThreadRead,
  TurnsList,
  Ignore
};

// What the router keeps until the app-server answers one of its requests.
struct PendingRequest {
  RequestKind kind = RequestKind::Ignore;
  std::optional<ChatRef> chat;
  std::string thread;
  std::optional<std::string> name;  // a conversation's name
  json::Value params;               // "turn/start" params still lacking "threadId"
  std::uint64_t images = 0;         // images of the message that caused the request
  json::Value config;               // the "config" a conversation is opened with (null: none)
  bool reopened = false;            // a turn sent again once its conversation was opened anew
};

// One agent message of a turn, as far as it has come.
struct AgentText {
  std::string item;
  std::string text;
};

// A turn running (or starting) in one conversation.
struct TurnRecord {
  std::vector<ChatRef> chats;  // the chats that follow it; empty for the computer's turn
  std::vector<AgentText> texts;
  std::vector<wire::Media> images;  // at most 4, sent with the final reply
  std::optional<std::string> turn;
  std::int64_t started_at_ms = 0;
  std::int64_t last_draft_ms = 0;
  bool timed_out = false;

  // The non-empty agent messages joined by a blank line.
  std::string reply_text() const;
  void add_chat(const ChatRef& chat);
};

enum class QuestionKind { CommandApproval, FileChangeApproval, Elicitation, Choice };

// An app-server request put to the chats of its conversation as buttons.
struct OpenQuestion {
  QuestionKind kind = QuestionKind::CommandApproval;
  json::Value request_id;
  std::vector<ChatRef> chats;
  std::int64_t expires_at_ms = 0;
  std::string question_id;           // Choice: the question's id
  std::vector<std::string> options;  // Choice: the option labels
};

// The app-server's answer for a question's kind and the pressed choice;
// nothing when the choice doesn't fit the kind.
std::optional<json::Value> answer_reply(const OpenQuestion& question, std::string_view choice);

// The resume menu sent to one chat.
struct OpenMenu {
  ChatRef chat;
  std::vector<ResumeEntry> items;
  std::int64_t expires_at_ms = 0;
};

// Why the computer couldn't hand a conversation to a chat.
enum class ContinueError : std::uint8_t { ThreadPrivate = 0, NotPaired = 1, NoChat = 2 };

// What is known when a turn ends.
struct FinishedTurn {
  std::string turn;
  std::string status;  // "completed", "interrupted", "failed"
  std::string error;
  std::string text;  // the turn's reply texts joined
  std::vector<wire::Media> images;
};

// The messages that tell a chat a turn ended: a notice when it was stopped,
// failed or said nothing, then always the final reply.
Actions turn_end_messages(const ChatRef& chat, const FinishedTurn& finished, const std::string& lang,
                          const LanguageTables& texts);

// The bytes as a JPEG, PNG, GIF or WebP picture with its size; nothing for other kinds.
std::optional<wire::Media> media_from_bytes(std::string_view bytes);

// A chat message held back behind a turn that runs for the computer.
struct QueuedMessage {
  ChatRef chat;
  json::Value params;  // "turn/start" params still lacking "threadId"
  std::uint64_t images = 0;
  json::Value config;  // the tool servers' "config" of the chat's conversation when the message came
};

// The latest reply a conversation got on the computer while its chat was away.
struct Meanwhile {
  std::string thread;
  std::string text;
};

// A chat waiting for the computer to allow its pairing.
struct PendingOwner {
  ChatRef chat;
  std::string user;
  std::string display;
  std::optional<std::string> locale;
};

class Router {
 public:
  // `texts`: language -> "gateway.*" key -> text; "en" is the fallback.
  Router(State state, RouterSetup setup, LanguageTables texts, std::unique_ptr<Inbox> inbox);

  Actions on_gateway_message(const wire::FromGateway& message, std::int64_t now_ms);
  // App-server traffic for client 2: answers to the router's requests (the
  // result, or the error as `failed`), notifications and its own requests.
  Actions on_response(std::uint64_t id, const json::Value& outcome, bool failed, std::int64_t now_ms);
  Actions on_notification(std::string_view method, const json::Value& params, std::int64_t now_ms);
  Actions on_server_request(const json::Value& id, std::string_view method, const json::Value& params,
                            std::int64_t now_ms);
  // A button pressed in a chat: a question's answer or a resume choice.
  Actions on_callback(const ChatRef& chat, std::string_view token, std::string_view choice);
  // The computer's answer to a ConfirmPairing.
  Actions on_pairing_answer(std::string_view token, bool approved, std::int64_t now_ms);
  Actions on_tick(std::int64_t now_ms);
  // A new app-server replaced the old one: its turns, questions and requests
  // are gone. A turn asked for and not answered yet was never handed to it
  // (the link answers every request the old one had before it tells of the
  // end): it goes to the next one, and waits for that one's answer.
  Actions on_client_stopped();
  // The hub lets go of the app-server: questions declined, chat turns interrupted.
  Actions on_link_lost();

  // The desktop's chat operations.
  std::variant<Actions, ContinueError> continue_in_chat(std::string_view thread, std::string_view channel,
                                                        std::string_view user);
  Actions set_private(std::string_view thread, bool keep_private);
  Actions set_resume_desktop(std::string_view channel, bool allow);
  Actions unpair(std::string_view channel, std::string_view user);
  // The paired people of each channel, for the gateway's file downloads.
  wire::ToGateway owners_message() const;
  // What chat turns may use, as the desktop last told.
  void set_setup(RouterSetup setup) { setup_ = std::move(setup); }
  Actions on_command(const ChatRef& chat, const wire::Command& command);
  RouterAction help_notice(const ChatRef& chat) const;
  // An owner's chat message: into the chat's conversation as a new
  // conversation, a turn, a steer, or held back behind the computer's turn.
  Actions on_inbound(const wire::Inbound& message);
  // The stored meanwhile reply of the chat's conversation, as a message.
  std::optional<RouterAction> take_meanwhile(const ChatRef& chat, std::string_view thread);
  // Images that went into the chat's conversation: counted on its binding.
  Actions add_images(const ChatRef& chat, std::uint64_t count);
  // A turn asked for from a chat that the app-server hasn't answered yet.
  bool has_pending_turn(std::string_view thread) const;
  // The turn-end messages in the chat's own language.
  Actions turn_end_messages(const ChatRef& chat, const FinishedTurn& finished) const;

  std::string chat_lang(const ChatRef& chat) const;
  RouterAction chat_notice(const ChatRef& chat, std::string_view key, const TextArgs& args = {}) const;
  // The private or bad-code notice, at most once per person in 10 minutes.
  Actions notice_once(const ChatRef& chat, const wire::Sender& sender, std::string_view key, std::int64_t now_ms);

  // The one way the router asks the app-server: checked against the hub's
  // request rules; nothing when they refuse (logged).
  std::optional<RouterAction> request(std::string_view method, json::Value params, PendingRequest pending);

  // The desktop's request for a pairing code of `channel`.
  std::string new_pairing_code(std::string_view channel, std::int64_t now_ms);
  State& mutable_state() { return state_; }

  const State& state() const { return state_; }
  // The store's reachability, with the conversations held open in the agent now.
  Reachability reachability() const;
  std::map<std::string, TurnRecord>& turns() { return turns_; }
  const std::map<std::uint64_t, PendingRequest>& pending_requests() const { return pending_; }
  const std::map<std::string, PendingOwner>& pending_owners() const { return pending_owners_; }
  PendingPairings& pairing_codes() { return codes_; }
  std::set<std::string>& loaded_threads() { return loaded_; }
  std::map<ChatRef, Meanwhile>& meanwhile() { return meanwhile_; }
  const std::map<std::string, std::vector<QueuedMessage>>& queued() const { return queued_; }
  const std::map<ChatRef, std::uint64_t>& pending_starts() const { return pending_starts_; }
  const std::map<std::string, OpenQuestion>& questions() const { return questions_; }
  const std::map<std::string, OpenMenu>& menus() const { return menus_; }

 private:
  Actions pairing_code_check(const ChatRef& chat, const wire::Sender& sender, bool owner, std::string_view payload,
                             std::int64_t now_ms);
  Actions on_owner_message(const wire::FromGateway& message, const ChatRef& chat);
  std::optional<std::string> running_turn(const ChatRef& chat);
  RouterAction report_notice(const ChatRef& chat, const InputReport& report) const;
  json::Value turn_params(const wire::Inbound& message, const std::vector<json::Value>& items) const;
  std::optional<RouterAction> start_thread(const wire::Inbound& message, json::Value params, std::uint64_t images);
  RouterAction notice_in(const ChatRef& chat, std::string_view lang, std::string_view key,
                         const TextArgs& args = {}) const;
  std::string text_for(const ChatRef& chat, std::string_view key, const TextArgs& args = {}) const;
  // A tool as a chat names it: one of the app's own servers by what it does
  // ("chat.tools.<server>.<tool>", the words of the window's cards), any
  // other by its own name.
  std::string tool_text(const ChatRef& chat, std::string_view server, const std::string& tool) const;
  Actions on_turn_completed(const std::string& thread, const json::Value& params);
  void gather_images(const std::string& thread, const json::Value& item);
  Actions answer_question(const ChatRef& chat, std::string_view token, std::string_view choice);
  Actions choose_menu_item(const ChatRef& chat, std::string_view token, std::string_view choice);
  Actions expire_questions(std::int64_t now_ms);
  RouterAction expire_for(const ChatRef& chat, const std::string& token) const;
  RouterAction close_reply(const ChatRef& chat, const TurnRecord& record) const;
  std::optional<RouterAction> decline_reply_action(const OpenQuestion& question) const;
  // The turn of `pending.params` in the open conversation `pending.thread`;
  // the pending request keeps what opens it again (the params, the config).
  std::optional<RouterAction> turn_start_request(PendingRequest pending);
  // The tool servers' "config" a conversation is opened with now; null when there is none.
  json::Value thread_config() const;
  // Opens a bound conversation the app-server doesn't hold for us with
  // `pending.config`, for the message's turn.
  std::optional<RouterAction> resume_thread(PendingRequest pending);
  // A chat message's turn in its idle conversation `pending.thread`: opened
  // first with `config` unless the app-server holds it for us so already.
  std::optional<RouterAction> start_chat_turn(PendingRequest pending, json::Value params, json::Value config);
  // A conversation the app-server holds for us was opened with this configuration.
  void note_loaded(const std::string& thread, json::Value config);

  State state_;
  RouterSetup setup_;
  LanguageTables texts_;
  PendingPairings codes_;
  std::map<std::string, PendingOwner> pending_owners_;  // token -> chat waiting for consent
  std::map<std::uint64_t, PendingRequest> pending_;
  std::uint64_t next_request_id_ = 1;
  std::map<std::string, TurnRecord> turns_;  // thread -> its turn
  std::map<ChatRef, std::string> chat_langs_;
  std::unique_ptr<Inbox> inbox_;
  std::set<std::string> loaded_;                              // threads the running app-server has for us
  std::map<std::string, json::Value> opened_with_;            // thread -> the "config" we opened it with
  std::map<ChatRef, std::uint64_t> pending_starts_;           // chat -> its thread/start or thread/resume
  std::map<std::string, std::vector<QueuedMessage>> queued_;  // thread -> held-back messages
  std::map<ChatRef, Meanwhile> meanwhile_;
  std::map<std::pair<std::string, std::string>, std::int64_t> notice_times_;  // (channel, user) -> last notice
  std::deque<FinishedTurn> finished_;                                         // the latest 64 turns that ended
  std::map<std::string, OpenQuestion> questions_;                             // token -> question
  std::map<std::string, OpenMenu> menus_;                                     // token -> resume menu
};

// The first `limit` characters (and "…" when there were more), each line
// after "> ".
std::string quote_reply(std::string_view text, std::size_t limit);

// "Telegram", "Slack": the channel name with its first letter upper-cased.
std::string channel_label(std::string_view channel);

// The "/" or "/zqv " a channel writes its commands with, and the word.
std::string command_text(std::string_view channel, std::string_view word);

}  // namespace zqv::hub
