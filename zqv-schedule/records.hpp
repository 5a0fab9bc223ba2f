/*
 * Plain value types for one stored document, with describe overloads beside them that tie
 * enumerators and fields to their JSON names. A Task holds a Schedule, whose Repeat selects the
 * rule that planning follows. Runs refer to their task by id, and notices can refer to a run or a
 * follow-up the same way, so nothing here checks that the other record exists. The names are the
 * stored format: a renamed one no longer matches files already saved.
 */
#pragma once
// The records of "followups.json": tasks, runs, follow-ups, notices and the
// default permissions, each declared once with its field table. Reading is
// lenient about key order, unknown keys and the array form; writing puts
// every key, absent values as null.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/json/record.hpp"

namespace zqv::schedule {

enum class TaskKind { remind, run };
// The texts are matched to enumerators by position alone, here and in the lists below, so both
// must be kept in the same order.
inline json::Names<TaskKind> describe(json::Tag<TaskKind>) { return {"remind", "run"}; }

// Matters once a time is more than two minutes late: run_when_back still runs it within the limit
// for the task's kind, while skip records it as missed with off.
enum class Missed { run_when_back, skip };
inline json::Names<Missed> describe(json::Tag<Missed>) { return {"runWhenBack", "skip"}; }

enum class WhenBlocked { carry_on, ask };
inline json::Names<WhenBlocked> describe(json::Tag<WhenBlocked>) { return {"carryOn", "ask"}; }

// Declaration order matters: everything from `done` on is settled.
enum class RunState { waiting, running, done, quiet, cancelled, missed, needs_you, failed };
inline json::Names<RunState> describe(json::Tag<RunState>) {
  return {"waiting", "running", "done", "quiet", "cancelled", "missed", "needsYou", "failed"};
}
// Names the two open states instead of comparing positions, so a state added later counts as
// settled unless it is listed here. One open run makes its whole task busy for planning.
inline bool is_open(RunState s) { return s == RunState::waiting || s == RunState::running; }
inline bool is_settled(RunState s) { return !is_open(s); }

// Only a check is looked up by turn; check_for_turn passes over a remind even if it carries the
// same turn id.
enum class FollowupKind { remind, check };
inline json::Names<FollowupKind> describe(json::Tag<FollowupKind>) { return {"remind", "check"}; }

// Planning gives off for a late time of a skip task, too_late past the limit for the kind, later
// when a newer time runs in its place, and busy when the task still has an open run.
enum class MissReason { off, too_late, later, busy };
inline json::Names<MissReason> describe(json::Tag<MissReason>) { return {"off", "tooLate", "later", "busy"}; }

// What a run was refused: writing files or going online that the task
// doesn't allow. (A picture that needed the person's consent fails the run
// with its sentence instead: a version before would set aside a file that
// held a name it doesn't know.)
enum class Blocked { files, online };
inline json::Names<Blocked> describe(json::Tag<Blocked>) { return {"files", "online"}; }

enum class NoticeKind { remind, done, needs_you, failed, missed };
inline json::Names<NoticeKind> describe(json::Tag<NoticeKind>) {
  return {"remind", "done", "needsYou", "failed", "missed"};
}

// Weekdays, Monday 0 to Sunday 6.
enum class Day { mo, tu, we, th, fr, sa, su };
inline json::Names<Day> describe(json::Tag<Day>) { return {"MO", "TU", "WE", "TH", "FR", "SA", "SU"}; }

// Carries no data, as its single time is the schedule's start.
struct Once {
  friend bool operator==(const Once&, const Once&) = default;
};
struct Hourly {
  // Hours between times, counted in elapsed time from the start. With 24, the local hour therefore
  // shifts when the clocks change, which Daily avoids by converting each day's local time anew.
  std::uint32_t every = 1;
  friend bool operator==(const Hourly&, const Hourly&) = default;
};
struct Daily {
  friend bool operator==(const Daily&, const Daily&) = default;
};
// Monday to Friday at the start's time of day; with a start on a Saturday the first time is on
// Monday.
struct Weekdays {
  friend bool operator==(const Weekdays&, const Weekdays&) = default;
};
// Matching asks whether any entry fits the day, so order and repeats in the list make no
// difference.
struct Weekly {
  std::vector<Day> days;  // empty: the weekday of the start
  friend bool operator==(const Weekly&, const Weekly&) = default;
};
inline json::Fields<Hourly> describe(json::Tag<Hourly>) {
  return json::Fields<Hourly>("Hourly").req("every", &Hourly::every);
}
inline json::Fields<Weekly> describe(json::Tag<Weekly>) {
  return json::Fields<Weekly>("Weekly").def("days", &Weekly::days);
}
using Repeat = std::variant<Once, Hourly, Daily, Weekdays, Weekly>;
// The text under "type" tells which alternative is stored. Hourly and Weekly have field tables of
// their own because only they carry data.
inline json::Tagged<Repeat> describe(json::Tag<Repeat>) {
  return json::Tagged<Repeat>("Repeat", "type")
      .variant<Once>("once")
      .variant<Hourly>("hourly")
      .variant<Daily>("daily")
      .variant<Weekdays>("weekdays")
      .variant<Weekly>("weekly");
}

struct Schedule {
  // Kept as text and converted through the zone at each use, so the instant it means depends on
  // the zone in force then.
  std::string start;  // local wall-clock date and time, no zone
  // A default-made Repeat is Once, the first alternative in the variant, so reordering that list
  // would change the default.
  Repeat repeat;
  friend bool operator==(const Schedule&, const Schedule&) = default;
};
inline json::Fields<Schedule> describe(json::Tag<Schedule>) {
  return json::Fields<Schedule>("Schedule")
      .req("start", &Schedule::start, json::holds(json::TextKind::name))
      .req("repeat", &Schedule::repeat);
}

// Serves both as a task's own permissions and as the document's defaults. least_privilege fills it
// by position, so a bool added or moved here silently changes what that function grants.
struct Permissions {
  bool change_files = true;
  bool online = true;
  bool tools = true;
  bool mail = false;
  bool ask_apps = false;
  WhenBlocked when_blocked = WhenBlocked::carry_on;
  friend bool operator==(const Permissions&, const Permissions&) = default;
};
inline json::Fields<Permissions> describe(json::Tag<Permissions>) {
  return json::Fields<Permissions>("Permissions")
      .def("changeFiles", &Permissions::change_files)
      .def("online", &Permissions::online)
      .def("tools", &Permissions::tools)
      .def("mail", &Permissions::mail)
      .def("askApps", &Permissions::ask_apps)
      .def("whenBlocked", &Permissions::when_blocked);
}

// What an agent-made repeating task gets unless the person agrees to the defaults.
inline Permissions least_privilege() { return {false, false, false, false, false, WhenBlocked::carry_on}; }

// The first entry is also the starting value of Task::color, written there as a separate literal,
// so the two need to be kept in step.
inline constexpr std::array<std::string_view, 6> kPalette = {"sky", "sage", "sand", "plum", "teal", "slate"};

struct Task {
  std::string id;
  std::string name;
  std::string prompt;
  // Sets how late a time may still go ahead under run_when_back: two hours for remind, a day for
  // run.
  TaskKind kind = TaskKind::run;
  Schedule schedule;
  std::optional<std::string> folder;
  Permissions permissions;
  Missed missed = Missed::run_when_back;
  std::string color = "sky";
  // Planning passes over a paused task without recording anything as missed. After resuming, times
  // that fell in the pause can still be caught up, bounded by since_ms, the latest planned run and
  // the week's look-back.
  bool paused = false;
  std::int64_t created_ms = 0;
  // The earliest instant planning considers, itself included; times before it are neither run nor
  // recorded as missed.
  std::int64_t since_ms = 0;
  std::optional<std::string> made_in;
  friend bool operator==(const Task&, const Task&) = default;
};
inline json::Fields<Task> describe(json::Tag<Task>) {
  return json::Fields<Task>("Task")
      .req("id", &Task::id)
      .req("name", &Task::name)
      .req("prompt", &Task::prompt)
      .def("kind", &Task::kind)
      .req("schedule", &Task::schedule)
      .opt("folder", &Task::folder)
      .def("permissions", &Task::permissions)
      .def("missed", &Task::missed)
      .def("color", &Task::color)
      .def("paused", &Task::paused)
      .req("createdMs", &Task::created_ms)
      .req("sinceMs", &Task::since_ms)
      .def("madeIn", &Task::made_in);
}

// Not a copy of Permissions: full_access exists only here, and mail, ask_apps and when_blocked
// aren't kept.
struct RanWith {
  bool change_files = false;
  bool online = false;
  bool full_access = false;
  // Starts true, unlike the fields before it.
  bool tools = true;
  friend bool operator==(const RanWith&, const RanWith&) = default;
};
inline json::Fields<RanWith> describe(json::Tag<RanWith>) {
  return json::Fields<RanWith>("RanWith")
      .req("changeFiles", &RanWith::change_files)
      .req("online", &RanWith::online)
      .req("fullAccess", &RanWith::full_access)
      .def("tools", &RanWith::tools);
}

struct Followup {
  std::string id;
  std::string thread_id;
  FollowupKind kind = FollowupKind::remind;
  std::string note;
  // Due as soon as the clock reaches this value, not only after it.
  std::int64_t due_ms = 0;
  std::int64_t created_ms = 0;
  std::uint32_t chain = 1;
  // Only waiting follow-ups are collected, so any other state keeps one from firing again.
  RunState state = RunState::waiting;
  std::optional<std::string> summary;
  std::optional<std::int64_t> fired_ms;
  // While empty it matches no turn, so check_for_turn can't return this record.
  std::optional<std::string> turn_id;
  std::optional<RanWith> ran_with;
  friend bool operator==(const Followup&, const Followup&) = default;
};
inline json::Fields<Followup> describe(json::Tag<Followup>) {
  return json::Fields<Followup>("Followup")
      .req("id", &Followup::id)
      .req("threadId", &Followup::thread_id)
      .req("kind", &Followup::kind)
      .req("note", &Followup::note)
      .req("dueMs", &Followup::due_ms)
      .req("createdMs", &Followup::created_ms)
      .req("chain", &Followup::chain)
      .req("state", &Followup::state)
      .def("summary", &Followup::summary)
      .def("firedMs", &Followup::fired_ms)
      .def("turnId", &Followup::turn_id)
      .def("ranWith", &Followup::ran_with);
}

struct Run {
  std::string id;
  std::string task_id;
  // Name and color sit on the run itself, so it can be shown without looking up its task.
  std::string name;
  std::string color;
  // Planning resumes one millisecond past the latest non-manual value for the task. Removing that
  // run can let its time be planned a second time if it still lies after since_ms and within the
  // look-back.
  std::int64_t due_ms = 0;
  RunState state = RunState::waiting;
  std::optional<std::int64_t> started_ms;
  std::optional<std::int64_t> ended_ms;
  std::optional<std::string> thread_id;
  std::optional<std::string> turn_id;
  std::optional<std::string> summary;
  std::optional<MissReason> reason;
  std::optional<RanWith> ran_with;
  std::vector<Blocked> blocked;
  // A manual run makes its task busy while open and takes up its exact due time, but doesn't move
  // the point planning resumes from.
  bool manual = false;
  friend bool operator==(const Run&, const Run&) = default;
};
inline json::Fields<Run> describe(json::Tag<Run>) {
  return json::Fields<Run>("Run")
      .req("id", &Run::id)
      .req("taskId", &Run::task_id)
      .req("name", &Run::name)
      .req("color", &Run::color)
      .req("dueMs", &Run::due_ms)
      .req("state", &Run::state)
      .def("startedMs", &Run::started_ms)
      .def("endedMs", &Run::ended_ms)
      .def("threadId", &Run::thread_id)
      .def("turnId", &Run::turn_id)
      .def("summary", &Run::summary)
      .def("reason", &Run::reason)
      .def("ranWith", &Run::ran_with)
      .def("blocked", &Run::blocked)
      .def("manual", &Run::manual);
}

struct Notice {
  std::string id;
  NoticeKind kind = NoticeKind::remind;
  std::string note;
  std::optional<std::string> summary;
  std::optional<std::string> thread_id;
  std::int64_t at_ms = 0;
  bool read = false;
  std::optional<std::string> followup_id;
  std::optional<std::string> run_id;
  // A task's reminder: the task's name, when its note is the task's prompt.
  std::optional<std::string> task_name;
  friend bool operator==(const Notice&, const Notice&) = default;
};
inline json::Fields<Notice> describe(json::Tag<Notice>) {
  return json::Fields<Notice>("Notice")
      .req("id", &Notice::id)
      .req("kind", &Notice::kind)
      .req("note", &Notice::note)
      .opt("summary", &Notice::summary)
      .opt("threadId", &Notice::thread_id)
      .req("atMs", &Notice::at_ms)
      .req("read", &Notice::read)
      .opt("followupId", &Notice::followup_id)
      .def("runId", &Notice::run_id)
      .def("taskName", &Notice::task_name);
}

// The whole of "followups.json".
struct Doc {
  std::uint32_t version = 1;
  std::vector<Followup> followups;
  std::vector<Notice> notices;  // newest first
  std::vector<Task> tasks;
  // Planning folds the whole list by task, so the order of runs has no effect on which times come
  // due.
  std::vector<Run> runs;
  Permissions defaults;
  friend bool operator==(const Doc&, const Doc&) = default;
};
inline json::Fields<Doc> describe(json::Tag<Doc>) {
  return json::Fields<Doc>("Doc")
      .def("version", &Doc::version)
      .def("followups", &Doc::followups)
      .def("notices", &Doc::notices)
      .def("tasks", &Doc::tasks)
      .def("runs", &Doc::runs)
      .def("defaults", &Doc::defaults);
}

// Lookups on a loaded document; null when absent.
Task* find_task(Doc& doc, std::string_view id);
// These pointers lead into the document's vectors, so adding or removing records, or reloading the
// document, can leave them dangling.
const Task* find_task(const Doc& doc, std::string_view id);
Run* find_run(Doc& doc, std::string_view id);
Followup* find_followup(Doc& doc, std::string_view id);
// Whether some run's turn is this one (the turn belongs to a scheduled task).
bool turn_started_by_run(const Doc& doc, std::string_view turn_id);
// The first check whose turn is this one, or null.
const Followup* check_for_turn(const Doc& doc, std::string_view turn_id);

}  // namespace zqv::schedule
