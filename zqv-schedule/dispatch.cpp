#include "zqv-schedule/dispatch.hpp"

#include "zqv-core/problem/problem.hpp"
#include "zqv-schedule/detail/operations.hpp"
#include "zqv-schedule/detail/views.hpp"

namespace zqv::schedule {
namespace {

using dispatch::at_once;
using dispatch::Call;
using json::Value;
namespace param = dispatch::param;

// A store failure with a schedule code keeps it; any other is "internal".
Error problem_of(const Error& error) {
  if (schedule_error_code(error)) return error;
  return Problem("internal").with_detail(error.full_text()).into_error();
}

template <class T>
Result<Value> list_value(const char* key, const std::vector<T>& items) {
  ZQV_TRY(Value list, json::to_value(items));
  return Value{{key, std::move(list)}};
}

Doc load(const ScheduleDesk& d) { return load_followups(ScheduleStore{d.folder}); }

// The value of a change, once it is told to the scheduler and the windows.
Value announced(ScheduleDesk& d, Value reply) {
  d.changed = true;
  return reply;
}

Result<Value> list(const Call& c, ScheduleDesk& d) {
  // Any other value than a string filters nothing.
  ZQV_TRY(std::optional<std::string> thread, c.params.loose_text("threadId"));
  return list_value("followups", followups_of_thread(load(d), thread));
}

Result<Value> runs(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(std::optional<std::string> task, c.params.loose_text("taskId"));
  return list_value("runs", runs_of_task(load(d), task));
}

Result<Value> tasks(const Call&, ScheduleDesk& d) {
  Value tasks = Value::array();
  for (const TaskView& view : list_task_views(d.zone, load(d), d.now)) tasks.push_back(task_view_value(view));
  return Value{{"tasks", std::move(tasks)}};
}

Result<Value> occurrences(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(const std::int64_t from, c.params.required<std::int64_t>("fromMs"));
  ZQV_TRY(const std::int64_t to, c.params.required<std::int64_t>("toMs"));
  return list_value("occurrences", list_occurrences(d.zone, load(d), from, to, d.now));
}

Result<Value> notices(const Call&, ScheduleDesk& d) { return list_value("notices", load(d).notices); }

Result<Value> defaults(const Call&, ScheduleDesk& d) {
  ZQV_TRY(Value defaults, json::to_value(load(d).defaults));
  return Value{{"defaults", std::move(defaults)}};
}

Result<Value> save(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(TaskInput input, c.params.required<TaskInput>("task"));
  auto saved = save_task(ScheduleStore{d.folder}, d.zone, std::move(input), d.now);
  if (!saved) return fail(problem_of(saved.error()));
  ZQV_TRY(Value v, json::to_value(*saved));
  return announced(d, Value{{"task", std::move(v)}});
}

Result<Value> set_defaults_method(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(Permissions permissions, c.params.required<Permissions>("defaults"));
  if (auto set = set_defaults(ScheduleStore{d.folder}, permissions); !set) return fail(problem_of(set.error()));
  return Value::object();
}

// The strings of the list, in order, the other elements skipped; none
// when it isn't a list.
std::optional<std::vector<std::string>> notice_ids(const Value* list) {
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const Value& item : *list) {
    if (item.is_string()) ids.push_back(item.get<std::string>());
  }
  return ids;
}

Result<Value> mark_read(const Call& c, ScheduleDesk& d) {
  // No ids: every notice.
  ZQV_TRY(const Value* listed, c.params.value("ids"));
  const std::optional<std::vector<std::string>> ids = notice_ids(listed);
  if (auto marked = mark_notices_read(ScheduleStore{d.folder}, ids); !marked) return fail(problem_of(marked.error()));
  return announced(d, Value::object());
}

Result<Value> run_now(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(const std::string id, c.params.required_text("id"));
  auto run = run_task_now(ScheduleStore{d.folder}, id, d.now);
  if (!run) return fail(problem_of(run.error()));
  ZQV_TRY(Value v, json::to_value(*run));
  return announced(d, Value{{"run", std::move(v)}});
}

Result<Value> pause(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(const std::string id, c.params.required_text("id"));
  // Only false resumes.
  ZQV_TRY(const std::optional<bool> paused, c.params.loose_boolean("paused"));
  auto found = set_task_paused(ScheduleStore{d.folder}, id, paused.value_or(true), d.now);
  if (!found) return fail(problem_of(found.error()));
  if (!*found) return fail(schedule_error(kNotFound));
  return announced(d, Value::object());
}

Result<Value> delete_method(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(const std::string id, c.params.required_text("id"));
  if (auto deleted = delete_task(ScheduleStore{d.folder}, id); !deleted) return fail(problem_of(deleted.error()));
  return announced(d, Value::object());
}

Result<Value> cancel(const Call& c, ScheduleDesk& d) {
  ZQV_TRY(const std::string id, c.params.required_text("id"));
  auto cancelled = cancel_followup_by_id(ScheduleStore{d.folder}, id);
  if (!cancelled) return fail(problem_of(cancelled.error()));
  if (*cancelled) d.changed = true;
  return Value::object();
}

}  // namespace

const ScheduleTable& schedule_methods() {
  static const ScheduleTable table = [] {
    const auto id = param::string("id").missing_as("'id' is missing");
    constexpr std::string_view kNoWindow = "'fromMs' and 'toMs' are missing";
    const auto from = param::integer("fromMs").like("1797415200000").missing_as(kNoWindow);
    const auto to = param::integer("toMs").like("1797501600000").missing_as(kNoWindow);
    ScheduleTable t("schedule_call", {"schedule method"});
    t.add("list", at_once(list), {.params = {param::string("threadId").optional()}, .reply = "{followups}"})
        .add("runs", at_once(runs), {.params = {param::string("taskId").optional()}, .reply = "{runs}"})
        .add("tasks", at_once(tasks), {.reply = "{tasks}"})
        .add("occurrences", at_once(occurrences), {.params = {from, to}, .reply = "{occurrences}"})
        .add("notices", at_once(notices), {.reply = "{notices}"})
        .add("defaults", at_once(defaults), {.reply = "{defaults}"})
        .add(
            "saveTask", at_once(save),
            {.params =
                 {param::object(
                      "task", "TaskInput",
                      R"({"name":"Sweep","prompt":"x","schedule":{"start":"2099-01-01T09:00","repeat":{"type":"once"}}})")
                      .unreadable_as("the task can't be read: ")},
             .reply = "{task}"})
        .add("runNow", at_once(run_now), {.params = {id}, .reply = "{run}"})
        .add("pauseTask", at_once(pause), {.params = {id, param::boolean("paused").optional()}, .reply = "{}"})
        .add("deleteTask", at_once(delete_method), {.params = {id}, .reply = "{}"})
        .add("cancel", at_once(cancel), {.params = {id}, .reply = "{}"})
        .add("markRead", at_once(mark_read), {.params = {param::array("ids", "[string]").optional()}, .reply = "{}"})
        .add("setDefaults", at_once(set_defaults_method),
             {.params = {param::object("defaults", "Permissions", "{}").unreadable_as("the defaults can't be read: ")},
              .reply = "{}"});
    return t;
  }();
  return table;
}

Result<CallAnswer> schedule_call_method(const std::filesystem::path& folder, const LocalZone& zone,
                                        std::string_view method, const json::Value& params, std::int64_t now) {
  ZQV_TRY(const ScheduleTable::Entry* entry, schedule_methods().page_entry(method));
  ScheduleDesk desk{folder, zone, now};
  const Call call(params, entry->about().params, nullptr);
  ZQV_TRY(json::Value reply, dispatch::value_of(entry->answer_at_once(desk, call)));
  return CallAnswer{std::move(reply), desk.changed};
}

}  // namespace zqv::schedule
