// The router from a chat message to the final reply: the app-server's
// answers, notifications and questions, button presses, the desktop's chat
// operations, restarts and the clock.

#include <gtest/gtest.h>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-hub/protocol/router.hpp"
#include "zqv-hub/protocol/router_support.hpp"
#include "zqv-hub/protocol/tests/memory_inbox.hpp"

namespace zqv::hub {
namespace router_turns_test {

using wire::ChatKind;
using Lines = std::vector<std::string>;

// The third field is the chat. In the direct message it equals the Telegram user id "7", while the
// Slack chat "D1" differs from its user "U1", so a mix-up of chat and user would show on Slack.
const ChatRef kDm{"telegram", "99", "7", ChatKind::dm, std::nullopt};
const ChatRef kOtherDm{"slack", "T1", "D1", ChatKind::dm, std::nullopt};
// Sender of the slash commands. The id has to equal the Telegram owner's in paired(), or the
// router would see a stranger.
const wire::Sender kAnn{"7", "Ann", "en"};

// A small catalog whose values are short and distinct, so an expected line shows which key was
// used. "ko" holds only three keys on purpose: a Korean chat still gets "yes" and "no" from "en",
// which the tool question test relies on.
LanguageTables texts() {
  return {{"en",
           {{"gateway.step.command", "running"},
            {"gateway.step.page", "reading page"},
            {"gateway.step.search", "searching"},
            {"gateway.ask.command", "run? {command}"},
            {"gateway.ask.web", "web via {service}?"},
            {"gateway.ask.mail", "let into mail?"},
            {"gateway.ask.mailDrafts", "let into mail, with drafts?"},
            {"gateway.ask.reason", "why: {reason}"},
            {"gateway.choice.accept", "yes"},
            {"gateway.choice.decline", "no"},
            {"gateway.outcome.accept", "allowed"},
            {"gateway.outcome.decline", "denied"},
            {"gateway.outcome.answered", "answered {answer}"},
            {"gateway.outcome.timeout", "timed out"},
            {"gateway.outcome.elsewhere", "elsewhere"},
            {"gateway.onComputer", "on computer"},
            {"gateway.expired", "expired"},
            {"gateway.unreachable", "unreachable: {error}"},
            {"gateway.turn.failed", "failed: {error}"},
            {"gateway.turn.stopped", "stopped"},
            {"gateway.turn.empty", "empty"},
            {"gateway.turn.restarted", "restarted"},
            {"gateway.resume.prompt", "which?"},
            {"gateway.resume.none", "none to resume"},
            {"gateway.resume.done", "continuing {name}"},
            {"gateway.continued", "continued {name}"},
            {"gateway.continuedUntitled", "continued untitled"},
            {"gateway.keptOnComputer", "kept"},
            {"gateway.pair.done", "paired"},
            {"gateway.pair.refused", "refused"},
            {"gateway.meanwhile", "meanwhile:"},
            {"gateway.ask.tool", "let {server} run {tool}?"},
            {"gateway.part.mail", "Mail"},
            {"chat.tools.mail.mail_list", "List messages"}}},
          {"ko",
           {{"gateway.ask.tool", "{server}: {tool} 실행?"},
            {"gateway.part.mail", "메일"},
            {"chat.tools.mail.mail_list", "메시지 목록"}}}};
}

// One line per action: what a chat or the app-server would see of it.
std::string describe_action(const RouterAction& a) {
  // The kinds are tried one by one and the rest is taken to be a Send. A new kind of action needs
  // its own branch here, or std::get below throws.
  if (std::holds_alternative<action::SaveState>(a)) return "SAVE";
  // The request id is left out, so expected lines don't depend on how the router numbers its
  // requests; request_id() fetches it when an answer has to be fed back. Compact JSON lists object
  // keys in alphabetical order, and expected strings must do the same.
  if (const auto* r = std::get_if<action::AppRequest>(&a)) return r->method + " " + json::to_compact(r->params);
  // The id is printed as JSON, so a numeric id 7 and a string id "r" stay distinguishable: the
  // app-server must get back the same type it sent.
  if (const auto* r = std::get_if<action::AppReply>(&a))
    return "reply " + json::to_compact(r->id) + " " + json::to_compact(r->result);
  if (const auto* c = std::get_if<action::ConfirmPairing>(&a)) return "confirm " + c->user;
  const auto& message = std::get<action::Send>(a).message;
  std::string to;
  if (const auto* s = std::get_if<wire::Stream>(&message)) {
    to = s->chat.channel + " ";
    // The last branch takes any event that isn't named above and reads its text and images, so an
    // added event type without those members stops the build here. Only typing and final lines
    // carry the turn's name.
    return to + std::visit(
                    [&](const auto& e) -> std::string {
                      using E = std::decay_t<decltype(e)>;
                      if constexpr (std::is_same_v<E, wire::Typing>) return "typing " + s->turn;
                      else if constexpr (std::is_same_v<E, wire::StatusEvent>) return "status " + e.text;
                      else if constexpr (std::is_same_v<E, wire::DraftEvent>) return "draft " + e.text;
                      else if constexpr (std::is_same_v<E, wire::NoticeEvent>) return "notice " + e.text;
                      else return "final " + s->turn + " [" + e.text + "] " + std::to_string(e.images.size());
                    },
                    s->event);
  }
  // The token isn't printed, since the expected text can't know it; ask_token() reads it from the
  // action itself.
  if (const auto* q = std::get_if<wire::Ask>(&message)) {
    std::string line = q->chat.channel + " ask " + q->prompt;
    for (const auto& c : q->choices) line += " |" + c.id + ":" + c.label;
    return line;
  }
  if (const auto* m = std::get_if<wire::Menu>(&message)) {
    std::string line = m->chat.channel + " menu " + m->prompt;
    for (const auto& c : m->choices) line += " |" + c.id + ":" + c.label;
    return line;
  }
  if (const auto* r = std::get_if<wire::Resolve>(&message)) return r->chat.channel + " resolve " + r->outcome;
  if (const auto* o = std::get_if<wire::Owners>(&message)) return "owners " + json::to_compact(json::Value(o->owners));
  return "?";
}

// Keeps the order of the actions, so comparing against a Lines value also checks what is sent
// first.
Lines lines(const Actions& actions) {
  Lines out;
  for (const auto& a : actions) out.push_back(describe_action(a));
  return out;
}

// Returns the id of the first request with that method. A miss is a non-fatal failure: the test
// goes on with id 0, so later mismatches in the same test may just follow from this one.
std::uint64_t request_id(const Actions& actions, std::string_view method) {
  for (const auto& a : actions) {
    if (const auto* r = std::get_if<action::AppRequest>(&a); r && r->method == method) return r->id;
  }
  ADD_FAILURE() << "no " << method;
  return 0;
}

// Takes the token of the first Ask or Menu. That is enough when a question goes to several chats,
// because they share one token: a press in the second chat works with the token of the first.
std::string ask_token(const Actions& actions) {
  for (const auto& a : actions) {
    if (const auto* s = std::get_if<action::Send>(&a)) {
      if (const auto* q = std::get_if<wire::Ask>(&s->message)) return q->token;
      if (const auto* m = std::get_if<wire::Menu>(&s->message)) return m->token;
    }
  }
  ADD_FAILURE() << "no question";
  return "";
}

// One owner for each of the two chats, both with a known chat and English as language. Tests that
// need an unpaired user or an owner without a chat add to this state themselves.
State paired() {
  State state;
  state.owners.push_back({"telegram", "7", "Ann", 1, kDm, "en"});
  state.owners.push_back({"slack", "U1", "Ann", 1, kOtherDm, "en"});
  return state;
}

// The sender follows from the channel so that it matches the owner in paired(). Messages to the
// same router get different ids.
wire::FromGateway hello(const ChatRef& chat, std::string id) {
  const wire::Sender sender{chat.channel == "slack" ? "U1" : "7", "Ann", "en"};
  return wire::Inbound{chat, sender, std::move(id), {wire::TextPart{"hi"}}, std::nullopt, 0};
}

// A router whose chat `kDm` (and `kOtherDm` when asked) follows turn "U" of conversation "T".
struct Following {
  // Initialised before the constructor body runs, which then drives it through the same calls as a
  // real chat message instead of planting a record by hand.
  Router router{paired(), {}, texts(), std::make_unique<MemoryInbox>()};
  explicit Following(bool both = false) {
    // Each answer needs the id of the request before it: the message yields "thread/start", its
    // answer names "T" and yields "turn/start", and that answer names "U". The last one comes at
    // time 1000, from which the overdue limit is counted in OverdueChatTurnsAreInterruptedOnce.
    auto start = router.on_gateway_message(hello(kDm, "1"), 0);
    auto created = router.on_response(request_id(start, "thread/start"), {{"thread", {{"id", "T"}}}}, false, 0);
    router.on_response(request_id(created, "turn/start"), {{"turn", {{"id", "U"}}}}, false, 1000);
    // The second chat is bound to "T" first. As "U" is running by then, its message goes out as
    // "turn/steer" rather than as a new turn, and the answer to it makes the chat a follower of
    // "U". The read that continue_in_chat() asks for is left unanswered.
    if (both) {
      (void)router.continue_in_chat("T", "slack", "U1");
      auto steer = router.on_gateway_message(hello(kOtherDm, "2"), 0);
      router.on_response(request_id(steer, "turn/steer"), json::Value::object(), false, 0);
    }
  }
};

TEST(RouterTurns, FromMessageToFinalReply) {
  Router router(paired(), {}, texts(), std::make_unique<MemoryInbox>());
  auto start = router.on_gateway_message(hello(kDm, "1"), 0);
  auto created = router.on_response(request_id(start, "thread/start"), {{"thread", {{"id", "T"}}}}, false, 0);
  const Lines shown = lines(created);
  // Stops the test on a wrong count, because the lines below index into the list.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], "SAVE");
  EXPECT_EQ(shown[1], R"(thread/name/set {"name":"Telegram · Ann","threadId":"T"})");
  EXPECT_EQ(std::get<action::AppRequest>(created[2]).params["threadId"], "T");
  EXPECT_EQ(router.state().binding_of(kDm)->thread, "T");

  EXPECT_EQ(lines(router.on_response(request_id(created, "turn/start"), {{"turn", {{"id", "U"}}}}, false, 1000)),
            Lines{"telegram typing U"});
  // Adds the thread to each notification, which is how the router finds the turn's record and
  // through it the chats to tell. The last argument is the clock in milliseconds and matters for
  // drafts only.
  auto note = [&](std::string_view method, json::Value params, std::int64_t at) {
    params["threadId"] = "T";
    return lines(router.on_notification(method, params, at));
  };
  EXPECT_EQ(note("item/started", {{"item", {{"type", "commandExecution"}}}}, 0), Lines{"telegram status running"});
  // The web server's "fetch" is told apart from other tool calls and shown as reading a page.
  EXPECT_EQ(note("item/started", {{"item", {{"type", "mcpToolCall"}, {"server", "web"}, {"tool", "fetch"}}}}, 0),
            Lines{"telegram status reading page"});
  EXPECT_TRUE(note("item/started", {{"item", {{"type", "reasoning"}}}}, 0).empty());
  // Drafts at most every 500 ms, each with the whole text so far.
  EXPECT_EQ(note("item/agentMessage/delta", {{"itemId", "a"}, {"delta", "A"}}, 5000), Lines{"telegram draft A"});
  // 300 ms after the draft at 5000, so nothing is sent, but "b" is kept. At 5500 the gap is
  // exactly 500 ms, which is enough, and the draft carries all three pieces as "Abc".
  EXPECT_TRUE(note("item/agentMessage/delta", {{"itemId", "a"}, {"delta", "b"}}, 5300).empty());
  EXPECT_EQ(note("item/agentMessage/delta", {{"itemId", "a"}, {"delta", "c"}}, 5500), Lines{"telegram draft Abc"});
  // Once there is text, steps aren't shown.
  EXPECT_TRUE(note("item/started", {{"item", {{"type", "commandExecution"}}}}, 0).empty());
  // The completed text replaces what the deltas of the same item built up: the final reply has
  // "A." and not "Abc". The empty item "e" adds no paragraph, so "A." and "B." are one blank line
  // apart.
  note("item/completed", {{"item", {{"type", "agentMessage"}, {"id", "a"}, {"text", "A."}}}}, 0);
  note("item/completed", {{"item", {{"type", "agentMessage"}, {"id", "e"}, {"text", ""}}}}, 0);
  note("item/completed", {{"item", {{"type", "agentMessage"}, {"id", "b"}, {"text", "B."}}}}, 0);
  EXPECT_EQ(note("turn/completed", {{"turn", {{"id", "U"}, {"status", "completed"}}}}, 0),
            Lines{"telegram final U [A.\n\nB.] 0"});
  EXPECT_TRUE(router.turns().empty());
  // A late "turn/started" of the ended turn makes no record.
  note("turn/started", {{"turn", {{"id", "U"}}}}, 0);
  EXPECT_TRUE(router.turns().empty());
}

TEST(RouterTurns, TurnEnds) {
  // A turn as the app-server reports it at its end, and what the chat sees. A final is expected
  // even with no text, after the notice that gives the reason, so the chat's turn is closed in
  // each case.
  struct Case {
    json::Value turn;
    Lines expected;
  };
  // The first case has no error object and falls back to "unknown error". The last has no turn id,
  // yet still ends "U", the turn running in the thread.
  const std::vector<Case> cases = {
      {{{"id", "U"}, {"status", "failed"}}, {"telegram notice failed: unknown error", "telegram final U [] 0"}},
      {{{"id", "U"}, {"status", "failed"}, {"error", {{"message", "boom"}}}},
       {"telegram notice failed: boom", "telegram final U [] 0"}},
      {{{"id", "U"}, {"status", "interrupted"}}, {"telegram notice stopped", "telegram final U [] 0"}},
      {{{"status", "completed"}}, {"telegram notice empty", "telegram final U [] 0"}},
  };
  for (const auto& c : cases) {
    // A new router for each case, since the end of a turn removes its record.
    Following f;
    EXPECT_EQ(lines(f.router.on_notification("turn/completed", {{"threadId", "T"}, {"turn", c.turn}}, 0)), c.expected)
        << json::to_compact(c.turn);
  }
}

TEST(RouterTurns, ImagesGoWithTheFinalReplyAtMostFour) {
  Following f;
  static const std::string kPng =
      crypto::base64_decode(
          "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")
          .value();
  // Three valid images per item, followed by an entry that isn't base64 and one that isn't an
  // image. The item is reported twice, so at least six images are on offer and the limit of four
  // takes effect.
  json::Value content = json::Value::array();
  for (int i = 0; i < 3; ++i) content.push_back({{"type", "image"}, {"data", crypto::base64_encode(kPng)}});
  content.push_back({{"type", "image"}, {"data", "not base64!"}});
  content.push_back({{"type", "text"}, {"text", "x"}});
  const json::Value item = {{"type", "mcpToolCall"}, {"server", "other"}, {"result", {{"content", content}}}};
  f.router.on_notification("item/completed", {{"threadId", "T"}, {"item", item}}, 0);
  f.router.on_notification("item/completed", {{"threadId", "T"}, {"item", item}}, 0);
  // The images alone make a reply: no "empty" notice comes before the final, unlike the completed
  // turn in TurnEnds that had neither text nor images.
  EXPECT_EQ(lines(f.router.on_notification("turn/completed", {{"threadId", "T"}, {"turn", {{"id", "U"}}}}, 0)),
            Lines{"telegram final U [] 4"});
}

TEST(RouterTurns, AnswerAfterTheTurnEnded) {
  Router router(paired(), {}, texts(), std::make_unique<MemoryInbox>());
  auto start = router.on_gateway_message(hello(kDm, "1"), 0);
  auto created = router.on_response(request_id(start, "thread/start"), {{"thread", {{"id", "T"}}}}, false, 0);
  // Kept back so that the answer can arrive last. The notifications for "U" overtake it, and until
  // then the router can't tell that "U" is the turn this chat asked for.
  const auto turn_start = request_id(created, "turn/start");
  router.on_notification("turn/started", {{"threadId", "T"}, {"turn", {{"id", "U"}}}}, 0);
  router.on_notification("item/completed",
                         {{"threadId", "T"}, {"item", {{"type", "agentMessage"}, {"id", "a"}, {"text", "done"}}}}, 0);
  // The text must outlive the end of the turn while a "turn/start" is unanswered; dropping the
  // record here would lose "done" for the chat.
  router.on_notification("turn/completed", {{"threadId", "T"}, {"turn", {{"id", "U"}}}}, 0);
  // The record had no chat yet: the chat gets the end now and no typing sign.
  EXPECT_EQ(lines(router.on_response(turn_start, {{"turn", {{"id", "U"}}}}, false, 0)),
            Lines{"telegram final U [done] 0"});
}

TEST(RouterTurns, FailedAnswersTellTheChat) {
  Router router(paired(), {}, texts(), std::make_unique<MemoryInbox>());
  auto start = router.on_gateway_message(hello(kDm, "1"), 0);
  // The fourth argument marks the answer as an error, whose "message" fills {error} in the notice.
  // The waiting start is dropped and nothing is bound, so the next message begins with
  // "thread/start" again.
  EXPECT_EQ(lines(router.on_response(request_id(start, "thread/start"),
                                     {{"code", -32000}, {"message", "Codex isn't available"}}, true, 0)),
            Lines{"telegram notice unreachable: Codex isn't available"});
  EXPECT_TRUE(router.pending_starts().empty());
  EXPECT_EQ(router.state().binding_of(kDm), nullptr);
  start = router.on_gateway_message(hello(kDm, "2"), 0);
  // An answer that isn't an error but names no thread is handled like a failed one, with a reason
  // of the router's own.
  EXPECT_EQ(lines(router.on_response(request_id(start, "thread/start"), {{"thread", nullptr}}, false, 0)),
            Lines{"telegram notice unreachable: no thread"});
  // An answer nobody waits for does nothing.
  EXPECT_TRUE(router.on_response(999, {}, false, 0).empty());
}

TEST(RouterTurns, QuestionsWithButtons) {
  Following f(true);
  // The command arrives as a list and is joined with spaces; the reason goes on a line of its own.
  // The question goes to both chats that follow the turn.
  auto ask = f.router.on_server_request(7, "item/commandExecution/requestApproval",
                                        {{"threadId", "T"}, {"command", {"git", "status"}}, {"reason", "check"}}, 0);
  EXPECT_EQ(lines(ask), (Lines{"telegram ask run? git status\nwhy: check |accept:yes |decline:no",
                               "slack ask run? git status\nwhy: check |accept:yes |decline:no"}));
  const std::string token = ask_token(ask);
  // A choice that wasn't offered, or a press from a chat that wasn't asked, is ignored and leaves
  // the question open. The valid press further down still finds it.
  EXPECT_TRUE(f.router.on_callback(kDm, token, "maybe").empty());
  ChatRef stranger = kDm;
  stranger.chat = "8";
  EXPECT_TRUE(f.router.on_callback(stranger, token, "accept").empty());
  // The app-server gets one reply with the request's own id, then both chats are told the outcome,
  // including the one that didn't press. After that the token is spent, and a second press is told
  // so.
  EXPECT_EQ(lines(f.router.on_callback(kOtherDm, token, "accept")),
            (Lines{R"(reply 7 {"decision":"accept"})", "telegram resolve allowed", "slack resolve allowed"}));
  EXPECT_EQ(lines(f.router.on_callback(kDm, token, "accept")), Lines{"telegram notice expired"});

  // A question with options: "+1" counts as 1; out of range or not a number does nothing.
  json::Value question = {{"id", "q"}, {"question", "Pick"}, {"options", {{{"label", "Yes"}}, {{"label", "No"}}}}};
  auto choice =
      f.router.on_server_request("r", "item/tool/requestUserInput", {{"threadId", "T"}, {"questions", {question}}}, 0);
  EXPECT_EQ(lines(choice)[0], "telegram ask Pick |0:Yes |1:No");
  // Options are answered by their index, here 0 or 1. "decline" is refused too: it is a choice of
  // approvals only.
  for (const char* bad : {"7", "-1", "x", "+", "decline"})
    EXPECT_TRUE(f.router.on_callback(kDm, ask_token(choice), bad).empty()) << bad;
  // Index 1 is the second option. The reply carries its label "No" under the question's id "q",
  // not the number.
  EXPECT_EQ(lines(f.router.on_callback(kDm, ask_token(choice), "+1")),
            (Lines{R"(reply "r" {"answers":{"q":{"answers":["No"]}}})", "telegram resolve answered No",
                   "slack resolve answered No"}));

  // What chats can't answer stays with the computer.
  question["isSecret"] = true;
  // A secret answer must not be typed into a chat, so the same question with this flag gets a
  // notice in place of buttons, and no reply goes to the app-server: the question stays open for
  // the computer.
  EXPECT_EQ(lines(f.router.on_server_request(8, "item/tool/requestUserInput",
                                             {{"threadId", "T"}, {"questions", {question}}}, 0)),
            (Lines{"telegram notice on computer", "slack notice on computer"}));
  EXPECT_EQ(lines(f.router.on_server_request(9, "item/permissions/requestApproval", {{"threadId", "T"}}, 0)).size(),
            2u);
  // No chat follows the thread "other", so there is nobody to ask or to notify.
  EXPECT_TRUE(
      f.router.on_server_request(9, "item/commandExecution/requestApproval", {{"threadId", "other"}}, 0).empty());
  // The search consent, with the service named or not.
  const json::Value consent = {
      {"threadId", "T"}, {"serverName", "web"}, {"_meta", {{"marrowby/web", {{"consent", true}}}}}};
  // The consent names no service, so {service} is filled with a general wording.
  EXPECT_EQ(lines(f.router.on_server_request(10, "mcpServer/elicitation/request", consent, 0))[0],
            "telegram ask web via the search service? |accept:yes |decline:no");
}

TEST(RouterTurns, TheMailServersConsentIsAskedInTheChat) {
  Following f;
  // The message is the server's own wording and must not turn up in the chat: the prompt comes
  // from the catalog, picked by the card's "consent" and "drafts".
  auto mail_question = [](std::string server, json::Value card) {
    return json::Value{{"threadId", "T"},
                       {"serverName", std::move(server)},
                       {"message", "Let the agent look at your mail in this chat? ..."},
                       {"_meta", {{"marrowby/mail", std::move(card)}}}};
  };
  // Asked in the chat's own words, and the answer reaches the mail server as its card's would.
  const auto ask = f.router.on_server_request(11, "mcpServer/elicitation/request",
                                              mail_question("mail", {{"consent", true}, {"drafts", false}}), 0);
  EXPECT_EQ(lines(ask), Lines{"telegram ask let into mail? |accept:yes |decline:no"});
  // An elicitation is answered with "action" and "content", not with "decision" as a command
  // approval is. Accepting sends an empty object as content, declining sends null.
  EXPECT_EQ(lines(f.router.on_callback(kDm, ask_token(ask), "accept")),
            (Lines{R"(reply 11 {"_meta":null,"action":"accept","content":{}})", "telegram resolve allowed"}));
  EXPECT_EQ(lines(f.router.on_server_request(12, "mcpServer/elicitation/request",
                                             mail_question("mail", {{"consent", true}, {"drafts", true}}), 0)),
            Lines{"telegram ask let into mail, with drafts? |accept:yes |decline:no"});
  // A send's approval shows the whole message on the computer; another server can't pass as the mail server.
  EXPECT_EQ(lines(f.router.on_server_request(13, "mcpServer/elicitation/request",
                                             mail_question("mail", {{"action", "send"}}), 0)),
            Lines{"telegram notice on computer"});
  EXPECT_EQ(lines(f.router.on_server_request(14, "mcpServer/elicitation/request",
                                             mail_question("zq-mail", {{"consent", true}}), 0)),
            Lines{"telegram notice on computer"});
}

TEST(RouterTurns, TheAgentsToolQuestionIsAskedInEachChatsLanguage) {
  Following f(true);  // the Telegram chat then writes in Korean; the Slack one stays English
  f.router.on_gateway_message(wire::Inbound{kDm, {"7", "Ann", "ko"}, "3", {wire::TextPart{"more"}}, std::nullopt, 0},
                              0);
  // Shown word for word in both languages when the request names no tool, as the last case
  // expects.
  const std::string agents_words = "Allow the mail MCP server to run tool \"mail_list\"?";
  // Takes meta by value to add the kind that marks the question as a tool approval. The last case
  // passes an empty object and so ends up with the kind alone.
  auto tool_question = [&](std::string server, json::Value meta) {
    meta["codex_approval_kind"] = "mcp_tool_call";
    return json::Value{
        {"threadId", "T"}, {"serverName", std::move(server)}, {"message", agents_words}, {"_meta", std::move(meta)}};
  };
  struct Case {
    std::string server;
    json::Value meta;
    std::string telegram;  // Korean
    std::string slack;     // English
  };
  // For the first case, "gateway.part.mail" gives "Mail" and "chat.tools.mail.mail_list" gives
  // "List messages"; put into "let {server} run {tool}?" they make the Slack line. The fourth
  // shows that the filled-in values aren't searched for placeholders again.
  const std::vector<Case> cases{
      // The app's own server by the part of the app it is, and its tool by what
      // it does, in each chat's words.
      {"mail", {{"tool_name", "mail_list"}}, "메일: 메시지 목록 실행?", "let Mail run List messages?"},
      // A tool of its the catalogs have no words for, by its own name.
      {"mail", {{"tool_name", "mail_fly"}}, "메일: mail_fly 실행?", "let Mail run mail_fly?"},
      // Another server's tool of the same name as one of the app's, by its own name too.
      {"travel", {{"tool_name", "mail_list"}}, "travel: mail_list 실행?", "let travel run mail_list?"},
      // Another server by its own name; a placeholder in the tool's name stays as it is.
      {"travel", {{"tool_name", "book_{server}"}}, "travel: book_{server} 실행?", "let travel run book_{server}?"},
      // Without the tool's name, the agent's own words.
      {"mail", json::Value::object(), agents_words, agents_words},
  };
  // Counts up because the questions of earlier cases are never answered and stay open beside the
  // new one; each needs an id of its own.
  int id = 20;
  for (const Case& c : cases) {
    const Lines asked{"telegram ask " + c.telegram + " |accept:yes |decline:no",
                      "slack ask " + c.slack + " |accept:yes |decline:no"};
    EXPECT_EQ(
        lines(f.router.on_server_request(id++, "mcpServer/elicitation/request", tool_question(c.server, c.meta), 0)),
        asked)
        << c.server;
  }
}

TEST(RouterTurns, LongPromptsAreCut) {
  // Both sides of the limit: 3000 characters pass whole, 3001 are cut to 3000 plus the mark. The
  // mark comes on top of the limit here, whereas in menu titles it counts within it.
  for (const std::size_t length : {3000u, 3001u}) {
    Following f;
    const json::Value params = {{"threadId", "T"},
                                {"message", std::string(length, 'x')},
                                {"_meta", {{"codex_approval_kind", "mcp_tool_call"}}}};
    const auto ask = f.router.on_server_request(1, "mcpServer/elicitation/request", params, 0);
    const auto& prompt = std::get<wire::Ask>(std::get<action::Send>(ask[0]).message).prompt;
    EXPECT_EQ(prompt, length == 3000 ? std::string(3000, 'x') : std::string(3000, 'x') + "\u2026");
  }
}

TEST(RouterTurns, QuestionsExpireResolveElsewhereOrVanishOnRestart) {
  Following f;
  // Asked at 0 and the next one at 1000, so each runs out by its own clock: ten minutes are 600000
  // ms, which puts the ends at 600000 and 601000.
  const auto approval =
      ask_token(f.router.on_server_request(1, "item/fileChange/requestApproval", {{"threadId", "T"}}, 0));
  json::Value question = {{"id", "q"}, {"question", "Pick"}, {"options", {{{"label", "A"}}}}};
  f.router.on_server_request(2, "item/tool/requestUserInput", {{"threadId", "T"}, {"questions", {question}}}, 1000);
  EXPECT_TRUE(f.router.on_tick(599999).empty());
  // An approval that times out is declined for the app-server, so the agent doesn't wait on.
  EXPECT_EQ(lines(f.router.on_tick(600000)),
            (Lines{R"(reply 1 {"decision":"decline"})", "telegram resolve timed out"}));
  // A question with options has no "decline" to send. The chat's buttons are closed and the answer
  // is left to the computer, with no reply sent.
  EXPECT_EQ(lines(f.router.on_tick(601000)), Lines{"telegram resolve on computer"});
  EXPECT_TRUE(f.router.questions().empty());

  f.router.on_server_request(3, "item/fileChange/requestApproval", {{"threadId", "T"}}, 0);
  // The answer was given somewhere else, so the router only closes the chat's question and must
  // not reply itself. A repeated notification finds nothing to close.
  EXPECT_EQ(lines(f.router.on_notification("serverRequest/resolved", {{"threadId", "T"}, {"requestId", 3}}, 0)),
            Lines{"telegram resolve elsewhere"});
  EXPECT_TRUE(f.router.on_notification("serverRequest/resolved", {{"threadId", "T"}, {"requestId", 3}}, 0).empty());

  // Letting go of the link declines what can be declined and interrupts the chat turn.
  f.router.on_server_request(4, "mcpServer/elicitation/request",
                             {{"threadId", "T"}, {"_meta", {{"codex_approval_kind", "mcp_tool_call"}}}}, 0);
  // The requests to the app-server come first, then the notices to the chat. The interrupt is
  // needed because the app-server lives on; on_client_stopped() sends none in the same situation.
  EXPECT_EQ(lines(f.router.on_link_lost()),
            (Lines{R"(reply 4 {"_meta":null,"action":"decline","content":null})",
                   R"(turn/interrupt {"threadId":"T","turnId":"U"})", "telegram notice restarted",
                   "telegram final U [] 0", "telegram resolve expired"}));
  EXPECT_TRUE(f.router.questions().empty());
  EXPECT_TRUE(f.router.turns().empty());
  (void)approval;
}

TEST(RouterTurns, OverdueChatTurnsAreInterruptedOnce) {
  Following f;  // the turn was accepted at 1000
  // The turn was accepted at 1000, so at 901000 it is exactly 900000 ms old, fifteen minutes, and
  // still allowed. One millisecond later it is overdue.
  EXPECT_TRUE(f.router.on_tick(901000).empty());
  EXPECT_EQ(lines(f.router.on_tick(901001)), Lines{R"(turn/interrupt {"threadId":"T","turnId":"U"})"});
  // The record remains until the app-server reports the end of the turn, so later ticks see it
  // again and have to know that the interrupt was sent.
  EXPECT_TRUE(f.router.on_tick(950000).empty());
}

TEST(RouterTurns, ResumeMenu) {
  State state = paired();
  state.private_threads = {"p"};
  Router router(state, {}, texts(), std::make_unique<MemoryInbox>());
  auto list = router.on_gateway_message(wire::CommandMessage{kDm, kAnn, "1", wire::ResumeCommand{}}, 0);
  // "sub" has a parent thread and "p" is private, so neither is listed. A null parent counts as
  // none, which keeps "b" in. The ten further entries overrun the menu, which stops at eight: "a",
  // "b" and "c0" to "c5".
  json::Value data = json::Value::array();
  data.push_back({{"id", "sub"}, {"parentThreadId", "x"}});
  data.push_back({{"id", "p"}, {"name", "private"}});
  data.push_back({{"id", "a"}, {"name", std::string(45, 'n')}});
  data.push_back({{"id", "b"}, {"preview", "hello"}, {"parentThreadId", nullptr}});
  for (int i = 0; i < 10; ++i) data.push_back({{"id", "c" + std::to_string(i)}});
  auto menu = router.on_response(request_id(list, "thread/list"), {{"data", data}}, false, 0);
  const Lines shown = lines(menu);
  ASSERT_EQ(shown.size(), 1u);
  // A title is cut to a line of its bound, the mark within it.
  EXPECT_EQ(shown[0], "telegram menu which? |a:" + std::string(39, 'n') +
                          "\u2026 |b:hello |c0:\u2026 |c1:\u2026 |c2:\u2026 |c3:\u2026 |c4:\u2026 |c5:\u2026");
  const std::string token = ask_token(menu);
  // A menu belongs to the chat that asked for it. This press and the one with an unknown entry do
  // nothing and leave the menu open for the valid choice.
  EXPECT_TRUE(router.on_callback(kOtherDm, token, "b").empty());
  EXPECT_TRUE(router.on_callback(kDm, token, "zz").empty());
  EXPECT_EQ(lines(router.on_callback(kDm, token, "b")), (Lines{"SAVE", "telegram resolve continuing hello"}));
  EXPECT_EQ(router.state().binding_of(kDm)->thread, "b");

  list = router.on_gateway_message(wire::CommandMessage{kDm, kAnn, "2", wire::ResumeCommand{}}, 0);
  // An ephemeral thread isn't offered. When nothing is left the chat gets a notice, not a menu
  // without entries.
  EXPECT_EQ(lines(router.on_response(request_id(list, "thread/list"), {{"data", {{{"id", "e"}, {"ephemeral", true}}}}},
                                     false, 0)),
            Lines{"telegram notice none to resume"});
  // Menus go quietly after ten minutes; a late press is told the question closed.
  list = router.on_gateway_message(wire::CommandMessage{kDm, kAnn, "3", wire::ResumeCommand{}}, 0);
  const auto late = ask_token(router.on_response(request_id(list, "thread/list"), {{"data", data}}, false, 0));
  EXPECT_TRUE(router.on_tick(600000).empty());
  EXPECT_EQ(lines(router.on_callback(kDm, late, "b")), Lines{"telegram notice expired"});
}

TEST(RouterTurns, ResumeEntriesForChatsOnlyChannels) {
  State state;
  // Marks a conversation as handed to Slack from the computer. It has no channel as its source,
  // yet Slack may resume it even when limited to chats.
  state.remember_sent("slack", "handed");
  // The sources cover the edge cases: a number where a string is expected, a real channel, the
  // bare word "channel" without the colon and name, and none at all.
  json::Value data = {{{"id", "desk"}, {"threadSource", 5}},
                      {{"id", "chat"}, {"threadSource", "channel:telegram"}},
                      {{"id", "short"}, {"threadSource", "channel"}},
                      {{"id", "handed"}}};
  auto ids = [](const std::vector<ResumeEntry>& entries) {
    Lines out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
  };
  // With the limit to chats on, an entry needs a source that starts with "channel:" or must have
  // been sent to this channel. "chat" passes although it came from Telegram and not from Slack.
  // The last argument caps the list.
  EXPECT_EQ(ids(resume_entries(data, state, "slack", true, 8)), (Lines{"chat", "handed"}));
  EXPECT_EQ(ids(resume_entries(data, state, "slack", false, 8)), (Lines{"desk", "chat", "short", "handed"}));
  EXPECT_EQ(ids(resume_entries(data, state, "slack", false, 1)), Lines{"desk"});
  // A carriage return goes with its line feed, and the final line break adds no empty quoted line.
  EXPECT_EQ(quote_lines("a\r\nb\n"), (Lines{"> a", "> b"}));
}

TEST(RouterTurns, ContinueInChat) {
  State state = paired();
  state.private_threads = {"P"};
  // Paired, but without a known chat to write to: the case that gives NoChat below.
  state.owners.push_back({"telegram", "9", "Nobody", 1, std::nullopt, std::nullopt});
  state.bind(kDm, "old", 3);
  Router router(state, {}, texts(), std::make_unique<MemoryInbox>());
  // std::get throws if the call succeeds, so an unexpected success fails the test as well.
  auto error = [&](std::string_view thread, std::string_view user) {
    return std::get<ContinueError>(router.continue_in_chat(thread, "telegram", user));
  };
  EXPECT_EQ(error("P", "7"), ContinueError::ThreadPrivate);
  EXPECT_EQ(error("T", "8"), ContinueError::NotPaired);
  EXPECT_EQ(error("T", "9"), ContinueError::NoChat);

  auto actions = std::get<Actions>(router.continue_in_chat("T", "telegram", "7"));
  // The chat is bound and saved before the app-server has answered, so the chat's next message
  // goes to "T" even if the read fails. The old binding is replaced.
  EXPECT_EQ(lines(actions), (Lines{"SAVE", R"(thread/read {"threadId":"T"})"}));
  EXPECT_EQ(router.state().binding_of(kDm)->thread, "T");
  EXPECT_EQ(router.state().binding_of(kDm)->images, 0u);
  EXPECT_TRUE(router.state().was_sent("telegram", "T"));
  // The title is needed first, the last exchange second: the answer to "thread/read" leads to
  // "thread/turns/list", and only the answer to that writes to the chat.
  auto turns =
      router.on_response(request_id(actions, "thread/read"), {{"thread", {{"name", "  my_plan\n now "}}}}, false, 0);
  EXPECT_EQ(lines(turns),
            Lines{R"(thread/turns/list {"itemsView":"summary","limit":1,"sortDirection":"desc","threadId":"T"})"});
  // Reading from the end, the reasoning item is passed over and the last agent message wins over
  // "older". Its leading spaces are trimmed and its 1000 letters cut to 700 plus the mark.
  json::Value items = {{{"type", "agentMessage"}, {"text", "older"}},
                       {{"type", "agentMessage"}, {"text", "  " + std::string(1000, 'r')}},
                       {{"type", "reasoning"}}};
  const auto catch_up =
      lines(router.on_response(request_id(turns, "thread/turns/list"), {{"data", {{{"items", items}}}}}, false, 0));
  // The title ends at its first line break, hence the mark after it, and its underscore is escaped
  // so that the chat doesn't take it for markup. The turn name is made from the thread's id, as
  // this final belongs to no real turn.
  EXPECT_EQ(catch_up,
            Lines{"telegram final catch-up:T [continued my\\_plan\u2026\n\n> " + std::string(700, 'r') + "\u2026] 0"});

  // A failed read still tells the chat, untitled.
  actions = std::get<Actions>(router.continue_in_chat("T2", "telegram", "7"));
  turns = router.on_response(request_id(actions, "thread/read"), {{"message", "gone"}}, true, 0);
  EXPECT_EQ(lines(router.on_response(request_id(turns, "thread/turns/list"), {{"message", "gone"}}, true, 0)),
            Lines{"telegram final catch-up:T2 [continued untitled] 0"});
}

TEST(RouterTurns, KeepingAConversationPrivate) {
  Following f(true);
  f.router.on_server_request(1, "item/fileChange/requestApproval", {{"threadId", "T"}}, 0);
  // The chats are let go, but the work isn't stopped: there is neither a "turn/interrupt" nor a
  // reply to the open approval, which remains for the computer.
  EXPECT_EQ(lines(f.router.set_private("T", true)),
            (Lines{"SAVE", "telegram final U [] 0", "slack final U [] 0", "telegram resolve expired",
                   "slack resolve expired", "telegram notice kept", "slack notice kept"}));
  EXPECT_TRUE(f.router.questions().empty());
  EXPECT_TRUE(f.router.state().bindings.empty());
  EXPECT_EQ(f.router.state().private_threads, Lines{"T"});
  // A thread that no chat follows is still recorded as private, with nobody to tell.
  EXPECT_EQ(lines(f.router.set_private("none", true)), Lines{"SAVE"});
  EXPECT_EQ(lines(f.router.set_private("T", false)), Lines{"SAVE"});
  EXPECT_EQ(f.router.state().private_threads, Lines{"none"});
}

TEST(RouterTurns, PairingAnswersAndUnpairing) {
  Router router(State{}, {}, texts(), std::make_unique<MemoryInbox>());
  // The same user pairs twice. The second round must replace the owner's record, not add another,
  // which the size check after the loop confirms.
  for (int round = 0; round < 2; ++round) {
    const std::string code = router.new_pairing_code("telegram", 0);
    auto asked = router.on_gateway_message(wire::CommandMessage{kDm, kAnn, "1", wire::StartCommand{code}}, 0);
    const auto token = std::get<action::ConfirmPairing>(asked[0]).token;
    EXPECT_EQ(lines(router.on_pairing_answer(token, true, 5)),
              (Lines{"SAVE", R"(owners {"telegram":["7"]})", "telegram notice paired"}));
    // A confirmation counts once; repeating it with the same token changes nothing.
    EXPECT_TRUE(router.on_pairing_answer(token, true, 5).empty());
  }
  EXPECT_EQ(router.state().owners.size(), 1u);
  // The time of the answer, 5, is stored and not that of the code, 0.
  EXPECT_EQ(router.state().owners[0].paired_at_ms, 5);

  const std::string code = router.new_pairing_code("telegram", 0);
  const ChatRef bob_dm{"telegram", "99", "8", ChatKind::dm, std::nullopt};
  auto asked =
      router.on_gateway_message(wire::CommandMessage{bob_dm, {"8", "Bob", "ja"}, "1", wire::StartCommand{code}}, 0);
  // A refusal saves nothing and leaves the owners alone. The sender's "ja" has no table here, so
  // the notice is in English.
  EXPECT_EQ(lines(router.on_pairing_answer(std::get<action::ConfirmPairing>(asked[0]).token, false, 0)),
            Lines{"telegram notice refused"});

  router.mutable_state().bind(kDm, "T", 0);
  // Unpairing also removes the binding of the user's chat. The channel has no owner left and
  // disappears from the list sent to the gateway.
  EXPECT_EQ(lines(router.unpair("telegram", "7")), (Lines{"SAVE", "owners {}"}));
  EXPECT_TRUE(router.state().bindings.empty());
  EXPECT_EQ(lines(router.set_resume_desktop("slack", false)), Lines{"SAVE"});
  // Repeated on purpose: the channel must appear once in chats_only, so that a single call can
  // remove it again.
  router.set_resume_desktop("slack", false);
  EXPECT_EQ(router.state().chats_only, Lines{"slack"});
  router.set_resume_desktop("slack", true);
  EXPECT_TRUE(router.state().chats_only.empty());
}

TEST(RouterTurns, RestartForgetsTurnsButKeepsBindings) {
  Following f;
  const ChatRef waiting{"telegram", "99", "70", ChatKind::dm, std::nullopt};
  f.router.mutable_state().owners.push_back({"telegram", "70", "Cy", 1, waiting, "en"});
  // Leaves a "thread/start" unanswered, so this chat is waiting when the app-server stops but has
  // no turn yet.
  f.router.on_gateway_message(wire::Inbound{waiting, {"70", "Cy", "en"}, "9", {wire::TextPart{"x"}}, std::nullopt, 0},
                              0);
  // The chat with a turn gets the notice and a final that closes it; the waiting chat gets the
  // notice alone, as there is no turn to close.
  EXPECT_EQ(lines(f.router.on_client_stopped()),
            (Lines{"telegram notice restarted", "telegram final U [] 0", "telegram notice restarted"}));
  EXPECT_TRUE(f.router.pending_requests().empty());
  EXPECT_TRUE(f.router.loaded_threads().empty());
  EXPECT_EQ(f.router.state().binding_of(kDm)->thread, "T");
  // The bound chat resumes its conversation first; the other starts one again.
  EXPECT_EQ(lines(f.router.on_gateway_message(hello(kDm, "5"), 0)).back().substr(0, 13), "thread/resume");
  EXPECT_EQ(lines(f.router.on_gateway_message(
                      wire::Inbound{waiting, {"70", "Cy", "en"}, "10", {wire::TextPart{"x"}}, std::nullopt, 0}, 0))
                .back()
                .substr(0, 12),
            "thread/start");
}

TEST(RouterTurns, ComputerTurnQueuesChatMessagesAndLeavesAMeanwhile) {
  State state = paired();
  state.bind(kDm, "T", 0);
  Router router(state, {}, texts(), std::make_unique<MemoryInbox>());
  // Marks "T" as loaded, so the queued message can go out as "turn/start" without a
  // "thread/resume" first.
  router.loaded_threads().insert("T");
  // No chat asked for "D", so the router takes it as the computer's turn. The message that follows
  // has to wait for its end.
  router.on_notification("turn/started", {{"threadId", "T"}, {"turn", {{"id", "D"}}}}, 0);
  router.on_gateway_message(hello(kDm, "1"), 0);
  router.on_notification("item/completed",
                         {{"threadId", "T"}, {"item", {{"type", "agentMessage"}, {"id", "a"}, {"text", "desk reply"}}}},
                         0);
  const auto ended = lines(router.on_notification("turn/completed", {{"threadId", "T"}, {"turn", {{"id", "D"}}}}, 0));
  ASSERT_EQ(ended.size(), 2u);
  // The computer's reply is quoted to the chat before the queued message starts its own turn, so
  // the chat reads what happened in between ahead of the new answer.
  EXPECT_EQ(ended[0], "telegram final meanwhile:T [meanwhile:\n\n> desk reply] 0");
  EXPECT_EQ(ended[1].substr(0, 10), "turn/start");
}

}  // namespace router_turns_test
}  // namespace zqv::hub
