/*
 * Each pass compares a cached document with the clock: due follow-ups fire first, then due task
 * times are recorded as runs, then waiting runs join the queue. The collect functions only read
 * the document, while plan_pass hands their results on with the store and reloads the copy when a
 * change is reported. Ids in in_flight are already queued, so later passes leave them out. A pass
 * ends by setting quiet_until, and passes before that time return at once unless a reload has
 * cleared it.
 */
#include "zqv-schedule/plan.hpp"

#include <malloc.h>

#include <algorithm>
#include <limits>
#include <map>

#include "zqv-core/base/log.hpp"
#include "zqv-schedule/planning.hpp"

namespace zqv::schedule {
namespace {

// In milliseconds: two hours for a reminder, one day for a run.
std::int64_t too_late_after(TaskKind kind) { return kind == TaskKind::remind ? kRemindTooLateMs : kRunTooLateMs; }

}  // namespace

bool followup_is_due(const Followup& f, std::int64_t now, const std::set<std::string>& in_flight) {
  // An id already queued is left out even while the copy still shows it waiting, so it can't be
  // queued twice.
  return f.state == RunState::waiting && f.due_ms <= now && !in_flight.contains(f.id);
}

std::vector<DueFollowup> collect_due_followups(const Doc& doc, std::int64_t now,
                                               const std::set<std::string>& in_flight) {
  std::vector<DueFollowup> out;
  for (const Followup& f : doc.followups)
    if (followup_is_due(f, now, in_flight)) out.push_back({f.id, f.kind, f.due_ms});
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.due_ms < b.due_ms; });
  return out;
}

namespace {

// What the planner needs of one task's runs.
struct TaskRuns {
  std::int64_t after = std::numeric_limits<std::int64_t>::min();  // past the latest planned time
  bool busy = false;
  std::set<std::int64_t> taken;
};

// The keys are views into the runs' own task_id strings, so the map must not outlive doc or a
// change to its runs.
std::map<std::string_view, TaskRuns> runs_by_task(const Doc& doc) {
  std::map<std::string_view, TaskRuns> out;
  for (const Run& r : doc.runs) {
    TaskRuns& of = out[r.task_id];
    of.taken.insert(r.due_ms);
    // Only planned runs move this mark. A planned run at 5000 gives 5001, while a manual one at
    // 7000 leaves it there, so times between them are still found.
    if (!r.manual) of.after = std::max(of.after, r.due_ms + 1);
    of.busy = of.busy || is_open(r.state);
  }
  return out;
}

}  // namespace

std::vector<DueOccurrence> collect_due_occurrences(const LocalZone& zone, const Doc& doc, std::int64_t now) {
  std::vector<DueOccurrence> out;
  const auto by_task = runs_by_task(doc);
  const TaskRuns none;
  for (const Task& task : doc.tasks) {
    if (task.paused) continue;
    const auto found = by_task.find(task.id);
    const TaskRuns& runs = found == by_task.end() ? none : found->second;
    // The week's look-back bounds the catch-up after a long absence, and runs.after keeps a time
    // that already has its run from being planned again.
    const std::int64_t from = std::max({task.since_ms, now - kLookBackMs, runs.after});
    const bool busy = runs.busy;
    const std::set<std::int64_t>& taken = runs.taken;
    if (from > now) continue;
    // The window excludes its end, so now + 1 lets in a time that falls exactly on now.
    std::vector<std::int64_t> times = schedule_occurrences(zone, task.schedule, from, now + 1, kCatchUpTimes);
    // Planned runs all lie before from, so what this removes are times a manual run already holds.
    std::erase_if(times, [&](std::int64_t t) { return taken.contains(t); });
    if (times.empty()) continue;

    const std::int64_t limit = too_late_after(task.kind);
    const std::int64_t latest = times.back();
    std::optional<MissReason> reason;
    // The order decides: an open run wins even over a time that is on time, and a skip task still
    // runs when at most two minutes late. A reminder three hours late is too_late, but a run
    // equally late still goes ahead under run_when_back.
    if (busy) reason = MissReason::busy;
    else if (now - latest <= kOnTimeMs) reason = std::nullopt;
    else if (task.missed == Missed::skip) reason = MissReason::off;
    else if (now - latest > limit) reason = MissReason::too_late;
    // Only the latest time can run. Those before it are recorded as missed: as later when the
    // latest runs, otherwise for busy, off or too_late.
    for (std::size_t i = 0; i + 1 < times.size(); ++i) {
      MissReason earlier = MissReason::off;
      if (!reason) earlier = MissReason::later;
      else if (*reason == MissReason::busy) earlier = MissReason::busy;
      else if (task.missed == Missed::run_when_back && now - times[i] > limit) earlier = MissReason::too_late;
      out.push_back({true, earlier, false, times[i], task.id});
    }
    out.push_back({reason.has_value(), reason, reason.has_value() && *reason != MissReason::busy, latest, task.id});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.due_ms < b.due_ms; });
  return out;
}

std::vector<std::pair<std::int64_t, std::string>> collect_waiting_runs(const Doc& doc,
                                                                       const std::set<std::string>& in_flight) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const Run& r : doc.runs)
    if (r.state == RunState::waiting && !in_flight.contains(r.id)) out.emplace_back(r.due_ms, r.id);
  std::stable_sort(out.begin(), out.end());
  return out;
}

void log_save_failure(const Error& error) {
  log::line("[schedule] ", "the follow-ups couldn't be saved: " + error.full_text());
}

void PlanState::refresh(ScheduleHost& host) {
  // The old quiet time was worked out from the old copy. The queue and in_flight are kept, as that
  // work is still under way.
  quiet_until.reset();
  doc = load_followups(store);
  stamp = followups_stamp(store);
  // Reading a large file leaves the parser's scratch in the heap; the
  // scheduler lives as long as the app, so give it back now.
  ::malloc_trim(0);
  host.changed();
}

std::optional<std::int64_t> next_plan_time(const LocalZone& zone, const Doc& doc,
                                           const std::set<std::string>& in_flight, std::int64_t now) {
  std::optional<std::int64_t> next;
  auto consider = [&](std::int64_t t) { next = next ? std::min(*next, t) : t; };
  // An overdue follow-up, such as one whose save failed, counts as now + 1, so the next pass tries
  // it again.
  for (const Followup& f : doc.followups)
    if (f.state == RunState::waiting && !in_flight.contains(f.id)) consider(std::max(f.due_ms, now + 1));
  const auto by_task = runs_by_task(doc);
  for (const Task& task : doc.tasks) {
    if (task.paused) continue;
    std::int64_t after = std::max(now + 1, task.since_ms);
    if (auto found = by_task.find(task.id); found != by_task.end()) after = std::max(after, found->second.after);
    if (auto t = next_occurrence(zone, task.schedule, after)) consider(*t);
  }
  return next;
}

void plan_pass(const LocalZone& zone, PlanState& state, ScheduleHost& host, std::int64_t now) {
  // Nothing can come due before this, and the copy hasn't changed since.
  if (state.quiet_until && now < *state.quiet_until) return;
  const std::vector<DueFollowup> due = collect_due_followups(state.doc, now, state.in_flight);
  if (!due.empty()) {
    std::vector<Notice> notices;
    std::vector<std::string> checks;
    const Result<bool> changed = fire_due_followups(state.store, due, now, notices, checks);
    if (!changed) log_save_failure(changed.error());
    else if (*changed) state.refresh(host);
    for (const std::string& id : checks) {
      state.in_flight.insert(id);
      state.queue.push_back({WorkKind::followup, id});
    }
    for (const Notice& n : notices) host.notice(n);
  }

  std::vector<Notice> occurrence_notices;
  const std::vector<DueOccurrence> occurrences = collect_due_occurrences(zone, state.doc, now);
  if (!occurrences.empty()) {
    const Result<bool> changed = record_due_runs(state.store, occurrences, now, occurrence_notices);
    if (!changed) log_save_failure(changed.error());
    else if (*changed) state.refresh(host);
  }

  // This reads the copy after any reload, so a run just recorded as waiting is queued in the same
  // pass. The list is complete before the loop adds to in_flight.
  for (const auto& [due_ms, id] : collect_waiting_runs(state.doc, state.in_flight)) {
    state.in_flight.insert(id);
    state.queue.push_back({WorkKind::run, id});
  }
  for (const Notice& n : occurrence_notices) host.notice(n);
  // Must come last, since a reload clears it and the ids queued above no longer count. With
  // nothing ahead, passes stay idle until a reload.
  state.quiet_until = next_plan_time(zone, state.doc, state.in_flight, now).value_or(kOpenEndMs);
}

}  // namespace zqv::schedule
