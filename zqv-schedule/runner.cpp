/*
 * Drives one scheduled run at a time by turning replies, notifications, server requests and clock
 * ticks into lists of effects. A task run sends thread/start, then turn/start; a check sends
 * thread/read, thread/resume, then turn/start, or thread/queue/add when the conversation is busy.
 * Until the turn is under way, phase_ and waiting_for_ decide which reply counts; after that,
 * notifications lead to the end and tick watches the limits. Endings go through finish, which
 * builds the last effect and clears the state, so anything needed from the run must be taken
 * before it.
 */
#include "zqv-schedule/runner.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "zqv-core/fs/paths.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-hub/protocol/agent_refusals.hpp"
#include "zqv-hub/protocol/turn_policy.hpp"
#include "zqv-schedule/detail/json_args.hpp"
#include "zqv-schedule/detail/texts.hpp"

namespace zqv::schedule {
namespace {

using hub::ApprovalMode;
using hub::SandboxMode;

// Sent as developer instructions for a task run; a check carries its guidance in the prompt
// instead.
constexpr std::string_view kUnattended =
    "This conversation was started by a schedule, and nobody is at the keyboard. Do the task and give the result; "
    "don't ask questions or wait for an answer. If something you need isn't allowed (writing files, going online, "
    "an app, anything outside your folder), do everything else, and say in plain words what you couldn't do and why.";
constexpr std::string_view kCouldntStart = "The agent couldn't start it.";

constexpr std::array<std::string_view, 7> kAskingMethods = {"applyPatchApproval",
                                                            "execCommandApproval",
                                                            "item/tool/requestUserInput",
                                                            "mcpServer/elicitation/request",
                                                            "item/fileChange/requestApproval",
                                                            "item/permissions/requestApproval",
                                                            "item/commandExecution/requestApproval"};
// Kept in lower case, because refusal_of lowers the command's output before it searches.
constexpr std::array<std::string_view, 12> kOfflineTexts = {"could not resolve host",
                                                            "couldn't resolve host",
                                                            "name or service not known",
                                                            "nodename nor servname",
                                                            "temporary failure in name resolution",
                                                            "network is unreachable",
                                                            "failed to connect",
                                                            "couldn't connect",
                                                            "connection refused",
                                                            "curl: (6)",
                                                            "curl: (7)",
                                                            "curl: (28)"};
constexpr std::array<std::string_view, 3> kReadOnlyTexts = {"read-only file system", "operation not permitted",
                                                            "permission denied"};

// v.a.b..., when every step is an object member.
const json::Value* path(const json::Value& v, std::initializer_list<const char*> keys) {
  // The result points into v, so it is good only as long as v is.
  const json::Value* at = &v;
  for (const char* key : keys) {
    at = member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}
std::optional<std::string> text_at(const json::Value& v, std::initializer_list<const char*> keys) {
  const json::Value* at = path(v, keys);
  // A missing step and a value that isn't text both give nullopt, which is unequal to any string,
  // so callers can compare the result with a literal without checking first.
  if (at == nullptr || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

bool contains_any(std::string_view text, auto const& needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return text.find(n) != text.npos; });
}

bool in_roots(const std::vector<std::string>& roots, std::string_view folder) {
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return fs::same_path(r, folder); });
}

std::optional<std::string> error_text(const json::Value& error) {
  if (auto message = text_at(error, {"message"})) return summary_of(*message);
  return std::nullopt;
}

std::string conversation_text(const json::Value& error) {
  if (auto message = text_at(error, {"message"})) {
    // A message such as "thread not found" becomes the plain sentence below; other messages are
    // shown by their first line, and a blank one falls through to the general text.
    if (message->find("no rollout") != std::string::npos || message->find("not found") != std::string::npos)
      return "That conversation is no longer there.";
    if (auto summary = summary_of(*message)) return *summary;
  }
  return "That conversation couldn't be opened.";
}

// The kind of refusal a failed command shows, for a run without that permission.
std::optional<Blocked> refusal_of(const json::Value& item, const Permissions& permissions) {
  if (text_at(item, {"type"}) != "commandExecution") return std::nullopt;
  const json::Value* exit = member(item, "exitCode");
  // Either sign is enough: status "failed" without an exit code counts, and so does exit code 1
  // under another status. Exit code 0 counts only with status "failed".
  const bool failed = text_at(item, {"status"}) == "failed" ||
                      (exit != nullptr && exit->is_number_integer() && exit->get<std::int64_t>() != 0);
  if (!failed) return std::nullopt;
  const std::string output = text::to_lower(text_at(item, {"aggregatedOutput"}).value_or(""));
  // Only a permission that the run lacks can be the cause: "connection refused" in a run that may
  // go online is an ordinary failure. Online is tested first, so output with both "connection
  // refused" and "permission denied" gives online when both permissions are off.
  if (!permissions.online && contains_any(output, kOfflineTexts)) return Blocked::online;
  if (!permissions.change_files && contains_any(output, kReadOnlyTexts)) return Blocked::files;
  return std::nullopt;
}

// The service a picture of the image server would have gone to, when the
// server wouldn't make it without the person's consent. A schedule's
// conversation has nobody to ask, so the agent declines for them.
std::optional<std::string> consent_refusal_of(const json::Value& item) {
  if (text_at(item, {"type"}) != "mcpToolCall" || text_at(item, {"server"}) != "media") return std::nullopt;
  const json::Value* media = path(item, {"result", "_meta", "marrowby/media"});
  if (media == nullptr || text_at(*media, {"error"}) != "declined") return std::nullopt;
  // The fallback keeps a declined picture from looking like no refusal when the service isn't
  // named.
  return text_at(*media, {"service"}).value_or("the image service");
}

// The built-in tool servers that the run's list leaves out (their approval
// mode is never changed); a run without tools switches them off too.
constexpr std::array<std::string_view, 2> kUnlistedServers = {"documents", "schedule"};

// The servers as the task's permissions allow them, mail only with its own
// switch as well, each asking as the task or Settings says.
json::Value server_config(const RunSpec& spec) {
  const Permissions& p = spec.permissions;
  const hub::ToolAsking asking = p.ask_apps || spec.tools_ask ? hub::ToolAsking::Ask : hub::ToolAsking::GoAhead;
  std::vector<std::string> apps;
  // Mail is taken out here because it gets its own call below, with p.mail joined to the tools
  // switch. With tools on and mail off, the other servers get true and mail gets false.
  std::copy_if(spec.mcp_servers.begin(), spec.mcp_servers.end(), std::back_inserter(apps),
               [](const std::string& name) { return name != "mail"; });
  json::Value config = hub::servers_config(apps, {p.online, p.tools, asking});
  config.update(hub::servers_config({"mail"}, {p.online, p.tools && p.mail, asking}));
  if (!p.tools)
    for (std::string_view name : kUnlistedServers) config["mcp_servers." + std::string(name) + ".enabled"] = false;
  return config;
}

}  // namespace

// Read-only wins over commands_unasked: without change_files the sandbox is ReadOnly whatever that
// switch says. start_task_run calls this before spec_ is set; later requests get the same answer
// through policy().
hub::TurnPolicy task_policy(const RunSpec& spec) {
  const Permissions& p = spec.permissions;
  hub::TurnPolicy policy;
  policy.network_access = p.online;
  policy.sandbox = !p.change_files         ? SandboxMode::ReadOnly
                   : spec.commands_unasked ? SandboxMode::DangerFullAccess
                                           : SandboxMode::WorkspaceWrite;
  if (p.when_blocked == WhenBlocked::ask) {
    policy.approval = ApprovalMode::OnRequest;
  } else if (p.tools && (p.ask_apps || spec.tools_ask)) {
    // Tools that ask need an approval mode that lets the request through, but only if there is a
    // tool to ask. With "mail" as the one configured server and p.mail off, nothing is left to ask
    // and the mode stays Never.
    const bool others =
        std::any_of(spec.mcp_servers.begin(), spec.mcp_servers.end(), [](const std::string& n) { return n != "mail"; });
    policy.approval = p.mail || others ? ApprovalMode::OnRequest : ApprovalMode::Never;
  } else {
    policy.approval = ApprovalMode::Never;
  }
  return policy;
}

// Approval is Never even when ask_tools is set; that switch goes into the server settings at
// thread/resume. As for a task, full_access has no effect without change_files.
hub::TurnPolicy check_policy(const CheckSpec& spec) {
  hub::TurnPolicy policy;
  policy.network_access = spec.network;
  policy.approval = ApprovalMode::Never;
  policy.sandbox = !spec.change_files ? SandboxMode::ReadOnly
                   : spec.full_access ? SandboxMode::DangerFullAccess
                                      : SandboxMode::WorkspaceWrite;
  return policy;
}

std::optional<std::string> summary_of(std::string_view text) {
  while (!text.empty()) {
    // The last line has no '\n', so find gives npos and min turns it into the end of the text. For
    // "abc", end is 3, and the removal below is held to 3 rather than 4, which leaves the text
    // empty and ends the loop.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text.remove_prefix(std::min(end + 1, text.size()));
    line = text::trim(line);
    if (line.empty()) continue;
    // The limit counts characters, not bytes: a line of 200 stays whole, and one of 201 becomes
    // its first 200 and the ellipsis.
    if (text::char_count(line) > 200) return std::string(text::take_chars(line, 200)) + "…";
    return std::string(line);
  }
  return std::nullopt;
}

bool says_nothing_new(std::string_view text) {
  text = text::trim(text);
  // A longer answer may open with these words and still go on to report something, so it isn't
  // treated as quiet.
  if (text::char_count(text) > 60) return false;
  // Strips opening quotes and emphasis in any order and number, so **"Nothing new."** is
  // recognised too. The curly quote is three bytes in UTF-8, hence the 3.
  for (;;) {
    if (text.starts_with("\"") || text.starts_with("*")) text.remove_prefix(1);
    else if (text.starts_with("\u201c")) text.remove_prefix(3);
    else break;
  }
  return text::to_lower(text).starts_with("nothing new");
}

void Runner::reset() {
  // Assigning a new Runner clears every field, the counter too, so it is carried over by hand. A
  // late reply to an earlier run then can't match waiting_for_ in the next one.
  const std::uint64_t counter = counter_;
  *this = Runner();
  counter_ = counter;  // request ids stay unique across runs
}

hub::TurnPolicy Runner::policy() const {
  if (const auto* run = std::get_if<RunSpec>(&spec_)) return task_policy(*run);
  return check_policy(std::get<CheckSpec>(spec_));
}

RunnerEffects Runner::start_task_run(std::string run_id, RunSpec spec, std::int64_t now) {
  // What the request needs is read from spec here, before spec is moved into spec_ below.
  const hub::TurnPolicy run_policy = task_policy(spec);
  json::Value params = {{"threadSource", "schedule:" + spec.task_id}};
  // A folder that isn't among the roots is left out rather than sent, so the request names no
  // working folder.
  if (spec.folder && in_roots(spec.roots, *spec.folder)) params["cwd"] = *spec.folder;
  if (json::Value config = server_config(spec); !config.empty()) params["config"] = std::move(config);
  params["developerInstructions"] = std::string(kUnattended);
  hub::put_turn_policies(run_policy, params);

  reset();
  active_ = true;
  phase_ = Phase::thread_start;
  waiting_for_ = next_id();
  id_ = std::move(run_id);
  // This id goes out with the turn and comes back on the user message, which is how
  // on_notification recognises the run's own turn.
  client_message_id_ = "zqv-run:" + id_;
  prompt_ = spec.prompt;
  spec_ = std::move(spec);
  request_at_ = started_at_ = now;
  return {SendRequest{waiting_for_, "thread/start", std::move(params)}};
}

RunnerEffects Runner::start_followup(const LocalZone& zone, const Followup& followup, CheckSpec spec,
                                     std::int64_t now) {
  reset();
  active_ = true;
  phase_ = Phase::thread_read;
  waiting_for_ = next_id();
  id_ = followup.id;
  thread_id_ = followup.thread_id;
  client_message_id_ = "zqv-sched:" + followup.id;
  // The reply asked for here is what says_nothing_new looks for when the turn completes, so the
  // two must change together. Both times are worded relative to the same now.
  prompt_ = "[Scheduled check. You set it " + when_text(zone, followup.created_ms, now) + "; it is now " +
            when_text(zone, now, now) + ".]\n" + followup.note +
            "\n\nDo this now and tell the person what you find. If nothing has changed since you last looked, "
            "reply with only \"Nothing new.\" If it isn't finished and is worth looking at again, you may set one "
            "more check.";
  spec_ = std::move(spec);
  request_at_ = started_at_ = now;
  // The conversation is read before it is resumed because its current folder decides whether
  // thread/resume may carry a cwd.
  return {SendRequest{waiting_for_, "thread/read", {{"threadId", thread_id_}}}};
}

// Uses waiting_for_ as the request's id, so the caller must take a new id first; otherwise the
// reply to the turn would share the id of the request before it. It serves both kinds of run.
SendRequest Runner::turn_start_request() {
  json::Value params = {
      {"threadId", thread_id_},
      {"input", json::Value::array({{{"type", "text"}, {"text", prompt_}, {"text_elements", json::Value::array()}}})},
      {"clientUserMessageId", client_message_id_}};
  const std::optional<std::string>& model =
      std::holds_alternative<RunSpec>(spec_) ? std::get<RunSpec>(spec_).model : std::get<CheckSpec>(spec_).model;
  if (model) params["model"] = *model;
  hub::put_sandbox_policy(policy(), params);
  hub::put_surface_metadata("schedule", params);
  return {waiting_for_, "turn/start", std::move(params)};
}

RunnerEffects Runner::finish(RunState state, std::optional<std::string> text) {
  // Built before reset, which clears id_. From then on the runner is idle, and later events for
  // this run are ignored.
  Finish end{id_, state, std::move(text)};
  reset();
  return {std::move(end)};
}

RunnerEffects Runner::on_response(std::uint64_t id, const json::Value* error, const json::Value& result,
                                  std::int64_t now) {
  // Replies to thread/name/set, turn/interrupt and thread/queue/delete carry ids that are never
  // waited for, so they end here. The phase is tested as well because waiting_for_ keeps its last
  // id once the run is under way.
  if (!active_ || phase_ == Phase::under_way || id != waiting_for_) return {};
  switch (phase_) {
    case Phase::thread_start: {
      if (error) return finish(RunState::failed, error_text(*error).value_or(std::string(kCouldntStart)));
      auto thread = text_at(result, {"thread", "id"});
      if (!thread) return finish(RunState::failed, std::string(kCouldntStart));
      thread_id_ = *thread;
      const RunSpec& spec = std::get<RunSpec>(spec_);
      // A task run has no resume of its own; these are kept for reopen_for_turn, with the folder,
      // settings and policies that thread/start carried, so that a reopened conversation has the
      // same limits.
      resume_params_ = {{"threadId", thread_id_}, {"excludeTurns", true}};
      if (spec.folder && in_roots(spec.roots, *spec.folder)) resume_params_["cwd"] = *spec.folder;
      if (json::Value config = server_config(spec); !config.empty()) resume_params_["config"] = std::move(config);
      hub::put_turn_policies(policy(), resume_params_);
      // ThreadStarted comes first, so the conversation is recorded before its turn is requested.
      RunnerEffects out{ThreadStarted{id_, thread_id_, spec.permissions.tools && spec.permissions.mail}};
      // Naming takes an id of its own and isn't waited for, so its failure doesn't stop the run.
      // In a new runner thread/start is 1, the name is 2 and the turn is 3, the id waited for
      // next.
      out.emplace_back(std::in_place_type<SendRequest>, next_id(), "thread/name/set",
                       json::Value{{"threadId", thread_id_}, {"name", spec.thread_name}});
      phase_ = Phase::turn_start;
      waiting_for_ = next_id();
      // Restarted with each awaited request, so kReplyWaitMs applies to one reply and not to the
      // whole chain.
      request_at_ = now;
      out.emplace_back(turn_start_request());
      return out;
    }
    case Phase::thread_read: {
      if (error) return finish(RunState::failed, conversation_text(*error));
      const CheckSpec& spec = std::get<CheckSpec>(spec_);
      json::Value params = {{"threadId", thread_id_}, {"excludeTurns", true}};
      // The conversation keeps its folder only while that folder is still among the roots.
      if (auto cwd = text_at(result, {"thread", "cwd"}); cwd && in_roots(spec.roots, *cwd)) params["cwd"] = *cwd;
      // The tool servers as the conversation's permissions allow them now (the
      // others keep the agent's own configuration).
      // A check may only make the tools ask more than the agent's configuration does.
      const hub::ToolAsking asking = spec.ask_tools ? hub::ToolAsking::Ask : hub::ToolAsking::AsConfigured;
      params["config"] = hub::servers_config(spec.mcp_servers, {spec.network, spec.tools, asking});
      hub::put_turn_policies(policy(), params);
      // Copied before params is moved into the request, for a possible reopening.
      resume_params_ = params;
      phase_ = Phase::thread_resume;
      waiting_for_ = next_id();
      request_at_ = now;
      return {SendRequest{waiting_for_, "thread/resume", std::move(params)}};
    }
    case Phase::thread_resume: {
      if (error) return finish(RunState::failed, conversation_text(*error));
      waiting_for_ = next_id();
      request_at_ = now;
      // The conversation is already busy with another turn, so the prompt is queued behind it. A
      // task run can come here too, after a reopening.
      if (text_at(result, {"thread", "status", "type"}) == "active") {
        phase_ = Phase::queue_add;
        json::Value input =
            json::Value::array({{{"type", "text"}, {"text", prompt_}, {"text_elements", json::Value::array()}}});
        return {SendRequest{
            waiting_for_,
            "thread/queue/add",
            {{"threadId", thread_id_}, {"input", std::move(input)}, {"clientUserMessageId", client_message_id_}}}};
      }
      phase_ = Phase::turn_start;
      return {turn_start_request()};
    }
    case Phase::turn_start: {
      if (error) {
        if (auto reopened = reopen_for_turn(*error, now)) return std::move(*reopened);
        return finish(RunState::failed, error_text(*error).value_or(std::string(kCouldntStart)));
      }
      phase_ = Phase::under_way;
      // The item/started notification may arrive before this reply and have set turn_id_ already;
      // the test keeps TurnStarted from being sent twice. The phase moves on in either case.
      if (auto turn = text_at(result, {"turn", "id"}); turn && !turn_id_) {
        turn_id_ = *turn;
        return {TurnStarted{id_, *turn}};
      }
      return {};
    }
    case Phase::queue_add: {
      if (error) {
        if (auto reopened = reopen_for_turn(*error, now)) return std::move(*reopened);
        return finish(RunState::failed, error_text(*error).value_or(std::string(kCouldntStart)));
      }
      phase_ = Phase::under_way;
      // The turn has no id yet: it comes with item/started once the queued message begins. Until
      // then this id lets stop take the message off the queue.
      queued_id_ = text_at(result, {"queuedSubmission", "id"});
      return {};
    }
    case Phase::under_way: break;
  }
  return {};
}

std::optional<RunnerEffects> Runner::reopen_for_turn(const json::Value& error, std::int64_t now) {
  // One reopening for each run, which keeps a repeated refusal from looping. If turn/start 3 is
  // refused, thread/resume goes out as 4 and the turn again as 5; a refusal of 5 ends the run as
  // failed.
  if (reopened_ || !hub::refuses_unheld_thread(text_at(error, {"message"}).value_or(""))) return std::nullopt;
  // The agent started again since it opened the conversation, and doesn't
  // hold it: it is opened again, and the turn sent once more.
  reopened_ = true;
  phase_ = Phase::thread_resume;
  waiting_for_ = next_id();
  request_at_ = now;
  return RunnerEffects{SendRequest{waiting_for_, "thread/resume", resume_params_}};
}

RunnerEffects Runner::on_notification(std::string_view method, const json::Value& params) {
  // A notification without a threadId never matches, since nullopt differs from any string, even
  // from the empty thread_id_ before thread/start is answered.
  if (!active_ || text_at(params, {"threadId"}) != thread_id_) return {};
  const auto turn = text_at(params, {"turnId"});
  if (method == "item/started") {
    // A conversation can have other turns, so only the user message with this run's client id ties
    // a turn to the run. For a queued check this is where the turn id is learned.
    if (text_at(params, {"item", "type"}) == "userMessage" &&
        text_at(params, {"item", "clientId"}) == client_message_id_ && !turn_id_ && turn) {
      turn_id_ = *turn;
      return {TurnStarted{id_, *turn}};
    }
    return {};
  }
  if (method == "item/completed") {
    // Until the turn is known, only items without a turnId are taken. An answer from the turn that
    // a queued check is waiting behind is therefore not mistaken for its own.
    const bool ours = turn_id_ ? turn == turn_id_ : !turn.has_value();
    const json::Value* item = member(params, "item");
    if (!ours || item == nullptr) return {};
    if (text_at(*item, {"type"}) == "agentMessage") {
      // Each message replaces the one before, so the last one becomes the run's answer; a message
      // without text leaves it as it was.
      last_message_ = text_at(*item, {"text"}).value_or(last_message_);
      return {};
    }
    if (const auto* run = std::get_if<RunSpec>(&spec_)) {
      if (auto service = consent_refusal_of(*item)) consent_service_ = std::move(service);
      const std::optional<Blocked> kind = refusal_of(*item, run->permissions);
      // Each kind is reported once in a run: three commands that fail offline give one
      // BlockedSeen.
      if (kind && std::find(blocked_.begin(), blocked_.end(), *kind) == blocked_.end()) {
        blocked_.push_back(*kind);
        return {BlockedSeen{id_, *kind}};
      }
    }
    return {};
  }
  if (method == "turn/completed") {
    const json::Value* turn_value = path(params, {"turn", "id"});
    const bool string_id = turn_value != nullptr && turn_value->is_string();
    // A string id must equal the known turn, and without one the event counts only while no turn
    // is known. If turn_id_ is unset, the end of some other turn, with id "t2", is ignored.
    if (string_id ? turn_value->get<std::string>() != turn_id_ : turn_id_.has_value()) return {};
    const std::string status = text_at(params, {"turn", "status"}).value_or("");
    if (status == "interrupted") {
      // An interruption after a request for an OK is put down to that request, so the person is
      // told they are needed instead of seeing a failure.
      if (waiting_since_) return finish(RunState::needs_you, std::nullopt);
      return finish(RunState::failed, "It was stopped before it finished.");
    }
    if (status == "completed") {
      if (std::holds_alternative<CheckSpec>(spec_) && says_nothing_new(last_message_))
        return finish(RunState::quiet, std::nullopt);
      // The agent's words would be that the person chose not to: nobody was asked.
      if (consent_service_)
        return finish(RunState::failed, "The picture needs your consent to send its description to " +
                                            *consent_service_ +
                                            ", which a scheduled run can't ask for. Ask for it in a conversation.");
      // A blank last message gives no summary, and the run is done without text.
      return finish(RunState::done, summary_of(last_message_));
    }
    const auto message = text_at(params, {"turn", "error", "message"});
    // Any other status counts as failed, with the first line of the turn's error if there is one.
    return finish(RunState::failed, (message ? summary_of(*message) : std::nullopt).value_or("It didn't finish."));
  }
  return {};
}

RunnerEffects Runner::on_server_request(std::string_view method, const json::Value& params, std::int64_t now) {
  // Only the first request is noted; later ones neither send NeedsYou again nor restart the wait.
  if (!active_ || waiting_since_) return {};
  if (std::find(kAskingMethods.begin(), kAskingMethods.end(), method) == kAskingMethods.end()) return {};
  if (thread_id_.empty() || text_at(params, {"threadId"}) != thread_id_) return {};
  waiting_since_ = now;
  return {NeedsYou{id_}};
}

RunnerEffects Runner::tick(std::int64_t now) {
  if (!active_) return {};
  // The comparison is strict: after 90000 ms the run still waits, and at 90001 it ends. No
  // interrupt is sent, as no turn has been confirmed by a reply.
  if (phase_ != Phase::under_way && now - request_at_ > kReplyWaitMs)
    return finish(RunState::failed, "The agent didn't answer.");
  const bool waited_too_long = waiting_since_ && now - *waiting_since_ > kOkWaitMs;
  // The run limit counts from the start, waiting included. A request at 10 minutes stops the run
  // just after 40; one at 50 minutes meets the 60 minute limit first and ends as too long.
  if (now - started_at_ <= kRunLimitMs && !waited_too_long) return {};
  return stop(waited_too_long);
}

RunnerEffects Runner::stop_waiting_for_ok() {
  if (!active_ || !waiting_since_) return {};
  return stop(true);
}

RunnerEffects Runner::stop(bool waited_for_ok) {
  RunnerEffects out;
  // The cancelling request must be built before finish clears the ids, and it goes out ahead of
  // the Finish effect. With neither id known there is nothing to name, so only Finish is returned.
  if (turn_id_) {
    out.emplace_back(std::in_place_type<SendRequest>, next_id(), "turn/interrupt",
                     json::Value{{"threadId", thread_id_}, {"turnId", *turn_id_}});
  } else if (queued_id_) {
    out.emplace_back(std::in_place_type<SendRequest>, next_id(), "thread/queue/delete",
                     json::Value{{"threadId", thread_id_}, {"queuedSubmissionId", *queued_id_}});
  }
  RunnerEffects end = waited_for_ok ? finish(RunState::needs_you, "It was waiting for your OK and stopped.")
                                    : finish(RunState::failed, "It took too long.");
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

RunnerEffects Runner::on_link_lost(std::string_view text) {
  // In the earlier phases the run goes on waiting, still bound by the reply limit in tick.
  if (!active_ || phase_ != Phase::under_way) return {};
  return finish(RunState::failed, std::string(text));
}

}  // namespace zqv::schedule
