#pragma once
// The store operations of the schedule page and the follow-up tools. Each
// is one transaction on "followups.json" (store.hpp); none reads the clock,
// the caller passes `now`. Schedule errors carry their page code as a
// Problem ("scheduleNotFound"...); any other error is the system's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-schedule/records.hpp"
#include "zqv-schedule/store.hpp"
#include "zqv-schedule/zone.hpp"

namespace zqv::schedule {

inline constexpr std::size_t kMaxTasks = 100;
inline constexpr std::size_t kMaxOpenFollowups = 10;
inline constexpr std::uint32_t kMaxChecksInARow = 12;
inline constexpr std::int64_t kSameFollowupWindowMs = 60000;
inline constexpr std::int64_t kPastGraceMs = 60000;

// The page codes of schedule errors.
inline constexpr std::string_view kNoPrompt = "scheduleNoPrompt";
inline constexpr std::string_view kBadTime = "scheduleBadTime";
inline constexpr std::string_view kBadRepeat = "scheduleBadRepeat";
inline constexpr std::string_view kPast = "schedulePast";
inline constexpr std::string_view kTooMany = "scheduleTooMany";
inline constexpr std::string_view kNotFound = "scheduleNotFound";
inline constexpr std::string_view kRunning = "scheduleRunning";

Error schedule_error(std::string_view code);
// The schedule code an error carries, or none for a system error.
std::optional<std::string> schedule_error_code(const Error& error);
// "noPrompt", "past"... or "couldn't be saved: " and the system's text.
std::string schedule_error_text(const Error& error);

// A task handed over for saving, from the page or the follow-up tool.
struct TaskInput {
  std::optional<std::string> id;
  std::string name;
  std::string prompt;
  std::optional<TaskKind> kind;
  Schedule schedule;
  std::optional<std::string> folder;
  std::optional<Permissions> permissions;
  std::optional<Missed> missed;
  std::optional<std::string> color;
  std::optional<std::string> made_in;
};
inline json::Fields<TaskInput> describe(json::Tag<TaskInput>) {
  return json::Fields<TaskInput>("TaskInput")
      .opt("id", &TaskInput::id, json::holds(json::TextKind::id))
      .def("name", &TaskInput::name, json::holds(json::TextKind::name))
      .def("prompt", &TaskInput::prompt, json::holds(json::TextKind::text))
      .opt("kind", &TaskInput::kind)
      .req("schedule", &TaskInput::schedule)
      .opt("folder", &TaskInput::folder, json::holds(json::TextKind::path))
      .opt("permissions", &TaskInput::permissions)
      .opt("missed", &TaskInput::missed)
      .opt("color", &TaskInput::color, json::holds(json::TextKind::name))
      .opt("madeIn", &TaskInput::made_in, json::holds(json::TextKind::id));
}

// Cleans the input (trims, caps, canonical start, checked repeat) and saves
// it: the stored task, or a schedule or system error.
Result<Task> save_task(const ScheduleStore& store, const LocalZone& zone, TaskInput input, std::int64_t now);
// The store's step of save_task, on an input already cleaned.
Result<Task> store_save_task(const ScheduleStore& store, const LocalZone& zone, TaskInput input, std::int64_t now);

Run new_run(const Task& task, std::int64_t due_ms, bool manual);

Result<Run> run_task_now(const ScheduleStore& store, std::string_view task_id, std::int64_t now);
Result<bool> set_task_paused(const ScheduleStore& store, std::string_view task_id, bool paused, std::int64_t now);
Result<bool> delete_task(const ScheduleStore& store, std::string_view task_id);
Result<bool> cancel_followup_by_id(const ScheduleStore& store, std::string_view followup_id);
Result<void> set_defaults(const ScheduleStore& store, const Permissions& permissions);
Result<void> mark_notices_read(const ScheduleStore& store, const std::optional<std::vector<std::string>>& ids);

// Removes the task and cancels its waiting runs; whether one was removed.
bool remove_task(Doc& doc, std::string_view task_id);
// Whether the Unicode lower-cased note contains the (lower-case) needle.
bool note_contains(std::string_view note, std::string_view needle);

struct AddedFollowup {
  Followup followup;
  bool existed = false;
};
// The follow-up (new, or the same one already there), or a refusal text.
struct AddFollowupOutcome {
  std::optional<AddedFollowup> added;
  std::string refusal;
};
Result<AddFollowupOutcome> add_followup(const ScheduleStore& store, std::string_view thread_id, FollowupKind kind,
                                        std::string_view note, std::int64_t due_ms,
                                        const std::optional<std::string>& turn_id, std::int64_t now);

struct CancelOutcome {
  std::optional<std::string> id;  // what was cancelled
  std::string text;               // the description, or why nothing was
};
Result<CancelOutcome> cancel_matching(const ScheduleStore& store, std::string_view thread_id,
                                      const std::optional<std::string>& id,
                                      const std::optional<std::string>& lower_text);

}  // namespace zqv::schedule
