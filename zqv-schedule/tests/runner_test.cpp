/*
 * Feeds a Runner by hand and checks the effects it hands back; nothing is sent and time is just
 * the number passed as now. A task run goes through thread/start, thread/name/set and turn/start
 * as requests 1, 2 and 3, while a check goes through thread/read, thread/resume and then
 * turn/start or thread/queue/add. Replies are matched by those ids and notifications by thread and
 * turn id, so the calls in a test must come in that order. A run ends with a Finish as the last
 * effect, which the helpers pick out, and leaves the runner idle.
 */
#include <gtest/gtest.h>

#include "zqv-schedule/runner.hpp"
#include "zqv-schedule/tests/fixture.hpp"

namespace zqv::schedule {
namespace {

using fixture::kNow;
using fixture::utc;

// A text that doesn't parse fails the test without stopping it: the text is printed and a default
// value goes back in its place, so nothing here dereferences a missing result.
json::Value j(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The two roots and three servers are what the expected strings below are built on: a folder
// counts as allowed if it lies in a root, and the config lists overrides for web, media and mail.
// The folder, the model and the two asking flags keep their defaults until a test sets them.
RunSpec spec(Permissions p) {
  RunSpec s;
  s.task_id = "t_1";
  s.thread_name = "Morning news";
  s.prompt = "What's new?";
  s.roots = {"/home/me/ws", "/home/me/proj"};
  s.mcp_servers = {"web", "media", "mail"};
  s.permissions = p;
  return s;
}

// The reference points into the effects passed in, so with a temporary argument it is good only
// until the end of that statement; copy the request to keep it longer. On a wrong index or kind it
// records a failure and returns a static empty request, so the caller's next member access still
// has an object to read.
const SendRequest& request(const RunnerEffects& effects, std::size_t i = 0) {
  static const SendRequest none;
  if (i >= effects.size() || !std::holds_alternative<SendRequest>(effects[i])) {
    ADD_FAILURE() << "no request at " << i;
    return none;
  }
  return std::get<SendRequest>(effects[i]);
}

// Looks at the last effect alone, because requests such as turn/interrupt or thread/queue/delete
// may come before the Finish in the same batch.
Finish finished(const RunnerEffects& effects) {
  if (effects.empty() || !std::holds_alternative<Finish>(effects.back())) {
    ADD_FAILURE() << "no finish";
    return {};
  }
  return std::get<Finish>(effects.back());
}

// Stands in the result argument of on_response when the reply is an error, which is told by the
// non-null error pointer before it.
const json::Value kNoResult;

// A task run past its thread/start, with the thread "th" and turn "tu".
struct Started {
  Runner runner;
  // Request 2, the thread/name/set, is left unanswered on purpose of the sequence: ids 1 and 3 are
  // enough to bring the run to a known turn, so naming the thread doesn't hold it up.
  explicit Started(Permissions p = {}) {
    runner.start_task_run("r_1", spec(p), kNow);
    runner.on_response(1, nullptr, j(R"({"thread":{"id":"th"}})"), kNow);
    runner.on_response(3, nullptr, j(R"({"turn":{"id":"tu"}})"), kNow);
  }
  // The status is pasted into the JSON as it stands, so it must be a plain word without quotes or
  // backslashes. The ids match those of the constructor; otherwise the runner would ignore the
  // message.
  RunnerEffects complete(std::string_view status = "completed") {
    return runner.on_notification(
        "turn/completed", j(R"({"threadId":"th","turn":{"id":"tu","status":")" + std::string(status) + R"("}})"));
  }
  // Builds the item as a value, not by pasting into a literal, so the text may hold line breaks
  // and quotes without escaping.
  void say(std::string_view text) {
    json::Value item = {{"type", "agentMessage"}, {"text", std::string(text)}};
    runner.on_notification("item/completed", {{"threadId", "th"}, {"turnId", "tu"}, {"item", item}});
  }
};

// Checks how permissions turn into the three things sent with thread/start: approval policy,
// sandbox and per-server config. Each row runs a fresh Runner, so its request is the first effect.
TEST(TaskPolicy, PermissionsGiveSandboxApprovalAndServerConfig) {
  struct Case {
    Permissions p;
    bool unasked, tools_ask;
    std::string_view approval, sandbox, config;
  };
  // By position the flags work as files, online, tools, mail and asking by apps. With all of them
  // off, the config also turns off documents and schedule, two servers the spec doesn't list.
  const Permissions nothing{false, false, false, false, false, WhenBlocked::carry_on};
  // Full access shows up in the row that has files, online and unasked commands together. The last
  // row has the latter two without files and stays read-only, and its on-request comes from
  // WhenBlocked::ask alone. The config is compared as one compact string, so the keys stand in
  // sorted order.
  const Case cases[] = {
      {nothing, false, false, "never", "read-only",
       R"({"mcp_servers.documents.enabled":false,"mcp_servers.mail.enabled":false,"mcp_servers.media.enabled":false,)"
       R"("mcp_servers.schedule.enabled":false,"mcp_servers.web.enabled":false})"},
      {{true, true, true, false, false, WhenBlocked::carry_on},
       true,
       false,
       "never",
       "danger-full-access",
       R"({"mcp_servers.mail.enabled":false,"mcp_servers.media.default_tools_approval_mode":"approve",)"
       R"("mcp_servers.web.default_tools_approval_mode":"approve"})"},
      // Offline: the web server goes; tools that ask make the run ask.
      {{true, false, true, true, false, WhenBlocked::carry_on},
       false,
       true,
       "on-request",
       "workspace-write",
       R"({"mcp_servers.mail.default_tools_approval_mode":"prompt","mcp_servers.media.default_tools_approval_mode":"prompt",)"
       R"("mcp_servers.web.enabled":false})"},
      {{false, true, false, false, false, WhenBlocked::ask},
       true,
       false,
       "on-request",
       "read-only",
       R"({"mcp_servers.documents.enabled":false,"mcp_servers.mail.enabled":false,"mcp_servers.media.enabled":false,)"
       R"("mcp_servers.schedule.enabled":false,"mcp_servers.web.enabled":false})"},
  };
  for (const Case& c : cases) {
    Runner runner;
    RunSpec s = spec(c.p);
    // These two come in beside the permissions, not from them: tools_ask turns the third row into
    // on-request and its servers to "prompt", although that row's own asking flag is off.
    s.commands_unasked = c.unasked;
    s.tools_ask = c.tools_ask;
    const RunnerEffects out = runner.start_task_run("r_1", s, kNow);
    const json::Value& params = request(out).params;
    EXPECT_EQ(request(out).method, "thread/start");
    EXPECT_EQ(params["approvalPolicy"], c.approval) << c.config;
    EXPECT_EQ(params["sandbox"], c.sandbox) << c.config;
    EXPECT_EQ(json::to_compact(params["config"]), c.config);
    EXPECT_EQ(params["threadSource"], "schedule:t_1");
    // One length holds for all four rows, so the instructions don't grow or shrink with the
    // permissions. A changed wording normally needs a new number here; the size counts bytes, not
    // characters.
    EXPECT_EQ(params["developerInstructions"].get<std::string>().size(), 329u);
  }
  // Apps that ask with only the mail server, and mail not allowed: nothing left to ask about.
  RunSpec only_mail = spec({true, true, true, false, true, WhenBlocked::carry_on});
  only_mail.mcp_servers = {"mail"};
  EXPECT_EQ(task_policy(only_mail).approval, hub::ApprovalMode::Never);
  // Allowing mail keeps the one server in play, so the same asking flag now has something to ask
  // about and the approval flips from Never to OnRequest.
  only_mail.permissions.mail = true;
  EXPECT_EQ(task_policy(only_mail).approval, hub::ApprovalMode::OnRequest);
}

// Walks one task run from start to finish and slips in replies and items that belong to something
// else; each of those must leave the run as it was.
TEST(Runner, ATaskRunStartsNamesAndEndsWithTheLastAnswer) {
  Runner runner;
  RunSpec s = spec({false, false, true, true, false, WhenBlocked::carry_on});
  // The root is "/home/me/proj" without the slash. The folder still counts as inside it and is
  // passed on unchanged, slash included.
  s.folder = "/home/me/proj/";
  s.model = "zqv-m-abc";
  const RunnerEffects start = runner.start_task_run("r_1", s, kNow);
  EXPECT_EQ(request(start).params["cwd"], "/home/me/proj/");
  RunSpec outside = s;
  outside.folder = "/elsewhere";
  // A folder outside the roots doesn't fail the run: the request is still made, only without a
  // cwd.
  EXPECT_FALSE(request(Runner().start_task_run("r_2", outside, kNow)).params.contains("cwd"));

  EXPECT_TRUE(runner.on_response(7, nullptr, j(R"({"thread":{"id":"th"}})"), kNow).empty());  // not ours
  const RunnerEffects started = runner.on_response(1, nullptr, j(R"({"thread":{"id":"th"}})"), kNow);
  // An ASSERT, because the lines below index into the vector and take fixed kinds out of it.
  ASSERT_EQ(started.size(), 3u);
  const auto& thread = std::get<ThreadStarted>(started[0]);
  EXPECT_EQ(thread.thread_id, "th");
  // True here because the spec lists the mail server and both tools and mail are allowed.
  EXPECT_TRUE(thread.mail_tools);
  EXPECT_EQ(request(started, 1).id, 2u);
  EXPECT_EQ(json::to_compact(request(started, 1).params), R"({"name":"Morning news","threadId":"th"})");
  const SendRequest& turn = request(started, 2);
  EXPECT_EQ(turn.id, 3u);
  EXPECT_EQ(turn.method, "turn/start");
  // The whole object is compared, so an added or dropped field fails here. The client message id
  // is "zqv-run:" plus the run id, and the sandbox is read-only without network because neither
  // files nor online is allowed.
  EXPECT_EQ(json::to_compact(turn.params),
            R"({"approvalPolicy":"never","clientUserMessageId":"zqv-run:r_1","input":[{"text":"What's new?",)"
            R"("text_elements":[],"type":"text"}],"model":"zqv-m-abc","responsesapiClientMetadata":{"zqv_surface":)"
            R"("schedule"},"sandboxPolicy":{"networkAccess":false,"type":"readOnly"},"threadId":"th"})");

  // The turn id comes with this reply, and the items below are judged against it.
  const RunnerEffects turn_known = runner.on_response(3, nullptr, j(R"({"turn":{"id":"tu"}})"), kNow);
  EXPECT_EQ(std::get<TurnStarted>(turn_known.at(0)).turn_id, "tu");
  // Items of another turn or thread don't count.
  runner.on_notification("item/completed",
                         j(R"({"threadId":"th","turnId":"other","item":{"type":"agentMessage","text":"no"}})"));
  // Here the turn id is right and the thread is wrong; both have to match before an answer counts.
  runner.on_notification("item/completed",
                         j(R"({"threadId":"x","turnId":"tu","item":{"type":"agentMessage","text":"no"}})"));
  // The summary is the first line with something on it, trimmed: the empty line is skipped, the
  // spaces and the carriage return go, "Nothing new." stays and "more" is dropped.
  runner.on_notification(
      "item/completed",
      j(R"({"threadId":"th","turnId":"tu","item":{"type":"agentMessage","text":"\n  Nothing new.  \r\nmore"}})"));
  // The end of an earlier turn in the same thread must not end this run.
  EXPECT_TRUE(
      runner.on_notification("turn/completed", j(R"({"threadId":"th","turn":{"id":"old","status":"completed"}})"))
          .empty());
  const Finish end = finished(
      runner.on_notification("turn/completed", j(R"({"threadId":"th","turn":{"id":"tu","status":"completed"}})")));
  EXPECT_EQ(end.state, RunState::done);  // a task run never is "quiet"
  EXPECT_EQ(end.text, "Nothing new.");
  EXPECT_TRUE(runner.is_idle());
  // The request counter goes on.
  EXPECT_EQ(request(runner.start_task_run("r_3", spec({}), kNow)).id, 4u);
}

// Each row takes a fresh run with a known turn, fires one ending at it and expects a Finish with
// this state and text, and an idle runner after it. An empty text means the run ends with no
// summary.
TEST(Runner, EveryWayARunEnds) {
  struct Case {
    std::string_view name;
    std::function<RunnerEffects(Started&)> event;
    RunState state;
    std::optional<std::string> text;
  };
  // 250 characters are cut to the first 200 plus an ellipsis. The row puts an empty line before
  // them and "rest" after them, and neither reaches the summary.
  const std::string long_line(250, 'x');
  const Case cases[] = {
      {"completed",
       [&](Started& s) {
         s.say("\n" + long_line + "\nrest");
         return s.complete();
       },
       RunState::done, std::string(200, 'x') + "…"},
      {"silent", [](Started& s) { return s.complete(); }, RunState::done, std::nullopt},
      {"interrupted", [](Started& s) { return s.complete("interrupted"); }, RunState::failed,
       "It was stopped before it finished."},
      {"interrupted waiting",
       [](Started& s) {
         // A pending approval changes what an interruption means: the same status that gives
         // failed in the row above gives needs_you here, with no text.
         s.runner.on_server_request("item/commandExecution/requestApproval", j(R"({"threadId":"th"})"), kNow);
         return s.complete("interrupted");
       },
       RunState::needs_you, std::nullopt},
      {"error",
       [](Started& s) {
         // The agent's own error message becomes the text once the blanks around it are trimmed;
         // without one, the next row gets a stock sentence.
         return s.runner.on_notification(
             "turn/completed",
             j(R"({"threadId":"th","turn":{"id":"tu","status":"failed","error":{"message":"\n quota hit \n"}}})"));
       },
       RunState::failed, "quota hit"},
      {"error without text", [](Started& s) { return s.complete("failed"); }, RunState::failed, "It didn't finish."},
      {"link lost", [](Started& s) { return s.runner.on_link_lost(kAgentRestarted); }, RunState::failed,
       std::string(kAgentRestarted)},
      {"an hour", [](Started& s) { return s.runner.tick(kNow + kRunLimitMs + 1); }, RunState::failed,
       "It took too long."},
      {"half an hour for an OK",
       [](Started& s) {
         // The half hour counts from the request, not from the start of the run. Asked at minute
         // 5, the run is still alive at minute 34 and ends one millisecond after minute 35.
         s.runner.on_server_request("applyPatchApproval", j(R"({"threadId":"th"})"), kNow + 5 * 60000);
         EXPECT_TRUE(s.runner.tick(kNow + 34 * 60000).empty());
         return s.runner.tick(kNow + 35 * 60000 + 1);
       },
       RunState::needs_you, "It was waiting for your OK and stopped."},
  };
  for (const Case& c : cases) {
    Started s;
    const RunnerEffects out = c.event(s);
    const Finish end = finished(out);
    EXPECT_EQ(end.id, "r_1") << c.name;
    EXPECT_EQ(end.state, c.state) << c.name;
    EXPECT_EQ(end.text, c.text) << c.name;
    EXPECT_TRUE(s.runner.is_idle()) << c.name;
  }
  // The time limits interrupt the known turn first.
  Started late;
  const RunnerEffects stop = late.runner.tick(kNow + kRunLimitMs + 1);
  // The interrupt is the first effect and the Finish the last, so the agent is told to stop before
  // the run is reported as over.
  EXPECT_EQ(request(stop).method, "turn/interrupt");
  EXPECT_EQ(json::to_compact(request(stop).params), R"({"threadId":"th","turnId":"tu"})");
  EXPECT_TRUE(late.complete().empty());  // too late
  // 59 minutes is fine.
  Started busy;
  EXPECT_TRUE(busy.runner.tick(kNow + 59 * 60000).empty());
}

// A start can fail by an error reply, by a reply without a thread id, or by silence. The error's
// message is used when there is one, otherwise a stock sentence.
TEST(Runner, StartFailures) {
  struct Case {
    std::string_view reply;
    bool error;
    std::string_view text;
  };
  const Case cases[] = {
      {R"({"message":"bad model"})", true, "bad model"},
      {R"({"code":-1})", true, "The agent couldn't start it."},
      {R"({"thread":{}})", false, "The agent couldn't start it."},
  };
  for (const Case& c : cases) {
    Runner runner;
    runner.start_task_run("r_1", spec({}), kNow);
    const json::Value v = j(c.reply);
    // The error pointer decides how the reply is read: non-null means an error, and the result
    // argument then carries nothing.
    const Finish end = finished(runner.on_response(1, c.error ? &v : nullptr, c.error ? kNoResult : v, kNow));
    EXPECT_EQ(end.state, RunState::failed);
    EXPECT_EQ(end.text, c.text);
  }
  Runner quiet;
  quiet.start_task_run("r_1", spec({}), kNow);
  // A wait of exactly kReplyWaitMs is still allowed; the run fails only once it is exceeded.
  EXPECT_TRUE(quiet.tick(kNow + kReplyWaitMs).empty());
  EXPECT_EQ(finished(quiet.tick(kNow + kReplyWaitMs + 1000)).text, "The agent didn't answer.");
}

// Refusals are recognised from the output of a failed command and reported as BlockedSeen, at most
// once per kind in a run. The run here may use tools but neither files nor the network.
TEST(Runner, RefusalsAreNotedOncePerKind) {
  Started s(Permissions{false, false, true, false, false, WhenBlocked::carry_on});
  // The fields are pasted in raw, so each call decides whether the command says how it ended by
  // "status", by "exitCode" or not at all.
  auto command = [&](std::string_view fields) {
    return s.runner.on_notification(
        "item/completed",
        j(R"({"threadId":"th","turnId":"tu","item":{"type":"commandExecution",)" + std::string(fields) + "}}"));
  };
  EXPECT_TRUE(command(R"("status":"completed","aggregatedOutput":"curl: (6) x")").empty());  // it worked
  // The upper-case output shows that the wording is matched without regard to case.
  const RunnerEffects online = command(R"("status":"failed","aggregatedOutput":"CURL: (6) COULD NOT RESOLVE HOST")");
  ASSERT_EQ(online.size(), 1u);
  EXPECT_EQ(std::get<BlockedSeen>(online[0]).kind, Blocked::online);
  // Another wording, and a failure told by the exit code, but again the online kind, so nothing
  // new is reported.
  EXPECT_TRUE(command(R"("exitCode":6,"aggregatedOutput":"Connection refused")").empty());
  // A different kind has its own first time, even after online was noted.
  const RunnerEffects files = command(R"("exitCode":1,"aggregatedOutput":"touch: Read-only file system")");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::get<BlockedSeen>(files[0]).kind, Blocked::files);
  // Allowed kinds are no refusal.
  Started free(Permissions{true, true, true, false, false, WhenBlocked::carry_on});
  EXPECT_TRUE(free.runner
                  .on_notification("item/completed",
                                   j(R"({"threadId":"th","turnId":"tu","item":{"type":"commandExecution","exitCode":1,)"
                                     R"("aggregatedOutput":"permission denied; connection refused"}})"))
                  .empty());
}

// A declined picture is remembered without an effect and takes hold when the turn ends: a turn
// that completed normally then gives a failed run.
TEST(Runner, APictureThatNeedsConsentFailsTheRunSayingSo) {
  Started s(Permissions{true, true, true, false, false, WhenBlocked::carry_on});
  // The error word sits in the metadata of the tool result, beside the name of the service that
  // the final sentence mentions.
  auto tool = [&](std::string_view server, std::string_view error) {
    return s.runner.on_notification(
        "item/completed",
        j(R"({"threadId":"th","turnId":"tu","item":{"type":"mcpToolCall","server":")" + std::string(server) +
          R"(","tool":"create_image","status":"failed","result":{"isError":true,"_meta":{"marrowby/media":)"
          R"({"kind":"image","error":")" +
          std::string(error) + R"(","service":"OpenAI"}}}}})"));
  };
  EXPECT_TRUE(tool("media", "keyRejected").empty());
  EXPECT_TRUE(tool("paint", "declined").empty());  // another server's words are its own
  // No "blocked" name of its own: the run's sentence says it.
  EXPECT_TRUE(tool("media", "declined").empty());
  // Without the declined picture this answer would be the summary of a done run; the consent
  // sentence replaces it.
  s.runner.on_notification("item/completed", j(R"({"threadId":"th","turnId":"tu","item":{"type":"agentMessage","text":)"
                                               R"("The person chose not to send this to OpenAI."}})"));
  const Finish end = finished(s.complete("completed"));
  EXPECT_EQ(end.state, RunState::failed);
  EXPECT_EQ(end.text,
            "The picture needs your consent to send its description to OpenAI, which a scheduled run "
            "can't ask for. Ask for it in a conversation.");
}

// Follows a follow-up check: read the thread, resume it with the permissions of now, then either
// queue the prompt behind a running turn or start a turn.
TEST(Runner, ACheckResumesOrQueuesInItsConversation) {
  Followup f;
  f.id = "f_1";
  f.thread_id = "th";
  f.note = "Is the build green?";
  // One hour before kNow, which is where "9:00 AM today" against "10:00 AM today" in the prompt
  // comes from.
  f.created_ms = kNow - 3600000;
  // Offline, with tools on and not asking. So the resume turns off web and leaves mail without an
  // override.
  const CheckSpec check{{"/home/me/ws"}, {"mail", "web"}, std::nullopt, false, true, false};

  Runner runner;
  const RunnerEffects read = runner.start_followup(utc(), f, check, kNow);
  EXPECT_EQ(request(read).method, "thread/read");
  // The cwd in the thread/read reply is carried into the resume, so the conversation goes on in
  // its own folder.
  const RunnerEffects resume = runner.on_response(1, nullptr, j(R"({"thread":{"cwd":"/home/me/ws/"}})"), kNow);
  EXPECT_EQ(json::to_compact(request(resume).params),
            R"({"approvalPolicy":"never","config":{"mcp_servers.web.enabled":false},"cwd":"/home/me/ws/",)"
            R"("excludeTurns":true,"sandbox":"workspace-write","threadId":"th"})");
  // The conversation's tool servers as its permissions are now, whoever opened it before.
  // A check may only make them ask more than the agent's configuration does.
  struct ServersCase {
    bool online;
    bool tools;
    bool ask_tools;
    const char* config;
  };
  for (const ServersCase& c :
       {ServersCase{true, true, false, "{}"},
        ServersCase{true, false, true, R"({"mcp_servers.mail.enabled":false,"mcp_servers.web.enabled":false})"},
        ServersCase{false, true, true,
                    R"({"mcp_servers.mail.default_tools_approval_mode":"prompt","mcp_servers.web.enabled":false})"}}) {
    // Each row switches the three flags on a copy of the base check. With tools off both servers
    // are disabled and the asking flag adds nothing; offline and asking, mail gets "prompt" and
    // web still goes.
    CheckSpec switched = check;
    switched.network = c.online;
    switched.tools = c.tools;
    switched.ask_tools = c.ask_tools;
    Runner other;
    other.start_followup(utc(), f, switched, kNow);
    EXPECT_EQ(json::to_compact(request(other.on_response(1, nullptr, j("{}"), kNow)).params["config"]), c.config);
  }
  // The conversation is busy: the prompt is queued.
  const RunnerEffects queued = runner.on_response(2, nullptr, j(R"({"thread":{"status":{"type":"active"}}})"), kNow);
  const SendRequest& add = request(queued);
  // An active status in the resume reply leads to the queue. Replies with an idle status or none
  // lead to turn/start, as the tests below show.
  EXPECT_EQ(add.method, "thread/queue/add");
  EXPECT_EQ(add.params["clientUserMessageId"], "zqv-sched:f_1");
  EXPECT_EQ(add.params["input"][0]["text"],
            "[Scheduled check. You set it 9:00 AM today; it is now 10:00 AM today.]\nIs the build green?\n\nDo this "
            "now and tell the person what you find. If nothing has changed since you last looked, reply with only "
            "\"Nothing new.\" If it isn't finished and is worth looking at again, you may set one more check.");
  // The reply has no effect of its own, but its id q9 is needed later to take the message back.
  EXPECT_TRUE(runner.on_response(3, nullptr, j(R"({"queuedSubmission":{"id":"q9"}})"), kNow).empty());
  // The queued message's turn is found by its client id.
  EXPECT_TRUE(
      runner
          .on_notification("item/started",
                           j(R"({"threadId":"th","turnId":"t0","item":{"type":"userMessage","clientId":"other"}})"))
          .empty());
  // Nothing started: after an hour the queued message is taken back.
  const RunnerEffects gone = runner.tick(kNow + kRunLimitMs + 1);
  EXPECT_EQ(request(gone).method, "thread/queue/delete");
  EXPECT_EQ(request(gone).params["queuedSubmissionId"], "q9");
  // The delete comes first in the batch and the Finish last, just as with an interrupt.
  EXPECT_EQ(finished(gone).text, "It took too long.");

  // Again, and this time the turn comes and answers "Nothing new." in its own way.
  for (std::string_view answer : {"**Nothing new.**", "\u201cNothing new\u201d", "Nothing new since this morning."}) {
    Runner again;
    again.start_followup(utc(), f, check, kNow);
    // An empty reply is enough to go on: without a cwd the check still resumes the thread.
    again.on_response(1, nullptr, j("{}"), kNow);  // thread/read
    EXPECT_EQ(request(again.on_response(2, nullptr, j("{}"), kNow)).method, "turn/start");
    again.on_response(3, nullptr, j("{}"), kNow);  // no turn id in the reply
    // With no turn id in the reply, the client id "zqv-sched:f_1" is the link between the check
    // and turn t1. Without this step the answer below would belong to an unknown turn.
    const RunnerEffects turn = again.on_notification(
        "item/started",
        j(R"({"threadId":"th","turnId":"t1","item":{"type":"userMessage","clientId":"zqv-sched:f_1"}})"));
    EXPECT_EQ(std::get<TurnStarted>(turn.at(0)).turn_id, "t1");
    again.on_notification(
        "item/completed",
        {{"threadId", "th"}, {"turnId", "t1"}, {"item", {{"type", "agentMessage"}, {"text", std::string(answer)}}}});
    const Finish end = finished(
        again.on_notification("turn/completed", j(R"({"threadId":"th","turn":{"id":"t1","status":"completed"}})")));
    EXPECT_EQ(end.state, RunState::quiet) << answer;
  }
  // It opens with the same words but goes on to tell news, so it must not pass as quiet.
  EXPECT_FALSE(says_nothing_new("Nothing new, but the build went from red to green and then back again twice today."));

  Runner missing;
  missing.start_followup(utc(), f, check, kNow);
  const json::Value not_found = j(R"({"message":"thread not found: th"})");
  // A missing thread at the very first step gets a sentence for the person, not the agent's
  // message.
  EXPECT_EQ(finished(missing.on_response(1, &not_found, kNoResult, kNow)).text,
            "That conversation is no longer there.");
}

// A check's prompt still on its way when the agent starts again goes to the
// next agent, which doesn't hold the conversation: the check opens it again
// as it had it and sends the turn once more; a second refusal ends it.
TEST(Runner, ACheckWaitingBehindARestartOpensItsConversationAgainOnce) {
  // The requests here are 1 thread/read, 2 thread/resume, 3 thread/queue/add, then 4 thread/resume
  // and 5 turn/start after the refusal.
  Followup f;
  f.id = "f_1";
  f.thread_id = "th";
  f.note = "Is the build green?";
  const CheckSpec check{{"/home/me/ws"}, {"web"}, std::nullopt, false, true, false};
  const json::Value not_held = j(R"({"message":"thread not found: th"})");
  Runner runner;
  runner.start_followup(utc(), f, check, kNow);
  // Copied, not bound by reference: the effects are a temporary, and these parameters are compared
  // again after the restart.
  const SendRequest resume = request(runner.on_response(1, nullptr, j(R"({"thread":{"cwd":"/home/me/ws/"}})"), kNow));
  const SendRequest add =
      request(runner.on_response(2, nullptr, j(R"({"thread":{"status":{"type":"active"}}})"), kNow));
  EXPECT_EQ(add.method, "thread/queue/add");
  // The prompt is unanswered and its turn unknown, so the lost link has no effect. A run whose
  // turn is already known fails at once, as in the "link lost" row above.
  EXPECT_TRUE(runner.on_link_lost(kAgentRestarted).empty());
  EXPECT_FALSE(runner.is_idle());

  const SendRequest reopen = request(runner.on_response(add.id, &not_held, kNoResult, kNow));
  EXPECT_EQ(reopen.method, "thread/resume");
  EXPECT_EQ(reopen.params, resume.params);
  // The reopened thread is idle, so the prompt goes out as a turn although it was queued the first
  // time.
  const SendRequest turn =
      request(runner.on_response(reopen.id, nullptr, j(R"({"thread":{"status":{"type":"idle"}}})"), kNow));
  EXPECT_EQ(turn.method, "turn/start");
  // The second refusal isn't retried, and its message becomes the text as it stands.
  EXPECT_EQ(finished(runner.on_response(turn.id, &not_held, kNoResult, kNow)).text, "thread not found: th");
  EXPECT_TRUE(runner.is_idle());
}

}  // namespace
}  // namespace zqv::schedule
