#pragma once
// The runner carries one scheduled run at a time through the app-server: a
// task run in a new conversation, or a check in the conversation it was set
// in. It is a pure state machine: it gets the time, the replies,
// notifications and requests for the scheduler's hub client, and answers
// with effects (requests to send, facts to record, the end) that the
// scheduler applies in order. Nobody is at the keyboard, so the permissions
// are set up front, refusals are noted, a request for the person's OK marks
// the run, and runs that take too long are stopped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/json/value.hpp"
#include "zqv-hub/protocol/turn_policy.hpp"
#include "zqv-schedule/records.hpp"
#include "zqv-schedule/zone.hpp"

namespace zqv::schedule {

inline constexpr std::string_view kAgentRestarted = "The agent restarted while it was working on this.";
inline constexpr std::int64_t kReplyWaitMs = 90000;
inline constexpr std::int64_t kRunLimitMs = 3600000;
inline constexpr std::int64_t kOkWaitMs = 1800000;

// A task run: the task, what the desktop lets it use, and its permissions.
struct RunSpec {
  std::string task_id;
  std::string thread_name;
  std::string prompt;
  std::vector<std::string> roots;        // the folders the agent may write
  std::vector<std::string> mcp_servers;  // the agent's configured tool servers
  std::optional<std::string> model;
  std::optional<std::string> folder;
  Permissions permissions;
  bool commands_unasked = false;  // commands run without asking
  bool tools_ask = false;         // tools ask before each use
};

// A check in an existing conversation, with that conversation's switches.
struct CheckSpec {
  std::vector<std::string> roots;
  std::vector<std::string> mcp_servers;  // the agent's configured tool servers
  std::optional<std::string> model;
  bool network = false;  // may go online
  bool change_files = false;
  bool full_access = false;
  bool tools = true;       // may use the person's skills and apps
  bool ask_tools = false;  // asks before each use of one
};

struct SendRequest {
  std::uint64_t id = 0;
  std::string method;
  json::Value params;
};
struct ThreadStarted {
  std::string id;
  std::string thread_id;
  bool mail_tools = false;
};
struct TurnStarted {
  std::string id;
  std::string turn_id;
};
struct BlockedSeen {
  std::string id;
  Blocked kind = Blocked::files;
};
struct NeedsYou {
  std::string id;
};
struct Finish {
  std::string id;
  RunState state = RunState::done;
  std::optional<std::string> text;
};
using RunnerEffect = std::variant<SendRequest, ThreadStarted, TurnStarted, BlockedSeen, NeedsYou, Finish>;
using RunnerEffects = std::vector<RunnerEffect>;

hub::TurnPolicy task_policy(const RunSpec& spec);
hub::TurnPolicy check_policy(const CheckSpec& spec);

// The first non-blank line, trimmed, cut to 200 characters and "…".
std::optional<std::string> summary_of(std::string_view text);
// Whether a check's answer says there is nothing new.
bool says_nothing_new(std::string_view text);

class Runner {
 public:
  // Each start needs an idle runner.
  RunnerEffects start_task_run(std::string run_id, RunSpec spec, std::int64_t now);
  RunnerEffects start_followup(const LocalZone& zone, const Followup& followup, CheckSpec spec, std::int64_t now);

  // `error` is the reply's "error" when it has one; else `result` is used.
  RunnerEffects on_response(std::uint64_t id, const json::Value* error, const json::Value& result, std::int64_t now);
  RunnerEffects on_notification(std::string_view method, const json::Value& params);
  RunnerEffects on_server_request(std::string_view method, const json::Value& params, std::int64_t now);
  RunnerEffects tick(std::int64_t now);
  // The app-server went away: a run under way ends with `text`. A request
  // not answered yet was never handed to it (the link answers every request
  // it had before it tells of the end), and goes to the next one: the run
  // waits for that one's answer.
  RunnerEffects on_link_lost(std::string_view text);
  // A run waiting for an OK that nobody can give: stopped at once, as if it
  // had waited too long.
  RunnerEffects stop_waiting_for_ok();

  bool is_idle() const { return !active_; }

 private:
  enum class Phase { thread_start, thread_read, thread_resume, turn_start, queue_add, under_way };

  std::uint64_t next_id() { return ++counter_; }
  void reset();
  SendRequest turn_start_request();
  // Opens the conversation again for the turn that the agent refused for a
  // thread it doesn't hold; nothing when it did so once already.
  std::optional<RunnerEffects> reopen_for_turn(const json::Value& error, std::int64_t now);
  RunnerEffects finish(RunState state, std::optional<std::string> text);
  RunnerEffects stop(bool waited_for_ok);
  hub::TurnPolicy policy() const;

  std::uint64_t counter_ = 0;
  bool active_ = false;
  std::optional<std::int64_t> waiting_since_;  // the first request for the person's OK
  Phase phase_ = Phase::thread_start;
  std::uint64_t waiting_for_ = 0;
  std::string id_;
  std::string thread_id_;
  std::string client_message_id_;
  std::string prompt_;
  std::variant<RunSpec, CheckSpec> spec_;
  std::string last_message_;
  std::vector<Blocked> blocked_;
  std::optional<std::string> consent_service_;  // where a picture needed the person's consent to go
  std::optional<std::string> turn_id_;
  std::optional<std::string> queued_id_;
  json::Value resume_params_;  // the "thread/resume" that opens the conversation as the run has it
  bool reopened_ = false;
  std::int64_t request_at_ = 0;
  std::int64_t started_at_ = 0;
};

}  // namespace zqv::schedule
