/*
 * Edits the stored tasks, runs, follow-ups and notices inside transactions, where a callback
 * changes the document and its bool says whether to save. Since the callback returns nothing else,
 * results and refusals leave it through variables captured by reference. Saving a task takes two
 * steps: the input is cleaned without the store, then checked against the document and applied.
 * Deleting or pausing a task also cancels its waiting runs.
 */
#include "zqv-schedule/detail/operations.hpp"

#include <algorithm>

#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::schedule {
namespace {

// Text over these limits is cut, not refused. A name taken from the prompt is cut shorter than one
// that was typed.
constexpr std::size_t kPromptChars = 4000;
constexpr std::size_t kNameChars = 80;
constexpr std::size_t kNameFromPromptChars = 40;

// Why a task's folder can't be one, or none when it can: its runs start
// there, so it is absolute, and a folder the person picked holds no control
// character.
std::optional<std::string_view> folder_fault(std::string_view folder) {
  // The returned words continue a sentence in save_task: "docs" gives "parameter 'task': 'folder'
  // isn't an absolute path".
  if (!folder.starts_with('/')) return "isn't an absolute path";
  if (text::has_control(folder)) return "holds a control character";
  return std::nullopt;
}

bool is_palette(std::string_view color) { return std::find(kPalette.begin(), kPalette.end(), color) != kPalette.end(); }

// A transaction whose change may refuse: the refusal is returned and nothing is saved.
template <class F>
Result<void> transact_or_refuse(const ScheduleStore& store, F&& change) {
  // A change that fills this must also return false, or its edit would be saved while the caller
  // is told of a refusal. A failure of the store itself is returned first.
  std::optional<Error> refused;
  ZQV_CHECK(transact(store, [&](Doc& doc) { return change(doc, refused); }));
  if (refused) return fail(std::move(*refused));
  return {};
}

// Returns false so that a callback can record the code and stop without saving in one return
// statement.
bool refuse(std::optional<Error>& refused, std::string_view code) {
  refused = schedule_error(code);
  return false;
}

std::string_view kind_word(FollowupKind kind) { return kind == FollowupKind::remind ? "reminder" : "check"; }
std::string_view kind_word(TaskKind kind) { return kind == TaskKind::remind ? "reminder" : "task"; }

}  // namespace

Error schedule_error(std::string_view code) { return Problem(code).into_error(); }

std::optional<std::string> schedule_error_code(const Error& error) {
  const Problem* problem = error.find_problem();
  if (problem == nullptr || !problem->code.starts_with("schedule")) return std::nullopt;
  return problem->code;
}

std::string schedule_error_text(const Error& error) {
  if (auto code = schedule_error_code(error)) {
    // Drops the prefix and lowers the next letter, so "scheduleBusy" would become "busy". The
    // shift works on A to Z only: 'B' is 66, and 66 - 65 + 97 is 98, 'b'.
    std::string word = code->substr(std::string_view("schedule").size());
    if (!word.empty()) word[0] = char(word[0] - 'A' + 'a');
    return word;
  }
  return "couldn't be saved: " + error.full_text();
}

Result<Task> save_task(const ScheduleStore& store, const LocalZone& zone, TaskInput input, std::int64_t now) {
  // Trimmed before it is cut, so leading blanks don't use up the limit.
  input.prompt = std::string(text::take_chars(text::trim(input.prompt), kPromptChars));
  // A name is a line: the tray, the notifications and the page's lists show it as one.
  input.name = text::text_line(input.name, kNameChars);
  // A blank name is replaced by the start of the prompt, and only when both are blank is the task
  // refused here. A named task with a blank prompt passes; store_save_task then decides by its
  // kind.
  if (input.name.empty()) {
    input.name = text::text_line(input.prompt, kNameFromPromptChars);
    if (input.name.empty()) return fail(schedule_error(kNoPrompt));
  }
  const auto start = parse_local_datetime(input.schedule.start);
  if (!start) return fail(schedule_error(kBadTime));
  if (const auto* hourly = std::get_if<Hourly>(&input.schedule.repeat)) {
    // Both ends are allowed: 1 and 168 pass, 0 and 169 are refused.
    if (hourly->every < 1 || hourly->every > 168) return fail(schedule_error(kBadRepeat));
  }
  if (auto* weekly = std::get_if<Weekly>(&input.schedule.repeat)) {
    // Repeated days are dropped and the first of each keeps its place: Monday, Friday, Monday
    // becomes Monday, Friday.
    std::vector<Day> unique;
    for (Day d : weekly->days)
      if (std::find(unique.begin(), unique.end(), d) == unique.end()) unique.push_back(d);
    weekly->days = std::move(unique);
  }
  const auto canonical = format_local_minute(*start);
  if (!canonical) return fail(schedule_error(kBadTime));
  // One spelling for each minute matters because store_save_task compares schedules to tell
  // whether an edit changed the time.
  input.schedule.start = *canonical;
  if (input.folder) {
    input.folder = std::string(text::trim(*input.folder));
    if (input.folder->empty()) input.folder.reset();
    else if (const auto why = folder_fault(*input.folder))
      return fail(Problem::bad_request_owned("parameter 'task': 'folder' " + std::string(*why)).into_error());
  }
  return store_save_task(store, zone, std::move(input), now);
}

// Creates a task, or replaces the one whose id is given, in one transaction. It doesn't clean the
// input, so a direct caller must bring it in the form save_task produces.
Result<Task> store_save_task(const ScheduleStore& store, const LocalZone& zone, TaskInput input, std::int64_t now) {
  Task saved;
  ZQV_CHECK(transact_or_refuse(store, [&](Doc& doc, std::optional<Error>& refused) {
    // Points into doc.tasks, so it must not be used after that vector grows. The push_back below
    // runs only when this is null.
    const Task* existing = nullptr;
    // The limit on tasks is tested only without an id, so a full list can still be edited.
    if (input.id) {
      existing = find_task(doc, *input.id);
      if (existing == nullptr) return refuse(refused, kNotFound);
    } else if (doc.tasks.size() >= kMaxTasks) {
      return refuse(refused, kTooMany);
    }

    TaskKind kind = TaskKind::run;
    if (!existing && !input.kind) {
      if (input.prompt.empty()) return refuse(refused, kNoPrompt);
    } else {
      // An edit without a kind keeps the stored one. A run needs a prompt; a reminder may have a
      // blank one.
      kind = input.kind.value_or(existing ? existing->kind : TaskKind::run);
      if (input.prompt.empty() && kind == TaskKind::run) return refuse(refused, kNoPrompt);
    }

    std::optional<std::int64_t> start_ms;
    if (const auto start = parse_local_datetime(input.schedule.start)) start_ms = zone.local_to_ms(*start);
    std::int64_t since = now;
    // An edit that leaves the schedule alone, such as a new name, keeps the stored since_ms.
    if (existing && existing->schedule == input.schedule) {
      since = existing->since_ms;
    } else if (std::holds_alternative<Once>(input.schedule.repeat) && start_ms) {
      // A one-time start may lie up to the grace period back. If the grace covers 20 seconds, a
      // 10:00:00 start saved at 10:00:20 is accepted and since becomes 10:00:00, while an 11:00
      // start leaves since at now.
      if (*start_ms < now - kPastGraceMs) return refuse(refused, kPast);
      since = std::min(*start_ms, now);
    }

    Task task;
    task.id = existing ? existing->id : new_id('t');
    task.name = std::move(input.name);
    task.prompt = std::move(input.prompt);
    task.kind = kind;
    task.schedule = std::move(input.schedule);
    task.folder = std::move(input.folder);
    // The input wins, then the stored task, then the defaults. They are copied here, so later
    // changes to the defaults don't reach this task.
    task.permissions = input.permissions.value_or(existing ? existing->permissions : doc.defaults);
    task.missed = input.missed.value_or(existing ? existing->missed : Missed::run_when_back);
    // A colour outside the palette is ignored, not refused. A new task takes the colour at the
    // task count modulo the palette size, so the colours start over once there are as many tasks
    // as colours.
    if (input.color && is_palette(*input.color)) task.color = *input.color;
    else if (existing) task.color = existing->color;
    else task.color = std::string(kPalette[doc.tasks.size() % kPalette.size()]);
    // Editing a paused task doesn't resume it.
    task.paused = existing ? existing->paused : false;
    task.created_ms = existing ? existing->created_ms : now;
    task.since_ms = since;
    task.made_in = existing ? existing->made_in : std::move(input.made_in);
    saved = task;
    if (existing) *find_task(doc, task.id) = std::move(task);
    else doc.tasks.push_back(std::move(task));
    return true;
  }));
  return saved;
}

// Copies the task's name and colour, so the run can still be shown after the task is deleted or
// renamed. The caller adds it to the document.
Run new_run(const Task& task, std::int64_t due_ms, bool manual) {
  Run run;
  run.id = new_id('r');
  run.task_id = task.id;
  run.name = task.name;
  run.color = task.color;
  run.due_ms = due_ms;
  run.state = RunState::waiting;
  run.manual = manual;
  return run;
}

Result<Run> run_task_now(const ScheduleStore& store, std::string_view task_id, std::int64_t now) {
  Run made;
  ZQV_CHECK(transact_or_refuse(store, [&](Doc& doc, std::optional<Error>& refused) {
    const Task* task = find_task(doc, task_id);
    if (task == nullptr) return refuse(refused, kNotFound);
    // One open run at a time for each task. Whether the task is paused isn't asked, so a paused
    // one can still be run by hand.
    const bool busy = std::any_of(doc.runs.begin(), doc.runs.end(),
                                  [&](const Run& r) { return r.task_id == task_id && is_open(r.state); });
    if (busy) return refuse(refused, kRunning);
    made = new_run(*task, now, true);
    doc.runs.push_back(made);
    return true;
  }));
  return made;
}

namespace {
void cancel_waiting_runs(Doc& doc, std::string_view task_id) {
  // A run that has already started is left to go on.
  for (Run& r : doc.runs)
    if (r.task_id == task_id && r.state == RunState::waiting) r.state = RunState::cancelled;
}
}  // namespace

Result<bool> set_task_paused(const ScheduleStore& store, std::string_view task_id, bool paused, std::int64_t now) {
  // Tells whether the task exists, not whether it changed: resuming an unpaused task saves nothing
  // and still returns true.
  bool found = false;
  ZQV_CHECK(transact(store, [&](Doc& doc) {
    Task* task = find_task(doc, task_id);
    if (task == nullptr) return false;
    found = true;
    if (paused) {
      task->paused = true;
      cancel_waiting_runs(doc, task_id);
      return true;
    }
    if (!task->paused) return false;
    task->paused = false;
    // Times that passed during the pause now lie before since_ms.
    task->since_ms = now;
    return true;
  }));
  return found;
}

// Works on a document the caller already holds in a transaction. Runs that aren't waiting stay in
// the document without their task.
bool remove_task(Doc& doc, std::string_view task_id) {
  const std::string id(task_id);  // the task's own id may go with it
  if (std::erase_if(doc.tasks, [&](const Task& t) { return t.id == id; }) == 0) return false;
  cancel_waiting_runs(doc, id);
  return true;
}

Result<bool> delete_task(const ScheduleStore& store, std::string_view task_id) {
  bool removed = false;
  // The assignment serves twice: its value decides about saving and is kept for the caller.
  ZQV_CHECK(transact(store, [&](Doc& doc) { return removed = remove_task(doc, task_id); }));
  return removed;
}

Result<bool> cancel_followup_by_id(const ScheduleStore& store, std::string_view followup_id) {
  bool cancelled = false;
  ZQV_CHECK(transact(store, [&](Doc& doc) {
    Followup* f = find_followup(doc, followup_id);
    if (f == nullptr || f->state != RunState::waiting) return false;
    f->state = RunState::cancelled;
    return cancelled = true;
  }));
  return cancelled;
}

Result<void> set_defaults(const ScheduleStore& store, const Permissions& permissions) {
  return transact(store, [&](Doc& doc) {
    if (doc.defaults == permissions) return false;
    doc.defaults = permissions;
    return true;
  });
}

Result<void> mark_notices_read(const ScheduleStore& store, const std::optional<std::vector<std::string>>& ids) {
  return transact(store, [&](Doc& doc) {
    bool changed = false;
    for (Notice& n : doc.notices) {
      // Skipping read notices lets a repeated call end without a save. Ids that match no notice
      // are ignored.
      if (n.read) continue;
      if (ids && std::find(ids->begin(), ids->end(), n.id) == ids->end()) continue;
      n.read = true;
      changed = true;
    }
    return changed;
  });
}

bool note_contains(std::string_view note, std::string_view needle) {
  // Only the note is lowered, so the needle must come in lower case: "Milk" would never match. An
  // empty needle matches every note.
  return text::to_lower(note).find(needle) != std::string::npos;
}

Result<AddFollowupOutcome> add_followup(const ScheduleStore& store, std::string_view thread_id, FollowupKind kind,
                                        std::string_view note, std::int64_t due_ms,
                                        const std::optional<std::string>& turn_id, std::int64_t now) {
  // A refusal is an ordinary outcome with text for the agent; the Result fails only when the store
  // does.
  AddFollowupOutcome out;
  ZQV_CHECK(transact(store, [&](Doc& doc) {
    for (const Followup& f : doc.followups) {
      // The distance is the same in both directions: 1000 and 1600 are 600 apart. A distance equal
      // to the window already counts as a different follow-up. This test comes first, so repeating
      // a request in a full conversation returns the existing entry.
      const std::int64_t apart = f.due_ms > due_ms ? f.due_ms - due_ms : due_ms - f.due_ms;
      if (f.thread_id == thread_id && is_open(f.state) && f.kind == kind && f.note == note &&
          apart < kSameFollowupWindowMs) {
        out.added = AddedFollowup{f, true};
        return false;
      }
    }
    std::uint32_t chain = 1;
    if (turn_id) {
      if (const Followup* check = check_for_turn(doc, *turn_id)) {
        // A follow-up set during a check's turn continues its chain, so after check 2 comes 3;
        // otherwise the chain starts at 1. The sum is made in 64 bits so that the largest 32-bit
        // value can't wrap to 0 and pass the limit.
        const std::uint64_t next = std::uint64_t(check->chain) + 1;
        if (next > kMaxChecksInARow) {
          out.refusal = "That would be check number " + std::to_string(next) +
                        " in a row without the person saying so. Tell them what you found and ask whether to keep "
                        "checking.";
          return false;
        }
        chain = std::uint32_t(next);
      }
    }
    // Reminders and checks count together, but only those of this conversation.
    const auto open_here = std::count_if(doc.followups.begin(), doc.followups.end(), [&](const Followup& f) {
      return f.thread_id == thread_id && is_open(f.state);
    });
    if (std::size_t(open_here) >= kMaxOpenFollowups) {
      out.refusal = "There are already " + std::to_string(kMaxOpenFollowups) +
                    " waiting in this conversation. Cancel one first, or ask the person which to keep.";
      return false;
    }
    Followup f;
    f.id = new_id('f');
    f.thread_id = std::string(thread_id);
    f.kind = kind;
    f.note = std::string(note);
    f.due_ms = due_ms;
    f.created_ms = now;
    f.chain = chain;
    f.state = RunState::waiting;
    out.added = AddedFollowup{f, false};
    doc.followups.push_back(std::move(f));
    return true;
  }));
  return out;
}

Result<CancelOutcome> cancel_matching(const ScheduleStore& store, std::string_view thread_id,
                                      const std::optional<std::string>& id,
                                      const std::optional<std::string>& lower_text) {
  CancelOutcome out;
  ZQV_CHECK(transact(store, [&](Doc& doc) {
    // Holds copies, because remove_task destroys the task whose id and prompt are still needed for
    // the answer.
    struct Candidate {
      std::string id;
      std::string label;
      bool task;
    };
    std::vector<Candidate> candidates;
    for (const Followup& f : doc.followups) {
      if (f.thread_id != thread_id || f.state != RunState::waiting) continue;
      // An id and a text narrow the choice together. With neither, everything waiting here is a
      // candidate, and so is each task made here.
      if (id && f.id != *id) continue;
      if (lower_text && !note_contains(f.note, *lower_text)) continue;
      candidates.push_back({f.id, f.note, false});
    }
    for (const Task& t : doc.tasks) {
      if (t.made_in != thread_id) continue;
      if (id && t.id != *id) continue;
      if (lower_text && !note_contains(t.prompt, *lower_text)) continue;
      candidates.push_back({t.id, t.prompt, true});
    }
    if (candidates.empty()) {
      out.text = "Nothing waiting in this conversation matches that.";
      return false;
    }
    // An ambiguous request changes nothing; the answer lists each id with its text, so that the
    // next call can name one.
    if (candidates.size() > 1) {
      out.text = "More than one matches. Which one? ";
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) out.text += "; ";
        out.text += candidates[i].id + ": " + candidates[i].label;
      }
      return false;
    }
    const Candidate& c = candidates.front();
    if (c.task) {
      // The kind has to be read before the removal. The lookup finds the task because the document
      // hasn't changed since the candidates were gathered.
      const TaskKind kind = find_task(doc, c.id)->kind;
      remove_task(doc, c.id);
      out.text = "repeating " + std::string(kind_word(kind)) + ": " + c.label;
    } else {
      Followup* f = find_followup(doc, c.id);
      f->state = RunState::cancelled;
      out.text = std::string(kind_word(f->kind)) + ": " + c.label;
    }
    out.id = c.id;
    return true;
  }));
  return out;
}

}  // namespace zqv::schedule
