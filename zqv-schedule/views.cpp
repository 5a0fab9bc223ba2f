/*
 * Builds sorted and size-limited lists from the stored document for display: tasks with their next
 * time, a calendar range of past and planned occurrences, follow-ups, and run history. The
 * functions take the document by const reference and return copies, so results stay valid after it
 * is gone. Each list that has a limit is sorted before it is cut, so the order decides which
 * entries are dropped.
 */
#include "zqv-schedule/detail/views.hpp"

#include <algorithm>

#include "zqv-schedule/planning.hpp"

namespace zqv::schedule {
namespace {

OccState occ_state(RunState s) {
  switch (s) {
    case RunState::waiting: return OccState::waiting;
    case RunState::running: return OccState::running;
    case RunState::needs_you: return OccState::needs_you;
    case RunState::failed: return OccState::failed;
    case RunState::missed: return OccState::missed;
    // States not named above show as done. Cancelled would too, but list_occurrences drops those
    // runs before calling this.
    default: return OccState::done;
  }
}

}  // namespace

std::vector<TaskView> list_task_views(const LocalZone& zone, const Doc& doc, std::int64_t now) {
  std::vector<TaskView> out;
  for (const Task& task : doc.tasks) {
    TaskView view{task, std::nullopt};
    // Searching from now + 1 leaves out an occurrence due at this very millisecond, and since_ms
    // keeps out those before the task took effect. A paused task has no next time.
    if (!task.paused) view.next_ms = next_occurrence(zone, task.schedule, std::max(now + 1, task.since_ms));
    out.push_back(std::move(view));
  }
  return out;
}

// Combines recorded runs with occurrences calculated from the schedules of the tasks. The range
// includes `from` and excludes `to`, so adjoining ranges don't show a run twice.
std::vector<Occurrence> list_occurrences(const LocalZone& zone, const Doc& doc, std::int64_t from, std::int64_t to,
                                         std::int64_t now) {
  std::vector<Occurrence> rows;
  for (const Run& r : doc.runs) {
    if (r.due_ms < from || r.due_ms >= to || r.state == RunState::cancelled) continue;
    // A run can outlive its task. The current name and color are used while the task exists, and
    // otherwise those kept on the run; the kind then falls back to run.
    const Task* task = find_task(doc, r.task_id);
    rows.push_back({r.task_id, task ? task->name : r.name, task ? task->color : r.color,
                    task ? task->kind : TaskKind::run, r.due_ms, occ_state(r.state), r.id, r.thread_id, r.summary,
                    r.reason, r.blocked, r.ran_with, r.started_ms, r.ended_ms, r.manual, false});
  }
  // Marks where the recorded runs end. Planned rows are appended behind them in the loop, and only
  // the runs need searching for a match.
  const std::size_t run_rows = rows.size();
  for (const Task& task : doc.tasks) {
    // Reaches back two minutes (120000 ms), so an occurrence that has just come due but has no run
    // yet stays visible as upcoming.
    const std::int64_t start = std::max({from, task.since_ms, now - 120000});
    for (std::int64_t t : schedule_occurrences(zone, task.schedule, start, to, kOccurrenceRows)) {
      const bool covered = std::any_of(rows.begin(), rows.begin() + std::ptrdiff_t(run_rows),
                                       [&](const Occurrence& o) { return o.task_id == task.id && o.due_ms == t; });
      // A planned time that already has a run, automatic or not, is shown only as that run.
      if (covered) continue;
      // Paused tasks still get their upcoming rows, with the last field marking them as paused.
      rows.push_back({task.id,
                      task.name,
                      task.color,
                      task.kind,
                      t,
                      OccState::upcoming,
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      {},
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      false,
                      task.paused});
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.due_ms < b.due_ms; });
  // Cut after sorting, so the earliest rows survive. For the same reason no task needs to supply
  // more than kOccurrenceRows of its own.
  if (rows.size() > kOccurrenceRows) rows.resize(kOccurrenceRows);
  return rows;
}

// Open follow-ups come first, soonest due at the top, then settled ones, most recent at the top.
// Only the settled part is limited, so open ones are never left out. Without a thread id, all
// conversations are included.
std::vector<Followup> followups_of_thread(const Doc& doc, const std::optional<std::string>& thread_id) {
  std::vector<Followup> open, settled;
  for (const Followup& f : doc.followups) {
    if (thread_id && f.thread_id != *thread_id) continue;
    (is_open(f.state) ? open : settled).push_back(f);
  }
  std::stable_sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.due_ms < b.due_ms; });
  std::stable_sort(settled.begin(), settled.end(), [](const auto& a, const auto& b) {
    // A follow-up that never fired is placed by its due time.
    return a.fired_ms.value_or(a.due_ms) > b.fired_ms.value_or(b.due_ms);
  });
  if (settled.size() > kFinishedFollowupsListed) settled.resize(kFinishedFollowupsListed);
  open.insert(open.end(), settled.begin(), settled.end());
  return open;
}

std::vector<Run> runs_of_task(const Doc& doc, const std::optional<std::string>& task_id) {
  std::vector<Run> out;
  for (const Run& r : doc.runs)
    if ((!task_id || r.task_id == *task_id) && r.state != RunState::cancelled) out.push_back(r);
  // Newest first, so the limit below drops the oldest runs.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.due_ms > b.due_ms; });
  if (out.size() > kRunsListed) out.resize(kRunsListed);
  return out;
}

}  // namespace zqv::schedule
