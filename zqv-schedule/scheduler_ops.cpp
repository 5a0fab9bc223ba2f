/*
 * Changes the schedule's stored document, one transaction per call, for due work, for the progress
 * of runs and followups, and for the repair at start. The operations give transact a callback that
 * edits the document it is handed and returns whether to save it. A record normally goes from
 * waiting to running to an end state, and the start operations refuse one that is no longer
 * waiting. Notices go into the document in the same transaction as the state change they tell of,
 * and are also handed to the caller.
 */
#include "zqv-schedule/scheduler_ops.hpp"

#include <algorithm>

#include "zqv-core/text/unicode.hpp"
#include "zqv-schedule/detail/operations.hpp"

namespace zqv::schedule {
namespace {

// Notices made in one call go to the front: the last made ends up first.
void put_in_front(Doc& doc, const std::vector<Notice>& made, std::size_t from) {
  // `from` skips notices the caller already had in the vector. With made = [A, B, C], from = 1 and
  // a list of [X], B goes in first and then C, which gives [C, B, X].
  for (std::size_t i = from; i < made.size(); ++i) doc.notices.insert(doc.notices.begin(), made[i]);
}

// A runner update: changes the record when it is there, and always saves.
template <class F>
Result<bool> always_save(const ScheduleStore& store, F&& change) {
  ZQV_CHECK(transact(store, [&](Doc& doc) {
    change(doc);
    return true;
  }));
  return true;
}

// Picks the notice for a new state; cancelled and missed get none, so `finish` then changes the
// record silently.
std::optional<NoticeKind> finish_notice(RunState old_state, RunState state) {
  switch (state) {
    case RunState::done: return NoticeKind::done;
    case RunState::needs_you:
      // `needs_you` already made this notice when it set the state, so settling in the same state
      // again must not tell the person twice.
      if (old_state == RunState::needs_you) return std::nullopt;
      return NoticeKind::needs_you;
    case RunState::failed: return NoticeKind::failed;
    default: return std::nullopt;
  }
}

Notice make_notice(NoticeKind kind, std::string note, std::optional<std::string> summary,
                   std::optional<std::string> thread_id, std::int64_t at_ms) {
  Notice n;
  n.id = new_id('n');
  n.kind = kind;
  n.note = std::move(note);
  n.summary = std::move(summary);
  n.thread_id = std::move(thread_id);
  n.at_ms = at_ms;
  n.read = false;
  return n;
}

// These overloads, like those of `set_end` below, let the `finish` and `needs_you` templates treat
// both record types alike.
Notice notice_for(NoticeKind kind, const Run& r, std::optional<std::string> summary, std::int64_t at) {
  return notice_from_run(kind, r, std::move(summary), at);
}
Notice notice_for(NoticeKind kind, const Followup& f, std::optional<std::string> summary, std::int64_t at) {
  return notice_from_followup(kind, f, std::move(summary), at);
}

void set_end(Run& r, std::int64_t now) { r.ended_ms = now; }
void set_end(Followup& f, std::int64_t now) { f.fired_ms = now; }

// Common body of `finish_run` and `finish_followup`. An unknown id saves nothing and gives found =
// false, which is not an error. The old state decides only about the notice, not about whether the
// new state is written.
template <class Record, class Find>
Result<Settled> finish(const ScheduleStore& store, Find find, std::string_view id, RunState state,
                       std::optional<std::string> summary, std::int64_t now) {
  Settled out;
  ZQV_CHECK(transact(store, [&](Doc& doc) {
    Record* r = find(doc, id);
    if (r == nullptr) return false;
    out.found = true;
    const RunState old_state = r->state;
    r->state = state;
    r->summary = summary;
    set_end(*r, now);
    if (auto kind = finish_notice(old_state, state)) {
      out.notice = notice_for(*kind, *r, summary, now);
      doc.notices.insert(doc.notices.begin(), *out.notice);
    }
    return true;
  }));
  return out;
}

// Unlike `finish`, sets no end time, for the item is still open, and makes a notice whenever the
// record is found, without looking at its old state.
template <class Record, class Find>
Result<Settled> needs_you(const ScheduleStore& store, Find find, std::string_view id, std::int64_t now) {
  Settled out;
  ZQV_CHECK(transact(store, [&](Doc& doc) {
    Record* r = find(doc, id);
    if (r == nullptr) return false;
    out.found = true;
    r->state = RunState::needs_you;
    out.notice = notice_for(NoticeKind::needs_you, *r, std::nullopt, now);
    doc.notices.insert(doc.notices.begin(), *out.notice);
    return true;
  }));
  return out;
}

Run* run_by_id(Doc& doc, std::string_view id) { return find_run(doc, id); }
Followup* followup_by_id(Doc& doc, std::string_view id) { return find_followup(doc, id); }

}  // namespace

Notice notice_from_run(NoticeKind kind, const Run& run, std::optional<std::string> summary, std::int64_t at_ms) {
  Notice n = make_notice(kind, run.name, std::move(summary), run.thread_id, at_ms);
  n.run_id = run.id;
  return n;
}

Notice notice_from_followup(NoticeKind kind, const Followup& followup, std::optional<std::string> summary,
                            std::int64_t at_ms) {
  Notice n = make_notice(kind, followup.note, std::move(summary), followup.thread_id, at_ms);
  n.followup_id = followup.id;
  return n;
}

Result<bool> fire_due_followups(const ScheduleStore& store, const std::vector<DueFollowup>& items, std::int64_t now,
                                std::vector<Notice>& notices, std::vector<std::string>& check_ids) {
  bool changed = false;
  const std::size_t first_notice = notices.size();
  ZQV_CHECK(transact(store, [&](Doc& doc) {
    for (const DueFollowup& item : items) {
      Followup* f = find_followup(doc, item.id);
      // The item may be out of date, so the stored record decides: one that is gone or has left
      // waiting is passed over, which also keeps a reminder listed twice from firing twice.
      if (f == nullptr || f->state != RunState::waiting) continue;
      // Late means strictly more than two hours, counted from the stored due_ms and not from the
      // item's. Due at 1000, a followup still fires at 7201000 (7200000 late) and is missed at
      // 7201001.
      if (now - f->due_ms > kFollowupLateMs) {
        f->state = RunState::missed;
        f->fired_ms = now;
        notices.push_back(notice_from_followup(NoticeKind::missed, *f, std::nullopt, now));
        changed = true;
      } else if (f->kind == FollowupKind::check) {
        // `changed` is left alone: a check moves to running only in `start_followup`, when its
        // turn comes, so a pass that finds nothing but checks has nothing to save.
        check_ids.push_back(f->id);
      } else {
        f->state = RunState::done;
        f->fired_ms = now;
        notices.push_back(notice_from_followup(NoticeKind::remind, *f, std::nullopt, now));
        changed = true;
      }
    }
    put_in_front(doc, notices, first_notice);
    return changed;
  }));
  return changed;
}

Result<bool> record_due_runs(const ScheduleStore& store, const std::vector<DueOccurrence>& items, std::int64_t now,
                             std::vector<Notice>& notices) {
  bool changed = false;
  const std::size_t first_notice = notices.size();
  ZQV_CHECK(transact(store, [&](Doc& doc) {
    for (const DueOccurrence& item : items) {
      const Task* task = find_task(doc, item.task_id);
      if (task == nullptr) continue;
      // Task id and due time together identify an occurrence, so handing in the same one again
      // adds nothing. Runs are appended inside this loop, so a duplicate within `items` is caught
      // too.
      const bool has_run = std::any_of(doc.runs.begin(), doc.runs.end(), [&](const Run& r) {
        return r.task_id == item.task_id && r.due_ms == item.due_ms;
      });
      if (has_run) continue;
      Run run = new_run(*task, item.due_ms, false);
      if (item.missed) {
        run.state = RunState::missed;
        run.reason = item.reason;
        // The missed run is recorded even when nobody is to be told; the record keeps the
        // occurrence from being added again.
        if (item.notify) notices.push_back(notice_from_run(NoticeKind::missed, run, std::nullopt, now));
      } else if (task->kind == TaskKind::remind) {
        // A reminder has no work to carry out, so its run is born finished, with start and end
        // both at `now`.
        run.state = RunState::done;
        run.started_ms = now;
        run.ended_ms = now;
        Notice n = notice_from_run(NoticeKind::remind, run, std::nullopt, now);
        const std::string_view prompt = text::trim(task->prompt);
        // The trimmed prompt is the reminder's text, with the task name beside it. A blank prompt
        // falls back to the name, and task_name is then left unset so the notice does not hold the
        // name twice.
        n.note = prompt.empty() ? task->name : std::string(prompt);
        if (!prompt.empty()) n.task_name = task->name;
        notices.push_back(std::move(n));
      }
      doc.runs.push_back(std::move(run));
      changed = true;
    }
    put_in_front(doc, notices, first_notice);
    return changed;
  }));
  return changed;
}

// Claims the check: the state test and the change share one transaction, so a second call for the
// same id gets false. The caller must not begin the work on false.
Result<bool> start_followup(const ScheduleStore& store, std::string_view id, const RanWith& ran_with) {
  bool started = false;
  ZQV_CHECK(transact(store, [&](Doc& doc) {
    Followup* f = find_followup(doc, id);
    if (f == nullptr || f->state != RunState::waiting) return false;
    f->state = RunState::running;
    f->ran_with = ran_with;
    return started = true;
  }));
  return started;
}

Result<bool> start_run(const ScheduleStore& store, std::string_view id, std::int64_t now, const RanWith& ran_with) {
  bool started = false;
  ZQV_CHECK(transact(store, [&](Doc& doc) {
    Run* r = find_run(doc, id);
    if (r == nullptr || r->state != RunState::waiting) return false;
    r->state = RunState::running;
    r->started_ms = now;
    r->ran_with = ran_with;
    return started = true;
  }));
  return started;
}

Result<bool> set_run_thread(const ScheduleStore& store, std::string_view id, std::string_view thread_id) {
  return always_save(store, [&](Doc& doc) {
    if (Run* r = find_run(doc, id)) r->thread_id = std::string(thread_id);
  });
}

// The caller must say which kind of record `id` names, as only that kind is searched.
Result<bool> set_turn_id(const ScheduleStore& store, bool is_run, std::string_view id, std::string_view turn_id) {
  return always_save(store, [&](Doc& doc) {
    if (is_run) {
      if (Run* r = find_run(doc, id)) r->turn_id = std::string(turn_id);
    } else if (Followup* f = find_followup(doc, id)) {
      f->turn_id = std::string(turn_id);
    }
  });
}

Result<bool> add_run_blocked(const ScheduleStore& store, std::string_view id, Blocked entry) {
  return always_save(store, [&](Doc& doc) {
    if (Run* r = find_run(doc, id)) r->blocked.push_back(entry);
  });
}

Result<bool> cancel_run(const ScheduleStore& store, std::string_view id) {
  return always_save(store, [&](Doc& doc) {
    if (Run* r = find_run(doc, id)) r->state = RunState::cancelled;
  });
}

Result<Settled> finish_followup(const ScheduleStore& store, std::string_view id, RunState state,
                                std::optional<std::string> summary, std::int64_t now) {
  return finish<Followup>(store, followup_by_id, id, state, std::move(summary), now);
}

Result<Settled> finish_run(const ScheduleStore& store, std::string_view id, RunState state,
                           std::optional<std::string> summary, std::int64_t now) {
  return finish<Run>(store, run_by_id, id, state, std::move(summary), now);
}

Result<Settled> followup_needs_you(const ScheduleStore& store, std::string_view id, std::int64_t now) {
  return needs_you<Followup>(store, followup_by_id, id, now);
}

Result<Settled> run_needs_you(const ScheduleStore& store, std::string_view id, std::int64_t now) {
  return needs_you<Run>(store, run_by_id, id, now);
}

// Must run before the scheduler starts work, since a record found running is taken for a leftover.
// No notices are made. Waiting followups are kept, because `fire_due_followups` can still fire
// them or judge them too late, while waiting runs are closed as missed.
Result<bool> settle_after_restart(const ScheduleStore& store, std::int64_t now) {
  bool changed = false;
  ZQV_CHECK(transact(store, [&](Doc& doc) {
    for (Followup& f : doc.followups) {
      if (f.state != RunState::running) continue;
      f.state = RunState::failed;
      f.summary = std::string(kClosedSummary);
      changed = true;
    }
    for (Run& r : doc.runs) {
      if (r.state == RunState::running) {
        r.state = RunState::failed;
        r.summary = std::string(kClosedSummary);
        r.ended_ms = now;
        changed = true;
      } else if (r.state == RunState::waiting) {
        r.state = RunState::missed;
        r.reason = MissReason::off;
        changed = true;
      }
    }
    return changed;
  }));
  return changed;
}

}  // namespace zqv::schedule
