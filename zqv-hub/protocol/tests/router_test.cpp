/*
 * Feeds a Router gateway messages, commands, app-server answers and notifications, and compares
 * the actions each call returns, so nothing has to be sent for real. summary turns such a list
 * into short lines in the order returned, which makes order part of the test, such as a save ahead
 * of a request. The router keeps turns, pending requests and loaded conversations between calls,
 * so the steps within a test build on one another and can't be swapped. An answer finds its
 * request by id, and where time matters it is passed in as milliseconds, so lifetimes are tested
 * without waiting. The last tests work on State directly: its size limits, its bindings and its
 * text form.
 */
#include "zqv-hub/protocol/router.hpp"

#include <gtest/gtest.h>

#include "zqv-hub/protocol/request_rules.hpp"
#include "zqv-hub/protocol/tests/memory_inbox.hpp"

namespace zqv::hub {
namespace {

using wire::ChatKind;
using namespace std::string_literals;

// kDm and kSlackDm are the chats that with_owner stores for its two owners, so a message from them
// doesn't look like a new chat.
const ChatRef kDm{"telegram", "99", "7", ChatKind::dm, std::nullopt};
const ChatRef kSlackDm{"slack", "T1", "D1", ChatKind::dm, std::nullopt};
const ChatRef kGroup{"telegram", "99", "-5", ChatKind::group, std::nullopt};
// The id matches the Telegram owner, and "ja-JP" agrees with the stored "ja", so a message from
// this sender changes nothing in the owner's record and causes no extra save.
const wire::Sender kOwner{"7", "Ann", "ja-JP"};
const wire::Sender kStranger{"8", "Bob", std::nullopt};

// The Japanese table is kept short on purpose of the lookup order: a text missing there is taken
// from English, so a Japanese chat still gets "idle". A key missing from both comes back as
// itself, which is why some tests expect "gateway.queued". The braces in the help text are filled
// with the command as typed in that channel, "/new" or "/zqv new".
LanguageTables texts() {
  return {{"en",
           {{"gateway.private", "private"},
            {"gateway.pair.confirm", "confirm"},
            {"gateway.pair.badCode", "bad code"},
            {"gateway.help", "help {new} {resume} {stop} {status}"},
            {"gateway.new", "new"},
            {"gateway.stop.nothing", "nothing"},
            {"gateway.stop.stopping", "stopping"},
            {"gateway.status.none", "none"},
            {"gateway.status.idle", "idle"},
            {"gateway.status.running", "running"}}},
          {"ja", {{"gateway.pair.confirm", "確認"}, {"gateway.new", "新規"}}}};
}

// Tests rely on the order: owners[0] is the Telegram owner. Both records already have a chat and a
// language, so a save in a test has some other cause unless the test changes them first.
State with_owner() {
  State state;
  state.owners.push_back({"telegram", "7", "Ann", 1, kDm, "ja"});
  state.owners.push_back({"slack", "U1", "Ann", 1, kSlackDm, "en"});
  return state;
}

// The texts of the notices among the actions, "SAVE" for a SaveState, and the
// method of each request.
std::vector<std::string> summary(const Actions& actions) {
  // An action of a kind not handled below leaves no line. A Send must hold a stream with a notice,
  // since std::get throws on anything else; tests that expect a final answer read the actions
  // themselves.
  std::vector<std::string> out;
  for (const auto& a : actions) {
    if (std::holds_alternative<action::SaveState>(a)) {
      out.push_back("SAVE");
    } else if (const auto* request = std::get_if<action::AppRequest>(&a)) {
      out.push_back(request->method);
    } else if (const auto* confirm = std::get_if<action::ConfirmPairing>(&a)) {
      out.push_back("CONFIRM " + confirm->channel + " " + confirm->user + " " + confirm->display);
    } else if (const auto* send = std::get_if<action::Send>(&a)) {
      const auto& stream = std::get<wire::Stream>(send->message);
      out.push_back(std::get<wire::NoticeEvent>(stream.event).text);
    }
  }
  return out;
}

// The message id is fixed at "1", so two texts from here in one chat carry the same id.
wire::FromGateway text_from(const ChatRef& chat, const wire::Sender& sender) {
  return wire::Inbound{chat, sender, "1", {wire::TextPart{"hi"}}, std::nullopt, 0};
}
// Commands also share the id "1", yet a repeated one is carried out again:
// OwnerRefreshIsSavedFirst sends the same command twice and gets an answer both times.
wire::FromGateway command_from(const ChatRef& chat, const wire::Sender& sender, wire::Command command) {
  return wire::CommandMessage{chat, sender, "1", std::move(command)};
}

using Lines = std::vector<std::string>;

TEST(Router, StatusGroupsAndStrangers) {
  Router router(with_owner(), {}, texts(), std::make_unique<MemoryInbox>());
  EXPECT_TRUE(router.on_gateway_message(wire::Status{"telegram", wire::ChannelState::connected, {}, {}}, 0).empty());
  // A group message gets no answer even when an owner wrote it.
  EXPECT_TRUE(router.on_gateway_message(text_from(kGroup, kOwner), 0).empty());
  // One private notice per person in ten minutes, whatever they send.
  EXPECT_EQ(summary(router.on_gateway_message(text_from(kDm, kStranger), 1000)), Lines{"private"});
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(router.on_gateway_message(command_from(kDm, kStranger, wire::HelpCommand{}), 2000 + i).empty());
  // 601000 is exactly ten minutes after the notice at 1000, and that is already late enough. The
  // messages at 2000 to 2003 didn't push the time back.
  EXPECT_EQ(summary(router.on_gateway_message(text_from(kDm, kStranger), 601000)), Lines{"private"});
}

TEST(Router, PairingByCode) {
  Router router(with_owner(), {}, texts(), std::make_unique<MemoryInbox>());
  const std::string code = router.new_pairing_code("telegram", 1000);
  std::string lower = code;
  // tolower is undefined for negative values other than EOF, and char may be signed, hence the
  // cast to unsigned char first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const ChatRef bob_dm{"telegram", "99", "8", ChatKind::dm, std::nullopt};
  const ChatRef bob_slack{"slack", "T1", "D8", ChatKind::dm, std::nullopt};
  // Bob isn't an owner, so the language of his confirmation can only come from this locale.
  const wire::Sender bob{"8", "Bob", "ja"};

  // Another channel's code is refused and stays usable on its own.
  EXPECT_EQ(summary(router.on_gateway_message(command_from(bob_slack, bob, wire::StartCommand{code}), 2000)),
            Lines{"bad code"});
  // Lower case, a leading space and a trailing newline are all forgiven. The refused try from
  // Slack at 2000 didn't use the code up.
  auto actions = router.on_gateway_message(command_from(bob_dm, bob, wire::StartCommand{" " + lower + "\n"}), 3000);
  EXPECT_EQ(summary(actions), (Lines{"CONFIRM telegram 8 Bob", "確認"}));
  // The code alone doesn't make Bob an owner. He waits here under a token until the pairing is
  // confirmed, and his later texts are still answered as a stranger's. The assertion guards the
  // begin() below, which must not be read on an empty map.
  ASSERT_EQ(router.pending_owners().size(), 1u);
  const auto& [token, pending] = *router.pending_owners().begin();
  EXPECT_EQ(token, std::get<action::ConfirmPairing>(actions[0]).token);
  EXPECT_EQ(token.size(), 12u);
  EXPECT_EQ(pending.chat, bob_dm);
  // A code pairs once; the bad-code notice also holds back the private one.
  EXPECT_EQ(summary(router.on_gateway_message(command_from(bob_dm, bob, wire::StartCommand{code}), 4000)),
            Lines{"bad code"});
  EXPECT_TRUE(router.on_gateway_message(text_from(bob_dm, bob), 5000).empty());
  // The wait runs from the bad-code notice: 4000 plus 600000 is 604000.
  EXPECT_EQ(summary(router.on_gateway_message(text_from(bob_dm, bob), 604000)), Lines{"private"});

  // Expired at exactly its time.
  const std::string late = router.new_pairing_code("telegram", 0);
  const wire::Sender carl{"9", "Carl", std::nullopt};
  const ChatRef carl_dm{"telegram", "99", "9", ChatKind::dm, std::nullopt};
  EXPECT_EQ(
      summary(router.on_gateway_message(command_from(carl_dm, carl, wire::StartCommand{late}), kPairingLifetimeMs)),
      Lines{"bad code"});
  // An owner with a wrong code, or none, gets the help text.
  EXPECT_EQ(summary(router.on_gateway_message(command_from(kDm, kOwner, wire::StartCommand{"NOPE"}), 0)),
            Lines{"help /new /resume /stop /status"});
  EXPECT_EQ(summary(router.on_gateway_message(command_from(kDm, kOwner, wire::StartCommand{}), 0)),
            Lines{"help /new /resume /stop /status"});
}

TEST(Router, OwnerRefreshIsSavedFirst) {
  State state = with_owner();
  // Without a stored language the sender's "ja-JP" is something new to record, which accounts for
  // the first of the two saves. The notice is already Japanese, so the record is updated before
  // the command is answered.
  state.owners[0].lang.reset();
  Router router(state, {}, texts(), std::make_unique<MemoryInbox>());
  EXPECT_EQ(summary(router.on_gateway_message(command_from(kDm, kOwner, wire::NewCommand{}), 0)),
            (Lines{"SAVE", "SAVE", "新規"}));
  // Nothing changed this time: only the command's own save.
  EXPECT_EQ(summary(router.on_gateway_message(command_from(kDm, kOwner, wire::NewCommand{}), 0)),
            (Lines{"SAVE", "新規"}));
  ChatRef other = kDm;
  other.chat = "70";
  // A status command saves nothing by itself, so this one save is the changed chat. The latest
  // private chat replaces the stored one.
  EXPECT_EQ(summary(router.on_gateway_message(command_from(other, kOwner, wire::StatusCommand{}), 0)),
            (Lines{"SAVE", "none"}));
  EXPECT_EQ(router.state().owners[0].chat, other);
}

TEST(Router, ASenderWithoutALocaleKeepsTheChatsLanguage) {
  // A button press, or a chat app that doesn't say the person's language, changes nothing.
  Router router(with_owner(), {}, texts(), std::make_unique<MemoryInbox>());
  // With no locale there is nothing to learn. The only save is the command's own, and the stored
  // language is neither cleared nor replaced.
  const wire::Sender unsaid{"7", "Ann", std::nullopt};
  EXPECT_EQ(summary(router.on_gateway_message(command_from(kDm, unsaid, wire::NewCommand{}), 0)),
            (Lines{"SAVE", "新規"}));
  EXPECT_EQ(router.chat_lang(kDm), "ja");
  EXPECT_EQ(router.state().owners[0].lang, "ja");
}

TEST(Router, Commands) {
  State state = with_owner();
  // The last argument is the number of images counted for the binding.
  state.bind(kDm, "T", 0);
  state.bind(kSlackDm, "S", 0);
  state.chats_only = {"slack"};
  Router router(state, {}, texts(), std::make_unique<MemoryInbox>());
  EXPECT_EQ(router.chat_lang(kDm), "ja");
  EXPECT_EQ(summary({router.help_notice(kSlackDm)}), Lines{"help /zqv new /zqv resume /zqv stop /zqv status"});

  // on_command is called directly, so there is no sender and no owner record to refresh.
  EXPECT_EQ(summary(router.on_command(kDm, wire::StatusCommand{})), Lines{"idle"});
  EXPECT_EQ(summary(router.on_command(kDm, wire::StopCommand{})), Lines{"nothing"});
  router.turns()["T"] = TurnRecord{};  // asked for, no turn id yet
  EXPECT_EQ(summary(router.on_command(kDm, wire::StatusCommand{})), Lines{"idle"});
  EXPECT_EQ(summary(router.on_command(kDm, wire::StopCommand{})), Lines{"nothing"});
  // Only once the turn has an id does it count as running; turn/interrupt has to name that id, so
  // before this there was nothing to stop.
  router.turns()["T"].turn = "turn-1";
  EXPECT_EQ(summary(router.on_command(kDm, wire::StatusCommand{})), Lines{"running"});
  auto stop = router.on_command(kDm, wire::StopCommand{});
  EXPECT_EQ(summary(stop), (Lines{"turn/interrupt", "stopping"}));
  const auto& interrupt = std::get<action::AppRequest>(stop[0]);
  // The notices above used no id: ids count requests, starting at 1. The two resume commands below
  // therefore get 2 and 3, which is why the Slack one is looked up at 3.
  EXPECT_EQ(interrupt.id, 1u);
  EXPECT_EQ(interrupt.params, (json::Value{{"threadId", "T"}, {"turnId", "turn-1"}}));
  EXPECT_EQ(router.pending_requests().at(1).kind, RequestKind::Ignore);

  // Resume asks for the list of conversations. Telegram asks for 24, and Slack, which is in
  // chats_only here, asks for 100.
  auto resume = router.on_command(kDm, wire::ResumeCommand{});
  EXPECT_EQ(std::get<action::AppRequest>(resume.at(0)).params, (json::Value{{"limit", 24}, {"sortKey", "updated_at"}}));
  auto slack_resume = router.on_command(kSlackDm, wire::ResumeCommand{});
  EXPECT_EQ(std::get<action::AppRequest>(slack_resume.at(0)).params["limit"], 100);
  EXPECT_EQ(router.pending_requests().at(3).chat, kSlackDm);

  // new drops the binding but not the running turn.
  EXPECT_EQ(summary(router.on_command(kDm, wire::NewCommand{})), (Lines{"SAVE", "新規"}));
  // The binding that remains is Slack's.
  EXPECT_EQ(router.state().bindings.size(), 1u);
  EXPECT_TRUE(router.turns().at("T").turn);
  // Status goes by the chat's binding, so it says "none" although the turn of T is still running.
  EXPECT_EQ(summary(router.on_command(kDm, wire::StatusCommand{})), Lines{"none"});
  EXPECT_EQ(summary(router.on_command(kDm, wire::HelpCommand{})), Lines{"help /new /resume /stop /status"});
}

TEST(Router, RefusedRequestUsesNoId) {
  Router router(with_owner(), {}, texts(), std::make_unique<MemoryInbox>());
  testing::internal::CaptureStderr();
  // request applies the hub's rules before it builds anything. A refusal gives an empty result and
  // one line on stderr, which the test captures to compare.
  EXPECT_FALSE(router.request("command/exec", json::Value::object(), {}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[hub] not sent: hub policy: method 'command/exec' is not one the hub sends\n");
  // If the refused request had used up a number, this one would get 2.
  auto sent = router.request("thread/list", json::Value::object(), {});
  ASSERT_TRUE(sent);
  EXPECT_EQ(std::get<action::AppRequest>(*sent).id, 1u);
}

// The sender is kOwner even in the Slack chat, whose owner has another id. That works because
// tests hand these messages straight to on_inbound, past the gateway step that answers strangers.
wire::Inbound inbound(const ChatRef& chat, std::string msg_id, std::vector<wire::Part> parts) {
  return wire::Inbound{chat, kOwner, std::move(msg_id), std::move(parts), std::nullopt, 0};
}

// Throws when the index is out of range or the action isn't a request, so callers assert the
// summary first. The reference points into the list, which must stay alive while it is used.
const action::AppRequest& request_at(const Actions& actions, std::size_t i) {
  return std::get<action::AppRequest>(actions.at(i));
}

TEST(Router, MessagesIntoTurns) {
  State state = with_owner();
  // on_inbound doesn't take the language from the sender's locale: the sender says "ja-JP", but
  // the instructions end with the stored language, Traditional Chinese.
  state.owners[0].lang = "zh-Hant";
  Router router(state, {{"mail", "web"}, false, {true, true}}, texts(), std::make_unique<MemoryInbox>());

  // Not bound: a new conversation, asking its tools to prompt.
  auto first = router.on_inbound(inbound(kDm, "1", {wire::TextPart{"hi"}}));
  ASSERT_EQ(summary(first), (Lines{"SAVE", "thread/start"}));
  const auto& start = request_at(first, 1);
  EXPECT_EQ(start.params["threadSource"], "channel:telegram");
  EXPECT_EQ(start.params["config"], servers_config({"mail", "web"}, {true, true, ToolAsking::Ask}));
  const std::string instructions = start.params["developerInstructions"];
  // 42 is the length of the expected opening, comma included.
  EXPECT_EQ(instructions.substr(0, 42), "You are talking with Ann through Telegram,");
  EXPECT_TRUE(instructions.ends_with("Reply in Traditional Chinese."));
  // A turn needs a thread id, which arrives only with the answer to thread/start. Until then the
  // turn's params wait in the pending request.
  const auto& kept = router.pending_requests().at(start.id);
  EXPECT_EQ(kept.kind, RequestKind::ThreadStart);
  EXPECT_EQ(kept.name, "Telegram \u00b7 Ann");
  EXPECT_EQ(kept.params["clientUserMessageId"], "telegram:7:1");
  EXPECT_EQ(kept.params["additionalContext"]["sender"]["value"], "Telegram user Ann");
  // The waiting params must pass the router's default limits once the thread id is added, or the
  // turn would be refused after the conversation had already been opened.
  EXPECT_EQ(check_hub_request("turn/start",
                              [&] {
                                // Works on a copy, so the pending request itself gets no threadId
                                // and the steps below see it as the router left it.
                                auto p = kept.params;
                                p["threadId"] = "T";
                                return p;
                              }(),
                              {}),
            std::nullopt);

  // The same message again: nothing at all. Another while the start is under way joins it.
  EXPECT_TRUE(router.on_inbound(inbound(kDm, "1", {wire::TextPart{"hi"}})).empty());
  EXPECT_EQ(summary(router.on_inbound(inbound(kDm, "2", {wire::TextPart{"more"}}))), Lines{"SAVE"});
  // Both texts sit in one input list, so a single turn will carry them.
  EXPECT_EQ(router.pending_requests().at(start.id).params["input"].size(), 2u);
  // The same msgId in another chat is another message.
  EXPECT_EQ(summary(router.on_inbound(inbound(kSlackDm, "1", {wire::TextPart{"hi"}}))),
            (Lines{"SAVE", "thread/start"}));
  // Only refused parts: the notices and no request.
  EXPECT_EQ(summary(router.on_inbound(inbound(kDm, "3", {wire::AudioPart{{}, {}}}))),
            (Lines{"SAVE", "gateway.notice.noAudio"}));
}

TEST(Router, MessagesToABoundConversation) {
  State state = with_owner();
  state.bind(kDm, "T", 0);
  Router router(state, {}, texts(), std::make_unique<MemoryInbox>());
  // Not loaded in this app-server: resumed first.
  auto resumed = router.on_inbound(inbound(kDm, "1", {wire::TextPart{"a"}}));
  // No turn/start yet: the turn follows the answer to the resume.
  ASSERT_EQ(summary(resumed), (Lines{"SAVE", "thread/resume"}));
  EXPECT_EQ(request_at(resumed, 1).params["excludeTurns"], true);
  // The chat points to the request it waits for, which lets a later message find the start that is
  // under way.
  EXPECT_EQ(router.pending_starts().at(kDm), request_at(resumed, 1).id);

  // A second router from the same state hasn't seen message "1", so the id can be used again.
  // Marking T as loaded skips the resume.
  Router loaded(state, {}, texts(), std::make_unique<MemoryInbox>());
  loaded.loaded_threads().insert("T");
  loaded.meanwhile()[kDm] = Meanwhile{"T", std::string(500, 'x')};
  auto started = loaded.on_inbound(inbound(kDm, "1", {wire::TextPart{"a"}}));
  // The save, what happened meanwhile, then the turn. The list can't go through summary, because
  // the middle action holds a final answer and not a notice.
  ASSERT_EQ(started.size(), 3u);
  const auto& meanwhile = std::get<wire::Stream>(std::get<action::Send>(started[1]).message);
  EXPECT_EQ(meanwhile.turn, "meanwhile:T");
  // The text of 500 characters is cut to 400, quoted, and ends in an ellipsis that isn't counted
  // in the 400.
  EXPECT_EQ(std::get<wire::FinalEvent>(meanwhile.event).text,
            "gateway.meanwhile\n\n> " + std::string(400, 'x') + "\u2026");
  EXPECT_EQ(request_at(started, 2).method, "turn/start");
  EXPECT_EQ(request_at(started, 2).params["threadId"], "T");

  // A turn running for the computer holds chat messages back, merged per chat.
  loaded.turns()["T"].turn = "t1";
  EXPECT_EQ(summary(loaded.on_inbound(inbound(kDm, "2", {wire::TextPart{"b"}}))), (Lines{"SAVE", "gateway.queued"}));
  EXPECT_EQ(summary(loaded.on_inbound(inbound(kDm, "3", {wire::TextPart{"c"}}))), (Lines{"SAVE", "gateway.queued"}));
  // Two messages, one waiting entry: the second was added to the input of the first.
  ASSERT_EQ(loaded.queued().at("T").size(), 1u);
  EXPECT_EQ(loaded.queued().at("T")[0].params["input"].size(), 2u);
  // A chat's own turn is steered.
  loaded.turns()["T"].chats.push_back(kDm);
  auto steer = loaded.on_inbound(inbound(kDm, "4", {wire::TextPart{"d"}}));
  ASSERT_EQ(summary(steer), (Lines{"SAVE", "turn/steer"}));
  // The steer names the turn it was meant for, so it is tied to t1 and not just to the
  // conversation.
  EXPECT_EQ(request_at(steer, 1).params["expectedTurnId"], "t1");
}

TEST(Router, ConversationsOpenWithTheToolServersTheirPermissionsAllow) {
  const json::Value offline = servers_config({"mail", "web"}, {false, true, ToolAsking::Ask});
  // Makes sure that the offline config really switches the web server off; the comparisons below
  // would otherwise say little about being offline.
  ASSERT_EQ(offline["mcp_servers.web.enabled"], false);
  // Plays the app-server's part: answers the request at the given place with its own id. The
  // actions must come from the same router, as each numbers its own requests.
  auto answer = [](Router& router, const Actions& actions, std::size_t at, json::Value result) {
    return router.on_response(request_at(actions, at).id, result, false, 0);
  };

  // A new conversation on defaults that stay offline.
  Router router(with_owner(), {{"mail", "web"}, false, {false, true}}, texts(), std::make_unique<MemoryInbox>());
  auto first = router.on_inbound(inbound(kDm, "1", {wire::TextPart{"search for tide tables"}}));
  ASSERT_EQ(summary(first), (Lines{"SAVE", "thread/start"}));
  EXPECT_EQ(request_at(first, 1).params["config"], offline);
  // The answer brings the new thread id, so the binding is saved first; then the conversation is
  // named and the waiting turn starts.
  ASSERT_EQ(summary(answer(router, first, 1, {{"thread", {{"id", "T"}}}})),
            (Lines{"SAVE", "thread/name/set", "turn/start"}));

  // A bound conversation the app-server doesn't hold: resumed as its permissions say.
  State bound = with_owner();
  bound.bind(kDm, "T", 0);
  Router resumer(bound, {{"mail", "web"}, false, {false, true}}, texts(), std::make_unique<MemoryInbox>());
  auto resumed = resumer.on_inbound(inbound(kDm, "1", {wire::TextPart{"a"}}));
  ASSERT_EQ(summary(resumed), (Lines{"SAVE", "thread/resume"}));
  EXPECT_EQ(request_at(resumed, 1).params["config"], offline);
  // Already bound and named, so a resume leads straight to the turn with no save.
  ASSERT_EQ(summary(answer(resumer, resumed, 1, {{"thread", {{"id", "T"}}}})), Lines{"turn/start"});

  // Held with the web off, it goes on so while the conversation stays offline.
  auto again = resumer.on_inbound(inbound(kDm, "2", {wire::TextPart{"b"}}));
  ASSERT_EQ(summary(again), (Lines{"SAVE", "turn/start"}));
  // Ends the turn, so the next message meets an idle conversation. With a turn running it would be
  // steered or held back and not lead to a reopening.
  resumer.on_notification("turn/completed", {{"threadId", "T"}, {"turn", {{"id", "U"}, {"status", "completed"}}}}, 0);

  // Allowed online since: let go of and opened again with the web, before the
  // turn; a message meanwhile joins it.
  resumer.set_setup({{"mail", "web"}, false, {true, true}});
  auto reopen = resumer.on_inbound(inbound(kDm, "3", {wire::TextPart{"c"}}));
  ASSERT_EQ(summary(reopen), (Lines{"SAVE", "thread/unsubscribe"}));
  EXPECT_EQ(summary(resumer.on_inbound(inbound(kDm, "4", {wire::TextPart{"d"}}))), Lines{"SAVE"});
  auto reopened = answer(resumer, reopen, 1, {{"status", "unsubscribed"}});
  // The servers are set in the config of thread/resume, so the new setup goes out only after the
  // unsubscribe is answered.
  ASSERT_EQ(summary(reopened), Lines{"thread/resume"});
  EXPECT_EQ(request_at(reopened, 0).params["config"], servers_config({"mail", "web"}, {true, true, ToolAsking::Ask}));
  auto turn = answer(resumer, reopened, 0, {{"thread", {{"id", "T"}}}});
  ASSERT_EQ(summary(turn), Lines{"turn/start"});
  // Messages c and d, the second of which came in while the conversation was being reopened.
  EXPECT_EQ(request_at(turn, 0).params["input"].size(), 2u);
  resumer.on_notification("turn/completed", {{"threadId", "T"}, {"turn", {{"id", "V"}, {"status", "completed"}}}}, 0);

  // Without skills and apps since: opened again with every server off.
  resumer.set_setup({{"mail", "web"}, false, {true, false}});
  auto closed = resumer.on_inbound(inbound(kDm, "5", {wire::TextPart{"e"}}));
  ASSERT_EQ(summary(closed), (Lines{"SAVE", "thread/unsubscribe"}));
  auto without = answer(resumer, closed, 1, {{"status", "unsubscribed"}});
  ASSERT_EQ(summary(without), Lines{"thread/resume"});
  // Written out instead of built with servers_config, so the expected keys are fixed
  // independently. Both servers are off even though online access is still allowed.
  EXPECT_EQ(request_at(without, 0).params["config"],
            json::parse(R"({"mcp_servers.mail.enabled":false,"mcp_servers.web.enabled":false})").value());
}

// A message held back behind the computer's turn goes the way any other
// does once that turn ends: the conversation is opened for the chat first
// (its tools ask) unless the app-server holds it for the chat as it asks.
TEST(Router, AMessageHeldBackBehindTheComputersTurnOpensTheConversationForTheChat) {
  const RouterSetup now{{"web"}, false, {true, true}};
  State state = with_owner();
  state.bind(kDm, "T", 0);
  struct Case {
    const char* what;
    std::optional<ServerAccess> opened;  // what the chat's own resume allowed; none: the chat never opened it
    Lines sent;
  };
  // The current setup allows online access and tools. The second row opened with the same, so the
  // turn starts at once; the third opened offline, so the conversation must be let go of before it
  // can be resumed with the new config.
  const Case cases[] = {
      {"opened by the window alone", std::nullopt, {"thread/resume"}},
      {"held for the chat as it asks", ServerAccess{true, true}, {"turn/start"}},
      {"held for the chat as it asked before", ServerAccess{false, true}, {"thread/unsubscribe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The router starts with the access the chat opened with, so its first resume records that;
    // set_setup then switches to the current one.
    Router router(state, c.opened ? RouterSetup{{"web"}, false, *c.opened} : now, texts(),
                  std::make_unique<MemoryInbox>());
    // A full round of resume, turn U and its end, leaving the conversation held for the chat with
    // no turn running.
    if (c.opened) {
      auto resumed = router.on_inbound(inbound(kDm, "0", {wire::TextPart{"first"}}));
      auto turn = router.on_response(request_at(resumed, 1).id, {{"thread", {{"id", "T"}}}}, false, 0);
      router.on_response(request_at(turn, 0).id, {{"turn", {{"id", "U"}}}}, false, 0);
      router.on_notification("turn/completed", {{"threadId", "T"}, {"turn", {{"id", "U"}}}}, 0);
      router.set_setup(now);
    }
    // Turn W is reported without the router having asked for it, which makes it the computer's
    // turn and not the chat's.
    router.on_notification("turn/started", {{"threadId", "T"}, {"turn", {{"id", "W"}}}}, 0);
    ASSERT_EQ(summary(router.on_inbound(inbound(kDm, "1", {wire::TextPart{"search for tides"}}))),
              (Lines{"SAVE", "gateway.queued"}));
    const Actions ended = router.on_notification("turn/completed", {{"threadId", "T"}, {"turn", {{"id", "W"}}}}, 0);
    // No save shows up here: the message was saved when it was queued, and the end of the turn
    // only sends it on its way.
    ASSERT_EQ(summary(ended), c.sent);
    // In the third row the config would come only with the resume after the unsubscribe is
    // answered, so there is nothing to compare yet.
    if (c.sent[0] == "thread/resume") {
      EXPECT_EQ(request_at(ended, 0).params["config"], servers_config({"web"}, {true, true, ToolAsking::Ask}));
    }
  }
}

TEST(Router, TurnEndsImagesAndPendingTurns) {
  State state = with_owner();
  state.bind(kDm, "T", 1);
  Router router(state, {}, texts(), std::make_unique<MemoryInbox>());
  const wire::Media image{"image/png", {"x"}, 1, 1};
  // Unlike summary, this also reads final answers, giving their turn, text and number of images.
  auto summary_of = [&](FinishedTurn finished) {
    Lines out;
    for (const auto& a : router.turn_end_messages(kDm, finished)) {
      const auto& stream = std::get<wire::Stream>(std::get<action::Send>(a).message);
      if (const auto* notice = std::get_if<wire::NoticeEvent>(&stream.event)) out.push_back(notice->text);
      if (const auto* final_event = std::get_if<wire::FinalEvent>(&stream.event))
        out.push_back("final " + stream.turn + " [" + final_event->text + "] " +
                      std::to_string(final_event->images.size()));
    }
    return out;
  };
  // An image alone counts as an answer, so no notice about an empty turn is added.
  EXPECT_EQ(summary_of({"t", "completed", "", "", {image}}), Lines{"final t [] 1"});
  // With neither text nor image the notice comes first, but the final event is still sent. The
  // same holds for a stopped or failed turn, and text written before the stop is kept.
  EXPECT_EQ(summary_of({"t", "completed", "", "", {}}), (Lines{"gateway.turn.empty", "final t [] 0"}));
  EXPECT_EQ(summary_of({"t", "interrupted", "", "part", {}}), (Lines{"gateway.turn.stopped", "final t [part] 0"}));
  EXPECT_EQ(summary_of({"t", "failed", "unknown error", "", {}}), (Lines{"gateway.turn.failed", "final t [] 0"}));

  // Zero images, or a chat with no binding, changes nothing and so saves nothing.
  EXPECT_TRUE(router.add_images(kDm, 0).empty());
  EXPECT_TRUE(router.add_images(kSlackDm, 2).empty());
  EXPECT_EQ(summary(router.add_images(kDm, 2)), Lines{"SAVE"});
  // One image from the bind above plus the two just added.
  EXPECT_EQ(router.state().bindings[0].images, 3u);

  EXPECT_FALSE(router.has_pending_turn("T"));
  // Marked as loaded, so the message goes directly to turn/start. That request is never answered
  // here, which keeps the turn pending.
  router.loaded_threads().insert("T");
  router.on_inbound(inbound(kDm, "1", {wire::TextPart{"a"}}));
  EXPECT_TRUE(router.has_pending_turn("T"));
  EXPECT_FALSE(router.has_pending_turn("U"));

  EXPECT_FALSE(media_from_bytes("%PDF-1.7"));
  // The s suffix makes a std::string that keeps the zero bytes; as a plain literal the text would
  // end at the first of them. Width and height are the four-byte numbers after IHDR, highest byte
  // first.
  auto png = media_from_bytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x02\0\0\0\x03"s);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->mime, "image/png");
  EXPECT_EQ(png->width, 2u);
  EXPECT_EQ(png->height, 3u);
}

TEST(Router, QuoteReply) {
  // A Windows line ending counts as one break, and the newline at the end adds no empty quoted
  // line.
  EXPECT_EQ(quote_reply("one\r\ntwo\n", 400), "> one\n> two");
  EXPECT_EQ(quote_reply("abc", 2), "> ab\u2026");
}

TEST(ChatState, Operations) {
  State state;
  // Keys k0 to k1000 are one more than the 1000 that are kept, so the oldest, k0, falls out.
  for (int i = 0; i < 1001; ++i) EXPECT_TRUE(state.mark_seen("k" + std::to_string(i)));
  EXPECT_EQ(state.seen.size(), 1000u);
  EXPECT_EQ(state.seen.front(), "k1");
  EXPECT_FALSE(state.mark_seen("k500"));

  ChatRef threaded = kDm;
  threaded.thread = "t";
  // A chat and a thread within it are two bindings, even for the same conversation. Binding kDm
  // again replaces its entry, moves it to the end and sets its image count from 3 back to 0.
  state.bind(kDm, "A", 3);
  state.bind(threaded, "A", 0);
  state.bind(kDm, "A", 0);
  ASSERT_EQ(state.bindings.size(), 2u);
  EXPECT_EQ(state.bindings.back().chat, kDm);
  EXPECT_EQ(state.bindings.back().images, 0u);

  for (int i = 0; i < 51; ++i) state.remember_sent("slack", "s" + std::to_string(i));
  // s0 has already fallen out of the 50 kept. A repeated id moves to the end without a second
  // copy; if it were added again, s1 would be pushed out and the check below would fail.
  state.remember_sent("slack", "s10");
  EXPECT_EQ(state.sent["slack"].size(), 50u);
  EXPECT_EQ(state.sent["slack"].back(), "s10");
  EXPECT_FALSE(state.was_sent("slack", "s0"));
  EXPECT_TRUE(state.was_sent("slack", "s1"));

  state.owners.push_back({"telegram", "7", "Ann", -1, std::nullopt, std::nullopt});
  // The result tells whether the record changed, which is what makes a save worthwhile: true for a
  // first chat or a new language, false for a repeat or for someone who isn't an owner.
  EXPECT_TRUE(state.note_owner_chat(kDm, "7", "en"));
  EXPECT_FALSE(state.note_owner_chat(kDm, "7", "en"));
  EXPECT_TRUE(state.note_owner_chat(kDm, "7", "ja"));
  EXPECT_FALSE(state.note_owner_chat(kDm, "8", "ja"));

  const auto view = state.reachability();
  // Two Telegram chats are bound to A, but the channel is listed once.
  EXPECT_EQ(view.bound, (std::map<std::string, std::vector<std::string>>{{"A", {"telegram"}}}));
  ASSERT_EQ(view.reachable.size(), 1u);
  EXPECT_EQ(view.reachable[0].user, "7");
}

TEST(ChatState, FileText) {
  // Every key is written even when its list is empty, and the layout is compared to the character.
  EXPECT_EQ(state_text(State{}),
            "{\n  \"owners\": [],\n  \"bindings\": [],\n  \"private\": [],\n  \"chatsOnly\": [],\n  \"sent\": {},\n"
            "  \"seen\": []\n}");
  State state = with_owner();
  // A quote, a newline and a control character each need escaping in JSON, and the negative time
  // below must survive as well.
  state.owners[0].display = "A\"n\n\x01";
  state.owners[0].paired_at_ms = -5;
  state.bind(kDm, "T", 2);
  auto back = parse_state(state_text(state));
  ASSERT_TRUE(back) << back.error().message();
  // Compares the whole state, so a member that takes part in the comparison but is lost in the
  // text would show up here.
  EXPECT_EQ(*back, state);
  EXPECT_NE(state_text(state).find(R"("A\"n\n\u0001")"), std::string::npos);

  // Unknown keys are ignored, a null chat or language means none, and a missing image count is 0.
  auto loose = parse_state(
      R"({"owners":[{"channel":"c","user":"u","display":"d","pairedAtMs":1,"chat":null,"lang":null,"x":1}],)"
      R"("bindings":[{"chat":{"channel":"c","account":"a","chat":"1","kind":"dm"},"thread":"t"}],"extra":{}})");
  ASSERT_TRUE(loose) << loose.error().message();
  EXPECT_FALSE(loose->owners[0].chat);
  EXPECT_EQ(loose->bindings[0].images, 0u);
  EXPECT_TRUE(parse_state("{}"));
  // In order: empty, only blanks, a byte order mark, the same key twice, an object where a list
  // belongs, and a chat kind that isn't known. Each must fail to parse and not come back as an
  // empty state.
  for (const char* bad :
       {"", "  ", "\xEF\xBB\xBF{}", R"({"owners":[],"owners":[]})", R"({"bindings":{}})",
        R"({"bindings":[{"chat":{"channel":"c","account":"a","chat":"1","kind":"channel"},"thread":"t"}]})"})
    EXPECT_FALSE(parse_state(bad)) << bad;
}

}  // namespace
}  // namespace zqv::hub
