#pragma once
// The store operations of the scheduler: recording what came due, the life
// of each run and check, and the repair at start. Each is one transaction;
// those that tell the person make notices, which also go to the front of
// the document's notice list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-schedule/records.hpp"
#include "zqv-schedule/store.hpp"

namespace zqv::schedule {

inline constexpr std::int64_t kFollowupLateMs = 7200000;
inline constexpr std::string_view kClosedSummary = "The app closed before it finished.";

struct DueFollowup {
  std::string id;
  FollowupKind kind = FollowupKind::remind;
  std::int64_t due_ms = 0;
  friend bool operator==(const DueFollowup&, const DueFollowup&) = default;
};

struct DueOccurrence {
  bool missed = false;
  std::optional<MissReason> reason;
  bool notify = false;
  std::int64_t due_ms = 0;
  std::string task_id;
  friend bool operator==(const DueOccurrence&, const DueOccurrence&) = default;
};

Notice notice_from_run(NoticeKind kind, const Run& run, std::optional<std::string> summary, std::int64_t at_ms);
Notice notice_from_followup(NoticeKind kind, const Followup& followup, std::optional<std::string> summary,
                            std::int64_t at_ms);

// What a transaction that may tell the person gives back.
struct Settled {
  bool found = false;
  std::optional<Notice> notice;
};

// Reminders that came due become done, late ones missed (with notices);
// due checks are handed back in `check_ids` unchanged.
Result<bool> fire_due_followups(const ScheduleStore& store, const std::vector<DueFollowup>& items, std::int64_t now,
                                std::vector<Notice>& notices, std::vector<std::string>& check_ids);
// A run for every due occurrence that has none yet.
Result<bool> record_due_runs(const ScheduleStore& store, const std::vector<DueOccurrence>& items, std::int64_t now,
                             std::vector<Notice>& notices);

// Marks a waiting check or run running; false ("not started", nothing
// saved) when it is gone or no longer waiting, say cancelled meanwhile.
Result<bool> start_followup(const ScheduleStore& store, std::string_view id, const RanWith& ran_with);
Result<bool> start_run(const ScheduleStore& store, std::string_view id, std::int64_t now, const RanWith& ran_with);

// The runner's other updates; each rewrites the file even when the record is gone.
Result<bool> set_run_thread(const ScheduleStore& store, std::string_view id, std::string_view thread_id);
Result<bool> set_turn_id(const ScheduleStore& store, bool is_run, std::string_view id, std::string_view turn_id);
Result<bool> add_run_blocked(const ScheduleStore& store, std::string_view id, Blocked entry);
Result<bool> cancel_run(const ScheduleStore& store, std::string_view id);

Result<Settled> finish_followup(const ScheduleStore& store, std::string_view id, RunState state,
                                std::optional<std::string> summary, std::int64_t now);
Result<Settled> finish_run(const ScheduleStore& store, std::string_view id, RunState state,
                           std::optional<std::string> summary, std::int64_t now);
Result<Settled> followup_needs_you(const ScheduleStore& store, std::string_view id, std::int64_t now);
Result<Settled> run_needs_you(const ScheduleStore& store, std::string_view id, std::int64_t now);

// At start: running work failed, waiting runs missed ("off").
Result<bool> settle_after_restart(const ScheduleStore& store, std::int64_t now);

}  // namespace zqv::schedule
