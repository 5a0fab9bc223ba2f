#include "zqv-schedule/dispatch.hpp"

#include <array>
#include <limits>

#include "zqv-core/problem/problem.hpp"
#include "zqv-schedule/detail/json_args.hpp"
#include "zqv-schedule/detail/operations.hpp"
#include "zqv-schedule/detail/views.hpp"

namespace zqv::schedule {
namespace {

using json::Value;

constexpr std::array<std::string_view, 13> kMethods = {
    "list",   "runs",      "tasks",      "occurrences", "notices",  "defaults",   "saveTask",
    "runNow", "pauseTask", "deleteTask", "cancel",      "markRead", "setDefaults"};

Error bad_request(std::string detail) { return Problem::bad_request_owned(std::move(detail)).into_error(); }

Result<std::string> id_param(const Value& params) {
  auto id = string_member(params, "id");
  if (!id || id->empty()) return fail(bad_request("'id' is missing"));
  return *id;
}

// A JSON integer within the signed 64-bit range, written without fraction or exponent.
std::optional<std::int64_t> int_param(const Value& params, const char* key) {
  const Value* v = member(params, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::int64_t(v->get<std::uint64_t>());
  return std::nullopt;
}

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

CallAnswer quiet(Value reply) { return {std::move(reply), false}; }
CallAnswer announced(Value reply) { return {std::move(reply), true}; }

}  // namespace

bool is_schedule_method(std::string_view method) {
  return std::find(kMethods.begin(), kMethods.end(), method) != kMethods.end();
}

Result<CallAnswer> schedule_call_method(const std::filesystem::path& folder, const LocalZone& zone,
                                        std::string_view method, const json::Value& params, std::int64_t now) {
  const ScheduleStore store{folder};
  const Value empty = Value::object();
  if (!is_schedule_method(method))
    return fail(bad_request("schedule method '" + std::string(method) + "' is not available"));

  if (method == "list") {
    ZQV_TRY(Value v,
            list_value("followups", followups_of_thread(load_followups(store), string_member(params, "threadId"))));
    return quiet(std::move(v));
  }
  if (method == "runs") {
    ZQV_TRY(Value v, list_value("runs", runs_of_task(load_followups(store), string_member(params, "taskId"))));
    return quiet(std::move(v));
  }
  if (method == "tasks") {
    Value tasks = Value::array();
    for (const TaskView& view : list_task_views(zone, load_followups(store), now))
      tasks.push_back(task_view_value(view));
    return quiet(Value{{"tasks", std::move(tasks)}});
  }
  if (method == "occurrences") {
    const auto from = int_param(params, "fromMs");
    const auto to = int_param(params, "toMs");
    if (!from || !to) return fail(bad_request("'fromMs' and 'toMs' are missing"));
    ZQV_TRY(Value v, list_value("occurrences", list_occurrences(zone, load_followups(store), *from, *to, now)));
    return quiet(std::move(v));
  }
  if (method == "notices") {
    ZQV_TRY(Value v, list_value("notices", load_followups(store).notices));
    return quiet(std::move(v));
  }
  if (method == "defaults") {
    ZQV_TRY(Value defaults, json::to_value(load_followups(store).defaults));
    return quiet(Value{{"defaults", std::move(defaults)}});
  }
  if (method == "saveTask") {
    const Value* task = member(params, "task");
    auto input = json::from_value<TaskInput>(task ? *task : Value());
    if (!input) return fail(bad_request("the task can't be read: " + input.error().full_text()));
    auto saved = save_task(store, zone, std::move(*input), now);
    if (!saved) return fail(problem_of(saved.error()));
    ZQV_TRY(Value v, json::to_value(*saved));
    return announced(Value{{"task", std::move(v)}});
  }
  if (method == "setDefaults") {
    const Value* defaults = member(params, "defaults");
    auto permissions = json::from_value<Permissions>(defaults ? *defaults : Value());
    if (!permissions) return fail(bad_request("the defaults can't be read: " + permissions.error().full_text()));
    if (auto set = set_defaults(store, *permissions); !set) return fail(problem_of(set.error()));
    return quiet(empty);
  }
  if (method == "markRead") {
    std::optional<std::vector<std::string>> ids;
    if (const Value* list = member(params, "ids"); list && list->is_array()) {
      ids.emplace();
      for (const Value& id : *list)
        if (id.is_string()) ids->push_back(id.get<std::string>());
    }
    if (auto marked = mark_notices_read(store, ids); !marked) return fail(problem_of(marked.error()));
    return announced(empty);
  }

  ZQV_TRY(const std::string id, id_param(params));
  if (method == "runNow") {
    auto run = run_task_now(store, id, now);
    if (!run) return fail(problem_of(run.error()));
    ZQV_TRY(Value v, json::to_value(*run));
    return announced(Value{{"run", std::move(v)}});
  }
  if (method == "pauseTask") {
    const Value* paused = member(params, "paused");
    const bool resume = paused && paused->is_boolean() && !paused->get<bool>();
    auto found = set_task_paused(store, id, !resume, now);
    if (!found) return fail(problem_of(found.error()));
    if (!*found) return fail(schedule_error(kNotFound));
    return announced(empty);
  }
  if (method == "deleteTask") {
    if (auto deleted = delete_task(store, id); !deleted) return fail(problem_of(deleted.error()));
    return announced(empty);
  }
  // "cancel"
  auto cancelled = cancel_followup_by_id(store, id);
  if (!cancelled) return fail(problem_of(cancelled.error()));
  return CallAnswer{empty, *cancelled};
}

}  // namespace zqv::schedule
