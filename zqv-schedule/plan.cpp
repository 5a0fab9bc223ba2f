#include "zqv-schedule/plan.hpp"

#include <algorithm>

#include "zqv-core/base/log.hpp"
#include "zqv-schedule/planning.hpp"

namespace zqv::schedule {
namespace {

std::int64_t too_late_after(TaskKind kind) { return kind == TaskKind::remind ? kRemindTooLateMs : kRunTooLateMs; }

}  // namespace

bool followup_is_due(const Followup& f, std::int64_t now, const std::set<std::string>& in_flight) {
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

std::vector<DueOccurrence> collect_due_occurrences(const LocalZone& zone, const Doc& doc, std::int64_t now) {
  std::vector<DueOccurrence> out;
  for (const Task& task : doc.tasks) {
    if (task.paused) continue;
    std::int64_t from = std::max(task.since_ms, now - kLookBackMs);
    bool busy = false;
    std::set<std::int64_t> taken;
    for (const Run& r : doc.runs) {
      if (r.task_id != task.id) continue;
      taken.insert(r.due_ms);
      if (!r.manual) from = std::max(from, r.due_ms + 1);
      busy = busy || is_open(r.state);
    }
    if (from > now) continue;
    std::vector<std::int64_t> times = schedule_occurrences(zone, task.schedule, from, now + 1, kCatchUpTimes);
    std::erase_if(times, [&](std::int64_t t) { return taken.contains(t); });
    if (times.empty()) continue;

    const std::int64_t limit = too_late_after(task.kind);
    const std::int64_t latest = times.back();
    std::optional<MissReason> reason;
    if (busy) reason = MissReason::busy;
    else if (now - latest <= kOnTimeMs) reason = std::nullopt;
    else if (task.missed == Missed::skip) reason = MissReason::off;
    else if (now - latest > limit) reason = MissReason::too_late;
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
  doc = load_followups(store);
  stamp = followups_stamp(store);
  host.changed();
}

void plan_pass(const LocalZone& zone, PlanState& state, ScheduleHost& host, std::int64_t now) {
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

  for (const auto& [due_ms, id] : collect_waiting_runs(state.doc, state.in_flight)) {
    state.in_flight.insert(id);
    state.queue.push_back({WorkKind::run, id});
  }
  for (const Notice& n : occurrence_notices) host.notice(n);
}

}  // namespace zqv::schedule
