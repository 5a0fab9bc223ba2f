/*
 * Answers a page's call by looking its method name up in one static table, building a desk for
 * that single call and running the handler at once. A handler reads its parameters before it
 * touches the store, makes one store operation and wraps the outcome in a small record, whose
 * describe overload gives the JSON shape. Handlers that change the store may set the desk's flag,
 * and it travels back beside the reply so that the caller knows whether to announce.
 */
#include "zqv-schedule/dispatch.hpp"

#include "zqv-core/problem/problem.hpp"
#include "zqv-schedule/detail/operations.hpp"
#include "zqv-schedule/detail/views.hpp"

namespace zqv::schedule {
namespace {

using dispatch::at_once;
using dispatch::Call;
using dispatch::EmptyObject;
using json::Value;
namespace param = dispatch::param;

// A store failure with a schedule code keeps it; any other is "internal".
Error problem_of(const Error& error) {
  if (schedule_error_code(error)) return error;
  // An input that its cleaning refused (a relative folder) is the page's to mend.
  if (const Problem* problem = error.find_problem(); problem && problem->code == "badRequest") return error;
  // The page gets a stable code to act on, while the full text of the cause goes along as the
  // detail.
  return Problem("internal").with_detail(error.full_text()).into_error();
}

// The page's replies: each a record of one member.
struct FollowupList {
  std::vector<Followup> followups;
};
// The quoted member name is what the page reads, so changing it changes the reply, while the C++
// member can be renamed freely. The same holds for the records below.
json::Fields<FollowupList> describe(json::Tag<FollowupList>) {
  return json::Fields<FollowupList>("FollowupList").req("followups", &FollowupList::followups);
}
struct RunList {
  std::vector<Run> runs;
};
json::Fields<RunList> describe(json::Tag<RunList>) {
  return json::Fields<RunList>("RunList").req("runs", &RunList::runs);
}
struct TaskList {
  std::vector<TaskView> tasks;
};
json::Fields<TaskList> describe(json::Tag<TaskList>) {
  return json::Fields<TaskList>("TaskList").req("tasks", &TaskList::tasks);
}
struct OccurrenceList {
  std::vector<Occurrence> occurrences;
};
json::Fields<OccurrenceList> describe(json::Tag<OccurrenceList>) {
  return json::Fields<OccurrenceList>("OccurrenceList").req("occurrences", &OccurrenceList::occurrences);
}
struct NoticeList {
  std::vector<Notice> notices;
};
json::Fields<NoticeList> describe(json::Tag<NoticeList>) {
  return json::Fields<NoticeList>("NoticeList").req("notices", &NoticeList::notices);
}
struct ScheduleDefaults {
  Permissions defaults;
};
json::Fields<ScheduleDefaults> describe(json::Tag<ScheduleDefaults>) {
  return json::Fields<ScheduleDefaults>("ScheduleDefaults").req("defaults", &ScheduleDefaults::defaults);
}
struct SavedTask {
  Task task;
};
json::Fields<SavedTask> describe(json::Tag<SavedTask>) {
  return json::Fields<SavedTask>("SavedTask").req("task", &SavedTask::task);
}
struct StartedRun {
  Run run;
};
json::Fields<StartedRun> describe(json::Tag<StartedRun>) {
  return json::Fields<StartedRun>("StartedRun").req("run", &StartedRun::run);
}

// Reads the document anew for each call, so a handler that calls it once works on one consistent
// state.
Doc load(const ScheduleDesk& d) { return load_followups(ScheduleStore{d.folder}); }

// The reply of a change, once it is told to the scheduler and the windows.
template <class T>
T announced(ScheduleDesk& d, T reply) {
  // Reached only after the store call has succeeded, because the handlers return early on a
  // failure. A failed change is therefore not announced.
  d.changed = true;
  return reply;
}

Result<FollowupList> list(const Call& c, ScheduleDesk& d) {
  // Any other value than a string filters nothing.
  ZQV_TRY(std::optional<std::string> thread, c.params.loose_text("threadId"));
  return FollowupList{followups_of_thread(load(d), thread)};
}

Result<RunList> runs(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(std::optional<std::string> task, c.params.loose_text("taskId"));
  return RunList{runs_of_task(load(d), task)};
}

Result<TaskList> tasks(const Call&, ScheduleDesk& d) { return TaskList{list_task_views(d.zone, load(d), d.now)}; }

Result<OccurrenceList> occurrences(const Call& c, ScheduleDesk& d) {
  // Both bounds are required, and a missing one ends the call before the document is read.
  ZQV_TRY(const std::int64_t from, c.params.required<std::int64_t>("fromMs"));
  ZQV_TRY(const std::int64_t to, c.params.required<std::int64_t>("toMs"));
  return OccurrenceList{list_occurrences(d.zone, load(d), from, to, d.now)};
}

Result<NoticeList> notices(const Call&, ScheduleDesk& d) { return NoticeList{load(d).notices}; }

Result<ScheduleDefaults> defaults(const Call&, ScheduleDesk& d) { return ScheduleDefaults{load(d).defaults}; }

Result<SavedTask> save(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(TaskInput input, c.params.required<TaskInput>("task"));
  // The reply carries the task as it was stored, with its id, colour and rewritten start, which
  // can differ from what the page sent.
  auto saved = save_task(ScheduleStore{d.folder}, d.zone, std::move(input), d.now);
  if (!saved) return fail(problem_of(saved.error()));
  return announced(d, SavedTask{std::move(*saved)});
}

// Leaves the changed flag false, so the caller isn't told to announce. Stored tasks keep their own
// permissions; the defaults are copied into a new task that names none.
Result<EmptyObject> set_defaults_method(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(Permissions permissions, c.params.required<Permissions>("defaults"));
  if (auto set = set_defaults(ScheduleStore{d.folder}, permissions); !set) return fail(problem_of(set.error()));
  return EmptyObject{};
}

// The strings of the list, in order, the other elements skipped; none
// when it isn't a list.
std::optional<std::vector<std::string>> notice_ids(const Value* list) {
  // None and an empty list mean different things to the caller: none marks every notice, an empty
  // list marks no notice. So ["a", 7] gives {"a"}, [7] gives an empty list, and a plain "a" gives
  // none.
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const Value& item : *list) {
    if (item.is_string()) ids.push_back(item.get<std::string>());
  }
  return ids;
}

Result<EmptyObject> mark_read(const Call& c, ScheduleDesk& d) {
  // No ids: every notice.
  ZQV_TRY(const Value* listed, c.params.value("ids"));
  const std::optional<std::vector<std::string>> ids = notice_ids(listed);
  if (auto marked = mark_notices_read(ScheduleStore{d.folder}, ids); !marked) return fail(problem_of(marked.error()));
  // The store call doesn't say whether a notice really changed, so a success is announced even
  // when all of them were read already.
  return announced(d, EmptyObject{});
}

Result<StartedRun> run_now(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(const std::string id, c.params.required_text("id"));
  // This only records a waiting run that is due now. The run isn't started here; the announcement
  // tells the scheduler that there is something new.
  auto run = run_task_now(ScheduleStore{d.folder}, id, d.now);
  if (!run) return fail(problem_of(run.error()));
  return announced(d, StartedRun{std::move(*run)});
}

Result<EmptyObject> pause(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(const std::string id, c.params.required_text("id"));
  // Only false resumes.
  ZQV_TRY(const std::optional<bool> paused, c.params.loose_boolean("paused"));
  // Two answers are nested here: the outer one fails when the store operation does, the inner one
  // is false when no task has this id. Resuming a task that wasn't paused counts as found and
  // succeeds.
  auto found = set_task_paused(ScheduleStore{d.folder}, id, paused.value_or(true), d.now);
  if (!found) return fail(problem_of(found.error()));
  if (!*found) return fail(schedule_error(kNotFound));
  return announced(d, EmptyObject{});
}

Result<EmptyObject> delete_method(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(const std::string id, c.params.required_text("id"));
  // Whether a task was really removed is not looked at, so deleting an unknown id, or the same id
  // twice, also succeeds.
  if (auto deleted = delete_task(ScheduleStore{d.folder}, id); !deleted) return fail(problem_of(deleted.error()));
  return announced(d, EmptyObject{});
}

Result<EmptyObject> cancel(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(const std::string id, c.params.required_text("id"));
  auto cancelled = cancel_followup_by_id(ScheduleStore{d.folder}, id);
  if (!cancelled) return fail(problem_of(cancelled.error()));
  // Only a follow-up that was still waiting sets the flag. An unknown, running or settled one gets
  // the same empty reply without an announcement.
  if (*cancelled) d.changed = true;
  return EmptyObject{};
}

}  // namespace

const ScheduleTable& schedule_methods() {
  // Built on the first call and kept for the life of the process; the language makes this
  // initialisation happen once even with several threads.
  static const ScheduleTable table = [] {
    const auto id = param::id("id").missing_as("'id' is missing");
    constexpr std::string_view kNoWindow = "'fromMs' and 'toMs' are missing";
    // Both bounds share one message, so the page reads the same text whichever of them is missing.
    const auto from = param::integer("fromMs").like("1797415200000").missing_as(kNoWindow);
    const auto to = param::integer("toMs").like("1797501600000").missing_as(kNoWindow);
    ScheduleTable t("schedule_call", {"schedule method"});
    // The parameter names declared here are read again by name in the handlers, such as "threadId"
    // in list, so a rename must be made in both places.
    t.add("list", at_once(list), {.params = {param::id("threadId").optional()}})
        .add("runs", at_once(runs), {.params = {param::id("taskId").optional()}})
        .add("tasks", at_once(tasks))
        .add("occurrences", at_once(occurrences), {.params = {from, to}})
        .add("notices", at_once(notices))
        .add("defaults", at_once(defaults))
        .add(
            "saveTask", at_once(save),
            {.params =
                 {param::object<TaskInput>(
                      "task",
                      R"({"name":"Sweep","prompt":"x","schedule":{"start":"2099-01-01T09:00","repeat":{"type":"once"}}})")
                      .unreadable_as("the task can't be read: ")}})
        .add("runNow", at_once(run_now), {.params = {id}})
        .add("pauseTask", at_once(pause), {.params = {id, param::boolean("paused").optional()}})
        .add("deleteTask", at_once(delete_method), {.params = {id}})
        .add("cancel", at_once(cancel), {.params = {id}})
        .add("markRead", at_once(mark_read),
             {.params = {param::list<std::string>("ids").holding(dispatch::TextKind::id).optional()}})
        .add("setDefaults", at_once(set_defaults_method),
             {.params = {param::object<Permissions>("defaults", "{}").unreadable_as("the defaults can't be read: ")}});
    return t;
  }();
  return table;
}

Result<CallAnswer> schedule_call_method(const std::filesystem::path& folder, const LocalZone& zone,
                                        std::string_view method, const json::Value& params, std::int64_t now) {
  // An unknown method ends here, before a desk exists or the store is touched.
  ZQV_TRY(const ScheduleTable::Entry* entry, schedule_methods().page_entry(method));
  ScheduleDesk desk{folder, zone, now};
  const Call call(params, entry->about().params, nullptr);
  // The handler has to finish before the flag is read below, since it sets the flag on this desk
  // while it runs. A failed handler returns from here, and its flag is dropped with the desk.
  ZQV_TRY(json::Value reply, dispatch::value_of(entry->answer_at_once(desk, call)));
  return CallAnswer{std::move(reply), desk.changed};
}

}  // namespace zqv::schedule
