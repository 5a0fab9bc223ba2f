#pragma once
// The scheduler's planning pass over its cached copy of "followups.json":
// fire the follow-ups that came due, turn due task occurrences into runs,
// and queue the checks and waiting runs for the runner.

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zqv-schedule/records.hpp"
#include "zqv-schedule/runner.hpp"
#include "zqv-schedule/scheduler_ops.hpp"
#include "zqv-schedule/store.hpp"
#include "zqv-schedule/zone.hpp"

namespace zqv::schedule {

inline constexpr std::int64_t kOnTimeMs = 120000;
inline constexpr std::int64_t kLookBackMs = 604800000;
inline constexpr std::int64_t kRunTooLateMs = 86400000;
inline constexpr std::int64_t kRemindTooLateMs = 7200000;
inline constexpr std::size_t kCatchUpTimes = 400;

enum class WorkKind { followup, run };
struct WorkItem {
  WorkKind kind = WorkKind::run;
  std::string id;
  friend bool operator==(const WorkItem&, const WorkItem&) = default;
};

bool followup_is_due(const Followup& f, std::int64_t now, const std::set<std::string>& in_flight);
// In document order, then sorted by due time (stable).
std::vector<DueFollowup> collect_due_followups(const Doc& doc, std::int64_t now,
                                               const std::set<std::string>& in_flight);
// Task by task: the times each task should have had since it was last
// looked at, the latest run or missed by its rules, the earlier ones missed.
std::vector<DueOccurrence> collect_due_occurrences(const LocalZone& zone, const Doc& doc, std::int64_t now);
// Waiting runs not in flight, by due time and then id.
std::vector<std::pair<std::int64_t, std::string>> collect_waiting_runs(const Doc& doc,
                                                                       const std::set<std::string>& in_flight);

// What the desktop lets a task run use; `full_access` when commands run
// without asking.
struct RunContext {
  std::vector<std::string> roots;
  std::vector<std::string> mcp_servers;
  std::optional<std::string> model;
  bool full_access = false;
  bool tools_ask = false;
};

// The desktop's side of the scheduler: told of every saved change and every
// new notice, and asked what a run or a check may use; on the scheduler's task.
class ScheduleHost {
 public:
  virtual ~ScheduleHost() = default;
  virtual void changed() = 0;
  virtual void notice(const Notice& notice) = 0;
  virtual CheckSpec thread_context(std::string_view thread_id) = 0;
  virtual RunContext run_context() = 0;
  // The conversation of a run that may use mail.
  virtual void admit_mail(std::string_view thread_id) = 0;
  // Whether a window is attached to the agent, where the person could
  // answer a run's request for an OK.
  virtual bool window_attached() = 0;
};

// "[schedule] the follow-ups couldn't be saved: ..." on standard error.
void log_save_failure(const Error& error);

// The scheduler's copy of the store and its work queue.
struct PlanState {
  ScheduleStore store;
  Doc doc;
  std::optional<FileStamp> stamp;
  std::deque<WorkItem> queue;
  std::set<std::string> in_flight;
  // No pass is needed before this time while the copy stays as it is.
  std::optional<std::int64_t> quiet_until;

  // Reloads the copy and its stamp after a saved change and tells the host.
  void refresh(ScheduleHost& host);
};

// The earliest time a pass could find work: the next waiting follow-up or
// task time after `now`.
std::optional<std::int64_t> next_plan_time(const LocalZone& zone, const Doc& doc,
                                           const std::set<std::string>& in_flight, std::int64_t now);

void plan_pass(const LocalZone& zone, PlanState& state, ScheduleHost& host, std::int64_t now);

}  // namespace zqv::schedule
