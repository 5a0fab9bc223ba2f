#pragma once
// What the schedule page lists, read from "followups.json" without the lock:
// tasks with their next time, calendar rows, a conversation's follow-ups
// and a task's runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zqv-schedule/records.hpp"
#include "zqv-schedule/zone.hpp"

namespace zqv::schedule {

struct TaskView {
  Task task;
  std::optional<std::int64_t> next_ms;  // none while paused or when no time is left
};
inline json::Fields<TaskView> describe(json::Tag<TaskView>) {
  return json::Fields<TaskView>("TaskView").flatten(&TaskView::task).opt("nextMs", &TaskView::next_ms);
}

enum class OccState { upcoming, waiting, running, done, needs_you, failed, missed };
inline json::Names<OccState> describe(json::Tag<OccState>) {
  return {"upcoming", "waiting", "running", "done", "needsYou", "failed", "missed"};
}

struct Occurrence {
  std::string task_id;
  std::string name;
  std::string color;
  TaskKind kind = TaskKind::run;
  std::int64_t due_ms = 0;
  OccState state = OccState::upcoming;
  std::optional<std::string> run_id;
  std::optional<std::string> thread_id;
  std::optional<std::string> summary;
  std::optional<MissReason> reason;
  std::vector<Blocked> blocked;
  std::optional<RanWith> ran_with;
  std::optional<std::int64_t> started_ms;
  std::optional<std::int64_t> ended_ms;
  bool manual = false;
  bool paused = false;
  friend bool operator==(const Occurrence&, const Occurrence&) = default;
};
inline json::Fields<Occurrence> describe(json::Tag<Occurrence>) {
  return json::Fields<Occurrence>("Occurrence")
      .req("taskId", &Occurrence::task_id)
      .req("name", &Occurrence::name)
      .req("color", &Occurrence::color)
      .req("kind", &Occurrence::kind)
      .req("dueMs", &Occurrence::due_ms)
      .req("state", &Occurrence::state)
      .opt("runId", &Occurrence::run_id)
      .opt("threadId", &Occurrence::thread_id)
      .opt("summary", &Occurrence::summary)
      .opt("reason", &Occurrence::reason)
      .req("blocked", &Occurrence::blocked)
      .opt("ranWith", &Occurrence::ran_with)
      .opt("startedMs", &Occurrence::started_ms)
      .opt("endedMs", &Occurrence::ended_ms)
      .req("manual", &Occurrence::manual)
      .req("paused", &Occurrence::paused);
}

inline constexpr std::size_t kOccurrenceRows = 2000;
inline constexpr std::size_t kFinishedFollowupsListed = 500;
inline constexpr std::size_t kRunsListed = 200;

std::vector<TaskView> list_task_views(const LocalZone& zone, const Doc& doc, std::int64_t now);
std::vector<Occurrence> list_occurrences(const LocalZone& zone, const Doc& doc, std::int64_t from, std::int64_t to,
                                         std::int64_t now);
// Open ones by due time, then up to 500 settled ones, latest first.
std::vector<Followup> followups_of_thread(const Doc& doc, const std::optional<std::string>& thread_id);
// Not cancelled, latest due first, at most 200.
std::vector<Run> runs_of_task(const Doc& doc, const std::optional<std::string>& task_id);

}  // namespace zqv::schedule
